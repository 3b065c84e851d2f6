#include "selfcheck/media/MP3PreparationSelfCheck.h"
#include "selfcheck/media/WorkerBSelfCheck.h"

#include "FailureText.h"
#include "fixtures/EncodedFixtures.h"
#include "fixtures/TempDir.h"
#include "selfcheck/kit/FileBytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace lumeret {
namespace {

// TMPDIR pointed elsewhere for the life of the object, then put back.
class TemporaryFolderOverride {
public:
    explicit TemporaryFolderOverride(const std::filesystem::path& folder) {
        if (const char* value = std::getenv("TMPDIR")) saved_ = value;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolderOverride() {
        if (saved_) {
            setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

private:
    std::optional<std::string> saved_;
};

// The scripted clients name their files through the one quoting helper, so a folder whose name holds
// quotes, blanks and a dollar sign is still the folder they write to and read from.
TEST(WorkerBSelfCheckTest, FakeHostsWorkUnderFoldersNamedWithQuotes) {
    fixtures::TempDir folder("lumeret-worker-test");
    const auto hostile = folder / "it's a \"quoted\" $HOME";
    std::filesystem::create_directories(hostile);
    {
        const TemporaryFolderOverride temporary(hostile);
        EXPECT_EQ(failureText([] { WorkerBSelfCheck::fakeHostGuards(); }), QString());
    }
    EXPECT_TRUE(std::filesystem::is_empty(hostile));

    if (!fixtures::ffmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    const auto mono = folder / "tone-mono.mp3";
    fixtures::makeMp3(mono, 1, 44100, 1.6);
    const QByteArray bytes = readBytes(fromLocalPath(mono));
    EXPECT_EQ(failureText([&] { MP3PreparationSelfCheck::currentTrackImport(mono, bytes, hostile); }), QString());
}

}  // namespace
}  // namespace lumeret
