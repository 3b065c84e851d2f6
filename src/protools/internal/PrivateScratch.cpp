/*
 * Makes a uniquely named folder in the constructor, writes files into it on request and deletes it
 * all in the destructor, reporting each failure with the message given at construction.
 */
#include "protools/internal/PrivateScratch.h"

#include "transfer/PTSLError.h"

#include <QDir>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace lumeret {

QString upperUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

PrivateScratch::PrivateScratch(const QString& failureMessage) : failureMessage_(failureMessage) {
    // mkdtemp replaces the X characters in place, so the pattern needs a writable buffer, which
    // then holds the real path.
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/lumeret-ptsl-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw PTSLError::execution(failureMessage_);
    folder_ = std::filesystem::path(pattern.toStdString());
}

PrivateScratch::~PrivateScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::filesystem::path PrivateScratch::file(const QString& name, const QByteArray& contents) {
    const std::filesystem::path path = folder_ / name.toStdString();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw PTSLError::execution(failureMessage_);
    qsizetype written = 0;
    // One write may take only part of the data: if 4 of 10 bytes go out, the next call starts at
    // offset 4 with 6 left.
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.constData() + written, size_t(contents.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            throw PTSLError::execution(failureMessage_);
        }
        written += n;
    }
    ::close(fd);
    return path;
}

}  // namespace lumeret
