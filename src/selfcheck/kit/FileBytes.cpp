#include "selfcheck/kit/FileBytes.h"

#include "platform/NativeError.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lumeret {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // close() reports a failed write-back on some file systems, so a writer asks for it.
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

}  // namespace

void writeBytes(const QString& path, const QByteArray& bytes) {
    Descriptor file(::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        throw NativeError::fileWrite(errno, QStringLiteral("Could not write ") + path);
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw NativeError::fileWrite(errno, QStringLiteral("Could not write ") + path);
        }
        written += n;
    }
    if (file.close() != 0) {
        throw NativeError::fileWrite(errno, QStringLiteral("Could not write ") + path);
    }
}

QByteArray readBytes(const QString& path) {
    Descriptor file(::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        throw NativeError::fileRead(errno, QStringLiteral("Could not read ") + path);
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw NativeError::fileRead(errno, QStringLiteral("Could not read ") + path);
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(buffer, n);
    }
}

}  // namespace lumeret
