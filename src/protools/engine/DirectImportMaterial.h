#pragma once

// What Pro Tools is handed for a direct import: an MP3 decoded to PCM WAV, a WAV at another rate
// conformed with its metadata kept, or the file itself; plus the small rules around one import command.

#include "protools/PTSLModel.h"
#include "transfer/destination/ProToolsAudio.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace lumeret {

namespace SpotBenchmarkLog {
class OperationLog;
}

namespace ProToolsAudio {

// Lower-case extensions Pro Tools adds to a session without converting.
const QSet<QString>& linkable();

// A linkable file that carries a bext chunk; any read error answers false (an AIFF never qualifies).
bool isBWAVECompatible(const std::filesystem::path& url);

}  // namespace ProToolsAudio

// The file to import and what became of its rate and metadata.
struct DirectImportMaterial {
    std::filesystem::path url;
    std::optional<double> rate;
    // False when importing url loses embedded metadata (always for a decoded MP3).
    bool metadataPreserved = true;
    // A WAV at another rate left for Pro Tools to convert.
    bool fallback = false;
    // A temporary folder holding url; the caller removes it once Pro Tools no longer needs the file.
    std::optional<std::filesystem::path> container;
};

namespace PTSLDirectImport {

// Throws only on the MP3 path (renderer, render or decoded file), after removing its folder.
DirectImportMaterial prepareDirectImportMaterial(const std::filesystem::path& fileURL, const PTSLSpotContext& context,
                                                 std::optional<double> sourceSampleRate,
                                                 SpotBenchmarkLog::OperationLog* benchmark);

// The PTSL "audio_operations" value: "AddAudio", "CopyAudio" or "ConvertAudio".
QString importOperation(const std::filesystem::path& fileURL, std::optional<double> sourceSampleRate,
                        std::optional<double> sessionSampleRate,
                        const std::optional<std::filesystem::path>& sessionAudioFilesDirectory);

// Seconds to wait for one import command.
double importTimeout(std::optional<double> forAudioDuration, const std::optional<QString>& operation);

// Samples the placed clip should span; absent when unknown or below half a sample.
std::optional<int64_t> expectedDurationSamples(std::optional<double> seconds, std::optional<double> sampleRate);

// Folder name under the per-user cache folder that holds conform work folders.
inline const QString conformWorkFolderName = QStringLiteral("SpotImportPlan");
// Name prefix of the folders in the temporary folder that hold one spot's decoded MP3.
inline const QString mp3ContainerPrefix = QStringLiteral("lumeret-mp3-");

}  // namespace PTSLDirectImport

}  // namespace lumeret
