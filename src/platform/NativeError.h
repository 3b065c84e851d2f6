#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace lumeret {

// An error of a platform or library error domain: the domain name, a code within it and an
// optional underlying error. Diagnostics read the domain and code chain to classify failures.
class NativeError : public std::exception {
public:
    // Domain names as the diagnostic history records them.
    static inline const QString posixDomain = QStringLiteral("NSPOSIXErrorDomain");
    static inline const QString fileDomain = QStringLiteral("NSCocoaErrorDomain");
    static inline const QString urlDomain = QStringLiteral("NSURLErrorDomain");
    static inline const QString statusDomain = QStringLiteral("NSOSStatusErrorDomain");
    static inline const QString sqliteDomain = QStringLiteral("SQLite");
    // The audio layer's own domain: files (libsndfile, FFmpeg, mpg123), conversion and the sound output.
    static inline const QString audioDomain = QStringLiteral("app.lumeret.Lumeret.audio");

    // Codes of the file-system domain.
    enum FileCode : int64_t {
        fileNoSuchFile = 4,
        fileReadUnknown = 256,
        fileReadNoPermission = 257,
        fileReadCorruptFile = 259,
        fileReadNoSuchFile = 260,
        fileReadTooLarge = 263,
        fileWriteUnknown = 512,
        fileWriteNoPermission = 513,
        fileWriteOutOfSpace = 640,
        userCancelled = 3072,
    };

    // Codes of the audio domain. "Unsupported format" keeps the value stored histories and support
    // reports already carry (the four characters fmt?).
    static constexpr int64_t audioUnsupportedFormat = 1718449215;
    // No sound output can be reached, or the one in use went away.
    static constexpr int64_t audioOutputUnavailable = 1;

    NativeError(QString domain, int64_t code, QString message = {},
                std::shared_ptr<const NativeError> underlying = nullptr);

    const QString& domain() const { return domain_; }
    int64_t code() const { return code_; }
    const QString& message() const { return message_; }
    const std::shared_ptr<const NativeError>& underlying() const { return underlying_; }
    const char* what() const noexcept override { return what_.c_str(); }

    // A POSIX error for an errno value; the message is strerror's unless one is given.
    static NativeError posix(int errnoValue, const QString& message = {});
    // A file-system error for a failed read or write, wrapping the POSIX error it came from.
    static NativeError fileRead(int errnoValue, const QString& message = {});
    static NativeError fileWrite(int errnoValue, const QString& message = {});
    // A std::filesystem failure (std::error_code in the generic or system category) as a POSIX error.
    static NativeError fromErrorCode(const std::error_code& code, const QString& message = {});
    static NativeError fromFilesystem(const std::filesystem::filesystem_error& error);

private:
    QString domain_;
    int64_t code_;
    QString message_;
    std::shared_ptr<const NativeError> underlying_;
    std::string what_;
};

}  // namespace lumeret
