#pragma once

// Publishing a prepared file into the open session's "Audio Files" folder, and the ways the spot
// engine finds that folder. Everything runs synchronously on the calling thread (the Pro Tools
// service queue during a spot).

#include "protools/PTSLModel.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

namespace lumeret {

class SpotSessionMediaDirectory;
namespace SpotBenchmarkLog {
class OperationLog;
}

namespace SessionMediaPublication {

// The longest stem, in user-perceived characters, of a published file.
inline constexpr int maximumStemGraphemes = 180;
// Numbered names stem_1 ... stem_(numberedNameLimit) are tried before a UUID suffix.
inline constexpr int numberedNameLimit = 9999;
// Every folder lookup of the spot engine waits this long for Pro Tools.
inline constexpr double folderQueryTimeout = 8.0;

// The Pro Tools-safe stem of a published copy: sanitized, then cut to 180 graphemes.
QString publishedStem(const std::filesystem::path& source);

// The first name in `folder` not yet taken: stem.ext, stem_1.ext ... stem_9999.ext, then stem_<UUID>.ext
// (untested). Numbering starts after `firstNumber` (used to go on after a lost race).
std::filesystem::path firstFreeName(const std::filesystem::path& folder, const QString& stem, const QString& extension,
                                    int firstNumber = 0);

// Copies `source` into `folder` under a hidden ".lumeret-<UUID>" name, checks its size, makes it BWAVE
// compatible, and moves it to a free Pro Tools-safe name without ever replacing an existing file.
// Returns the published file. Throws PTSLError::execution with the user texts, or the file system's
// and the stamp's own errors. Nothing is left in the folder after a failure.
std::filesystem::path publishModernSpotMedia(const std::filesystem::path& source, const std::filesystem::path& folder);

// Fresh lookup after a publication into the cached folder failed: empties the cache, asks Pro Tools,
// stores the answer when it names an existing folder of a named session.
std::filesystem::path resolvePublicationDirectory(const PTSLSpotContext& context,
                                                  const std::filesystem::path& executable,
                                                  SpotSessionMediaDirectory* owner);

// The cached lookup before a new-track spot; returns an existing folder or throws PTSLError::execution.
std::filesystem::path resolveNewTrackAudioFilesDirectory(const PTSLSpotContext& context,
                                                         const std::filesystem::path& executable,
                                                         SpotSessionMediaDirectory* owner,
                                                         SpotBenchmarkLog::OperationLog* benchmark, bool forceQuery);

// Whether a new-track spot wants the session folder for this file: a WAV ("wav", "wave", "bwf", any
// case) with field-recorder metadata chunks. Throws the chunk reader's error.
bool newTrackMetadataWAVNeedsAudioFilesDirectory(const std::filesystem::path& fileURL);

// The folder a new-track spot may link a field-recorder WAV into, or none.
std::optional<std::filesystem::path> validatedNewTrackAudioFilesDirectory(const std::filesystem::path& fileURL,
                                                                          const PTSLSpotContext& context);

// The user text for a failed folder lookup.
QString newTrackSessionDirectoryFailureMessage(const QString& message);

// The query the lookups hand to the folder cache: the session path of the context's session.
std::function<std::filesystem::path()> folderQuery(const PTSLSpotContext& context,
                                                   const std::filesystem::path& executable);

}  // namespace SessionMediaPublication

}  // namespace lumeret
