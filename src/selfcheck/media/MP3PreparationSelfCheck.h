#pragma once

#include "protools/PTSLModel.h"
#include "transfer/render/TransferRequest.h"

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>

namespace lumeret {

// How an MP3 is prepared for Pro Tools: the renderer turns it into 24-bit PCM WAV at the session's rate
// (whole or trimmed, all channels or a subset, cached per rate), leaves an unprepared MP3 alone, stops
// before rendering once the spot is cancelled and fails cleanly on an unusable output folder; then the
// direct-import material and a whole current-track import against a scripted client. The fixtures are
// encoded by the local ffmpeg; without one the check prints a SKIP line and passes. Throws
// SelfCheckError ("MP3 preparation: …") or the services' own errors.
namespace MP3PreparationSelfCheck {

void run();

// Every folder of PATH, then /usr/bin: the first executable "ffmpeg"; none when there is none.
std::optional<std::filesystem::path> ffmpegURL();

// One 1.6 s 440 Hz tone at 44.1 kHz, encoded by LAME at 192 kbit/s with `channels` channels.
void encodeMP3(const std::filesystem::path& ffmpeg, const std::filesystem::path& output, int channels);

// One prepared WAV against its source: 24-bit integer PCM at targetRate (within 0.5 Hz) with the
// expected channels, and the frames and duration of the selected decoded source.
void verify(const std::filesystem::path& output, const std::filesystem::path& source,
            std::optional<TransferRequest::Range> range, int expectedChannels, double targetRate);

// The session of the direct-import preparation: "offline-session" on host 2025.6 at 48 kHz, sample 0,
// the one-channel current track "offline-track", no audio folder.
PTSLSpotContext offlineContext();

// The modern current-track import of the mono fixture into a scripted session under `root`.
void currentTrackImport(const std::filesystem::path& mono, const QByteArray& originalBytes,
                        const std::filesystem::path& root);

}  // namespace MP3PreparationSelfCheck

}  // namespace lumeret
