/*
 * Runs the file operations on real temporary folders: atomic writing, renaming without replacing,
 * copying, removing trees, private temporary folders and sweeping leftovers. A test builds a small
 * tree, runs an operation and then checks both what had to change and what had to stay. Failures
 * are provoked with size limits, permissions, occupied names and entries of other users. The sweep
 * tests build their entries first and age them afterwards, because adding something to a folder
 * renews its modification time.
 */
#include "platform/FileOps.h"

#include "fixtures/SharedTemporaryFolder.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"
#include "platform/NativeError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened also reads as an empty string, so a check for empty content does
// not prove that the file exists.
std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The same seed gives the same bytes. Irregular content lets a comparison notice blocks that were
// swapped, repeated or left as zeros.
std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

// Sorted because a directory is listed in no fixed order. Names starting with a dot are included,
// so hidden temporary files show up as well.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// File-domain errors carry the system error as their underlying error, and its errno is preferred.
// An error without one is taken to hold the errno itself.
int posixCode(const NativeError& error) {
    return error.underlying() ? static_cast<int>(error.underlying()->code()) : static_cast<int>(error.code());
}

// Limits the size of files this process may write, so a write fails part-way as on a full disk.
class FileSizeLimit {
public:
    // By default a write past the limit kills the process with SIGXFSZ; with the signal ignored it
    // fails with EFBIG. The signal is therefore ignored before the limit is set, and the
    // destructor lifts the limit before restoring the handler. The limit holds for the whole
    // process, so keep the scope of an object small.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = previous_;
        // Only the soft limit is lowered. An ordinary user can raise it again up to the hard
        // limit, but could not undo a lower hard limit.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_ {};
    void (*previousHandler_)(int) = nullptr;
};

TEST(FileOpsTest, AtomicWriteCreatesAndReplacesWithoutLeftovers) {
    fixtures::TempDir dir;
    const fs::path target = dir / "catalogue.json";
    FileOps::atomicWrite(target, "first");
    EXPECT_EQ(readFile(target), "first");
    // 3 * 1,048,576 + 17 = 3,145,745 bytes, so the end falls inside a block.
    const std::string large = randomBytes(3 * 1024 * 1024 + 17, 1);
    FileOps::atomicWrite(target, large);
    EXPECT_EQ(readFile(target), large);
    // Empty content is a valid write: it must replace the large file, not be skipped.
    FileOps::atomicWrite(target, "");
    EXPECT_EQ(readFile(target), "");
    // The complete listing catches a leftover temporary file whatever its name.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"catalogue.json"});
}

TEST(FileOpsTest, FailedAtomicWriteKeepsOldContentAndRemovesTemporaryFile) {
    fixtures::TempDir dir;
    const fs::path target = dir / "store.json";
    writeFile(target, "old content");
    {
        // The write stops part-way (EFBIG) as it would on a full disk.
        FileSizeLimit limit(1000);
        try {
            // 65,536 bytes against a limit of 1,000: the file can grow to the limit, and then
            // writing fails with EFBIG. The temporary file is partly written at that point and has
            // to be removed.
            FileOps::atomicWrite(target, randomBytes(64 * 1024, 2));
            FAIL() << "a write past the file size limit succeeded";
        } catch (const NativeError& error) {
            EXPECT_EQ(error.domain(), NativeError::fileDomain);
            EXPECT_EQ(posixCode(error), EFBIG);
        }
    }
    EXPECT_EQ(readFile(target), "old content");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"store.json"});

    // The rename fails when a folder holds the destination's name.
    fs::create_directory(dir / "folder");
    // Here the content can be written in full and only the final step fails, so this path needs
    // its own removal of the temporary file.
    EXPECT_THROW(FileOps::atomicWrite(dir / "folder", "x"), NativeError);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"folder", "store.json"}));

    try {
        FileOps::atomicWrite(dir / "missing" / "file", "x");
        FAIL() << "a write into a missing folder succeeded";
    } catch (const NativeError& error) {
        EXPECT_EQ(posixCode(error), ENOENT);
    }
}

TEST(FileOpsTest, AtomicWriteIntoReadOnlyFolderFails) {
    fixtures::TempDir dir;
    const fs::path target = dir / "prefs.json";
    writeFile(target, "kept");
    // Permission bits do not stop root, so in a test run as root the write would succeed without
    // this guard.
    fixtures::UnprivilegedFileAccess asUser({dir.path()});
    // The file itself stays writable. Creating or renaming an entry needs write permission on the
    // folder, and that is what is taken away.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    try {
        FileOps::atomicWrite(target, "new");
        FAIL() << "a write into a read-only folder succeeded";
    } catch (const NativeError& error) {
        EXPECT_EQ(error.code(), NativeError::fileWriteNoPermission);
    }
    // Given back so that the folder's content can be deleted when dir goes out of scope.
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(readFile(target), "kept");
}

TEST(FileOpsTest, RenameNoReplaceRefusesExistingTargets) {
    using Rename = void (*)(const fs::path&, const fs::path&);
    // Both ways must keep the same promise, so one body tests them. link() itself refuses an
    // existing name with EEXIST, whereas a plain rename would silently replace the file.
    const std::pair<const char*, Rename> variants[] = {
        {"renameat2", &FileOps::renameNoReplace},
        {"link and unlink", &FileOps::renameNoReplaceWithoutFlag},
    };
    // Inside the loop rename is the variant under test and hides the C library function of that
    // name.
    for (const auto& [name, rename] : variants) {
        SCOPED_TRACE(name);
        fixtures::TempDir dir;
        writeFile(dir / "a", "source");
        writeFile(dir / "b", "existing");
        try {
            rename(dir / "a", dir / "b");
            FAIL() << "an existing file was replaced";
        } catch (const NativeError& error) {
            EXPECT_EQ(posixCode(error), EEXIST);
        }
        EXPECT_EQ(readFile(dir / "a"), "source");
        EXPECT_EQ(readFile(dir / "b"), "existing");

        // The old name must be gone as well: linking without the unlink would leave the file under
        // both names.
        rename(dir / "a", dir / "c");
        EXPECT_FALSE(fs::exists(dir / "a"));
        EXPECT_EQ(readFile(dir / "c"), "source");

        // A dangling symbolic link still occupies the name.
        fs::create_symlink(dir / "nowhere", dir / "link");
        // A test that follows the link would find no file behind it and take the name for free.
        EXPECT_THROW(rename(dir / "c", dir / "link"), NativeError);
        EXPECT_EQ(readFile(dir / "c"), "source");

        EXPECT_THROW(rename(dir / "absent", dir / "d"), NativeError);
        EXPECT_FALSE(fs::exists(dir / "d"));
    }
}

TEST(FileOpsTest, RenameNoReplaceMovesFolders) {
    fixtures::TempDir dir;
    fs::create_directory(dir / "media");
    writeFile(dir / "media" / "clip.wav", "riff");
    fs::create_directory(dir / "emptyTarget");
    // Linux does not allow hard links to folders, so this variant cannot move one by link and
    // unlink and needs another way.
    FileOps::renameNoReplaceWithoutFlag(dir / "media", dir / "published");
    EXPECT_EQ(readFile(dir / "published" / "clip.wav"), "riff");
    // An empty folder would be replaced by a plain rename; it must be refused.
    EXPECT_THROW(FileOps::renameNoReplaceWithoutFlag(dir / "published", dir / "emptyTarget"), NativeError);
    EXPECT_THROW(FileOps::renameNoReplace(dir / "published", dir / "emptyTarget"), NativeError);
    EXPECT_TRUE(fs::exists(dir / "published" / "clip.wav"));
}

TEST(FileOpsTest, CloneOrCopyCopiesBytesExactly) {
    fixtures::TempDir dir;
    // The sizes cover no data, a single byte, 1,048,579 bytes and 5,246,977 bytes; the last two
    // end off any 4,096-byte boundary.
    for (size_t size : {size_t{0}, size_t{1}, size_t{(1 << 20) + 3}, size_t{5 * (1 << 20) + 4097}}) {
        SCOPED_TRACE(size);
        const std::string bytes = randomBytes(size, static_cast<unsigned>(size));
        const fs::path source = dir / ("source-" + std::to_string(size));
        const fs::path copy = dir / ("copy-" + std::to_string(size));
        writeFile(source, bytes);
        FileOps::cloneOrCopy(source, copy);
        EXPECT_EQ(readFile(copy), bytes);
        EXPECT_EQ(readFile(source), bytes);
    }
}

TEST(FileOpsTest, CloneOrCopyFailuresLeaveNoPartialDestination) {
    fixtures::TempDir dir;
    writeFile(dir / "source", randomBytes(256 * 1024, 3));
    writeFile(dir / "existing", "keep me");

    try {
        FileOps::cloneOrCopy(dir / "source", dir / "existing");
        FAIL() << "an existing destination was overwritten";
    } catch (const NativeError& error) {
        EXPECT_EQ(posixCode(error), EEXIST);
    }
    EXPECT_EQ(readFile(dir / "existing"), "keep me");

    try {
        FileOps::cloneOrCopy(dir / "absent", dir / "copy");
        FAIL() << "a missing source was copied";
    } catch (const NativeError& error) {
        // Compares the file-domain code, not the errno, which shows that the failure is reported
        // as one of reading the source.
        EXPECT_EQ(error.code(), NativeError::fileReadNoSuchFile);
    }
    EXPECT_FALSE(fs::exists(dir / "copy"));

    fs::create_directory(dir / "folder");
    // Folders are not copied, and the refusal must not leave a new "copy" behind.
    EXPECT_THROW(FileOps::cloneOrCopy(dir / "folder", dir / "copy"), NativeError);
    EXPECT_FALSE(fs::exists(dir / "copy"));

    {
        // The source has 262,144 bytes, so a copy that writes data stops at 4,096 and must then
        // delete the partial file.
        FileSizeLimit limit(4096);
        try {
            FileOps::cloneOrCopy(dir / "source", dir / "copy");
            // A file system that shares blocks does not write any; then the copy is complete.
            EXPECT_EQ(readFile(dir / "copy"), readFile(dir / "source"));
        } catch (const NativeError& error) {
            EXPECT_EQ(posixCode(error), EFBIG);
            EXPECT_FALSE(fs::exists(dir / "copy"));
        }
    }
}

TEST(FileOpsTest, RemoveTreeRemovesFoldersFilesAndLinksWithoutFollowingThem) {
    for (FileOps::RemovalPolicy policy : {FileOps::RemovalPolicy::bestEffort, FileOps::RemovalPolicy::strict}) {
        SCOPED_TRACE(policy == FileOps::RemovalPolicy::strict ? "strict" : "best effort");
        fixtures::TempDir dir;
        fs::create_directory(dir / "outside");
        writeFile(dir / "outside" / "precious.wav", "do not delete");
        fs::create_directories(dir / "tree" / "a" / "b");
        writeFile(dir / "tree" / "a" / "b" / "file", "x");
        writeFile(dir / "tree" / "top", "y");
        // The links lead to a folder, to a file and to nothing, and one is itself the root of a
        // removal. In each case only the link may go; entering linkToFolder or linkAsRoot would
        // delete precious.wav.
        fs::create_directory_symlink(dir / "outside", dir / "tree" / "a" / "linkToFolder");
        fs::create_symlink(dir / "outside" / "precious.wav", dir / "tree" / "linkToFile");
        fs::create_symlink(dir / "missing", dir / "tree" / "dangling");
        fs::create_directory_symlink(dir / "outside", dir / "linkAsRoot");
        writeFile(dir / "single", "z");

        FileOps::removeTree(dir / "tree", policy);
        FileOps::removeTree(dir / "linkAsRoot", policy);
        FileOps::removeTree((dir / "single").string(), policy);

        EXPECT_EQ(readFile(dir / "outside" / "precious.wav"), "do not delete");
        // With only "outside" left, the tree, the link used as root and the single file are all
        // known to be gone.
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"outside"});

        // A trailing separator still names the folder.
        fs::create_directories(dir / "slash" / "inner");
        // The filename() of a path ending in a slash is empty, so code that splits a path into
        // parent and name has to handle this form specially.
        FileOps::removeTree((dir / "slash").string() + "/", policy);
        EXPECT_FALSE(fs::exists(dir / "slash"));
    }
}

TEST(FileOpsTest, RemoveTreeFailuresThrowOnlyUnderTheStrictPolicy) {
    // Paths ending in "." or ".." point inside the temporary folder only, so a regression cannot
    // reach anything outside it.
    fixtures::TempDir dir;
    writeFile(dir / "file", "x");
    fs::create_directories(dir / "sub" / "inner");
    // "sub/inner/.." names sub, so resolving it would delete more than the last component
    // suggests. Such paths and the empty path are refused with EINVAL. "file/child" gives ENOTDIR
    // because its parent is not a folder.
    const struct {
        fs::path path;
        int error;
    } cases[] = {
        {dir / "missing", ENOENT},
        {dir / "missingParent" / "child", ENOENT},
        {dir / "file" / "child", ENOTDIR},
        {dir / "sub" / "inner" / "..", EINVAL},
        {dir / "sub" / "inner" / ".", EINVAL},
        {"", EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Best effort runs first on the same path. It must neither throw nor change anything, or
        // the strict call would meet a different state.
        EXPECT_NO_THROW(FileOps::removeTree(c.path, FileOps::RemovalPolicy::bestEffort));
        try {
            FileOps::removeTree(c.path, FileOps::RemovalPolicy::strict);
            ADD_FAILURE() << "no error";
        } catch (const NativeError& error) {
            EXPECT_EQ(error.domain(), NativeError::fileDomain);
            EXPECT_EQ(posixCode(error), c.error);
        }
    }
    EXPECT_EQ(readFile(dir / "file"), "x");
    EXPECT_TRUE(fs::is_directory(dir / "sub" / "inner"));
}

TEST(FileOpsTest, RemoveTreeInsideReadOnlyFolders) {
    // The folder "locked" ends up readable but not writable, so "kept" cannot be deleted until
    // someone changes the folder's mode.
    const auto build = [](const fs::path& root) {
        fs::create_directories(root / "locked");
        writeFile(root / "locked" / "kept", "x");
        fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    };
    fixtures::TempDir dir;
    fixtures::UnprivilegedFileAccess asUser({dir.path()});
    build(dir / "ours");
    // Best effort gets through the locked folder, which is possible only by making it writable
    // first.
    FileOps::removeTree(dir / "ours", FileOps::RemovalPolicy::bestEffort);
    EXPECT_FALSE(fs::exists(dir / "ours"));

    // The user's read-only folder keeps its permissions and its contents, and the failure is reported.
    build(dir / "users");
    try {
        FileOps::removeTree(dir / "users", FileOps::RemovalPolicy::strict);
        ADD_FAILURE() << "no error";
    } catch (const NativeError& error) {
        EXPECT_EQ(posixCode(error), EACCES);
    }
    EXPECT_EQ(readFile(dir / "users" / "locked" / "kept"), "x");
    // Still without owner write: the strict removal did not change the mode before giving up.
    EXPECT_EQ(fs::status(dir / "users" / "locked").permissions() & fs::perms::owner_write, fs::perms::none);
    // Unlocked so that the cleanup of dir can delete the file inside.
    fs::permissions(dir / "users" / "locked", fs::perms::owner_all);
}

TEST(FileOpsTest, PrivateTemporaryFolderIsOwnerOnlyAndRemovedWithContents) {
    fixtures::TempDir dir;
    fs::path created;
    {
        FileOps::PrivateTemporaryFolder folder(".lumeret-render-", dir.path());
        created = folder.path();
        EXPECT_EQ(created.parent_path(), dir.path());
        const std::string name = created.filename().string();
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        ASSERT_EQ(name.rfind(".lumeret-render-", 0), 0u);
        const std::string uuid = name.substr(std::string(".lumeret-render-").size());
        // A UUID has 32 hexadecimal digits and 4 hyphens, which makes 36; with braces it would be
        // 38.
        EXPECT_EQ(uuid.size(), 36u);
        EXPECT_EQ(uuid.find_first_of("{}"), std::string::npos);

        struct stat info {};
        ASSERT_EQ(stat(created.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask 07777 also covers the set-user, set-group and sticky bits, so none of them may
        // be set either.
        EXPECT_EQ(info.st_mode & 07777, 0700u);

        fs::create_directories(created / "a" / "b");
        writeFile(created / "a" / "b" / "file", "x");
        writeFile(created / "top", "y");
        fs::create_directory(created / "locked");
        // The destructor has to remove nested content and this read-only folder too.
        fs::permissions(created / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(fs::exists(created));

    // Two folders never share a name.
    FileOps::PrivateTemporaryFolder first(".lumeret-", dir.path());
    FileOps::PrivateTemporaryFolder second(".lumeret-", dir.path());
    EXPECT_NE(first.path(), second.path());
}

TEST(FileOpsTest, PrivateTemporaryFolderRemovesLinksWithoutFollowingThem) {
    fixtures::TempDir dir;
    fs::create_directory(dir / "outside");
    writeFile(dir / "outside" / "precious.wav", "do not delete");
    {
        FileOps::PrivateTemporaryFolder folder(".lumeret-", dir.path());
        // Following this link when the scope ends would delete precious.wav, which lies outside
        // the private folder.
        fs::create_directory_symlink(dir / "outside", folder.path() / "linkToFolder");
        fs::create_symlink(dir / "outside" / "precious.wav", folder.path() / "linkToFile");
    }
    EXPECT_EQ(readFile(dir / "outside" / "precious.wav"), "do not delete");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"outside"});
}

TEST(FileOpsTest, PrivateTemporaryFolderMoveAndEarlyRemoval) {
    fixtures::TempDir dir;
    FileOps::PrivateTemporaryFolder first(".lumeret-", dir.path());
    const fs::path path = first.path();
    FileOps::PrivateTemporaryFolder moved(std::move(first));
    // A moved-from object has an empty path and owns nothing, so its remove() must leave the
    // folder, which now belongs to moved.
    EXPECT_TRUE(first.path().empty());
    first.remove();
    EXPECT_TRUE(fs::is_directory(path));

    FileOps::PrivateTemporaryFolder other(".lumeret-", dir.path());
    const fs::path otherPath = other.path();
    // Assignment first has to dispose of the folder that other owned, or nobody would remove it;
    // then other takes over the folder of moved.
    other = std::move(moved);
    EXPECT_FALSE(fs::exists(otherPath));
    EXPECT_EQ(other.path(), path);

    other.remove();
    EXPECT_FALSE(fs::exists(path));
    // With the path cleared, the destructor has nothing left to remove, even if the name were used
    // again.
    EXPECT_TRUE(other.path().empty());
}

TEST(FileOpsTest, SweepLeftoversTakesOnlyOldUnheldEntriesOfItsName) {
    fixtures::TempDir dir;
    // Two hours back counts as left by an earlier run, while entries made now do not.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    // The user's own folder, as old as the leftovers, so that only the links' handling keeps it.
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.wav") << "x";
    fs::last_write_time(outside / "keep.wav", old);
    // Set after keep.wav was created, since creating it renewed the folder's time.
    fs::last_write_time(outside, old);
    const fs::path folder = dir / "tmp";
    fs::create_directories(folder);
    // Makes an entry under folder, either a plain file or a folder with nested content, so that a
    // sweep has to remove whole trees. The entry gets its age later.
    const auto make = [&](const std::string& name, bool directory) {
        const fs::path path = folder / name;
        if (directory) {
            fs::create_directories(path / "inner");
            std::ofstream(path / "inner" / "data") << "x";
        } else {
            std::ofstream(path) << "x";
        }
        return path;
    };
    // Held like the spool of a scan still running (in this process or another).
    FileOps::PrivateTemporaryFolder held("lumeret-scan-", folder);
    struct Case {
        fs::path path;
        bool swept;
    };
    // The order matters: cases[0] is the held folder and cases[1] the swept spool, and both are
    // used by index below. The link in the last row is created only after the table.
    std::vector<Case> cases = {
        {held.path(), false},
        {make("lumeret-scan-0C1B5E40", true), true},  // a killed scan's spool: nobody holds it
        {make("lumeret-scan-file", false), true},
        {make("lumeret-import-old", true), false},     // another prefix
        {make("old-lumeret-scan-", true), false},
        {folder / "lumeret-scan-link", false},          // a link is neither followed nor removed
    };
    // A link inside a swept spool goes with it; what it points at stays.
    fs::create_directory_symlink(outside, cases[1].path / "inner" / "outside");
    fs::create_directory_symlink(outside, folder / "lumeret-scan-link");
    for (const Case& c : cases) {
        // last_write_time follows links and would change the target's time, so the link's own time
        // needs utimensat with AT_SYMLINK_NOFOLLOW. UTIME_OMIT leaves the access time alone, and
        // 7,200 seconds are the same two hours.
        if (fs::is_symlink(c.path)) {
            // The link itself is as old as the rest.
            const struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 7200, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, c.path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        } else {
            fs::last_write_time(c.path, old);
        }
    }
    // Changed during this run: not a leftover of an earlier one.
    cases.push_back({make("lumeret-scan-new", true), false});

    // The two are the abandoned spool and the plain file; the contents of the spool are not
    // counted separately.
    EXPECT_EQ(FileOps::sweepLeftovers(folder, "lumeret-scan-"), 2);
    for (const Case& c : cases) {
        // symlink_status looks at the link itself; exists() on the path would answer for its
        // target.
        EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.swept) << c.path;
    }
    EXPECT_TRUE(fs::exists(outside / "keep.wav")) << "the sweep followed a link to the user's own folder";
    // A folder that does not exist has nothing to sweep: the result is 0 and not an error.
    EXPECT_EQ(FileOps::sweepLeftovers(dir / "missing", "lumeret-scan-"), 0);
    // Once its holder lets go, the folder is an ordinary leftover.
    held.remove();
    // The table holds its own copy of the path, which stays usable after remove().
    EXPECT_FALSE(fs::exists(cases[0].path));
}

// By age, a sweep takes only what was last changed longer ago than the limit, although younger entries
// are as much earlier runs' leftovers; every name goes only when asked for, never for a missing prefix.
TEST(FileOpsTest, SweepByAgeTakesOnlyWhatIsOlderThanTheLimit) {
    fixtures::TempDir dir;
    const fs::path folder = dir / "Staging";
    fs::create_directories(folder);
    FileOps::PrivateTemporaryFolder held("", folder);
    struct Case {
        fs::path path;
        std::chrono::hours age;
        bool swept;
    };
    // The limit is 24 hours, so entries of 25 hours are over it and the one of 2 hours is under
    // it. The held folder is old enough but must stay.
    const std::vector<Case> cases = {
        {folder / "3F2A9C1E", std::chrono::hours(25), true},
        {folder / "stray.wav", std::chrono::hours(25), true},
        {folder / "7B1C4D2F", std::chrono::hours(2), false},
        {held.path(), std::chrono::hours(25), false},
    };
    for (const Case& c : cases) {
        // The extension decides between a file and a folder. For the held folder, which already
        // exists, only the content is added.
        if (c.path.extension() == ".wav") {
            writeFile(c.path, "x");
        } else {
            fs::create_directories(c.path / "inner");
            writeFile(c.path / "inner" / "a.wav", "x");
        }
        // Comes after the content, because creating "inner" renews the folder's time.
        fs::last_write_time(c.path, fs::file_time_type::clock::now() - c.age);
    }
    const std::chrono::seconds day = std::chrono::hours(24);
    // Two entries are old enough, yet neither call below may take them. A rule without a prefix,
    // or with an empty one, matches no name instead of matching all.
    EXPECT_EQ(FileOps::sweepLeftovers(folder, FileOps::SweepRule{.maxAge = day}), 0);
    EXPECT_EQ(FileOps::sweepLeftovers(folder, ""), 0);
    // everyName is the explicit request. It takes the old folder and stray.wav, hence 2.
    EXPECT_EQ(FileOps::sweepLeftovers(folder, {.everyName = true, .maxAge = day}), 2);
    for (const Case& c : cases) {
        EXPECT_EQ(fixtures::present(c.path), !c.swept) << c.path;
    }
    EXPECT_TRUE(fs::exists(cases[2].path / "inner" / "a.wav"));
}

// Root may remove anything, so the sweep must ask whose an entry is: another user's leftovers, and
// whatever lies in their folders, stay; in a folder of ours only our own things go.
TEST(FileOpsTest, SweepLeftoversAsRootTakesOnlyRootsEntries) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "entries of another user can only be made by root";
    }
    const uid_t other = fixtures::UnprivilegedFileAccess::userID;
    fixtures::SharedTemporaryFolder shared;
    const fs::path& tmp = shared.path();
    const fs::path theirFile = shared.file(tmp / "lumeret-scan-x", other);
    const fs::path theirFolder = shared.folderOf(tmp / "lumeret-scan-otherdir", other);
    const fs::path theirData = shared.file(theirFolder / "candidates.sqlite", other);
    // Anyone may write in this folder, yet it belongs to another user, so even root's own file in
    // it must survive.
    const fs::path open = shared.folderOf(tmp / "lumeret-import-open", other, fs::perms::all);
    const fs::path oursInTheirs = shared.file(open / "ours.txt", 0);
    // A folder of root's that holds another user's folder: ours.txt goes, but mixed has to stay as
    // the parent of what is kept.
    const fs::path mixed = shared.folderOf(tmp / "lumeret-scan-mixed", 0);
    const fs::path oursInOurs = shared.file(mixed / "ours.txt", 0);
    const fs::path theirsInOurs = shared.folderOf(mixed / "theirs", other);
    const fs::path theirsDeep = shared.file(theirsInOurs / "data", other);
    const fs::path ours = shared.folderOf(tmp / "lumeret-scan-ours", 0);
    shared.file(ours / "data", 0);
    // Called once everything exists, so that later additions do not make a folder look recent.
    shared.age(std::chrono::hours(1));

    // Only lumeret-scan-ours disappears completely. The mixed folder loses a file but remains, so
    // it does not count and the sum is 1.
    EXPECT_EQ(FileOps::sweepLeftovers(tmp, "lumeret-scan-") + FileOps::sweepLeftovers(tmp, "lumeret-import-"), 1);
    EXPECT_FALSE(fixtures::present(ours));
    for (const fs::path& kept : {theirFile, theirData, oursInTheirs, theirsDeep, mixed}) {
        EXPECT_TRUE(fixtures::present(kept)) << kept;
    }
    EXPECT_FALSE(fixtures::present(oursInOurs));
}

// An ordinary user's sweep never enters another user's folder, even one open to everybody where it
// could delete what lies inside, its own files included.
TEST(FileOpsTest, SweepLeftoversAsAnOrdinaryUserLeavesOtherUsersFoldersAlone) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the other user's folder can only be made by root";
    }
    const uid_t user = fixtures::UnprivilegedFileAccess::userID;
    fixtures::SharedTemporaryFolder shared;
    const fs::path& tmp = shared.path();
    // Root's folder with mode 0777 lets the user delete entries inside it, so permissions alone
    // would not protect mine.sqlite. The sweep has to decide by the folder's owner.
    const fs::path open = shared.folderOf(tmp / "lumeret-scan-otherdir", 0, fs::perms::all);
    const fs::path rootsData = shared.file(open / "candidates.sqlite", 0);
    const fs::path usersData = shared.file(open / "mine.sqlite", user);
    const fs::path rootsFile = shared.file(tmp / "lumeret-scan-rootfile", 0);
    const fs::path usersFolder = shared.folderOf(tmp / "lumeret-scan-mine", user);
    shared.file(usersFolder / "data", user);
    const fs::path usersFile = shared.file(tmp / "lumeret-scan-file", user);
    shared.age(std::chrono::hours(1));

    // Two entries directly in tmp belong to the user, the folder "mine" and the plain file. Root's
    // file has a matching name and age but another owner.
    EXPECT_EQ(fixtures::UnprivilegedFileAccess::runAsUser([&] { return FileOps::sweepLeftovers(tmp, "lumeret-scan-"); }), 2);
    EXPECT_FALSE(fixtures::present(usersFolder));
    EXPECT_FALSE(fixtures::present(usersFile));
    for (const fs::path& kept : {rootsData, usersData, rootsFile}) {
        EXPECT_TRUE(fixtures::present(kept)) << kept;
    }
}

}  // namespace
}  // namespace lumeret
