#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace lumeret {

// A read-only descriptor closed on every way out.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();

private:
    int fd_ = -1;
};

// Positional reads until `size` bytes or the end of the file; EINTR is retried. Returns the bytes
// read, or -1 with errno set when a read fails.
int64_t readFullyAt(int fd, void* buffer, int64_t size, int64_t offset);

}  // namespace lumeret
