/*
 * Opens files for reading and reads them at given offsets with pread, which leaves the
 * descriptor's own position alone.
 */
#include "audition/internal/PosixFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lumeret {

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path) {
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
}

ReadOnlyFile::~ReadOnlyFile() {
    close();
}

void ReadOnlyFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes a later close, such as the destructor's, do nothing: the number may belong to
        // another file by then.
        fd_ = -1;
    }
}

int64_t readFullyAt(int fd, void* buffer, int64_t size, int64_t offset) {
    auto* bytes = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, bytes + done, static_cast<size_t>(size - done), static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        // End of file: asking for 100 bytes when 30 are left returns 30.
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

}  // namespace lumeret
