/*
 * Small helpers shared by the render code: path and number text, folder creation, existence
 * checks, error text and the stamp that identifies a source file's state. They keep no state
 * between calls. Failures to create a folder or map a bit depth are thrown as NativeError, while
 * fileExists and SourceStamp::read report failure in their result.
 */
#include "transfer/internal/RenderSupport.h"

#include "diagnostics/DiagnosticFailure.h"
#include "platform/NativeError.h"
#include "transfer/wav/DialogueWAV.h"

#include <QByteArray>
#include <QFile>
#include <QUuid>

#include <charconv>
#include <cmath>
#include <system_error>

#include <sys/stat.h>

namespace lumeret {

namespace RenderSupport {

// Returns the extension without its dot and with its case kept: "take.WAV" gives "WAV". A name
// such as ".wav" counts as having none.
QString fileExtension(const std::filesystem::path& file) {
    const std::string extension = file.extension().string();
    return extension.empty() ? QString() : QString::fromStdString(extension.substr(1));
}

bool isWaveExtension(const QString& lowerExtension) {
    return lowerExtension == QLatin1String("wav") || lowerExtension == QLatin1String("wave") ||
           lowerExtension == QLatin1String("bwf");
}

std::filesystem::path standardized(const std::filesystem::path& file) {
    std::filesystem::path result = std::filesystem::absolute(file).lexically_normal();
    // A trailing slash leaves an empty file name, so "/a/b/" becomes "/a/b" and compares equal to
    // it. The root has no relative part and stays as it is. Symbolic links are not resolved.
    if (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
    return result;
}

QString upperUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QString pathText(const std::filesystem::path& file) { return QFile::decodeName(QByteArray(file.c_str())); }

std::filesystem::path pathFrom(const QString& text) { return std::filesystem::path(QFile::encodeName(text).toStdString()); }

QString doubleText(double value) {
    if (value == 0) return QStringLiteral("0.0");  // either sign
    char buffer[64];
    // to_chars writes the shortest text that reads back to the same value. 48000 gives "48000" and
    // gains ".0" below; 100000 gives "1e+05" and stays so, as do infinities and NaN.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

QString floatText(float value) {
    if (value == 0) return QStringLiteral("0.0");
    char buffer[64];
    // Formatting as float matters: 0.1f gives "0.1", while widening it to double first would give
    // "0.10000000149011612".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

void createFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw NativeError::fromErrorCode(error, QStringLiteral("Could not create the folder %1.").arg(pathText(folder)));
    if (!std::filesystem::is_directory(folder, error)) {
        throw NativeError::fileWrite(ENOTDIR, QStringLiteral("Could not create the folder %1.").arg(pathText(folder)));
    }
}

bool fileExists(const std::filesystem::path& file) {
    struct stat info {};
    // lstat does not follow links, so a dangling link still counts as a taken name.
    return ::lstat(file.c_str(), &info) == 0;
}

QString errorDescription(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        // Rethrowing is the way to find the type behind an exception_ptr. A DialogueWAVError
        // brings its own message; the rest go to describeError.
        std::rethrow_exception(error);
    } catch (const DialogueWAVError& e) {
        return e.userMessage();
    } catch (...) {
    }
    return describeError(error);
}

AudioFileWriter::SampleFormat sampleFormatFor(int bitDepth) {
    switch (bitDepth) {
    case 16: return AudioFileWriter::SampleFormat::int16;
    case 24: return AudioFileWriter::SampleFormat::int24;
    case 32: return AudioFileWriter::SampleFormat::int32;
    default: throw NativeError(NativeError::fileDomain, NativeError::fileWriteUnknown,
                               QStringLiteral("Transfer copies are written with 16, 24 or 32 bits."));
    }
}

}  // namespace RenderSupport

SourceStamp SourceStamp::read(const std::filesystem::path& file) {
    SourceStamp stamp;
    struct stat info {};
    // Unlike fileExists, this follows links, so the stamp describes the file that will be read. On
    // failure readable stays as the default stamp has it.
    if (::stat(file.c_str(), &info) != 0) return stamp;
    stamp.readable = true;
    stamp.modified = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
    // A double holding present-day seconds resolves only about 240 nanoseconds, so the exact
    // fraction is kept beside it.
    stamp.modifiedNanoseconds = int64_t(info.st_mtim.tv_nsec);
    stamp.size = int64_t(info.st_size);
    stamp.device = uint64_t(info.st_dev);
    stamp.inode = uint64_t(info.st_ino);
    return stamp;
}

}  // namespace lumeret
