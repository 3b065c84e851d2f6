/*
 * Confirms that an import put clips on the intended track by counting matching clips in Pro Tools'
 * exported session text. Requests are sent through runJSON, and sessionText supplies the text from
 * which clip counts per channel are taken. For versions before 2025.6, legacySpotPreflight selects
 * the track and reads a baseline, which has to happen before the import, and legacyAfterCheck then
 * polls until placementAdvanced sees every channel grow. modernPlacementCounts takes a single
 * count for the newer path. The only shared state is the replaceable pause between polls, guarded
 * by a mutex.
 */
#include "protools/engine/CurrentTrackPlacement.h"

#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticOperation.h"
#include "diagnostics/DiagnosticScope.h"
#include "diagnostics/Diagnostics.h"
#include "protools/appleevents/PTSLAppleEvents.h"
#include "protools/engine/DirectImportMaterial.h"
#include "spot/SpotCancellation.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/PTSLError.h"

#include <QRegularExpression>

#include <mutex>
#include <thread>

namespace lumeret::CurrentTrackPlacement {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Guards pauseOverride, which one thread may replace while another is polling.
std::mutex pauseLock;
// While this is empty, afterCheckPause really sleeps.
Pause pauseOverride;

// A value that is not a string gives an empty QString, where a direct get would throw.
QString jsonText(const json& value) { return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString(); }

}  // namespace

// The two request formats differ in nesting as well as names. For "48000" the modern form puts the
// time type and value in an inner "location" object, while the older one keeps "location_value"
// and "location_options" at the top level. The sample position stays a string in both.
json spotLocation(const QString& samples, bool modern) {
    const std::string text = samples.toStdString();
    if (modern) {
        return {{"location_type", "SLType_Start"}, {"location", {{"time_type", "TLType_Samples"}, {"location", text}}}};
    }
    return {{"location_type", "Start"}, {"location_value", text}, {"location_options", "Samples"}};
}

// Walks file_list, destination_file_list and clip_id_list in order, skipping entries of the wrong
// shape instead of failing. Duplicate IDs are kept.
QStringList allImportedClipIDs(const QString& output) {
    for (const json& document : PTSLService::jsonDocuments(output)) {
        const auto found = document.find("responseBodyJson");
        // The reply body may be wrapped in "responseBodyJson"; without such an object the document
        // itself is searched.
        const json& body = found != document.end() && found->is_object() ? *found : document;
        QStringList ids;
        const auto files = body.find("file_list");
        if (files != body.end() && files->is_array()) {
            for (const json& file : *files) {
                if (!file.is_object()) continue;
                const auto destinations = file.find("destination_file_list");
                if (destinations == file.end() || !destinations->is_array()) continue;
                for (const json& destination : *destinations) {
                    if (!destination.is_object()) continue;
                    const auto clips = destination.find("clip_id_list");
                    if (clips == destination.end() || !clips->is_array()) continue;
                    for (const json& id : *clips) {
                        if (id.is_string()) ids.append(jsonText(id));
                    }
                }
            }
        }
        // The first document holding an ID supplies the whole result, so IDs from separate
        // documents are never merged.
        if (!ids.isEmpty()) return ids;
    }
    return {};
}

bool placementAdvanced(const ClipCounts& after, const ClipCounts& before, int channels) {
    // Without this test a count of zero would skip the loop and report success with nothing
    // checked.
    if (channels <= 0) return false;
    const auto count = [](const ClipCounts& counts, int channel) {
        const auto found = counts.find(channel);
        return found == counts.end() ? 0 : found->second;
    };
    for (int channel = 1; channel <= channels; ++channel) {
        // Channels are numbered from 1, and a missing one counts as 0. With two channels, going
        // from 1 and 1 to 2 and 1 fails because channel 2 did not grow, while 2 and 2 passes.
        if (count(after, channel) <= count(before, channel)) return false;
    }
    return true;
}

// Accepts whole numbers with an optional sign, so "+48000" gives 48000 and "12.5" gives no value.
// "9223372036854775808" fits the pattern but overflows 64 bits, which the ok flag catches.
std::optional<int64_t> sampleInteger(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return int64_t(value);
}

// The result is returned unchecked; sessionText and selectSoleCurrentTrack pass it to
// validatedOutput themselves.
PTSLService::BridgeResult runJSON(const QString& command, const QString& sessionID, const json& body,
                                  const fs::path& executable, double timeout) {
    std::string text;
    try {
        // dump throws a type_error when a string is not valid UTF-8, for example in a name placed
        // in the request.
        text = body.dump();
    } catch (const json::type_error&) {
        throw PTSLError::execution(QStringLiteral("Could not encode the Pro Tools request"));
    }
    return PTSLService::run(executable,
                            {command, QStringLiteral("-header:session_id"), sessionID, QStringLiteral("-json_request"),
                             QString::fromUtf8(text.data(), qsizetype(text.size()))},
                            timeout);
}

namespace {

// The session text with every track's clips, or none when the reply carries none.
std::optional<QString> sessionText(const QString& sessionID, const fs::path& executable) {
    // Offsets are requested in samples because the expected start and duration that clips are
    // compared with are in samples too.
    const json body{{"include_file_list", false},   {"include_clip_list", false},   {"include_markers", false},
                    {"include_plugin_list", false}, {"include_track_edls", true},    {"track_list_type", "AllTracks"},
                    {"track_offset_options", "Samples"}, {"text_as_file_format", "UTF8"}, {"output_type", "ESI_String"}};
    const auto result = runJSON(QStringLiteral("CId_ExportSessionInfoAsText"), sessionID, body, executable, 10);
    PTSLService::validatedOutput(result, QStringLiteral("Read the Pro Tools session EDL"));
    const auto response = PTSLService::responseBody(QStringLiteral("ExportSessionInfoAsText"), result.joined());
    if (!response || !response->is_object()) return std::nullopt;
    const auto info = response->find("session_info");
    if (info == response->end() || !info->is_string()) return std::nullopt;
    return jsonText(*info);
}

}  // namespace

// Everything needed for the comparison is checked before the session is queried, so a missing
// track, an unreadable position or an unknown duration throws without a request. The caller gets
// plain counts and has to compare them with an earlier set, as placementAdvanced does.
ClipCounts modernPlacementCounts(const PTSLSpotContext& context, const QString& trackID, const fs::path& importFile,
                                 std::optional<double> audioDurationSeconds, int channels, const fs::path& executable) {
    if (channels < 1) throw PTSLError::placementUnverified();
    std::optional<QString> trackName;
    for (const auto& track : context.selectedTracks) {
        if (track.id == trackID) {
            trackName = track.name;
            break;
        }
    }
    if (!trackName) throw PTSLError::placementUnverified();
    const auto start = sampleInteger(context.samplePosition);
    const auto duration = PTSLDirectImport::expectedDurationSamples(audioDurationSeconds, context.sessionSampleRate);
    if (!start || !duration) throw PTSLError::placementUnverified();
    // The clip is looked up by file name without extension, so "Boom_01.wav" is expected as
    // "Boom_01".
    const QString expectedName = QString::fromStdString(importFile.stem().string());
    const auto text = sessionText(context.sessionID, executable);
    if (!text) throw PTSLError::legacyPlacementUnverified();

    std::optional<std::pair<QString, QString>> locations;
    static const QRegularExpression barsBeats(QStringLiteral("\\d+\\|\\d+"));
    const bool modern = !context.isBefore2025_6();
    // The export can show positions such as "12|3" instead of samples. Start and end are then
    // converted to bars and beats as well, so a start of 48000 with a duration of 96000 converts
    // 48000 and 144000.
    if (modern && text->contains(QLatin1String("START TIME")) && barsBeats.match(*text).hasMatch()) {
        const QString to = QStringLiteral("TLType_BarsBeats");
        locations = std::make_pair(
            PTSLAppleEvents::convertedTimelineLocation(*start, to, context.sessionID, executable),
            PTSLAppleEvents::convertedTimelineLocation(*start + *duration, to, context.sessionID, executable));
    }
    return PTSLAppleEvents::legacyClipCounts(*text, *trackName, expectedName, *start, *duration, locations,
                                             std::nullopt);
}

// ---- before 2025.6

void selectSoleCurrentTrack(const PTSLTrackIdentity& track, const QString& sessionID, const fs::path& executable) {
    const json body{{"track_names", {track.name.toStdString()}},
                    {"selection_mode", "SM_Replace"},
                    {"pagination_request", {{"limit", 1}, {"offset", 0}}}};
    const auto result = runJSON(QStringLiteral("CId_SelectTracksByName"), sessionID, body, executable, 30);
    PTSLService::validatedOutput(result, QStringLiteral("Select the captured destination track"));
    if (!PTSLAppleEvents::isSoleSelectedTrack(track, sessionID, executable)) throw PTSLError::legacyPlacementUnverified();
}

// Finds the track by ID, proves that its name identifies it alone, and makes it the only selected
// track. The selection in Pro Tools is therefore changed when this returns.
PTSLTrackIdentity legacySpotTarget(const PTSLSpotContext& context, const QString& trackID, const QString& sessionID,
                                   const fs::path& executable, SpotBenchmarkLog::OperationLog* benchmark) {
    if (benchmark) benchmark->recordPreflightCheckpoint(QStringLiteral("preflight_started"));
    if (const auto operation = DiagnosticScope::current()) operation->step(DiagnosticStage::validate);
    try {
        const auto tracks = PTSLService::allTrackIdentities(sessionID, executable);
        const QString wanted = PTSLService::normalizedTrackID(trackID);
        const PTSLTrackIdentity* target = nullptr;
        for (const auto& track : tracks) {
            // Either side may hold the ID in another notation, so the raw and normalized forms are
            // both compared, here and for the compressed ID.
            const bool byID = track.id == trackID || PTSLService::normalizedTrackID(track.id) == wanted;
            const bool byCompressed =
                track.compressedID &&
                (*track.compressedID == trackID || PTSLService::normalizedTrackID(*track.compressedID) == wanted);
            if (byID || byCompressed) {
                target = &track;
                break;
            }
        }
        if (!target) throw PTSLError::legacyPlacementUnverified();
        // The target counts itself, so 1 means unique. Case is ignored, so "Dialog" and "dialog"
        // count as 2 and the spot is refused before anything is selected.
        int sameName = 0;
        for (const auto& track : tracks) {
            if (track.name.compare(target->name, Qt::CaseInsensitive) == 0) ++sameName;
        }
        if (sameName != 1 || !context.selectedTrackChannelCount) throw PTSLError::legacyPlacementUnverified();
        if (benchmark) benchmark->recordPreflightCheckpoint(QStringLiteral("track_selected"));
        selectSoleCurrentTrack(*target, sessionID, executable);
        if (benchmark) benchmark->recordPreflightCheckpoint(QStringLiteral("state_verified"));
        return *target;
    } catch (...) {
        const auto error = std::current_exception();
        // Cancellation passes through unchanged so that it is not reported as a failed
        // verification. Other errors are logged with their cause and replaced by one common error.
        if (SpotCancellation::isCancellation(error)) throw;
        Diagnostics::library(QStringLiteral("ptsl_legacy_spot_verification_unavailable"),
                             {{QStringLiteral("phase"), QStringLiteral("before")},
                              {QStringLiteral("track_id"), trackID},
                              {QStringLiteral("error"), describeError(error)}});
        throw PTSLError::legacyPlacementUnverified();
    }
}

LegacySpotPreflightResult legacySpotPreflight(const PTSLSpotContext& context, const QString& trackID,
                                              const QString& expectedName, int64_t expectedStart,
                                              int64_t expectedDuration, int, const QString& sessionID,
                                              const fs::path& executable, SpotBenchmarkLog::OperationLog* benchmark) {
    // The track is settled before the export, because its verified name decides which clips are
    // counted in the baseline.
    LegacySpotPreflightResult result{legacySpotTarget(context, trackID, sessionID, executable, benchmark), {}};
    const auto text = sessionText(sessionID, executable);
    if (!text) throw PTSLError::legacyPlacementUnverified();
    result.before = PTSLAppleEvents::legacyClipCounts(*text, result.target.name, expectedName, expectedStart,
                                                      expectedDuration, std::nullopt, std::nullopt);
    if (benchmark) benchmark->recordPreflightCheckpoint(QStringLiteral("baseline_read"));
    return result;
}

// Passing an empty Pause brings back the real sleep.
void setAfterCheckPause(Pause pause) {
    std::lock_guard guard(pauseLock);
    pauseOverride = std::move(pause);
}

void afterCheckPause(std::chrono::milliseconds interval) {
    Pause pause;
    {
        // The pause is copied under the lock and called after its release, so a long wait blocks
        // no other thread and the callback may itself call setAfterCheckPause.
        std::lock_guard guard(pauseLock);
        pause = pauseOverride;
    }
    if (pause) {
        pause(interval);
    } else {
        std::this_thread::sleep_for(interval);
    }
}

// The name, start and duration have to be those used for the baseline, or the two counts describe
// different clips. An unreadable session text throws at once and is not retried; only counts that
// have not grown lead to another attempt.
ClipCounts legacyAfterCheck(const QString& sessionID, const QString& trackName, const QString& expectedName,
                            int64_t expectedStart, int64_t expectedDuration, int channels, const ClipCounts& before,
                            const fs::path& executable) {
    for (int attempt = 1; attempt <= afterCheckAttempts; ++attempt) {
        // The first check runs without waiting, so three attempts, for example, would pause twice.
        if (attempt > 1) afterCheckPause(afterCheckInterval);
        const auto text = sessionText(sessionID, executable);
        if (!text) throw PTSLError::legacyPlacementUnverified();
        auto counts = PTSLAppleEvents::legacyClipCounts(*text, trackName, expectedName, expectedStart, expectedDuration,
                                                        std::nullopt, std::nullopt);
        if (placementAdvanced(counts, before, channels)) return counts;
    }
    // The text was readable on each attempt, but at least one channel never rose above its
    // baseline.
    throw PTSLError::placementUnverified();
}

}  // namespace lumeret::CurrentTrackPlacement
