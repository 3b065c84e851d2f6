/*
 * Reads and lists the files of a diagnostics folder. Both readers open through openForReading,
 * hold the descriptor in a ReadHandle and fetch bytes with readFully, so an exception at any step,
 * one from the caller's consume included, still closes the file. Read failures are thrown as
 * NativeError, while a folder that cannot be listed gives an empty result. No state is kept
 * between calls, and files() takes its order from list().
 */
#include "diagnostics/store/DiagnosticFiles.h"

#include "diagnostics/DiagnosticClock.h"
#include "platform/NativeError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace lumeret {
namespace {

constexpr size_t readChunk = 65536;
constexpr qsizetype lineCap = 16384;

// Closes a descriptor on every way out; a close error is ignored.
class ReadHandle {
public:
    explicit ReadHandle(int fd) : fd_(fd) {}
    ~ReadHandle() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor number twice, the second time perhaps after it was
    // reused for another file.
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// O_NONBLOCK keeps a FIFO in the folder from stalling the store queue at open; regular files ignore it.
int openForReading(const std::filesystem::path& file, int extraFlags = 0) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags);
    if (fd < 0) {
        throw NativeError::fileRead(errno, QString::fromStdString(file.string()));
    }
    return fd;
}

// Reads up to `size` bytes, looping over short reads; fewer only at the end of the file.
size_t readFully(int fd, char* data, size_t size, const std::filesystem::path& file) {
    size_t total = 0;
    while (total < size) {
        const ssize_t count = ::read(fd, data + total, size - total);
        if (count < 0) {
            // A signal that interrupts read leaves total as it was, so the same request is
            // repeated.
            if (errno == EINTR) {
                continue;
            }
            throw NativeError::fileRead(errno, QString::fromStdString(file.string()));
        }
        if (count == 0) {
            break;
        }
        total += static_cast<size_t>(count);
    }
    return total;
}

}  // namespace

QByteArray DiagnosticFiles::readData(const std::filesystem::path& file, int64_t maximum) {
    ReadHandle handle(openForReading(file));
    // Asks for one byte beyond the maximum, so a file that is too large shows by the count alone,
    // even if it grew just before the read. With a maximum of 524288, a count of 524289 throws and
    // 524288 passes. A negative maximum requests one byte and then fails even for an empty file.
    const auto wanted = static_cast<size_t>(std::max<int64_t>(maximum, 0)) + 1;
    QByteArray data(static_cast<qsizetype>(wanted), Qt::Uninitialized);
    const size_t count = readFully(handle.get(), data.data(), wanted, file);
    if (static_cast<int64_t>(count) > maximum) {
        throw NativeError(NativeError::fileDomain, NativeError::fileReadTooLarge);
    }
    data.truncate(static_cast<qsizetype>(count));
    return data;
}

void DiagnosticFiles::readLines(const std::filesystem::path& file, const std::function<void(const QByteArray&)>& consume) {
    struct stat info {};
    // lstat looks at the link itself; stat would report the file behind it and let a link pass as
    // regular.
    if (::lstat(file.c_str(), &info) != 0) {
        throw NativeError::fileRead(errno, QString::fromStdString(file.string()));
    }
    if (!S_ISREG(info.st_mode)) {
        // Symbolic links are never followed; folders and devices are not segments.
        throw NativeError(NativeError::fileDomain, NativeError::fileReadUnknown);
    }
    // O_NOFOLLOW repeats the link check at open, since the path may have changed after lstat.
    ReadHandle handle(openForReading(file, O_NOFOLLOW));
    std::string chunk(readChunk, '\0');
    QByteArray line;
    bool overflow = false;
    while (true) {
        const size_t count = readFully(handle.get(), chunk.data(), readChunk, file);
        if (count == 0) {
            break;
        }
        for (size_t i = 0; i < count; ++i) {
            const char byte = chunk[i];
            if (byte != '\n') {
                if (overflow) {
                    continue;
                }
                // Tested before the append, so a line of exactly 16384 bytes is delivered whole
                // and the next byte drops it. The flag outlives the chunk, so the rest of the line
                // is skipped even across a chunk boundary.
                if (line.size() >= lineCap) {
                    line.clear();
                    overflow = true;
                } else {
                    line.append(byte);
                }
                continue;
            }
            if (overflow) {
                consume(QByteArray());
                overflow = false;
            } else if (!line.isEmpty()) {
                consume(line);
            }
            line.clear();
        }
        // readFully returns less than asked only at the end of the file, so a short chunk needs no
        // further read.
        if (count < readChunk) {
            break;
        }
    }
    if (overflow) {
        consume(QByteArray());
    } else if (!line.isEmpty()) {
        consume(line);
    }
}

std::vector<DiagnosticFiles::Listed> DiagnosticFiles::list(const std::filesystem::path& directory) {
    std::vector<Listed> entries;
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    if (error) {
        return {};
    }
    for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            return {};
        }
        const std::filesystem::path path = it->path();
        const std::string name = path.filename().string();
        if (name.empty() || name.front() == '.') {
            continue;
        }
        const std::string extension = path.extension().string();
        if (extension != ".jsonl" && extension != ".json") {
            continue;
        }
        // If lstat fails, the entry stays in the list with size 0 and distantPast, adding nothing
        // to a size total.
        Listed entry {path, 0, DiagnosticClock::distantPast};
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0) {
            entry.size = static_cast<int64_t>(info.st_size);
            entry.modified = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
        }
        entries.push_back(std::move(entry));
    }
    // A failed increment turns the iterator into the end iterator and so ends the loop; without
    // this check a partial listing would pass as a full one.
    if (error) {
        return {};
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Listed& a, const Listed& b) { return a.modified < b.modified; });
    return entries;
}

std::vector<std::filesystem::path> DiagnosticFiles::files(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> paths;
    for (Listed& entry : list(directory)) {
        paths.push_back(std::move(entry.url));
    }
    return paths;
}

}  // namespace lumeret
