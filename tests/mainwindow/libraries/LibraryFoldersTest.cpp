/*
 * Runs LibraryFolders::check over real paths in a temporary folder, with one library registered,
 * and compares the verdicts with the expected ones by position. Two further results go through
 * refusalText, which turns them into the sentence shown to the user or into an empty one.
 */
#include "mainwindow/libraries/LibraryFolders.h"

#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using LibraryFolders::Verdict;

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

TEST(LibraryFolders, OnlyReadableFoldersOutsideOtherLibrariesAreTaken) {
    fixtures::TempDir dir{"library-folders"};
    fs::create_directories(dir / "Lib" / "Inner");
    fs::create_directories(dir / "Library2");  // shares a prefix with "Lib" but lies outside it
    fs::create_directories(dir / "Closed");
    std::ofstream(dir / "file.wav") << "x";
    ::chmod((dir / "Closed").c_str(), 0);
    LibraryRoot existing;
    existing.id = 1;
    existing.name = "Lib";
    // The slash at the end makes the stored path differ as text from the "Lib" that is checked,
    // yet both must count as the same folder.
    existing.path = text(dir / "Lib") + "/";
    struct Case {
        fs::path path;
        Verdict verdict;
    };
    std::vector<Case> cases = {
        {dir / "Lib", Verdict::accepted},  // already a library: taken again, the catalogue refreshes it
        {dir / "Lib" / "Inner", Verdict::insideLibrary},
        {dir / "Library2", Verdict::accepted},
        {dir / "file.wav", Verdict::notFolder},
        {dir / "missing", Verdict::notFolder},
    };
    if (::geteuid() != 0) {  // permissions do not stop root
        cases.push_back({dir / "Closed", Verdict::unreadable});
    }
    QStringList paths;
    for (const Case& c : cases) paths << text(c.path);
    const auto checked = LibraryFolders::check(paths, {existing});
    // The loop below indexes checked by the position in cases, so a shorter result has to end the
    // test here.
    ASSERT_EQ(checked.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(checked[i].verdict, cases[i].verdict) << cases[i].path;
    }
    EXPECT_EQ(LibraryFolders::refusalText(LibraryFolders::check({text(dir / "Lib" / "Inner")}, {existing})),
              "Inner is already part of the library Lib");
    // The file's verdict is notFolder, not accepted, and still its text is empty.
    EXPECT_EQ(LibraryFolders::refusalText(LibraryFolders::check({text(dir / "file.wav")}, {existing})), "");
    ::chmod((dir / "Closed").c_str(), 0700);
}

}  // namespace
}  // namespace lumeret
