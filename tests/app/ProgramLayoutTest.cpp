// Where the build puts the programs the application starts.
#include "AppTestProfile.h"

#include "protools/PTSLPersistentTransport.h"
#include "protools/PTSLService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

// The scripting client and the helper sit where the program's own search looks first.
TEST(ProgramLayout, TheScriptingClientAndTheHelperAreFoundBesideTheBuiltProgram) {
    const fs::path folder = fs::path(LUMERET_APP_BINARY).parent_path();
    PTSLService service([&] { return PTSLService::standardExecutableLocations(folder); });
    const auto client = service.executableURL();
    ASSERT_TRUE(client);
    EXPECT_EQ(*client, folder / "ptslcmd");
    EXPECT_EQ(PTSLPersistentTransport::helperURL(*client), std::optional<fs::path>(folder / "mervane-ptsl-helper"));
}

// A test profile looks for the scripting client beside the program and in its own test tools, never
// in the user's data folder.
TEST(ProgramLayout, ATestProfileSearchesNothingOfTheUsersForTheScriptingClient) {
    const apptest::InProcessProfile profile;
    const fs::path folder = fs::path(LUMERET_APP_BINARY).parent_path();
    EXPECT_EQ(PTSLService::standardExecutableLocations(folder),
              (std::vector<fs::path> {folder / "PTSL" / "ptslcmd", folder / "ptslcmd", profile.root / "Tools" / "PTSL" / "ptslcmd"}));
}

}  // namespace
}  // namespace lumeret
