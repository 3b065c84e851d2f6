#pragma once

// hasMetadataChunks lives with the transfer preparation, which asks it too.
#include "transfer/destination/LegacySpotMedia.h"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace lumeret {

class AudioFile;

namespace SpotBenchmarkLog {
class OperationLog;
}

// The session WAV that the Apple Events route places on hosts before 2025.6: interleaved 24-bit PCM
// at the session rate, inside the destination folder, under a free Pro Tools-safe name, with a frame
// count that fits 32 bits. Failures are PTSLError.execution with the message as text, or the
// platform's file and audio errors.
namespace LegacySpotMedia {

inline constexpr int64_t maximumFrames = 2'147'483'647;
inline constexpr int64_t framesPerPass = 16'384;
inline constexpr int maximumStemLength = 180;

using Converter = std::function<std::filesystem::path(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination, double sampleRate)>;
using Verifier = std::function<bool(const std::filesystem::path& source, const std::filesystem::path& output,
                                    double sourceRate, double targetRate)>;

// A source that already qualifies is cloned (or, when reuse is allowed and it lies directly in the
// folder, used in place with a UMID added); anything else is converted, keeping its metadata through
// the converter and verifier when it has any and falling back to a plain conversion when that fails.
// Only the final file is left behind. Empty converter and verifier mean the defaults (the metadata
// conformer forcing 24-bit PCM, and the import plan's metadata check).
std::filesystem::path prepare(const std::filesystem::path& source, const std::filesystem::path& destinationFolder,
                              double sessionRate, bool reuseCompatibleSource, const Converter& converter = {},
                              const Verifier& verifier = {}, SpotBenchmarkLog::OperationLog* benchmark = nullptr);

// How a session WAV is made: prepare's arguments without its converter, verifier and timing log.
using Preparer = std::function<std::filesystem::path(const std::filesystem::path& source,
                                                     const std::filesystem::path& destinationFolder, double sessionRate,
                                                     bool reuseCompatibleSource)>;
// prepare (with the defaults when `preparer` is empty), reusing the source only when the operation owns
// it and it already lies in the folder; records "apple_event_prehost_media_ready".
std::filesystem::path prepareLegacyCurrentTrack(const std::filesystem::path& source,
                                                const std::filesystem::path& destinationFolder, double sessionRate,
                                                bool sourceIsOperationOwned, const Preparer& preparer = {});

// True when the file is a regular file directly in the folder (not in a subfolder), symbolic links
// resolved; false on any error.
bool isInDirectory(const std::filesystem::path& file, const std::filesystem::path& folder);
bool refersToSameFile(const std::filesystem::path& a, const std::filesystem::path& b);
// The length of a session WAV of 1 to 2,147,483,647 frames; the frame-limit error otherwise.
int32_t frameCount(const std::filesystem::path& url);

// A WAV extension and linear 24-bit signed little-endian packed interleaved PCM in a classic RIFF file.
bool isPCM24Wave(const AudioFile& file, const std::filesystem::path& url);
// Plain conversion to 24-bit PCM at the session rate, streamed in passes; no metadata is carried.
void convert(AudioFile& file, const std::filesystem::path& url, double sampleRate);

}  // namespace LegacySpotMedia
}  // namespace lumeret
