#pragma once
// A file opened once for the header readers: its first bytes come in one read, and only what lies
// beyond them is read again, with positional reads. The first system call that fails on it is
// remembered: what the file system did not give must not pass for a file that holds nothing.
#include "platform/NativeError.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeret {

class HeadedFile {
public:
    // Enough for the header chunks of nearly every file; a chunk further on costs one more read.
    static constexpr uint32_t headBytes = 65536;

    explicit HeadedFile(const std::filesystem::path& path) {
        do {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            error_ = errno;
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            return;  // the length of anything else bounds nothing, and it is not read ahead
        }
        length_ = uint64_t(st.st_size);
        head_.resize(qsizetype(std::min<uint64_t>(*length_, headBytes)));
        qsizetype done = 0;
        while (done < head_.size()) {
            const ssize_t n = ::pread(fd_, head_.data() + done, size_t(head_.size() - done), off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error_ = errno;
            if (n <= 0) break;
            done += n;
        }
        head_.truncate(done);  // a file that shrank since fstat gives what it holds
    }
    ~HeadedFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeadedFile(const HeadedFile&) = delete;
    HeadedFile& operator=(const HeadedFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Throws the first open, stat or read that failed as NativeError::fileRead, as the audio layer does.
    void throwFailure() const {
        if (error_ != 0) throw NativeError::fileRead(error_);
    }
    // The length of a regular file when it was opened; nothing for anything else.
    std::optional<uint64_t> length() const { return length_; }
    QByteArrayView head() const { return head_; }

    // Exactly count bytes at offset, or nothing.
    std::optional<QByteArray> readExactly(uint64_t offset, uint32_t count) const {
        if (offset <= uint64_t(head_.size()) && uint64_t(head_.size()) - offset >= count) {
            return QByteArray(head_.constData() + offset, qsizetype(count));
        }
        QByteArray buffer(qsizetype(count), Qt::Uninitialized);
        qsizetype done = 0;
        while (done < buffer.size()) {
            const ssize_t n = ::pread(fd_, buffer.data() + done, size_t(buffer.size() - done), off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && error_ == 0) error_ = errno;
            if (n <= 0) return std::nullopt;
            done += n;
        }
        return buffer;
    }

private:
    int fd_ = -1;
    mutable int error_ = 0;
    std::optional<uint64_t> length_;
    QByteArray head_;
};

}  // namespace lumeret
