/*
 * Turns a source file into one that suits the session and sets the terms of its import: operation,
 * timeout and expected length in samples. An MP3 is decoded, a WAV at another rate is conformed
 * when its metadata calls for it, and other files are passed on as they are. New files go into a
 * folder of their own, which is returned as the container and becomes the caller's to remove. A
 * failed conform falls back to the source file, while a failed decode throws.
 */
#include "protools/engine/DirectImportMaterial.h"

#include "platform/Storage.h"
#include "platform/audio/AudioFile.h"
#include "protools/PTSLService.h"
#include "spot/media/LegacySpotMedia.h"
#include "spot/media/SpotDeliveryMedia.h"
#include "spot/media/SpotImportPlan.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/destination/ProToolsName.h"
#include "transfer/render/TransferRenderer.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <QFileInfo>
#include <QUuid>

#include <cmath>
#include <system_error>

namespace lumeret {

namespace fs = std::filesystem;

namespace {

QString uuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QString lowerExtension(const fs::path& url) {
    // QFileInfo takes the part after the last dot, so "Mix.v2.WAV" gives "wav".
    return QFileInfo(QString::fromStdString(url.filename().string())).suffix().toLower();
}

void removeQuietly(const fs::path& url) {
    std::error_code ignored;
    fs::remove_all(url, ignored);
}

// A difference that is not a number counts as within the tolerance.
bool withinOneHertz(double a, double b) {
    // The tolerance absorbs small rounding in stored rates: 47999.5 matches 48000, but 44100 does
    // not.
    const double difference = std::fabs(a - b);
    return std::isnan(difference) || difference <= 1.0;
}

// Each call gets a fresh folder, so conforms of files with the same name cannot collide. Without a
// usable cache folder it goes to the temporary one; a failure to create it throws, which the
// caller turns into the fallback.
fs::path conformWorkFolder() {
    fs::path base;
    try {
        base = fs::path(Storage::directory(Storage::Directory::caches).toStdString());
    } catch (...) {
        base = fs::temp_directory_path();
    }
    const fs::path folder = base / PTSLDirectImport::conformWorkFolderName.toStdString() / uuidText().toStdString();
    fs::create_directories(folder);
    return folder;
}

double millisecondsSince(uint64_t started) { return double(monotonicNanoseconds() - started) / 1e6; }

DirectImportMaterial decodeMP3(const fs::path& fileURL, const PTSLSpotContext& context,
                               SpotBenchmarkLog::OperationLog* benchmark) {
    const fs::path folder = fs::temp_directory_path() / (PTSLDirectImport::mp3ContainerPrefix + uuidText()).toStdString();
    try {
        TransferRenderer renderer(folder);
        TransferRequest request(fileURL, std::nullopt, {}, 24, 0, true, std::nullopt, {}, std::nullopt, std::nullopt,
                                context.sessionSampleRate, true);
        const uint64_t started = monotonicNanoseconds();
        fs::path decoded;
        try {
            decoded = renderer.renderSynchronously(request);
        } catch (...) {
            // The time is recorded for a failed render too, before the error passes on.
            if (benchmark) benchmark->record(SpotBenchmarkLog::Phase::prepareMedia, millisecondsSince(started));
            throw;
        }
        if (benchmark) benchmark->record(SpotBenchmarkLog::Phase::prepareMedia, millisecondsSince(started));
        // The rate is read from the decoded file, not assumed from the request, because
        // importOperation later compares it with the session rate.
        const double rate = AudioFile(decoded).sampleRate();
        if (benchmark) benchmark->recordMetadata(false, true, false);
        return DirectImportMaterial{decoded, rate, false, false, folder};
    } catch (...) {
        // The caller never receives the container when this throws, so the folder has to be
        // removed here.
        removeQuietly(folder);
        throw;
    }
}

}  // namespace

namespace ProToolsAudio {

const QSet<QString>& linkable() {
    static const QSet<QString> set{QStringLiteral("wav"), QStringLiteral("wave"), QStringLiteral("bwf"),
                                   QStringLiteral("aif"), QStringLiteral("aiff")};
    return set;
}

bool isBWAVECompatible(const fs::path& url) {
    if (!linkable().contains(lowerExtension(url))) return false;
    try {
        return MetadataWAVConformer::hasBext(url);
    } catch (...) {
        return false;
    }
}

}  // namespace ProToolsAudio

namespace PTSLDirectImport {

DirectImportMaterial prepareDirectImportMaterial(const fs::path& fileURL, const PTSLSpotContext& context,
                                                 std::optional<double> sourceSampleRate,
                                                 SpotBenchmarkLog::OperationLog* benchmark) {
    if (lowerExtension(fileURL) == QStringLiteral("mp3")) return decodeMP3(fileURL, context, benchmark);

    std::optional<SpotMaterialFacts> facts;
    try {
        facts = SpotImportPlan::inspect(fileURL);
    } catch (...) {
    }
    // The rate found in the file wins over the one the caller passed, which serves only when
    // inspection gives none.
    const std::optional<double> actualRate = facts ? facts->actualRate : std::nullopt;
    const DirectImportMaterial unchanged{fileURL, actualRate ? actualRate : sourceSampleRate, true, false, std::nullopt};
    // An AIFF at another rate also leaves here, with fallback still false, because conforming
    // handles WAV files only.
    if (!facts || !facts->isWave || !context.sessionSampleRate || !actualRate) return unchanged;
    const double sessionRate = *context.sessionSampleRate;
    if (withinOneHertz(*actualRate, sessionRate)) return unchanged;

    std::optional<SpotImportPlan> plan;
    try {
        plan = SpotImportPlan::make(fileURL, actualRate, sessionRate, context.sessionAudioFilesDirectory, facts);
    } catch (...) {
    }
    // Importing the source at the wrong rate loses metadata only if it has some, so a plain WAV
    // still counts as preserved.
    const DirectImportMaterial fallback{fileURL, actualRate, !facts->hasMetadataChunks, true, std::nullopt};
    if (!plan || !plan->requiresMetadataConform) return fallback;

    std::optional<fs::path> folder;
    try {
        folder = conformWorkFolder();
        const QString stem =
            ProToolsName::sanitized(QString::fromStdString(fileURL.filename().replace_extension().string()));
        const fs::path output = SpotDeliveryMedia::unusedURL(*folder, stem + QStringLiteral(".wav"));
        MetadataWAVConformer::convert(fileURL, output, sessionRate, false);
        // The output is checked against the source before it is used. The throw lands in the catch
        // below, which removes the folder and returns the fallback.
        if (!SpotImportPlan::verifyResampledMetadata(fileURL, output, *actualRate, sessionRate, false)) {
            removeQuietly(output);
            throw std::runtime_error("metadata lost");
        }
        if (benchmark) benchmark->recordMetadata(true, true, false);
        return DirectImportMaterial{output, sessionRate, true, false, folder};
    } catch (...) {
        // The folder is unset if creating it was what failed.
        if (folder) removeQuietly(*folder);
        if (benchmark) benchmark->recordMetadata(!facts->hasMetadataChunks, false, true);
        return fallback;
    }
}

QString importOperation(const fs::path& fileURL, std::optional<double> sourceSampleRate,
                        std::optional<double> sessionSampleRate,
                        const std::optional<fs::path>& sessionAudioFilesDirectory) {
    static const QString convert = QStringLiteral("ConvertAudio");
    static const QString copy = QStringLiteral("CopyAudio");
    // The order matters: the rates are dereferenced only after both are known to be present.
    if (!ProToolsAudio::linkable().contains(lowerExtension(fileURL)) || !sourceSampleRate || !sessionSampleRate ||
        !withinOneHertz(*sourceSampleRate, *sessionSampleRate))
        return convert;
    if (!sessionAudioFilesDirectory) return copy;
    // AddAudio needs a file already in the session's audio folder that also has a bext chunk. If
    // the chunk is missing or cannot be read, the file is copied.
    if (LegacySpotMedia::isInDirectory(fileURL, *sessionAudioFilesDirectory)) {
        bool bext = false;
        try {
            bext = MetadataWAVConformer::hasBext(fileURL);
        } catch (...) {
        }
        if (bext) return QStringLiteral("AddAudio");
    }
    return copy;
}

double importTimeout(std::optional<double> forAudioDuration, const std::optional<QString>& operation) {
    constexpr double ceiling = 120;
    if (operation == QStringLiteral("ConvertAudio") || !forAudioDuration || !std::isfinite(*forAudioDuration) ||
        !(*forAudioDuration > 0))
        return ceiling;
    // Three minutes of audio give 180 * 0.03 + 5 = 10.4 seconds. The ceiling takes over from about
    // 3833 seconds of audio.
    const double t = std::min(*forAudioDuration, 4000.0) * 0.03 + 5;
    return t < ceiling ? t : ceiling;
}

std::optional<int64_t> expectedDurationSamples(std::optional<double> seconds, std::optional<double> sampleRate) {
    const auto usable = [](std::optional<double> value) { return value && std::isfinite(*value) && *value > 0; };
    if (!usable(seconds) || !usable(sampleRate)) return std::nullopt;
    const double p = *seconds * *sampleRate;
    // The bound is two to the power of 63, the first value int64_t cannot hold; converting it
    // would be undefined. An infinite product fails the test too.
    if (!(p < 9223372036854775808.0)) return std::nullopt;
    const double r = std::round(p);
    // A tiny product such as 0.4 rounds to 0, which is no usable clip length; 1.5 seconds at 48000
    // Hz give 72000.
    if (r == 0) return std::nullopt;
    return static_cast<int64_t>(r);
}

}  // namespace PTSLDirectImport

}  // namespace lumeret
