/*
 * Gives the WAV code file access through a POSIX descriptor and a position kept in the object.
 * Reads and writes pass that position to pread and pwrite, so the kernel's own file offset plays
 * no part and a seek only sets a number. Interrupted calls are retried, and the position moves
 * only once a whole transfer has succeeded. The rest are helpers for building a file beside its
 * destination and for decoding sizes, text and numbers from untyped bytes.
 */
#include "transfer/wav/WAVFileHandle.h"

#include "platform/NativeError.h"

#include <QStringDecoder>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace lumeret {

WAVFileHandle::WAVFileHandle(const std::filesystem::path& path, Mode mode) {
    const int flags = mode == Mode::read ? O_RDONLY : mode == Mode::write ? O_WRONLY : O_RDWR;
    do {
        // O_CLOEXEC keeps the descriptor from being inherited by programs the process starts.
        fd_ = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        const int error = errno;
        throw mode == Mode::read ? NativeError::fileRead(error) : NativeError::fileWrite(error);
    }
}

std::optional<WAVFileHandle> WAVFileHandle::createNew(const std::filesystem::path& path) {
    int fd;
    do {
        // O_EXCL makes the existence check and the creation one step, so an existing path fails
        // here. The mode is narrowed by the process umask.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    return WAVFileHandle(fd);
}

WAVFileHandle::~WAVFileHandle() { close(); }

WAVFileHandle::WAVFileHandle(WAVFileHandle&& other) noexcept : fd_(other.fd_), position_(other.position_) {
    // Without this the moved-from object's destructor would close the descriptor now owned here.
    other.fd_ = -1;
}

WAVFileHandle& WAVFileHandle::operator=(WAVFileHandle&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far must be closed before it is overwritten, or it would leak;
        // the self-check keeps an object from closing its own file.
        close();
        fd_ = other.fd_;
        position_ = other.position_;
        other.fd_ = -1;
    }
    return *this;
}

uint64_t WAVFileHandle::length() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw NativeError::fileRead(errno);
    return uint64_t(st.st_size);
}

uint64_t WAVFileHandle::seekToEnd() {
    position_ = length();
    return position_;
}

QByteArray WAVFileHandle::read(uint64_t count) {
    // A position at or past the end yields zero, since the unsigned subtraction would otherwise
    // wrap to a huge count.
    const uint64_t available = [&] {
        const uint64_t size = length();
        return position_ >= size ? uint64_t(0) : size - position_;
    }();
    // Never allocate more than the file can still deliver.
    const uint64_t wanted = std::min(count, available);
    if (wanted > uint64_t(std::numeric_limits<qsizetype>::max())) throw NativeError::fileRead(EFBIG);
    QByteArray buffer(qsizetype(wanted), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::pread(fd_, buffer.data() + done, size_t(buffer.size() - done), off_t(position_ + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw NativeError::fileRead(errno);
        }
        // The file can shrink after its length was taken. The buffer is then cut to what arrived,
        // so no uninitialised bytes are returned.
        if (n == 0) break;
        done += n;
    }
    buffer.truncate(done);
    position_ += uint64_t(done);
    return buffer;
}

// pwrite may accept only part of the data, so the loop continues from what is done. If it throws,
// some bytes may already be in the file although the position has not moved.
void WAVFileHandle::write(QByteArrayView bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, size_t(bytes.size() - done), off_t(position_ + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw NativeError::fileWrite(errno);
        }
        done += n;
    }
    position_ += uint64_t(done);
}

void WAVFileHandle::synchronize() {
    if (::fsync(fd_) != 0) throw NativeError::fileWrite(errno);
}

void WAVFileHandle::close() {
    // Makes repeated calls harmless, as the destructor calls this again after an explicit close.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::filesystem::path partialFilePath(const std::filesystem::path& destination) {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::string name(1, '.');
    name.append(destination.filename().string()).append(1, '.').append(uuid.toStdString()).append(".partial");
    return destination.parent_path() / name;
}

void createParentFolder(const std::filesystem::path& destination) {
    const auto folder = destination.parent_path();
    // A bare file name has no parent path, so there is nothing to create.
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw NativeError::fromErrorCode(ec);
}

// Uses the overload that does not throw, as a destructor must not. A file already renamed away or
// deleted is no error.
FileRemovalGuard::~FileRemovalGuard() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

namespace wavbytes {

std::optional<uint64_t> streamedDataSize(const QByteArray& header, QStringView id, uint32_t size32, uint64_t payloadOffset,
                                         uint64_t fileSize) {
    if (header.size() < 12 || !header.startsWith("RIFF") || id != QLatin1String("data")) return std::nullopt;
    // The first test keeps the subtraction from wrapping. A declared size that fits in the file
    // gives nothing, so the override is only for sizes that overrun: with 1044 bytes, a payload at
    // 44 and size 0xFFFFFFFF, the result is 1000.
    if (payloadOffset > fileSize || size32 <= fileSize - payloadOffset) return std::nullopt;
    if (u32(header, 4) != 0xFFFFFFFFu && size32 != 0xFFFFFFFFu) return std::nullopt;
    return fileSize - payloadOffset;
}

std::optional<QString> decodeUtf8(QByteArrayView bytes) {
    // Stateless makes a sequence cut off at the end an error instead of being held for a next
    // call. Decoding is lazy, so the result must become a QString before the error is asked for.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

std::optional<QString> decodeAscii(QByteArrayView bytes) {
    for (char c : bytes) {
        if (uint8_t(c) > 0x7F) return std::nullopt;
    }
    return QString::fromLatin1(bytes);
}

std::optional<uint64_t> parseUInt64(QStringView text) {
    if (text.startsWith(u'+')) text = text.mid(1);
    if (text.isEmpty()) return std::nullopt;
    uint64_t value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        const uint64_t digit = uint64_t(c.unicode() - u'0');
        // Tests for overflow before multiplying: after 1844674407370955161 a final 5 gives the
        // largest uint64_t and is accepted, while a 6 is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<int64_t> parseInt(QStringView text) {
    bool negative = false;
    if (text.startsWith(u'+') || text.startsWith(u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
        // parseUInt64 accepts a plus sign of its own, so without this "-+5" would pass as -5.
        if (text.startsWith(u'+') || text.startsWith(u'-')) return std::nullopt;
    }
    const auto magnitude = parseUInt64(text);
    if (!magnitude) return std::nullopt;
    // The negative range reaches one further, to -9223372036854775808. Negating while still
    // unsigned avoids signed overflow for that value.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    if (*magnitude > limit) return std::nullopt;
    return negative ? int64_t(0 - *magnitude) : int64_t(*magnitude);
}

}  // namespace wavbytes

}  // namespace lumeret
