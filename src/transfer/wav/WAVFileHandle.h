#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace lumeret {

// A file opened for the byte-level WAV readers and writers: positional reads and writes on a
// current position, like a Foundation file handle. Closed on destruction; close errors are ignored.
// File-system failures throw NativeError unchanged.
class WAVFileHandle {
public:
    enum class Mode { read, readWrite, write };

    WAVFileHandle(const std::filesystem::path& path, Mode mode);
    // Creates a new, empty file (never replaces one); returns nothing when it cannot be created.
    static std::optional<WAVFileHandle> createNew(const std::filesystem::path& path);

    ~WAVFileHandle();
    WAVFileHandle(WAVFileHandle&& other) noexcept;
    WAVFileHandle& operator=(WAVFileHandle&& other) noexcept;
    WAVFileHandle(const WAVFileHandle&) = delete;
    WAVFileHandle& operator=(const WAVFileHandle&) = delete;

    uint64_t length() const;
    uint64_t position() const { return position_; }
    void seek(uint64_t offset) { position_ = offset; }
    uint64_t seekToEnd();

    // Up to count bytes from the current position; fewer only at the end of the file.
    QByteArray read(uint64_t count);
    // Writes every byte at the current position and advances past them.
    void write(QByteArrayView bytes);
    void synchronize();
    void close();

private:
    explicit WAVFileHandle(int fd) : fd_(fd) {}
    int fd_ = -1;
    uint64_t position_ = 0;
};

// The hidden name beside a destination under which a rewrite builds its file:
// ".<name>.<UUID>.partial".
std::filesystem::path partialFilePath(const std::filesystem::path& destination);

// Creates the folder of a destination with its missing parents; throws NativeError.
void createParentFolder(const std::filesystem::path& destination);

// Removes a file when it goes out of scope; errors are ignored.
class FileRemovalGuard {
public:
    explicit FileRemovalGuard(std::filesystem::path path) : path_(std::move(path)) {}
    ~FileRemovalGuard();
    FileRemovalGuard(const FileRemovalGuard&) = delete;
    FileRemovalGuard& operator=(const FileRemovalGuard&) = delete;

private:
    std::filesystem::path path_;
};

namespace wavbytes {

inline uint16_t u16(const QByteArray& d, qsizetype i) {
    return uint16_t(uint8_t(d[i])) | uint16_t(uint8_t(d[i + 1])) << 8;
}
inline uint32_t u32(const QByteArray& d, qsizetype i) {
    return uint32_t(uint8_t(d[i])) | uint32_t(uint8_t(d[i + 1])) << 8 | uint32_t(uint8_t(d[i + 2])) << 16 |
           uint32_t(uint8_t(d[i + 3])) << 24;
}
inline uint64_t u64(const QByteArray& d, qsizetype i) { return uint64_t(u32(d, i)) | uint64_t(u32(d, i + 4)) << 32; }
inline void put16(uint16_t v, QByteArray& d, qsizetype i) {
    d[i] = char(v & 0xFF);
    d[i + 1] = char(v >> 8);
}
inline void put32(uint32_t v, QByteArray& d, qsizetype i) {
    for (int k = 0; k < 4; ++k) d[i + k] = char((v >> (8 * k)) & 0xFF);
}
inline void put64(uint64_t v, QByteArray& d, qsizetype i) {
    for (int k = 0; k < 8; ++k) d[i + k] = char((v >> (8 * k)) & 0xFF);
}
inline QByteArray le32(uint32_t v) {
    QByteArray d(4, '\0');
    put32(v, d, 0);
    return d;
}
inline void append16(uint16_t v, QByteArray& d) {
    d.append(char(v & 0xFF));
    d.append(char(v >> 8));
}
inline void append32(uint32_t v, QByteArray& d) { d.append(le32(v)); }

// A RIFF WAV streamed by a tool that cannot seek back keeps the placeholder 0xFFFFFFFF in its RIFF or
// data size. When such a `data` chunk would run past the end of the file it runs to the end instead,
// as readers of these files take it: the size to use, or nothing. `header` is the file's first 12 bytes.
std::optional<uint64_t> streamedDataSize(const QByteArray& header, QStringView id, uint32_t size32, uint64_t payloadOffset,
                                         uint64_t fileSize);

// UTF-8 text, or nothing when the bytes are not valid UTF-8. A leading byte-order mark is kept.
std::optional<QString> decodeUtf8(QByteArrayView bytes);
// Text that is pure ASCII (every byte below 0x80), or nothing.
std::optional<QString> decodeAscii(QByteArrayView bytes);

// Decimal integers: an optional sign ("+" or "-" for signed, "+" for unsigned), then digits only.
std::optional<int64_t> parseInt(QStringView text);
std::optional<uint64_t> parseUInt64(QStringView text);

}  // namespace wavbytes

}  // namespace lumeret
