/*
 * Places one audio file on the selected track with two commands: an import into the clip list,
 * then a spot at the captured sample position. importToCurrentTrackBody prepares the file, checks
 * the track and channel width and picks the operation, then hands contexts before 2025.6 to
 * legacyBranch or spots by clip id itself. Those checks precede the import, so their failures
 * place nothing. A Cleanup object owns the temporary folders, and SpotSendState is raised step by
 * step so the caller can tell, even after a throw, how far the media got. In benchmark builds a
 * failed check after the spot is recorded without failing the call.
 */
#include "protools/engine/PTSLSpotRoutes.h"

#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticOperation.h"
#include "diagnostics/DiagnosticScope.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/MainQueue.h"
#include "platform/audio/AudioFile.h"
#include "protools/engine/CurrentTrackMediaRules.h"
#include "protools/engine/CurrentTrackPlacement.h"
#include "protools/engine/DirectImportMaterial.h"
#include "protools/engine/SpotDispatch.h"
#include "spot/SpotCancellation.h"
#include "spot/media/SpotImportPlan.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/PTSLError.h"

#include <cmath>
#include <system_error>

namespace lumeret::PTSLSpotRoutes {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace CurrentTrackPlacement;
using Phase = SpotBenchmarkLog::Phase;

namespace {

// The subtraction is unsigned, so started must be an earlier reading of the same monotonic clock;
// a later one would wrap to a huge value.
double millisecondsSince(uint64_t started) { return double(monotonicNanoseconds() - started) / 1e6; }

// Runs one session-changing or timed command; a failure to serialise or run it records the phase and
// "phase_failure" before it passes on. Validation is the caller's.
PTSLService::BridgeResult timedRun(SpotBenchmarkLog::OperationLog* benchmark, Phase phase, const QString& command,
                                   const QString& sessionID, const json& body, const fs::path& executable,
                                   double timeout) {
    const uint64_t started = monotonicNanoseconds();
    try {
        auto result = runJSON(command, sessionID, body, executable, timeout);
        if (benchmark) benchmark->record(phase, millisecondsSince(started));
        return result;
    } catch (...) {
        if (benchmark) {
            benchmark->record(phase, millisecondsSince(started));
            benchmark->recordPhaseFailure(phase);
        }
        throw;
    }
}

// Takes the exception as a pointer so that a catch-all block can pass on whatever it caught. It
// does not rethrow, so a caller that ends its catch after this call has swallowed the error. A
// cancellation still marks the phase as failed but is not recorded as a failure of its own.
void recordCheckFailure(SpotBenchmarkLog::OperationLog* benchmark, Phase phase, uint64_t started,
                        const std::exception_ptr& error) {
    if (!benchmark) return;
    benchmark->record(phase, millisecondsSince(started));
    benchmark->recordPhaseFailure(phase);
    if (!SpotCancellation::isCancellation(error)) benchmark->recordFailure(error, true);
}

QString wholeHertz(std::optional<double> rate) {
    // Converting NaN or infinity to an integer is undefined, so both are reported as unknown. A
    // fraction is cut off, not rounded: 44099.9 gives 44099.
    if (!rate || !std::isfinite(*rate)) return QStringLiteral("(unknown)");
    return QString::number(int64_t(*rate));
}

QString lowerExtension(const fs::path& file) {
    QString extension = QString::fromStdString(file.extension().string()).toLower();
    // std::filesystem keeps the dot in the extension, so ".WAV" becomes "wav" here; a name without
    // an extension gives an empty string.
    if (extension.startsWith(QLatin1Char('.'))) extension.remove(0, 1);
    return extension;
}

// Removes the staging and preparation folders when the call ends, unless an import is in flight.
struct Cleanup {
    std::optional<fs::path> staging;
    std::optional<fs::path> container;
    // Raised just before the import command and lowered once it returns. If the command throws,
    // the flag stays up and the folders are left on disk, because Pro Tools may still be reading
    // the file.
    bool importInFlight = false;
    ~Cleanup() {
        if (importInFlight) return;
        // The error_code overloads keep a failed removal from throwing out of the destructor,
        // which would end the program.
        std::error_code ignored;
        if (staging) fs::remove_all(*staging, ignored);
        if (container) fs::remove_all(*container, ignored);
    }
};

void post(const OnSent& onSent) {
    // The lambda holds its own copy of the callback, since the queued call may run after the
    // caller's reference is gone. An empty callback queues nothing.
    if (onSent) MainQueue::post([onSent] { onSent(); });
}

// Import and spot for contexts before 2025.6. The spot request carries a location but neither clip
// nor track, so it relies on the state Pro Tools is in, which is why the target track is settled
// before the import. The caller must have checked that selectedTrackID is set.
PTSLService::BridgeResult legacyBranch(const PTSLSpotContext& context, const fs::path& importFile,
                                       const QString& operation, double timeout, int width,
                                       std::optional<double> audioDurationSeconds, const fs::path& executable,
                                       SpotBenchmarkLog::OperationLog* benchmark, SpotPlacementMode placementMode,
                                       bool isBenchmarkBuild, Cleanup& cleanup, const OnSent& onSent,
                                       SpotSendState& sendState) {
    // Position and duration are both needed to recognise the clip later, so a missing one stops
    // the call here, before the session is changed.
    const auto start = sampleInteger(context.samplePosition);
    if (!start) throw PTSLError::legacyPlacementUnverified();
    auto duration = PTSLDirectImport::expectedDurationSamples(audioDurationSeconds, context.sessionSampleRate);
    if (!duration) throw PTSLError::legacyPlacementUnverified();
    // A filled selection can cut the clip short, so the expected length is the smaller of the
    // selection and the file. With start 48000, end 96000 and a file of 120000 samples, 48000 are
    // expected. An end that is unreadable or not after the start leaves the file's full length.
    if (placementMode == SpotPlacementMode::fillSelection && context.selectionEnd) {
        const auto end = sampleInteger(*context.selectionEnd);
        if (end && *end > *start) duration = std::min(*end - *start, *duration);
    }
    const QString trackID = *context.selectedTrackID;
    const QString expectedName = QString::fromStdString(importFile.stem().string());

    const uint64_t preflightStarted = monotonicNanoseconds();
    PTSLTrackIdentity target;
    ClipCounts before;
    // The fuller preflight also returns the clip counts that the after-check compares against. In
    // other builds before stays empty, which is harmless because the after-check is skipped under
    // the same flag.
    if (isBenchmarkBuild) {
        auto preflight = legacySpotPreflight(context, trackID, expectedName, *start, *duration, width, context.sessionID,
                                             executable, benchmark);
        target = preflight.target;
        before = preflight.before;
    } else {
        target = legacySpotTarget(context, trackID, context.sessionID, executable, benchmark);
    }
    if (benchmark) benchmark->record(Phase::preflight, millisecondsSince(preflightStarted));

    // The destination is the clip list with no location, so this command puts nothing on the
    // timeline; the spot below does that.
    const json importBody{{"import_type", "Audio"},
                          {"audio_data",
                           {{"file_list", {importFile.string()}},
                            {"audio_operations", operation.toStdString()},
                            {"audio_destination", "MD_ClipList"},
                            {"audio_location", "ML_None"}}}};
    if (const auto scope = DiagnosticScope::current()) scope->step(DiagnosticStage::importAudio);
    cleanup.importInFlight = true;
    const auto imported = timedRun(benchmark, Phase::importAudio, QStringLiteral("CId_Import"), context.sessionID,
                                   importBody, executable, timeout);
    // Lowered before the reply is validated: once the command has returned, even a rejected import
    // lets the folders be removed.
    cleanup.importInFlight = false;
    PTSLService::validatedOutput(imported, QStringLiteral("Import audio to Clip List"));
    // Raised only after the reply has validated, because from here on the session may refer to the
    // imported file.
    sendState.mediaMayBeReferenced = true;

    PTSLService::BridgeResult placed;
    try {
        const json spotBody{{"location_data", spotLocation(context.samplePosition, false)}};
        if (const auto scope = DiagnosticScope::current()) scope->step(DiagnosticStage::place);
        // Raised before the command runs, so that a throw halfway through still counts as possibly
        // sent.
        sendState.mediaMayHaveBeenSent = true;
        placed = timedRun(benchmark, Phase::placeAudio, QStringLiteral("CId_Spot"), context.sessionID, spotBody,
                          executable, 8);
        PTSLService::validatedOutput(placed, QStringLiteral("Spot imported audio to selected track"));
    } catch (...) {
        const auto error = std::current_exception();
        // A cancellation passes through unchanged. Any other error is logged and replaced by the
        // unverified error, since a command that failed or gave a bad reply may still have placed
        // the clip.
        if (SpotCancellation::isCancellation(error)) throw;
        Diagnostics::library(QStringLiteral("ptsl_legacy_spot_verification_unavailable"),
                             {{QStringLiteral("phase"), QStringLiteral("after")},
                              {QStringLiteral("track_id"), trackID},
                              {QStringLiteral("error"), describeError(error)}});
        throw PTSLError::legacyPlacementUnverified();
    }
    // Queued before the after-check, so the notification does not wait for its repeated reads and
    // pauses.
    post(onSent);

    if (isBenchmarkBuild) {
        const uint64_t started = monotonicNanoseconds();
        try {
            legacyAfterCheck(context.sessionID, target.name, expectedName, *start, *duration, width, before, executable);
            if (benchmark) benchmark->record(Phase::verifyPlacement, millisecondsSince(started));
            Diagnostics::library(QStringLiteral("ptsl_legacy_spot_verified"),
                                 {{QStringLiteral("track_id"), trackID},
                                  {QStringLiteral("channels"), QString::number(width)},
                                  {QStringLiteral("location_samples"), context.samplePosition}});
        } catch (...) {
            // The clip has already been spotted, so a failed check, or even a cancellation during
            // it, is recorded and the spot reply is still returned.
            recordCheckFailure(benchmark, Phase::verifyPlacement, started, std::current_exception());
        }
    }
    return placed;
}

}  // namespace

// Runs the whole route and returns the reply of the spot command, not that of the import. Files
// made by the preparation are appended to publishedMedia before the later checks, so the caller
// learns of them even when one of those checks throws.
PTSLService::BridgeResult importToCurrentTrackBody(
    const fs::path& fileURL, const PTSLSpotContext& capturedContext, std::optional<double> sourceSampleRate,
    std::optional<double> audioDurationSeconds, const fs::path& executable, SpotBenchmarkLog::OperationLog* benchmark,
    SpotPlacementMode placementMode, const std::optional<fs::path>& customMediaDirectory,
    std::optional<int> knownChannelCount, const std::optional<fs::path>& ownedMedia, bool fileIsOwned,
    SpotSessionMediaDirectory* sessionDirectory, bool isBenchmarkBuild, std::vector<fs::path>& publishedMedia,
    const OnSent& onSent, SpotSendState& sendState) {
    const PTSLSpotContext context = PTSLSpotDispatch::joinedSessionDirectory(capturedContext, benchmark);
    const DirectImportMaterial material =
        PTSLDirectImport::prepareDirectImportMaterial(fileURL, context, sourceSampleRate, benchmark);
    Cleanup cleanup;
    // Handed over at once, so that every throw below, from a missing track to a failed spot,
    // removes the prepared folder unless an import is in flight.
    cleanup.container = material.container;
    const fs::path& prepared = material.url;
    // A decoded MP3 or a conformed WAV has a new path; an equal path means the source itself will
    // be imported. Ownership, duration and publishing below all follow from this.
    const bool preparedDiffers = prepared != fileURL;

    if (preparedDiffers) {
        AudioFile audio(prepared);
        // The timeout and the placement checks need the length of the file really imported, so it
        // is measured again: 480000 frames at 48000 Hz give 10 seconds. A rate of zero keeps the
        // caller's value and avoids the division.
        if (audio.sampleRate() > 0) audioDurationSeconds = double(audio.frameLength()) / audio.sampleRate();
    }
    const bool owned = fileIsOwned || preparedDiffers;
    // The caller's owned file takes precedence; the prepared file is used only when none was
    // given.
    const std::optional<fs::path> ownedFile = ownedMedia ? ownedMedia : (preparedDiffers ? std::optional(prepared) : std::nullopt);
    if (preparedDiffers) publishedMedia.push_back(prepared);

    if (!context.selectedTrackID) {
        throw PTSLError::execution(
            QStringLiteral("Select a destination track in Pro Tools, then try Spot to Current Track again."));
    }
    const bool modern = !context.isBefore2025_6();
    // Width is compared with the media, the number of returned clip ids and the clip counts per
    // channel, so an unknown or zero width cannot be worked with.
    if (!context.selectedTrackChannelCount || *context.selectedTrackChannelCount < 1) {
        if (modern) throw PTSLError::placementUnverified();
        throw PTSLError::legacyPlacementUnverified();
    }
    const int width = *context.selectedTrackChannelCount;
    std::optional<int> mediaWidth = knownChannelCount;
    // A count the caller already knows saves opening the file. If the file cannot be read, the
    // width stays unknown and the comparison below is skipped instead of stopping the call.
    if (!mediaWidth) {
        try {
            mediaWidth = AudioFile(prepared).channelCount();
        } catch (...) {
            mediaWidth.reset();
        }
    }
    if (mediaWidth && *mediaWidth != width) {
        throw PTSLError::execution(QStringLiteral("The prepared audio has %1 channels, but the selected Pro Tools track "
                                                  "has %2. Nothing was spotted.")
                                       .arg(*mediaWidth)
                                       .arg(width));
    }

    const QString firstDecision = PTSLDirectImport::importOperation(prepared, material.rate, context.sessionSampleRate,
                                                                    context.sessionAudioFilesDirectory);
    QString operation = firstDecision;
    // Both values are kept because the media rules receive the first decision as well as the
    // adjusted one. AddAudio and ConvertAudio pass through unchanged.
    if (modern && operation == QLatin1String("CopyAudio")) operation = QStringLiteral("ConvertAudio");

    bool hasMetadataChunks = false;
    try {
        hasMetadataChunks = SpotImportPlan::inspect(prepared).hasMetadataChunks;
    } catch (...) {
        hasMetadataChunks = false;
    }

    fs::path importFile = prepared;
    PTSLSpotContext placementContext = context;
    if (modern) {
        CurrentTrackMediaRules::Input input{prepared,
                                            material.rate,
                                            firstDecision,
                                            operation,
                                            owned,
                                            ownedFile,
                                            context.sessionAudioFilesDirectory,
                                            context.sessionSampleRate,
                                            customMediaDirectory,
                                            hasMetadataChunks,
                                            benchmark,
                                            sessionDirectory,
                                            executable,
                                            context};
        // The rules may change both the operation and the file, so everything below must use
        // operation and importFile, not firstDecision and prepared. The staging folder they return
        // is handed to cleanup.
        const auto outcome = CurrentTrackMediaRules::decide(input, publishedMedia);
        operation = outcome.operation;
        importFile = outcome.fileToImport;
        cleanup.staging = outcome.stagingFolder;
    }

    // Computed after the rules, because a switch to ConvertAudio raises the timeout to the full
    // 120 seconds.
    const double timeout = PTSLDirectImport::importTimeout(audioDurationSeconds, operation);
    Diagnostics::library(QStringLiteral("ptsl_import_operation"),
                         {{QStringLiteral("destination"), QStringLiteral("current_track")},
                          {QStringLiteral("operation"), operation},
                          {QStringLiteral("source_path"), QString::fromStdString(importFile.string())},
                          {QStringLiteral("format"), lowerExtension(prepared)},
                          {QStringLiteral("timeout_ms"), QString::number(int64_t(std::llround(timeout * 1000)))},
                          {QStringLiteral("source_rate"), wholeHertz(material.rate)},
                          {QStringLiteral("session_rate"), wholeHertz(context.sessionSampleRate)}});

    if (!modern) {
        return legacyBranch(placementContext, importFile, operation, timeout, width, audioDurationSeconds, executable,
                            benchmark, placementMode, isBenchmarkBuild, cleanup, onSent, sendState);
    }

    const QString trackID = *context.selectedTrackID;
    const bool check = placementMode == SpotPlacementMode::fullClip && SpotBenchmarkLog::isBenchmarkBuild();
    // Must be read before the clip is spotted, as the later check looks for growth. If the reading
    // fails, the import goes on with no baseline, and the later check is then recorded as
    // unverified.
    std::optional<ClipCounts> baseline;
    if (check) {
        const uint64_t started = monotonicNanoseconds();
        try {
            baseline = modernPlacementCounts(context, trackID, importFile, audioDurationSeconds, width, executable);
            if (benchmark) benchmark->record(Phase::preflight, millisecondsSince(started));
        } catch (...) {
            recordCheckFailure(benchmark, Phase::preflight, started, std::current_exception());
        }
    }

    const json importBody{{"file_list", {importFile.string()}}, {"audio_operations", operation.toStdString()}};
    cleanup.importInFlight = true;
    const auto imported = timedRun(benchmark, Phase::importAudio, QStringLiteral("CId_ImportAudioToClipList"),
                                   context.sessionID, importBody, executable, timeout);
    cleanup.importInFlight = false;
    const QString validated = PTSLService::validatedOutput(imported, QStringLiteral("Import audio to Clip List"));
    sendState.mediaMayBeReferenced = true;

    // Both output streams are searched, so the ids are found whichever one carries the reply.
    const QStringList clipIDs = allImportedClipIDs(imported.standardOutput + imported.standardError);
    // A wrong count is logged but does not stop the spot. With a stereo track and one returned id,
    // that single clip is still sent; only an empty list ends the call.
    if (clipIDs.size() != width) {
        if (benchmark) benchmark->recordClipIDCount(width, int(clipIDs.size()));
        Diagnostics::store().record(QStringLiteral("spot_clip_count_mismatch"), QStringLiteral("transfer"),
                                    {{QStringLiteral("area"), QStringLiteral("current_track")},
                                     {QStringLiteral("expected_clips"), QString::number(width)},
                                     {QStringLiteral("actual_clips"), QString::number(clipIDs.size())}},
                                    DiagnosticClock::now(), DiagnosticClock::uptimeNanoseconds());
    }
    if (clipIDs.isEmpty()) {
        // The import itself has succeeded by now, so mediaMayBeReferenced is already raised when
        // this is thrown.
        throw PTSLError::execution(QStringLiteral("Pro Tools imported the file but returned no clip IDs: ") + validated);
    }

    json sources = json::array();
    for (const QString& id : clipIDs) sources.push_back(id.toStdString());
    // Clips and destination track are named by id, so unlike the legacy spot this request does not
    // lean on the current selection.
    const json spotBody{{"src_clips", sources},
                        {"dst_track_id", trackID.toStdString()},
                        {"dst_location_data", spotLocation(context.samplePosition, true)}};
    if (const auto scope = DiagnosticScope::current()) {
        scope->step(DiagnosticStage::place, {{QStringLiteral("imported_count"), QString::number(clipIDs.size())}});
    }
    sendState.mediaMayHaveBeenSent = true;
    const auto placed = timedRun(benchmark, Phase::placeAudio, QStringLiteral("CId_SpotClipsByID"), context.sessionID,
                                 spotBody, executable, 8);
    // A rejected reply throws as it is, before onSent is queued.
    PTSLService::validatedOutput(placed, QStringLiteral("Spot clips by ID"));
    post(onSent);

    if (check) {
        const uint64_t started = monotonicNanoseconds();
        try {
            const auto after = modernPlacementCounts(context, trackID, importFile, audioDurationSeconds, width, executable);
            // Each channel must gain a clip. For a stereo track, counts going from 2 and 2 to 3
            // and 3 pass, while 3 and 2 do not. The throw is caught just below, so it ends up in
            // the benchmark log and the call still returns the spot reply.
            if (!baseline || !placementAdvanced(after, *baseline, width)) throw PTSLError::placementUnverified();
            if (benchmark) benchmark->record(Phase::verifyPlacement, millisecondsSince(started));
        } catch (...) {
            recordCheckFailure(benchmark, Phase::verifyPlacement, started, std::current_exception());
        }
    }
    return placed;
}

}  // namespace lumeret::PTSLSpotRoutes
