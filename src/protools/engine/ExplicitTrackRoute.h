#pragma once

// The explicit new track: create exactly one track of a native format with CId_CreateNewTracks, find
// it by comparing complete track lists, check its width, then place the file on it with the
// current-track placement (PTSL, or Apple Events on older hosts that use them).

#include "protools/PTSLModel.h"
#include "protools/PTSLService.h"
#include "protools/engine/PTSLSpotRoutes.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <filesystem>
#include <optional>

namespace lumeret {

class SpotSessionMediaDirectory;
namespace SpotBenchmarkLog {
class OperationLog;
}

namespace PTSLNewTrack {

// One 5.1 audio track by sample timebase, inserted last.
nlohmann::json surroundTrackRequest(const QString& name);
// The same with another format; with an anchor, inserted after the anchor (by its name).
nlohmann::json explicitTrackRequest(const QString& name, const QString& format,
                                    const std::optional<PTSLSelectedTrack>& anchor);

// "TFormat_5_1" gives "5.1", "TF_Stereo" gives "Stereo"; for messages and diagnostics.
QString formatLabel(const QString& format);

// Creates one track of `format` (sent once) and places `fileURL` on it. Failures after the creation
// go through createdTrackFailure; the anchor chain of the context moves to the track on success.
PTSLService::BridgeResult importToExplicitTrack(
    const std::filesystem::path& fileURL, const PTSLSpotContext& context, const QString& format, int channelCount,
    const QString& trackName, std::optional<double> sourceSampleRate, std::optional<double> audioDurationSeconds,
    const std::filesystem::path& executable, bool fileIsOwned, const std::optional<std::filesystem::path>& ownedMedia,
    SpotSessionMediaDirectory* sessionDirectory, SpotBenchmarkLog::OperationLog* benchmark,
    const PTSLSpotRoutes::OnSent& onSent);

}  // namespace PTSLNewTrack
}  // namespace lumeret
