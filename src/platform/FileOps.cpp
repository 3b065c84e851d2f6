#include "platform/FileOps.h"

#include "platform/NativeError.h"

#include <QDir>
#include <QRandomGenerator>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumeret::FileOps {

namespace {

QString describe(const std::filesystem::path& path) {
    return QString::fromLocal8Bit(path.c_str());
}

// Closes a descriptor on every way out unless released.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports close()'s errno (0 on success); a failed close can mean lost data.
    int close() {
        int result = 0;
        if (fd_ >= 0 && ::close(fd_) != 0) {
            result = errno;
        }
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// Writes every byte, retrying short writes and interruptions; returns 0 or the errno.
int writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (written == 0) {
            return EIO;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

std::filesystem::path folderOf(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // The rename has happened; a folder that cannot be synced (some file systems refuse) does not
        // undo it, so this is best effort.
        ::fsync(fd);
        ::close(fd);
    }
}

// The names in a folder ("." and ".." left out), read whole before anything is removed from it;
// the descriptor stays open and where it was. 0 or the errno of the listing.
int listNames(int folderFd, std::vector<std::string>& names) {
    const int listingFd = ::dup(folderFd);
    DIR* dir = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr;
    if (dir == nullptr) {
        const int error = errno;
        if (listingFd >= 0) ::close(listingFd);
        return error;
    }
    // A duplicate shares its offset: start at the top whatever was read through the original.
    ::rewinddir(dir);
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    return error;
}

// Removes an entry and, for a folder, everything inside it, never following symbolic links: a link
// is removed as a link. Under the strict policy the first failure throws; under best effort it is
// skipped and the rest goes on.
void removeTreeAt(int parentFd, const char* name, RemovalPolicy policy) {
    const bool strict = policy == RemovalPolicy::strict;
    auto fail = [strict](int error) {
        if (strict) {
            throw NativeError::fileWrite(error);
        }
    };
    struct stat info {};
    if (::fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(parentFd, name, 0) != 0) {
            fail(errno);
        }
        return;
    }
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno);
    }
    FileDescriptor guard(fd);
    if (!strict) {
        // Folders made read-only inside our own folder must still go.
        ::fchmod(fd, S_IRWXU);
    }
    std::vector<std::string> names;
    if (const int listingError = listNames(fd, names); listingError != 0 && strict) {
        throw NativeError::fileRead(listingError);
    }
    for (const std::string& child : names) {
        removeTreeAt(fd, child.c_str(), policy);
    }
    guard.close();
    if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0) {
        fail(errno);
    }
}

}  // namespace

void removeTree(const std::filesystem::path& path, RemovalPolicy policy) {
    // No lexical clean-up: "x/.." must never turn into the folder above x.
    std::filesystem::path target = path;
    if (!target.has_filename() && target.has_relative_path()) {
        target = target.parent_path();  // "folder/" names the folder
    }
    const std::filesystem::path name = target.filename();
    if (name.empty() || name == "." || name == "..") {
        if (policy == RemovalPolicy::strict) {
            throw NativeError::fileWrite(EINVAL);
        }
        return;
    }
    const std::filesystem::path parent = folderOf(target);
    const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        if (policy == RemovalPolicy::strict) {
            throw NativeError::fileWrite(errno);
        }
        return;
    }
    try {
        removeTreeAt(parentFd, name.c_str(), policy);
    } catch (...) {
        ::close(parentFd);
        throw;
    }
    ::close(parentFd);
}

namespace {

std::string randomSuffix() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 12; ++i) {
        suffix.push_back(alphabet[QRandomGenerator::system()->bounded(static_cast<int>(sizeof alphabet - 1))]);
    }
    return suffix;
}

// Copies the rest of source into destination; returns 0 or the errno, and whether it failed reading.
std::pair<int, bool> copyBytes(int sourceFd, int destinationFd) {
    bool useCopyRange = true;
    while (useCopyRange) {
        const ssize_t copied = ::copy_file_range(sourceFd, nullptr, destinationFd, nullptr, 1 << 30, 0);
        if (copied == 0) {
            return {0, false};
        }
        if (copied > 0) {
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) {
            // Not offered between these files; the offsets have advanced past what was copied.
            useCopyRange = false;
            break;
        }
        return {errno, false};
    }
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const ssize_t readCount = ::read(sourceFd, buffer.data(), buffer.size());
        if (readCount == 0) {
            return {0, false};
        }
        if (readCount < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {errno, true};
        }
        if (const int error = writeAll(destinationFd, buffer.data(), static_cast<size_t>(readCount)); error != 0) {
            return {error, false};
        }
    }
}

}  // namespace

void atomicWrite(const std::filesystem::path& destination, std::string_view bytes) {
    const std::filesystem::path folder = folderOf(destination);
    std::filesystem::path temporary;
    int rawFd = -1;
    for (int attempt = 0; attempt < 100 && rawFd < 0; ++attempt) {
        temporary = folder / (".lumeret-" + randomSuffix());
        rawFd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (rawFd < 0 && errno != EEXIST) {
            const int error = errno;
            throw NativeError::fileWrite(error, QStringLiteral("Could not create a temporary file beside %1: %2")
                                                    .arg(describe(destination), QString::fromLocal8Bit(std::strerror(error))));
        }
    }
    if (rawFd < 0) {
        throw NativeError::fileWrite(EEXIST);
    }
    FileDescriptor fd(rawFd);
    auto fail = [&](int error) {
        fd.close();
        ::unlink(temporary.c_str());
        throw NativeError::fileWrite(error, QStringLiteral("Could not write %1: %2")
                                                .arg(describe(destination), QString::fromLocal8Bit(std::strerror(error))));
    };
    if (const int error = writeAll(fd.get(), bytes.data(), bytes.size()); error != 0) {
        fail(error);
    }
    if (::fsync(fd.get()) != 0) {
        fail(errno);
    }
    if (const int error = fd.close(); error != 0) {
        fail(error);
    }
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
        fail(errno);
    }
    syncFolder(folder);
}

void renameNoReplaceWithoutFlag(const std::filesystem::path& source, const std::filesystem::path& destination) {
    if (::link(source.c_str(), destination.c_str()) == 0) {
        if (::unlink(source.c_str()) != 0) {
            const int error = errno;
            ::unlink(destination.c_str());
            throw NativeError::fileWrite(error);
        }
        return;
    }
    const int linkError = errno;
    if (linkError != EPERM && linkError != ENOTSUP && linkError != EOPNOTSUPP && linkError != EMLINK) {
        throw NativeError::fileWrite(linkError);
    }
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0) {
        throw NativeError::fileWrite(EEXIST);
    }
    if (errno != ENOENT) {
        throw NativeError::fileWrite(errno);
    }
    if (::rename(source.c_str(), destination.c_str()) != 0) {
        throw NativeError::fileWrite(errno);
    }
}

void renameNoReplace(const std::filesystem::path& source, const std::filesystem::path& destination) {
    if (::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    const int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        renameNoReplaceWithoutFlag(source, destination);
        return;
    }
    throw NativeError::fileWrite(error);
}

void cloneOrCopy(const std::filesystem::path& source, const std::filesystem::path& destination) {
    FileDescriptor sourceFd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (sourceFd.get() < 0) {
        throw NativeError::fileRead(errno);
    }
    struct stat sourceStat {};
    if (::fstat(sourceFd.get(), &sourceStat) != 0) {
        throw NativeError::fileRead(errno);
    }
    if (!S_ISREG(sourceStat.st_mode)) {
        throw NativeError::fileRead(S_ISDIR(sourceStat.st_mode) ? EISDIR : EINVAL);
    }
    FileDescriptor destinationFd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                        sourceStat.st_mode & 0777));
    if (destinationFd.get() < 0) {
        throw NativeError::fileWrite(errno);
    }
    auto fail = [&](int error, bool reading) {
        destinationFd.close();
        ::unlink(destination.c_str());
        throw reading ? NativeError::fileRead(error) : NativeError::fileWrite(error);
    };
    if (::ioctl(destinationFd.get(), FICLONE, sourceFd.get()) != 0) {
        const auto [error, reading] = copyBytes(sourceFd.get(), destinationFd.get());
        if (error != 0) {
            fail(error, reading);
        }
    }
    if (const int error = destinationFd.close(); error != 0) {
        fail(error, false);
    }
}

int holdFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

PrivateTemporaryFolder::PrivateTemporaryFolder(std::string_view prefix, const std::filesystem::path& parent) {
    const std::filesystem::path base = parent.empty() ? std::filesystem::path(QDir::tempPath().toStdString()) : parent;
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::filesystem::path candidate =
            base / (std::string(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
        if (::mkdir(candidate.c_str(), S_IRWXU) == 0) {
            // mkdir's mode passes through the umask; the folder must be exactly owner-only.
            ::chmod(candidate.c_str(), S_IRWXU);
            lock_ = holdFolder(candidate);
            path_ = std::move(candidate);
            return;
        }
        if (errno != EEXIST) {
            const int error = errno;
            throw NativeError::fileWrite(error, QStringLiteral("Could not create a temporary folder in %1: %2")
                                                    .arg(describe(base), QString::fromLocal8Bit(std::strerror(error))));
        }
    }
    throw NativeError::fileWrite(EEXIST);
}

PrivateTemporaryFolder::~PrivateTemporaryFolder() {
    remove();
}

PrivateTemporaryFolder::PrivateTemporaryFolder(PrivateTemporaryFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::exchange(other.lock_, -1)) {}

PrivateTemporaryFolder& PrivateTemporaryFolder::operator=(PrivateTemporaryFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
        lock_ = std::exchange(other.lock_, -1);
    }
    return *this;
}

void PrivateTemporaryFolder::remove() {
    if (!path_.empty()) {
        removeTree(path_, RemovalPolicy::bestEffort);
        path_.clear();
    }
    if (lock_ >= 0) {
        ::close(lock_);
        lock_ = -1;
    }
}

namespace {

// Set while the program loads: anything changed before it belongs to an earlier run.
const auto processStarted = std::chrono::system_clock::now();

std::chrono::system_clock::time_point changedAt(const struct stat& info) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// The folder `name` in `parentFd`, opened only when it is still the entry looked at (`seen`) and
// belongs to `owner`: a name swapped for a link or for another user's folder in between is not
// entered. -1 otherwise.
int openOwnedFolder(int parentFd, const std::string& name, const struct stat& seen, uid_t owner) {
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
        opened.st_uid != owner) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool removeOwnedFolder(int parentFd, const std::string& name, const struct stat& seen, uid_t owner);

// Removes what `folderFd` holds that belongs to `owner`, never following a link and never entering a
// folder of anyone else; returns whether the folder is empty now.
bool removeOwnedContents(int folderFd, uid_t owner) {
    std::vector<std::string> names;
    bool emptied = listNames(folderFd, names) == 0;
    for (const std::string& name : names) {
        struct stat info {};
        if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != owner) {
            emptied = false;
            continue;
        }
        const bool gone = S_ISDIR(info.st_mode) ? removeOwnedFolder(folderFd, name, info, owner)
                                                : ::unlinkat(folderFd, name.c_str(), 0) == 0;
        emptied = gone && emptied;
    }
    return emptied;
}

// Removes the folder `name` of `owner` with everything of that owner inside, unless a live process
// holds it. A folder that keeps something gets its permissions back: what another user left in a
// folder of ours open to everybody stays within their reach.
bool removeOwnedFolder(int parentFd, const std::string& name, const struct stat& seen, uid_t owner) {
    FileDescriptor folder(openOwnedFolder(parentFd, name, seen, owner));
    if (folder.get() < 0 || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return false;
    // A folder of ours made read-only still goes.
    const bool emptied = ::fchmod(folder.get(), S_IRWXU) == 0 && removeOwnedContents(folder.get(), owner);
    if (!emptied) ::fchmod(folder.get(), seen.st_mode & 07777);
    folder.close();
    return emptied && ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

int sweepLeftovers(const std::filesystem::path& folder, const SweepRule& rule) {
    if (rule.prefix.empty() && !rule.everyName) return 0;
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return 0;
    FileDescriptor folderGuard(folderFd);
    std::vector<std::string> names;
    listNames(folderFd, names);

    const auto changedBefore = rule.maxAge ? std::chrono::system_clock::now() - *rule.maxAge : processStarted;
    // Only what this user made: the temporary folder is shared, and even root leaves other users'
    // entries, and everything inside them, alone.
    const uid_t owner = ::geteuid();
    int removed = 0;
    for (const std::string& name : names) {
        struct stat info {};
        if (name.compare(0, rule.prefix.size(), rule.prefix) != 0 ||
            ::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != owner ||
            changedAt(info) >= changedBefore) {
            continue;
        }
        // Links among them are never followed, never removed.
        if (S_ISREG(info.st_mode)) {
            removed += ::unlinkat(folderFd, name.c_str(), 0) == 0 ? 1 : 0;
        } else if (S_ISDIR(info.st_mode)) {
            removed += removeOwnedFolder(folderFd, name, info, owner) ? 1 : 0;
        }
    }
    return removed;
}

}  // namespace lumeret::FileOps
