/*
 * Exercises the folder that holds scripts and answers on a real file system. The static
 * makePrivate is tested first: it creates or narrows a directory and reports false when the path
 * can't be used. The constructor is tested next, both with a path it must give up for a temporary
 * folder of its own and with a usable folder in which old request files still lie.
 */
#include "spot/reaper/ReaperScratchFolder.h"

#include "fixtures/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace lumeret {
namespace {

// Uses lstat, so a link would report its own mode and not that of its target. The mask 07777 keeps
// the set-id and sticky bits too, which means that a comparison with 0700 also proves those are
// clear.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(ReaperScratchFolderTest, FolderIsCreatedOrNarrowedToThisUserAlone) {
    fixtures::TempDir dir("reaper-scratch");
    // The parent caches doesn't exist yet either, so both levels have to be created.
    const auto fresh = dir / "caches" / "ReaperBridge";
    ASSERT_TRUE(ReaperScratchFolder::makePrivate(QString::fromStdString(fresh.string())));
    EXPECT_EQ(modeOf(fresh), 0700u);

    const auto open = dir / "open";
    // The wide mode is set by a separate chmod because the umask would trim the mode of a newly
    // created directory.
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0777);
    ASSERT_TRUE(ReaperScratchFolder::makePrivate(QString::fromStdString(open.string())));
    EXPECT_EQ(modeOf(open), 0700u);

    // A link is never followed, even to a folder of our own; a file is no folder.
    const auto link = dir / "link";
    std::filesystem::create_directory_symlink(fresh, link);
    EXPECT_FALSE(ReaperScratchFolder::makePrivate(QString::fromStdString(link.string())));
    const auto file = dir / "file";
    std::ofstream(file) << "x";
    EXPECT_FALSE(ReaperScratchFolder::makePrivate(QString::fromStdString(file.string())));
}

TEST(ReaperScratchFolderTest, UnusableFolderFallsBackToAFreshPrivateOne) {
    fixtures::TempDir dir("reaper-scratch");
    const auto file = dir / "ReaperBridge";
    // A regular file at the wanted path makes the folder impossible to create there.
    std::ofstream(file) << "x";
    std::filesystem::path fallback;
    {
        ReaperScratchFolder scratch(QString::fromStdString(file.string()));
        // Copied out so that the path can still be checked once scratch is destroyed at the end of
        // the block.
        fallback = scratch.path().toStdString();
        EXPECT_NE(fallback, file);
        EXPECT_TRUE(std::filesystem::is_directory(fallback));
        EXPECT_EQ(modeOf(fallback), 0700u);
        // Two services never share it.
        ReaperScratchFolder other(QString::fromStdString(file.string()));
        EXPECT_NE(other.path(), scratch.path());
    }
    // The fallback belongs to its object, and the destructor removes it.
    EXPECT_FALSE(std::filesystem::exists(fallback));
}

TEST(ReaperScratchFolderTest, LeftoversOfEarlierRequestsAreRemovedOnStart) {
    fixtures::TempDir dir("reaper-scratch");
    const auto folder = dir / "ReaperBridge";
    std::filesystem::create_directory(folder);
    // Three names look like request files and one doesn't. Clearing goes by name, so notes.txt
    // must survive.
    for (const char* name : {"script-A.lua", "capture-B.txt", "spot-C.txt", "notes.txt"}) std::ofstream(folder / name) << "x";
    ReaperScratchFolder scratch(QString::fromStdString(folder.string()));
    EXPECT_EQ(scratch.path().toStdString(), folder.string());
    EXPECT_EQ(QDir(scratch.path()).entryList(QDir::Files), QStringList {"notes.txt"});
}

}  // namespace
}  // namespace lumeret
