// The share that fails on demand, seen the way a program sees it: plain POSIX calls on the mounted
// path, in a mount namespace of the test's own.
#include "fixtures/FaultyShare.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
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

std::string errorName(int error) {
    const char* name = ::strerrorname_np(error);
    return name != nullptr ? name : std::to_string(error);
}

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

bool mounted(const fs::path& point) {
    std::ifstream mountinfo("/proc/self/mountinfo");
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

// Reads in steps larger than what the share may hand over, as a program reads a file.
std::string reading(const fs::path& path, const std::string& expected) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "open: " + errorName(errno);
    std::string data;
    std::string ending;
    char buffer[6000];
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(data.size()));
        if (got < 0) {
            ending = ", then " + errorName(errno);
            break;
        }
        if (got == 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    const bool asStored = expected.compare(0, data.size(), data) == 0;
    return "read " + std::to_string(data.size()) + " bytes" + (asStored ? "" : " unlike the backing") + ending;
}

// The names a folder lists, each with the error its properties answer, if any.
std::string listing(const fs::path& path) {
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) return "opendir: " + errorName(errno);
    std::string text;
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

class FaultyShareTest : public ::testing::Test {
protected:
    TempDir dir{"faulty-share"};
    const fs::path backing = dir / "backing";
    const fs::path point = dir / "share";
    const std::string take = bytes(10000, 1);
    std::unique_ptr<FaultyShare> share;

    void SetUp() override {
        write(backing / "take.wav", take);
        for (const char* name : {"d.wav", "b.wav", "a.wav", "c.wav"}) write(backing / "folder" / name, bytes(100, 2));
        fs::create_directories(point);
    }
    void TearDown() override { share.reset(); }

    // Inside own mounts only; an empty text, or what went wrong.
    std::string serve() {
        share = std::make_unique<FaultyShare>(backing, point);
        return share->error();
    }
};

#define LUMERET_SERVE_SHARE()                                                                  \
    LUMERET_IN_OWN_MOUNTS();                                                                   \
    if (const std::string why = FaultyShare::refusal(); !why.empty()) GTEST_SKIP() << why;    \
    ASSERT_EQ(serve(), "")

TEST_F(FaultyShareTest, EachFaultIsTheErrorAProgramSees) {
    LUMERET_SERVE_SHARE();
    const fs::path& root = point;
    const auto open = [&] { return opening(root / "take.wav"); };
    const auto read = [&] { return reading(root / "take.wav", take); };
    const auto list = [&] { return listing(root / "folder"); };
    const struct {
        const char* what;
        Step step;
        const char* path;
        int error;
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
        {"a folder whose properties cannot be read", Step::properties, "folder", EIO, 0, list, "opendir: EIO",
         "a.wav b.wav c.wav d.wav"},
        {"a fault on another file", Step::open, "folder/take.wav", EIO, 0, open, "opened", "opened"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        share->fail(row.step, row.path, row.error, row.from);
        EXPECT_EQ(row.probe(), row.seen);
        share->heal(row.step, row.path);
        EXPECT_EQ(row.probe(), row.healed);
    }
}

TEST_F(FaultyShareTest, MountsNothingOutsideMountsOfTheTestsOwn) {
    FaultyShare outside(backing, point);
    EXPECT_EQ(outside.error(), "refused: not in a mount namespace of the test's own");
    EXPECT_FALSE(mounted(point));
}

}  // namespace
