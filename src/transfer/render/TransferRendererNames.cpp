// Cache keys, output names and the shared helpers of the renderer's source files.
#include "transfer/internal/TransferRendererImpl.h"

#include "catalogue/WAVMetadataReader.h"
#include "diagnostics/DiagnosticFailure.h"
#include "platform/AppInfo.h"
#include "platform/NativeError.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/ChannelLayout.h"
#include "protools/PTSLError.h"
#include "transfer/wav/DialogueWAV.h"
#include "transfer/destination/ProToolsName.h"
#include "transfer/TransferErrors.h"

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <sys/stat.h>

namespace lumeret {

namespace TransferRendererSupport {

// Returns the extension without its dot and with its case kept, so "take.WAV" gives "WAV".
// std::filesystem includes the dot in extension(), hence substr(1); the empty case is handled
// first because substr(1) on an empty string throws.
QString fileExtension(const std::filesystem::path& file) {
    const std::string extension = file.extension().string();
    return extension.empty() ? QString() : QString::fromStdString(extension.substr(1));
}

// Expects lower-case input: "WAV" would not match, so outputPlan lowers the extension before it
// asks.
bool isWaveExtension(const QString& lowerExtension) {
    return lowerExtension == QLatin1String("wav") || lowerExtension == QLatin1String("wave") ||
           lowerExtension == QLatin1String("bwf");
}

// Works on the text of the path: lexically_normal folds "." and ".." without resolving symbolic
// links, and a relative path is taken from the current directory.
std::filesystem::path standardized(const std::filesystem::path& file) {
    std::filesystem::path result = std::filesystem::absolute(file).lexically_normal();
    // "/a/b/" keeps its trailing slash after normalising and so has no file name; parent_path
    // turns it into "/a/b". The root has no relative part and is left alone.
    if (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
    return result;
}

QString upperUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QString pathText(const std::filesystem::path& file) { return QFile::decodeName(QByteArray(file.c_str())); }

std::filesystem::path pathFrom(const QString& text) { return std::filesystem::path(QFile::encodeName(text).toStdString()); }

// Gives the shortest text that reads back as the same double, independent of the locale, so
// different values cannot share a text in the cache key. 48000 becomes "48000" and then "48000.0";
// 1e22 is written with an exponent and gets no ".0".
QString doubleText(double value) {
    if (value == 0) return QStringLiteral("0.0");  // either sign
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

// Kept apart from doubleText because the float overload of to_chars finds the shortest text for a
// float: 0.1f gives "0.1", while the same value widened to double would give
// "0.10000000149011612".
QString floatText(float value) {
    if (value == 0) return QStringLiteral("0.0");
    char buffer[64];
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
    // The absence of an error is not taken as proof of a folder. The check follows links, so a
    // link to a folder passes.
    if (!std::filesystem::is_directory(folder, error)) {
        throw NativeError::fileWrite(ENOTDIR, QStringLiteral("Could not create the folder %1.").arg(pathText(folder)));
    }
}

bool fileExists(const std::filesystem::path& file) {
    struct stat info {};
    // lstat does not follow links, so a dangling link still counts as existing and uniqueURL will
    // not hand out its name.
    return ::lstat(file.c_str(), &info) == 0;
}

// Rethrows the stored exception to recover its type. A DialogueWAVError is described by its own
// message; anything else lands in the catch-all and goes on to describeError. A null pointer
// returns first, since rethrowing it is undefined.
QString errorDescription(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const DialogueWAVError& e) {
        return e.message();
    } catch (...) {
    }
    return describeError(error);
}

}  // namespace TransferRendererSupport

using namespace TransferRendererSupport;

// Follows links, so the stamp describes the link's target. When stat fails the function returns
// before readable is set, and the other fields keep their defaults.
SourceStamp SourceStamp::read(const std::filesystem::path& file) {
    SourceStamp stamp;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return stamp;
    stamp.readable = true;
    // A present-day time in seconds leaves a double with steps of about 0.24 microseconds, so the
    // exact nanoseconds are also stored in a field of their own.
    stamp.modified = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
    stamp.modifiedNanoseconds = int64_t(info.st_mtim.tv_nsec);
    stamp.size = int64_t(info.st_size);
    stamp.device = uint64_t(info.st_dev);
    stamp.inode = uint64_t(info.st_ino);
    return stamp;
}

double TransferRenderer::Impl::modificationTime(const std::filesystem::path& file) {
    return SourceStamp::read(file).modified;
}

// Writes the request's fields as one text separated by "|" and hashes it to hexadecimal. Any
// change to the order or spelling of a part changes the key, and with it the bucket folder
// outputURL picks. spotNameCode is not part of the text: requests that differ only in it share a
// key and are told apart by the file name built in names.
QString TransferRenderer::key(const TransferRequest& request, double modified) {
    QByteArray text(request.sourceURL.c_str());
    auto append = [&text](const QString& part) { text += part.toUtf8(); };
    append(QLatin1Char('|') + doubleText(modified));
    append(QStringLiteral("|"));
    if (request.range) {
        append(QLatin1Char('(') + doubleText(request.range->lower) + QStringLiteral("...") +
               doubleText(request.range->upper) + QLatin1Char(')'));
    } else {
        append(QStringLiteral("nil"));
    }
    QStringList channels;
    for (int channel : request.channels) channels << QString::number(channel);
    append(QStringLiteral("|[") + channels.join(QStringLiteral(", ")) + QLatin1Char(']'));
    append(QLatin1Char('|') + QString::number(request.bitDepth));
    append(QLatin1Char('|') + floatText(request.pitchSemitones));
    append(request.preservesPitchDuration ? QStringLiteral("|true") : QStringLiteral("|false"));
    append(QLatin1Char('|') + (request.channelLabel ? request.channelLabel->rawValue : QString()));
    QStringList names;
    for (QString name : request.channelNames) {
        // Backslashes are doubled before quotes are escaped; the other order would double the
        // backslashes added for the quotes. Escaping keeps lists distinct: the single name a", "b
        // is written "a\", \"b", while the two names a and b are written "a", "b".
        name.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        names << QLatin1Char('"') + name + QLatin1Char('"');
    }
    append(QStringLiteral("|[") + names.join(QStringLiteral(", ")) + QLatin1Char(']'));
    // An absent count is written as 0, the same as an explicit zero.
    append(QLatin1Char('|') + QString::number(request.sourceChannelCount.value_or(0)));
    // The session rate enters the key just for MP3 renders, so for other sources a change of
    // session rate does not lead to a new bucket.
    if (request.needsMP3PCMRender()) {
        append(QStringLiteral("|mp3pcm:") + doubleText(request.sessionSampleRate.value_or(0)));
    }
    // 64-bit FNV-1a: the byte is mixed in first, then the hash is multiplied, wrapping modulo
    // 2^64. The cast to uint8_t matters where char is signed, since a byte of 0x80 or above would
    // otherwise be sign-extended and give another key.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char byte : text) {
        hash ^= uint8_t(byte);
        hash *= 0x100000001b3ull;
    }
    return QString::number(hash, 16);
}

// Picks the label by falling through: the request's own label, then the channel's name, then L or
// R for two channels, then a position such as "Ch4". Without an explicit label, a selection of
// anything but one channel has none.
std::optional<QString> TransferRenderer::Impl::resolvedChannelLabel(const TransferRequest& request) {
    if (request.channelLabel) return request.channelLabel->rawValue;
    if (request.channels.size() != 1 || request.channels.front() < 0) return std::nullopt;
    const int index = request.channels.front();
    QStringList names;
    qsizetype count = 0;
    // A count in the request saves reading the source here. The names are used just when there is
    // one per channel; otherwise the list stays empty and the label comes from the position.
    if (request.sourceChannelCount) {
        count = *request.sourceChannelCount;
        if (request.channelNames.size() == count) names = request.channelNames;
    } else {
        names = WAVMetadataReader::read(request.sourceURL).channelNames;
        count = names.size();
    }
    if (index < count && index < names.size()) {
        // Names such as "Ch 3" or "channel12" say no more than the position and are passed over;
        // "Chorus" does not match and is kept.
        static const QRegularExpression generic(QStringLiteral("^Ch(?:annel)?\\s*\\d+$"),
                                                QRegularExpression::CaseInsensitiveOption);
        const QString name = names[index].trimmed();
        if (!name.isEmpty() && !generic.match(name).hasMatch()) return ProToolsName::sanitized(name);
    }
    if (count == 2) return index == 0 ? QStringLiteral("L") : QStringLiteral("R");
    // With one channel or an unknown count there is nothing to tell apart, so the file name gets
    // no suffix.
    if (count <= 1) return std::nullopt;
    // The layout is looked up just when the request gave no count. Four channels tagged
    // quadraphonic turn index 3 into "Rs"; if the file cannot be opened, the same index becomes
    // "Ch4" below.
    if (!request.sourceChannelCount) {
        try {
            AudioFile file(request.sourceURL);
            if (file.channelCount() >= 3 && index < file.channelCount() && file.channelCount() == 4 &&
                file.channelLayoutTag() == ChannelLayout::quadraphonic) {
                static const QStringList quad{QStringLiteral("L"), QStringLiteral("R"), QStringLiteral("Ls"),
                                              QStringLiteral("Rs")};
                return quad[index];
            }
        } catch (...) {
        }
    }
    return QStringLiteral("Ch") + QString::number(index + 1);
}

// Builds the file name parts in a fixed order. If sanitizing changes nothing, "door.wav" with a
// range, the code "A1" and the label "L" gives the name "door_mvFragment_A1" and the stem
// "door_mvFragment_A1.L"; pitchStem puts its own marker before ".L".
TransferRenderer::Impl::Names TransferRenderer::Impl::names(const TransferRequest& request, double modified) {
    Names result;
    result.modified = modified;
    result.key = TransferRenderer::key(request, modified);
    QString name = ProToolsName::sanitized(pathText(request.sourceURL.stem()));
    if (request.range) name = ProToolsName::sanitized(name + QStringLiteral("_mvFragment"));
    // The code reaches a file name, so it is made safe like every other name part.
    if (request.spotNameCode && !request.spotNameCode->isEmpty()) {
        name += QLatin1Char('_') + ProToolsName::sanitized(*request.spotNameCode);
    }
    result.name = name;
    result.label = resolvedChannelLabel(request);
    // The suffix is joined on after the name has been sanitized, so it stays at the very end,
    // where uniqueURL looks for it.
    const QString labelSuffix = result.label ? QLatin1Char('.') + ProToolsName::sanitized(*result.label) : QString();
    result.stem = result.label ? ProToolsName::sanitized(name) + labelSuffix : name;
    result.pitchStem =
        ProToolsName::sanitized(name + QLatin1Char('_') + AppInfo::compactName() + QStringLiteral("Pitch")) + labelSuffix;
    return result;
}

TransferRenderer::OutputPlan TransferRenderer::Impl::outputPlan(const TransferRequest& request) const {
    const Names parts = names(request, modificationTime(request.sourceURL));
    OutputPlan plan;
    plan.fileExtension = QStringLiteral("wav");
    plan.isFragment = request.range.has_value();
    plan.channelLabel = parts.label;
    plan.bucketKey = parts.key;
    // A pitched copy takes its own stem and keeps the plain key, without the source being
    // inspected.
    if (isPitchRequested(request.pitchSemitones)) {
        plan.stem = parts.pitchStem;
        return plan;
    }
    plan.stem = parts.stem;
    if (isWaveExtension(fileExtension(request.sourceURL).toLower()) &&
        (request.range.has_value() || !request.channels.empty())) {
        try {
            // Called for its exception alone; the result is dropped. A source it can read gets a
            // separate bucket, and one it rejects keeps the plain key.
            DialogueWAV::inspect(request.sourceURL);
            plan.bucketKey += QStringLiteral("-metadata-v1");
        } catch (...) {
        }
    }
    return plan;
}

// Finds a free name by counting up, with the number placed before the channel label: if
// "door.L.wav" exists, the next tries are "door_1.L.wav" and "door_2.L.wav". The name was free
// when checked, but nothing is created here to hold it.
std::filesystem::path TransferRenderer::Impl::uniqueURL(const std::filesystem::path& folder, const QString& baseName,
                                                        const QString& fileExtension,
                                                        const std::optional<QString>& channelLabel) {
    const auto candidate = [&](const QString& stem) {
        return folder / pathFrom(stem + QLatin1Char('.') + fileExtension);
    };
    const std::filesystem::path first = candidate(baseName);
    if (!fileExists(first)) return first;
    // The label is compared in the form it has in the name.
    const QString suffix = channelLabel ? QLatin1Char('.') + ProToolsName::sanitized(*channelLabel) : QString();
    const QString stem = !suffix.isEmpty() && baseName.endsWith(suffix) ? baseName.chopped(suffix.size()) : baseName;
    for (int64_t n = 1; n < std::numeric_limits<int64_t>::max() - 1; ++n) {
        const std::filesystem::path next = candidate(stem + QLatin1Char('_') + QString::number(n) + suffix);
        if (!fileExists(next)) return next;
    }
    throw NativeError(NativeError::fileDomain, TransferErrorCode::fileWriteFileExists);
}

std::filesystem::path TransferRenderer::Impl::outputURL(const std::filesystem::path& folder, bool usesInternalCache,
                                                        const QString& key, const QString& baseName,
                                                        const QString& fileExtension,
                                                        const std::optional<QString>& channelLabel) const {
    // In the cache the bucket already separates requests by key, so the path is fixed and may name
    // an existing file. Outside it, a free name is searched for.
    if (usesInternalCache) {
        const std::filesystem::path bucket = directory / pathFrom(key);
        createFolder(bucket);
        return bucket / pathFrom(baseName + QLatin1Char('.') + fileExtension);
    }
    return uniqueURL(folder, baseName, fileExtension, channelLabel);
}

TransferRenderer::OutputPlan TransferRenderer::outputPlan(const TransferRequest& request) const {
    return impl_->outputPlan(request);
}

// The plain key, without the suffix outputPlan may add, so it can differ from the plan's bucketKey
// for the same request.
QString TransferRenderer::Impl::lockKey(const TransferRequest& request) {
    return TransferRenderer::key(request, modificationTime(request.sourceURL));
}

}  // namespace lumeret
