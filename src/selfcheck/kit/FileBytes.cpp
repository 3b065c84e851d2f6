/*
 * Reads and writes whole files through C stdio and turns a failure into a NativeError carrying
 * errno, and converts paths between Qt and std::filesystem.
 */
#include "selfcheck/kit/FileBytes.h"

#include "platform/NativeError.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

namespace lumeret {

void writeBytes(const QString& path, const QByteArray& bytes) {
    // "e": the descriptor is not inherited by a child a check starts meanwhile.
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wbe");
    if (!file) {
        throw NativeError::fileWrite(errno, QStringLiteral("Could not write ") + path);
    }
    // Empty input passes: zero bytes written equals zero bytes asked for.
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file) == size_t(bytes.size());
    // Saved before fclose, which may change errno; the first error is the one reported.
    int error = written ? 0 : errno;
    // fclose flushes: a full disk may only show here.
    if (std::fclose(file) != 0 && error == 0) {
        error = errno;
    }
    if (!written || error != 0) {
        // EIO stands in when the write fell short but errno was left at 0.
        throw NativeError::fileWrite(error != 0 ? error : EIO, QStringLiteral("Could not write ") + path);
    }
}

std::filesystem::path localPath(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

QString fromLocalPath(const std::filesystem::path& path) { return QFile::decodeName(path.c_str()); }

QByteArray readBytes(const QString& path) {
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rbe");
    if (!file) {
        throw NativeError::fileRead(errno, QStringLiteral("Could not read ") + path);
    }
    QByteArray bytes;
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.append(buffer, qsizetype(n));
    }
    // fread returns 0 both at the end of the file and on an error, so only ferror tells a complete
    // read from a broken one.
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        throw NativeError::fileRead(error != 0 ? error : EIO, QStringLiteral("Could not read ") + path);
    }
    return bytes;
}

}  // namespace lumeret
