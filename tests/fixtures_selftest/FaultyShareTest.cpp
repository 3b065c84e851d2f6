// The share that fails on demand, seen the way a program sees it: plain POSIX calls on the mounted
// path, in a mount namespace of the test's own.
#include "fixtures/FaultyShare.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumeret::fixtures::FaultyShare;
using lumeret::fixtures::OwnMounts;
using lumeret::fixtures::TempDir;
using lumeret::fixtures::UnprivilegedFileAccess;
using Step = FaultyShare::Step;
namespace fs = std::filesystem;

// Gives the symbolic name, such as EIO, that the expected texts below are written in. A number the
// C library has no name for comes out in decimal.
std::string errorName(int error) {
    const char* name = ::strerrorname_np(error);
    return name != nullptr ? name : std::to_string(error);
}

// Repeatable noise: the same size and seed give the same text, so a misplaced or repeated block
// shows up in a comparison. Unsigned arithmetic wraps by definition, and the byte is taken from
// bit 16 upwards because the low bits of such a generator repeat after a short period.
std::string bytes(std::size_t size, unsigned seed) {
    std::string text(size, '\0');
    unsigned value = seed * 2654435761u + 1;
    for (char& c : text) {
        value = value * 1103515245u + 12345u;
        c = static_cast<char>(value >> 16);
    }
    return text;
}

void write(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool mounted(const fs::path& point) {
    std::ifstream mountinfo("/proc/self/mountinfo");
    // The kernel writes blanks and some other characters of a mount point in escaped form, so the
    // path has to be escaped the same way before it can equal the fifth field of a line.
    const std::string escaped = OwnMounts::escaped(point);
    for (std::string line; std::getline(mountinfo, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, where;
        fields >> id >> parent >> device >> root >> where;
        if (where == escaped) return true;
    }
    return false;
}

// What a program sees, as text.
std::string opening(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errorName(errno);
    ::close(fd);
    return "opened";
}

// Takes a lock on the file, as flock does, and leaves it.
std::string locking(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "open: " + errorName(errno);
    // LOCK_NB makes a conflicting lock answer EAGAIN at once instead of waiting for its holder. A
    // lock that was gained goes away with the close below, so this probe leaves nothing locked.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Turned into text before the close, which may set errno itself.
    const std::string seen = locked ? "locked" : errorName(errno);
    ::close(fd);
    return seen;
}

// Reads in steps larger than what the share may hand over, as a program reads a file.
std::string reading(const fs::path& path, const std::string& expected) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "open: " + errorName(errno);
    std::string data;
    std::string ending;
    // 6000 is not a multiple of the usual 4096-byte page, so reads start and end in the middle of
    // pages.
    char buffer[6000];
    for (;;) {
        // The offset is what has arrived so far, so a short read is simply continued from where it
        // stopped. A fault from byte 4096 on therefore ends as "read 4096 bytes, then EIO".
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(data.size()));
        if (got < 0) {
            ending = ", then " + errorName(errno);
            break;
        }
        if (got == 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // Compares just the part that arrived, so a read cut off early still counts as stored if its
    // beginning is right. Data longer than expected compares as different.
    const bool asStored = expected.compare(0, data.size(), data) == 0;
    return "read " + std::to_string(data.size()) + " bytes" + (asStored ? "" : " unlike the backing") + ending;
}

// The names a folder lists, each with the error its properties answer, if any.
std::string listing(const fs::path& path) {
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) return "opendir: " + errorName(errno);
    std::string text;
    // readdir returns null both at the end and on an error, and errno alone tells them apart. It
    // has to be zero before each call, hence the second reset at the end of the loop, where a
    // failed fstatat would otherwise pass for a broken listing.
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status;
        const bool readable = ::fstatat(::dirfd(folder), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        if (!text.empty()) text += ' ';
        text += name;
        if (!readable) text += ':' + errorName(errno);
        errno = 0;
    }
    if (errno != 0) text += ", then " + errorName(errno);
    ::closedir(folder);
    return text;
}

// Gives each test a backing folder with take.wav and four short files in folder, next to an empty
// folder to mount on. SetUp mounts nothing, so a test can still change the backing before it calls
// serve.
class FaultyShareTest : public ::testing::Test {
protected:
    TempDir dir{"faulty-share"};
    const fs::path backing = dir / "backing";
    const fs::path point = dir / "share";
    const std::string take = bytes(10000, 1);
    std::unique_ptr<FaultyShare> share;

    void SetUp() override {
        write(backing / "take.wav", take);
        // Created out of order, so the sorted listings expected below do not simply repeat the
        // order of creation.
        for (const char* name : {"d.wav", "b.wav", "a.wav", "c.wav"}) write(backing / "folder" / name, bytes(100, 2));
        fs::create_directories(point);
    }
    // Unmounts before dir removes the tree that holds the mount point.
    void TearDown() override { share.reset(); }

    // Inside own mounts only; an empty text, or what went wrong.
    std::string serve() {
        // The new share is built before the assignment destroys the old one. A test that serves a
        // second time has to reset share first, or both would be mounted on the same point for a
        // while.
        share = std::make_unique<FaultyShare>(backing, point);
        return share->error();
    }
};

// A macro and not a function, because GTEST_SKIP and ASSERT_EQ return from the function they stand
// in, and that has to be the test itself. It belongs after the changes a test makes to the backing
// and before its first access to point.
#define LUMERET_SERVE_SHARE()                                                                  \
    LUMERET_IN_OWN_MOUNTS();                                                                   \
    if (const std::string why = FaultyShare::refusal(); !why.empty()) GTEST_SKIP() << why;    \
    ASSERT_EQ(serve(), "")

TEST_F(FaultyShareTest, ServesTheBackingFolderAsItIs) {
    fs::create_symlink("take.wav", backing / "link.wav");
    LUMERET_SERVE_SHARE();
    EXPECT_EQ(listing(point), "folder link.wav take.wav");
    char target[64] = {};
    // readlink returns the length, 8 for take.wav, and adds no terminator. The zeroed array, one
    // byte longer than the size passed, supplies it for the comparison below.
    EXPECT_EQ(::readlink((point / "link.wav").c_str(), target, sizeof target - 1), 8) << errorName(errno);
    EXPECT_STREQ(target, "take.wav");
    EXPECT_EQ(reading(point / "link.wav", take), "read 10000 bytes");
    char value[16];
    // The share answers as a file without extended attributes would: asking for one by name gives
    // ENODATA, and the list of names is empty, which is a success of length 0.
    EXPECT_EQ(::getxattr((point / "take.wav").c_str(), "user.comment", value, sizeof value), -1);
    EXPECT_EQ(errorName(errno), "ENODATA");
    EXPECT_EQ(::listxattr((point / "take.wav").c_str(), value, sizeof value), 0) << errorName(errno);
    struct statvfs seen, stored;
    ASSERT_EQ(::statvfs(point.c_str(), &seen), 0) << errorName(errno);
    ASSERT_EQ(::statvfs(backing.c_str(), &stored), 0);
    EXPECT_EQ(seen.f_blocks, stored.f_blocks);
    EXPECT_EQ(seen.f_bsize, stored.f_bsize);
    // Read-only: nothing is written through it.
    EXPECT_EQ(::open((point / "new.wav").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), -1);
    EXPECT_EQ(errorName(errno), "EROFS");
}

TEST_F(FaultyShareTest, EachFaultIsTheErrorAProgramSees) {
    LUMERET_SERVE_SHARE();
    const fs::path& root = point;
    const auto open = [&] { return opening(root / "take.wav"); };
    const auto read = [&] { return reading(root / "take.wav", take); };
    const auto list = [&] { return listing(root / "folder"); };
    const auto lock = [&] { return locking(root / "take.wav"); };
    // Opened while the share is healthy, so the properties probe asks about an open file and does
    // not depend on a path lookup or an open that a fault could stop first.
    const int openedBefore = ::open((root / "take.wav").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(openedBefore, 0) << errorName(errno);
    const auto properties = [&] {
        struct stat status;
        return ::fstat(openedBefore, &status) == 0 ? std::string("ok") : errorName(errno);
    };
    const struct {
        const char* what;
        Step step;
        const char* path;
        int error;
        // Where the fault begins, counted in the step's own unit: bytes for read, entries for
        // readdir. With take.wav at 10000 bytes, 9999 leaves all but the last byte readable, and 2
        // in the folder lets a.wav and b.wav through. The rows for other steps leave it at 0.
        std::uint64_t from;
        std::function<std::string()> probe;
        const char* seen;
        const char* healed;
    } rows[] = {
        {"a file that cannot be opened", Step::open, "take.wav", EIO, 0, open, "EIO", "opened"},
        {"a file that cannot be read", Step::read, "take.wav", EIO, 0, read, "read 0 bytes, then EIO", "read 10000 bytes"},
        {"a file that fails part way", Step::read, "take.wav", EIO, 4096, read, "read 4096 bytes, then EIO",
         "read 10000 bytes"},
        {"a file that fails at its last byte", Step::read, "take.wav", EBADMSG, 9999, read,
         "read 9999 bytes, then EBADMSG", "read 10000 bytes"},
        {"a folder that cannot be entered", Step::opendir, "folder", EACCES, 0, list, "opendir: EACCES",
         "a.wav b.wav c.wav d.wav"},
        {"a damaged folder", Step::readdir, "folder", EBADMSG, 0, list, ", then EBADMSG", "a.wav b.wav c.wav d.wav"},
        {"a listing that breaks off", Step::readdir, "folder", EIO, 2, list, "a.wav b.wav, then EIO",
         "a.wav b.wav c.wav d.wav"},
        {"an entry whose properties cannot be read", Step::properties, "folder/c.wav", ESTALE, 0, list,
         "a.wav b.wav c.wav:ESTALE d.wav", "a.wav b.wav c.wav d.wav"},
        {"an open file whose properties cannot be read", Step::properties, "take.wav", EIO, 0, properties, "EIO", "ok"},
        {"a folder whose properties cannot be read", Step::properties, "folder", EIO, 0, list, "opendir: EIO",
         "a.wav b.wav c.wav d.wav"},
        {"a fault on another file", Step::open, "folder/take.wav", EIO, 0, open, "opened", "opened"},
        {"a share without a lock service", Step::lock, "take.wav", ENOLCK, 0, lock, "ENOLCK", "locked"},
        {"a share whose locks are not implemented", Step::lock, "take.wav", ENOSYS, 0, lock, "ENOSYS", "locked"},
        {"a share whose locks are not supported", Step::lock, "take.wav", EOPNOTSUPP, 0, lock, "EOPNOTSUPP", "locked"},
    };
    // Each row is probed four times over: failing, healed by heal, and after a second fault healed
    // by passing error 0 to fail, which has to work just like heal. Probing right after the
    // healing also shows that no earlier failure sticks. A fault goes by the whole path within the
    // share, which is why one on folder/take.wav leaves take.wav alone.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        share->fail(row.step, row.path, row.error, row.from);
        EXPECT_EQ(row.probe(), row.seen);
        share->heal(row.step, row.path);
        EXPECT_EQ(row.probe(), row.healed);
        share->fail(row.step, row.path, row.error, row.from);
        share->fail(row.step, row.path, 0);
        EXPECT_EQ(row.probe(), row.healed);
    }
    ::close(openedBefore);
}

// What each kind of call answers, on a file opened before and on paths looked up afresh.
std::string everyCall(const fs::path& root, int openedBefore) {
    struct stat status;
    char byte;
    // The call is made while the argument is worked out, so errno is read directly after it and
    // still belongs to it.
    const auto seen = [](bool ok) { return ok ? std::string("ok") : errorName(errno); };
    std::string text = "stat " + seen(::stat((root / "take.wav").c_str(), &status) == 0);
    text += ", open " + opening(root / "folder" / "a.wav");
    text += ", read " + seen(::pread(openedBefore, &byte, 1, 0) == 1);
    text += ", fstat " + seen(::fstat(openedBefore, &status) == 0);
    DIR* folder = ::opendir(root.c_str());
    text += ", opendir " + seen(folder != nullptr);
    if (folder != nullptr) ::closedir(folder);
    return text;
}

TEST_F(FaultyShareTest, TheWholeShareFailsAndHeals) {
    LUMERET_SERVE_SHARE();
    const int file = ::open((point / "take.wav").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0) << errorName(errno);
    const std::string healthy = "stat ok, open opened, read ok, fstat ok, opendir ok";
    ASSERT_EQ(everyCall(point, file), healthy);
    // The descriptor opened at the start is used through all three rounds. It fails along with the
    // paths and works again after heal, so a failing share, unlike a lost one, does not spoil the
    // files that were open on it.
    for (const int error : {EIO, ENOTCONN, EHOSTDOWN}) {
        const std::string name = errorName(error);
        SCOPED_TRACE(name);
        share->failEverything(error);
        EXPECT_EQ(everyCall(point, file), "stat " + name + ", open " + name + ", read " + name + ", fstat " + name +
                                              ", opendir " + name);
        share->heal();
        EXPECT_EQ(everyCall(point, file), healthy);
    }
    ::close(file);
}

TEST_F(FaultyShareTest, ALostShareFailsEveryAccessAndIsUnmountedAtTheEnd) {
    LUMERET_SERVE_SHARE();
    const int file = ::open((point / "take.wav").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0) << errorName(errno);
    share->lose();
    EXPECT_EQ(everyCall(point, file), "stat ENOTCONN, open ENOTCONN, read ENOTCONN, fstat ENOTCONN, opendir ENOTCONN");
    // heal takes back injected faults but not a loss: the connection is gone for good, and the
    // calls go on answering ENOTCONN until the share is destroyed.
    share->heal();
    EXPECT_EQ(everyCall(point, file), "stat ENOTCONN, open ENOTCONN, read ENOTCONN, fstat ENOTCONN, opendir ENOTCONN");
    ::close(file);
    share.reset();
    EXPECT_FALSE(mounted(point));
    // With the mount gone the bare folder underneath shows again, and nothing was ever written
    // into it.
    EXPECT_TRUE(fs::is_empty(point));
}

// A file lock on the share is the share's: two opens conflict as on a disk, and a closed one frees it.
// Mounted read-write, a file opens for reading and writing, to be locked, but nothing is written.
TEST_F(FaultyShareTest, LocksAreTheSharesAndAReadWriteShareWritesNothing) {
    LUMERET_IN_OWN_MOUNTS();
    if (const std::string why = FaultyShare::refusal(); !why.empty()) GTEST_SKIP() << why;
    share = std::make_unique<FaultyShare>(backing, point, FaultyShare::Mounted::readWrite);
    ASSERT_EQ(share->error(), "");
    const fs::path file = point / "take.wav";
    const int first = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(first, 0) << errorName(errno);
    // O_CREAT on a name that exists just opens the file, so a read-write share grants it. A flock
    // lock belongs to the open and not to the process, which is why two descriptors in one process
    // can conflict here.
    const int second = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    ASSERT_GE(second, 0) << errorName(errno);
    const auto lockOf = [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? std::string("locked") : errorName(errno); };
    EXPECT_EQ(lockOf(first), "locked");
    EXPECT_EQ(lockOf(second), "EAGAIN");
    EXPECT_EQ(locking(file), "EAGAIN");
    ::close(first);
    EXPECT_EQ(lockOf(second), "locked");
    // The fault covers unlocking too: LOCK_UN is a request to the share like LOCK_EX and fails
    // with the same error.
    share->fail(Step::lock, "take.wav", ENOLCK);
    EXPECT_EQ(::flock(second, LOCK_UN), -1);
    EXPECT_EQ(errorName(errno), "ENOLCK");
    share->heal();

    const auto seen = [](bool ok) { return ok ? std::string("ok") : errorName(errno); };
    // The descriptor was opened for writing without complaint, so the refusal comes only with the
    // write itself. The same error then has to answer truncating, creating, removing, renaming and
    // changing the mode.
    EXPECT_EQ(seen(::pwrite(second, "x", 1, 0) == 1), "EROFS");
    EXPECT_EQ(seen(::ftruncate(second, 0) == 0), "EROFS");
    ::close(second);
    EXPECT_EQ(seen(::open((point / "new.wav").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644) >= 0), "EROFS");
    EXPECT_EQ(seen(::mkdir((point / "new").c_str(), 0755) == 0), "EROFS");
    EXPECT_EQ(seen(::unlink(file.c_str()) == 0), "EROFS");
    EXPECT_EQ(seen(::rename(file.c_str(), (point / "moved.wav").c_str()) == 0), "EROFS");
    EXPECT_EQ(seen(::chmod(file.c_str(), 0600) == 0), "EROFS");
    // An error code alone would not prove that nothing changed, so the stored bytes and the list
    // of names are checked as well.
    EXPECT_EQ(contents(backing / "take.wav"), take);
    EXPECT_EQ(listing(point), "folder take.wav");
}

// A test that fails half way leaves files open on the share: its end must not wait for them.
TEST_F(FaultyShareTest, EndsWhileFilesAreStillOpenOnIt) {
    LUMERET_SERVE_SHARE();
    const int file = ::open((point / "take.wav").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0) << errorName(errno);
    DIR* folder = ::opendir((point / "folder").c_str());
    ASSERT_NE(folder, nullptr) << errorName(errno);
    // Destroyed with a file and a folder still open on it. The mount has to be gone straight away,
    // and the descriptors left over answer ENOTCONN rather than waiting for a share that no longer
    // exists.
    share.reset();
    EXPECT_FALSE(mounted(point));
    char byte;
    EXPECT_EQ(::pread(file, &byte, 1, 0), -1);
    EXPECT_EQ(errorName(errno), "ENOTCONN");
    ::close(file);
    ::closedir(folder);
}

// A test process killed while one of its calls waits for the share's answer, here by a hook on the
// share's own thread, still ends: nothing is left behind that no one can kill.
TEST_F(FaultyShareTest, AProcessKilledWhileACallWaitsStillEnds) {
    LUMERET_IN_OWN_MOUNTS();
    if (const std::string why = FaultyShare::refusal(); !why.empty()) GTEST_SKIP() << why;
    // The share lives in a child, since the process that serves it has to die while the test goes
    // on watching. The child leaves through _exit, so it does not run the fixture's cleanup and
    // remove the folder its parent still uses.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Holds none of the test's output open, should it never end.
        const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(nothing, STDOUT_FILENO);
        ::dup2(nothing, STDERR_FILENO);
        ::close_range(STDERR_FILENO + 1, ~0u, 0);
        FaultyShare dying(backing, point);
        if (!dying.error().empty()) ::_exit(2);
        // Kills the process from within the answer to its own open, so the main thread is waiting
        // on the share at that moment. The exit codes tell the other endings apart: 2 if the share
        // could not be served, 3 if the open returned after all.
        dying.onRequest(Step::open, [](std::uint64_t, const std::string&) { ::kill(::getpid(), SIGKILL); });
        opening(point / "take.wav");
        ::_exit(3);
    }
    int status = 0;
    pid_t ended = 0;
    // WNOHANG returns 0 while the child is alive, so this polls every tenth of a second for up to
    // 30 s. A plain waitpid would hang together with the child if it never ended.
    for (int tenths = 0; tenths < 300 && ended == 0; ++tenths) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0) ::usleep(100000);
    }
    if (ended != child) {
        // Out of the way of the folder's removal, which would wait as well.
        OwnMounts::unmount(point, true);
        FAIL() << "the killed process is still there, waiting for an answer";
    }
    // An ordinary exit with code 2 or 3 fails here too and shows in the printed status.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

TEST_F(FaultyShareTest, AHookActsAtTheNthFileOpened) {
    for (int i = 1; i <= 5; ++i) write(backing / "batch" / ("take-" + std::to_string(i) + ".wav"), "x");
    LUMERET_SERVE_SHARE();
    // Whatever fails before the open (the name looked up) keeps the later calls from counting as opens.
    const struct {
        const char* what;
        std::function<void()> action;
        const char* seen;
        // How many opens get as far as the share. A fault on one file leaves all five, while a
        // share that fails or is lost from the third on answers the later calls earlier, at the
        // lookup or in the kernel, so the count stays at 3.
        std::uint64_t opens;
    } rows[] = {
        {"one file cannot be opened", [&] { share->fail(Step::open, "batch/take-3.wav", EACCES); },
         "opened opened EACCES opened opened", 5},
        {"the share starts failing", [&] { share->failEverything(EIO); }, "opened opened EIO EIO EIO", 3},
        // The call in flight is failed by the aborted connection, the later ones never reach the share.
        {"the share is lost", [&] { share->lose(); }, "opened opened ECONNABORTED ENOTCONN ENOTCONN", 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Unmounts the last row's share before a new one takes its place, so each row starts
        // without faults and counts its opens from the beginning.
        share.reset();
        ASSERT_EQ(serve(), "");
        std::string pathAtThird;
        // The hook runs on the share's thread before the open is answered, so what row.action does
        // already applies to the request that set it off. In the first row take-3.wav itself is
        // the one that gets EACCES.
        share->onRequest(Step::open, [&](std::uint64_t count, const std::string& path) {
            if (count == 3) {
                pathAtThird = path;
                row.action();
            }
        });
        std::string seen;
        for (int i = 1; i <= 5; ++i) {
            if (i > 1) seen += ' ';
            seen += opening(point / "batch" / ("take-" + std::to_string(i) + ".wav"));
        }
        EXPECT_EQ(seen, row.seen);
        EXPECT_EQ(pathAtThird, "batch/take-3.wav");
        EXPECT_EQ(share->count(Step::open), row.opens);
    }
}

TEST_F(FaultyShareTest, ConcurrentReadersReadEveryFileExactly) {
    LUMERET_SERVE_SHARE();
    const std::vector<std::size_t> sizes = {0, 1, 4095, 4096, 4097, 65536, 131072, 131073, 300001, 1 << 20};
    std::vector<fs::path> names;
    for (std::size_t i = 0; i < 40; ++i) {
        const fs::path name = fs::path("many") / ("sound-" + std::to_string(i) + ".wav");
        // The ten sizes repeat over forty files, and each file's index is added: file 0 is empty,
        // file 2 has 4097 bytes and file 12 has 4107. The index is also the seed, so files differ
        // in content as well as in length.
        write(backing / name, bytes(sizes[i % sizes.size()] + i, static_cast<unsigned>(i)));
        // Times a catalogue compares to the microsecond, with nanoseconds beyond.
        const timespec times[2] = {{1700000000, 0}, {1600000000 + static_cast<time_t>(i), 987654321 - static_cast<long>(i)}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (backing / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        names.push_back(name);
    }
    constexpr int readers = 8;
    // One list for each reader, all in place before the threads start, so a thread adds to its own
    // without a lock.
    std::vector<std::vector<std::string>> mismatches(readers);
    std::vector<std::thread> threads;
    for (int t = 0; t < readers; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t k = 0; k < names.size(); ++k) {
                // 7 and 40 have no common factor, so each reader visits every file once. The start
                // moves on by five for each reader: reader 1 takes 5, 12, 19 and so on, so the
                // readers work on different files at the same time.
                const fs::path& name = names[(k * 7 + static_cast<std::size_t>(t) * 5) % names.size()];
                // Not the access time: reading the backing file may change it.
                struct stat seen, stored;
                if (::stat((point / name).c_str(), &seen) != 0 || ::stat((backing / name).c_str(), &stored) != 0 ||
                    seen.st_size != stored.st_size || seen.st_mode != stored.st_mode || seen.st_ino != stored.st_ino ||
                    seen.st_mtim.tv_sec != stored.st_mtim.tv_sec || seen.st_mtim.tv_nsec != stored.st_mtim.tv_nsec ||
                    seen.st_ctim.tv_sec != stored.st_ctim.tv_sec || seen.st_ctim.tv_nsec != stored.st_ctim.tv_nsec) {
                    mismatches[t].push_back(name.string() + ": properties");
                }
                if (contents(point / name) != contents(backing / name)) mismatches[t].push_back(name.string() + ": bytes");
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < readers; ++t) EXPECT_EQ(mismatches[t], std::vector<std::string>()) << "reader " << t;
    // Each reader opens each file on the share once, in contents, which makes 8 * 40 = 320. The
    // stat calls and the reads of the backing do not count.
    EXPECT_EQ(share->count(Step::open), readers * names.size());
}

TEST_F(FaultyShareTest, AnUnprivilegedUserIsJudgedByTheModeBits) {
    write(backing / "open.wav", "x");
    write(backing / "secret.wav", "x");
    write(backing / "closed" / "inner.wav", "x");
    // The modes are taken away after the files are written, since without rights on closed a user
    // other than root could not create inner.wav in it.
    fs::permissions(backing / "secret.wav", fs::perms::none);
    fs::permissions(backing / "closed", fs::perms::none);
    LUMERET_IN_OWN_MOUNTS();
    if (const std::string why = FaultyShare::refusal(); !why.empty()) GTEST_SKIP() << why;
    // The mount point's folders too, so that the user reaches the share.
    UnprivilegedFileAccess::handOver({dir.path()});
    ASSERT_EQ(serve(), "");
    ASSERT_EQ(opening(point / "secret.wav"), "opened");  // root passes every mode
    const auto stating = [](const fs::path& path) {
        struct stat status;
        return ::stat(path.c_str(), &status) == 0 ? std::string("ok") : errorName(errno);
    };
    // A process that is that user through and through reaches the share too (allow_other).
    const int refused = UnprivilegedFileAccess::runAsUser([&] {
        const int fd = ::open((point / "open.wav").c_str(), O_RDONLY | O_CLOEXEC);
        return fd < 0 ? errno : 0;
    });
    EXPECT_EQ(refused, 0) << errorName(refused);
    // From here to the end of the test this process's own file calls are judged as the
    // unprivileged user's. The check that root can open secret.wav therefore has to come before
    // it.
    UnprivilegedFileAccess asUser({});
    EXPECT_EQ(opening(point / "open.wav"), "opened");
    EXPECT_EQ(opening(point / "secret.wav"), "EACCES");
    EXPECT_EQ(listing(point / "closed"), "opendir: EACCES");
    // Reaching inner.wav needs search permission on closed, which has none. The status of closed
    // itself needs that permission on its parent alone, so the next check succeeds.
    EXPECT_EQ(stating(point / "closed" / "inner.wav"), "EACCES");
    EXPECT_EQ(stating(point / "closed"), "ok");
}

TEST_F(FaultyShareTest, MountsNothingOutsideMountsOfTheTestsOwn) {
    // Built without entering own mounts first. The constructor reports the refusal through error
    // instead of throwing, and the mount table confirms that nothing was mounted.
    FaultyShare outside(backing, point);
    EXPECT_EQ(outside.error(), "refused: not in a mount namespace of the test's own");
    EXPECT_FALSE(mounted(point));
}

}  // namespace
