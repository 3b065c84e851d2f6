/*
 * Turns errno values and std::error_code failures into NativeError objects. fileRead and fileWrite
 * first build the POSIX error through posix(), then wrap it in a file-domain error whose code
 * fileCodeFor picks, so the exact errno stays readable through underlying(). fromFilesystem goes
 * through fromErrorCode, which ends in posix() for the generic and system categories.
 */
#include "platform/NativeError.h"

#include <cerrno>
#include <cstring>

namespace lumeret {

NativeError::NativeError(QString domain, int64_t code, QString message,
                         std::shared_ptr<const NativeError> underlying)
    : domain_(std::move(domain)), code_(code), message_(std::move(message)),
      underlying_(std::move(underlying)) {
    // Built once here, because what() is noexcept and hands out a pointer into this string. ENOENT
    // gives "NSPOSIXErrorDomain 2: No such file or directory" in an English locale.
    what_ = (domain_ + QStringLiteral(" ") + QString::number(code_)).toStdString();
    if (!message_.isEmpty()) {
        what_ += ": " + message_.toStdString();
    }
}

NativeError NativeError::posix(int errnoValue, const QString& message) {
    QString text = message.isEmpty() ? QString::fromLocal8Bit(std::strerror(errnoValue)) : message;
    return NativeError(posixDomain, errnoValue, text);
}

namespace {

// The direction changes the code: ENOENT is 260 on a read but 4 on a write. ENOSPC on a read and
// EFBIG on a write fall back to that direction's unknown code, 256 or 512.
int64_t fileCodeFor(int errnoValue, bool writing) {
    switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
        return writing ? NativeError::fileNoSuchFile : NativeError::fileReadNoSuchFile;
    case EACCES:
    case EPERM:
    case EROFS:
        return writing ? NativeError::fileWriteNoPermission : NativeError::fileReadNoPermission;
    case ENOSPC:
    case EDQUOT:
        return writing ? NativeError::fileWriteOutOfSpace : NativeError::fileReadUnknown;
    case EFBIG:
        return writing ? NativeError::fileWriteUnknown : NativeError::fileReadTooLarge;
    default:
        return writing ? NativeError::fileWriteUnknown : NativeError::fileReadUnknown;
    }
}

}  // namespace

NativeError NativeError::fileRead(int errnoValue, const QString& message) {
    // The cause keeps strerror's text even when the caller's message replaces it on the outer
    // error.
    auto cause = std::make_shared<NativeError>(posix(errnoValue));
    return NativeError(fileDomain, fileCodeFor(errnoValue, false),
                       message.isEmpty() ? cause->message() : message, cause);
}

NativeError NativeError::fileWrite(int errnoValue, const QString& message) {
    auto cause = std::make_shared<NativeError>(posix(errnoValue));
    return NativeError(fileDomain, fileCodeFor(errnoValue, true),
                       message.isEmpty() ? cause->message() : message, cause);
}

NativeError NativeError::fromErrorCode(const std::error_code& code, const QString& message) {
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        return posix(code.value(), message.isEmpty() ? QString::fromStdString(code.message()) : message);
    }
    // Numbers of other categories are not errno values, so the category's name becomes the domain.
    return NativeError(QString::fromUtf8(code.category().name()), code.value(),
                       message.isEmpty() ? QString::fromStdString(code.message()) : message);
}

NativeError NativeError::fromFilesystem(const std::filesystem::filesystem_error& error) {
    return fromErrorCode(error.code(), QString::fromLocal8Bit(error.what()));
}

}  // namespace lumeret
