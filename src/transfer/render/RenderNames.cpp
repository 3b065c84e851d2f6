/*
 * Works out where a render goes: a cache key from the request, a file stem from the source name,
 * and a path from both. The key is a hash of the request's settings and the source's modification
 * time, so editing the source leads to a new bucket. parts gathers key, label and stems,
 * outputPlan reports them without rendering, and outputURL turns a key and a stem into a path.
 * Nothing is kept between calls, but several functions read the source file.
 */
#include "transfer/internal/RenderNames.h"

#include "catalogue/metadata/WAVMetadataReader.h"
#include "diagnostics/DiagnosticFailure.h"
#include "platform/AppInfo.h"
#include "platform/NativeError.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/ChannelLayout.h"
#include "transfer/PTSLError.h"
#include "transfer/wav/DialogueWAV.h"
#include "transfer/destination/ProToolsName.h"
#include "transfer/TransferErrors.h"
#include "transfer/destination/ProToolsName.h"
#include "transfer/internal/RenderSupport.h"
#include "transfer/wav/DialogueWAV.h"

#include <QByteArray>
#include <QRegularExpression>

#include <limits>

namespace lumeret::RenderNames {

using namespace RenderSupport;

double modificationTime(const std::filesystem::path& file) {
    return SourceStamp::read(file).modified;
}

// Joins the settings with bars, for example "|nil|[0, 1]|24" for no range, two channels and 24
// bits, and hashes the text. Any change to this layout gives new keys, so existing buckets are no
// longer found. The spot name code is left out, so requests that differ only in it share a key and
// its lock.
QString key(const TransferRequest& request, double modified) {
    // The path goes in as raw bytes, so names that do not decode cleanly still stay distinct.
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
        // Backslashes are doubled first; the other order would also double those added before
        // quotes. Without escaping, one name containing quotes and a comma could read as two.
        name.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        names << QLatin1Char('"') + name + QLatin1Char('"');
    }
    append(QStringLiteral("|[") + names.join(QStringLiteral(", ")) + QLatin1Char(']'));
    append(QLatin1Char('|') + QString::number(request.sourceChannelCount.value_or(0)));
    // The session rate enters the key only for this kind of render, so other requests keep their
    // key when the session rate changes.
    if (request.needsMP3PCMRender()) {
        append(QStringLiteral("|mp3pcm:") + doubleText(request.sessionSampleRate.value_or(0)));
    }
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char byte : text) {
        // The cast matters where char is signed: a byte above 127 would otherwise be sign-extended
        // and alter the upper bits of the hash.
        hash ^= uint8_t(byte);
        hash *= 0x100000001b3ull;
    }
    return QString::number(hash, 16);
}

std::optional<QString> resolvedChannelLabel(const TransferRequest& request) {
    // An explicit label wins over everything else and is returned unsanitized; parts sanitizes it.
    if (request.channelLabel) return request.channelLabel->rawValue;
    if (request.channels.size() != 1 || request.channels.front() < 0) return std::nullopt;
    const int index = request.channels.front();
    QStringList names;
    qsizetype count = 0;
    if (request.sourceChannelCount) {
        count = *request.sourceChannelCount;
        // Names are used only when there is one for each channel, since a shorter or longer list
        // could not be matched by index.
        if (request.channelNames.size() == count) names = request.channelNames;
    } else {
        // With no count in the request, the number of names in the file stands in for the channel
        // count.
        names = WAVMetadataReader::read(request.sourceURL).channelNames;
        count = names.size();
    }
    if (index < count && index < names.size()) {
        // Placeholder names such as "Ch 1" or "channel12" are rejected, so the rules below choose
        // the label. A name like "Boom" is kept.
        static const QRegularExpression generic(QStringLiteral("^Ch(?:annel)?\\s*\\d+$"),
                                                QRegularExpression::CaseInsensitiveOption);
        const QString name = names[index].trimmed();
        if (!name.isEmpty() && !generic.match(name).hasMatch()) return ProToolsName::sanitized(name);
    }
    if (count == 2) return index == 0 ? QStringLiteral("L") : QStringLiteral("R");
    // A single channel needs no label, and with no names found there is nothing to base one on.
    if (count <= 1) return std::nullopt;
    if (!request.sourceChannelCount) {
        try {
            AudioFile file(request.sourceURL);
            // Only a four-channel quadraphonic file gets these labels, so index 2 becomes "Ls".
            // The index test keeps the lookup inside the list.
            if (file.channelCount() >= 3 && index < file.channelCount() && file.channelCount() == 4 &&
                file.channelLayoutTag() == ChannelLayout::quadraphonic) {
                static const QStringList quad{QStringLiteral("L"), QStringLiteral("R"), QStringLiteral("Ls"),
                                              QStringLiteral("Rs")};
                return quad[index];
            }
        } catch (...) {
        }
    }
    // Labels count from one, so index 2 gives "Ch3". A file that could not be opened above ends
    // here too.
    return QStringLiteral("Ch") + QString::number(index + 1);
}

// Where sanitizing changes nothing, a range of "Boom.wav" with code "A1" and label "L" gives the
// name "Boom_mvFragment_A1" and the stem "Boom_mvFragment_A1.L".
Parts parts(const TransferRequest& request, double modified) {
    Parts result;
    result.modified = modified;
    result.key = key(request, modified);
    QString name = ProToolsName::sanitized(pathText(request.sourceURL.stem()));
    if (request.range) name = ProToolsName::sanitized(name + QStringLiteral("_mvFragment"));
    // The code reaches a file name, so it is made safe like every other name part.
    if (request.spotNameCode && !request.spotNameCode->isEmpty()) {
        name += QLatin1Char('_') + ProToolsName::sanitized(*request.spotNameCode);
    }
    result.name = name;
    result.label = resolvedChannelLabel(request);
    const QString labelSuffix = result.label ? QLatin1Char('.') + ProToolsName::sanitized(*result.label) : QString();
    result.stem = result.label ? ProToolsName::sanitized(name) + labelSuffix : name;
    // The label stays last here too, because uniqueURL looks for it at the end when it inserts a
    // number.
    result.pitchStem =
        ProToolsName::sanitized(name + QLatin1Char('_') + AppInfo::compactName() + QStringLiteral("Pitch")) + labelSuffix;
    return result;
}

TransferRenderer::OutputPlan outputPlan(const TransferRequest& request) {
    const Parts found = parts(request, modificationTime(request.sourceURL));
    TransferRenderer::OutputPlan plan;
    plan.fileExtension = QStringLiteral("wav");
    plan.isFragment = request.range.has_value();
    plan.channelLabel = found.label;
    plan.bucketKey = found.key;
    // A pitch render returns before the metadata test, so its bucket is the plain key.
    if (isPitchRequested(request.pitchSemitones)) {
        plan.stem = found.pitchStem;
        return plan;
    }
    plan.stem = found.stem;
    if (isWaveExtension(fileExtension(request.sourceURL).toLower()) &&
        (request.range.has_value() || !request.channels.empty())) {
        try {
            // Only whether this throws matters. A wave file that passes gets a bucket of its own
            // for extracts, while one that fails keeps the plain key.
            DialogueWAV::inspect(request.sourceURL);
            plan.bucketKey += QStringLiteral("-metadata-v1");
        } catch (...) {
        }
    }
    return plan;
}

std::filesystem::path uniqueURL(const std::filesystem::path& folder, const QString& baseName,
                                const QString& fileExtension, const std::optional<QString>& channelLabel) {
    const auto candidate = [&](const QString& stem) {
        // The extension is added as text; replacing it through the path would cut off a label such
        // as ".L".
        return folder / pathFrom(stem + QLatin1Char('.') + fileExtension);
    };
    const std::filesystem::path first = candidate(baseName);
    if (!fileExists(first)) return first;
    // The label is compared in the form it has in the name.
    const QString suffix = channelLabel ? QLatin1Char('.') + ProToolsName::sanitized(*channelLabel) : QString();
    // The label is taken off so the number goes before it: if "Boom.L.wav" exists, the next tries
    // are "Boom_1.L.wav" and "Boom_2.L.wav".
    const QString stem = !suffix.isEmpty() && baseName.endsWith(suffix) ? baseName.chopped(suffix.size()) : baseName;
    for (int64_t n = 1; n < std::numeric_limits<int64_t>::max() - 1; ++n) {
        const std::filesystem::path next = candidate(stem + QLatin1Char('_') + QString::number(n) + suffix);
        if (!fileExists(next)) return next;
    }
    throw NativeError(NativeError::fileDomain, TransferErrorCode::fileWriteFileExists);
}

std::filesystem::path outputURL(const std::filesystem::path& cacheDirectory, const std::filesystem::path& folder,
                                bool usesInternalCache, const QString& key, const QString& baseName,
                                const QString& fileExtension, const std::optional<QString>& channelLabel) {
    // In the cache the same request gets the same path again, whether or not the file exists.
    // Elsewhere an existing file is avoided by numbering, and the folder is not created here.
    if (usesInternalCache) {
        const std::filesystem::path bucket = cacheDirectory / pathFrom(key);
        createFolder(bucket);
        return bucket / pathFrom(baseName + QLatin1Char('.') + fileExtension);
    }
    return uniqueURL(folder, baseName, fileExtension, channelLabel);
}

QString lockKey(const TransferRequest& request) {
    // The time is read afresh, so a source changed since an earlier call gives a different key and
    // therefore a different lock.
    return key(request, modificationTime(request.sourceURL));
}

}  // namespace lumeret::RenderNames
