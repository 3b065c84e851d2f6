/*
 * Creates a track first and puts the audio on it afterwards. importToExplicitTrack reads the track
 * list, sends one create command, reads the list again and takes the difference as the created
 * track. Only then does it aim a copy of the context at that track and place the file, through
 * Apple Events or PTSL. The host and folder checks come before the create command, so their errors
 * can promise that nothing was made. Once the track is identified, a failure goes through
 * createdTrackFailure, and sendState tells it whether audio may already have gone out.
 */
#include "protools/engine/ExplicitTrackRoute.h"

#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/Diagnostics.h"
#include "protools/appleevents/AppleEventSpotFlow.h"
#include "protools/appleevents/PTSLAppleEvents.h"
#include "protools/engine/NewTrackCommands.h"
#include "protools/engine/NewTrackReconciliation.h"
#include "protools/engine/SpotDispatch.h"
#include "spot/legacy/LegacySpotCounterStore.h"
#include "spot/media/SpotOperationCleanup.h"
#include "spot/media/SpotPlacementCheck.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/PTSLError.h"

namespace lumeret::PTSLNewTrack {

namespace {

// Compares the text of the paths without touching the disk, so a link and its target count as two
// folders. "/a/b/" and "/a/./b" both become "/a/b" and are equal.
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto standardized = [](const std::filesystem::path& p) {
        auto normal = p.lexically_normal();
        if (normal.has_filename() || normal.empty()) return normal;
        // Normalizing "/a/b/" keeps the final slash, which leaves the filename empty; parent_path
        // then gives "/a/b".
        return normal.parent_path();
    };
    return standardized(a) == standardized(b);
}

PTSLService::BridgeResult placeByAppleEvent(const std::filesystem::path& fileURL, const PTSLSpotContext& context,
                                            const std::filesystem::path& executable, const AppleEvents::RunningHost& app,
                                            bool fileIsOwned, SpotBenchmarkLog::OperationLog* benchmark,
                                            const PTSLSpotRoutes::OnSent& onSent) {
    // Needs a context with the folder set: importToExplicitTrack refuses an Apple Events spot
    // without one before it creates the track.
    const std::filesystem::path folder = *context.sessionAudioFilesDirectory;
    AppleEventSpotRequest request;
    request.fileURL = fileURL;
    request.context = context;
    request.executable = executable;
    request.app = app;
    request.mediaDirectory = folder;
    request.fastTrial = true;
    // The counter is kept under the normalized Audio Files folder and the file's stem, so
    // different spellings of one folder path share a key.
    const QString sessionKey = QString::fromStdString(folder.lexically_normal().string());
    const QString sourceName = QString::fromStdString(fileURL.stem().string());
    // Captures copies, so the callable does not depend on this function's locals. The number is
    // reserved when the lambda runs, not when the request is built; 1 passes an empty text to the
    // marker, 2 passes "2".
    request.makeFastMarker = [fileURL, sessionKey, sourceName] {
        const int64_t number = LegacySpotCounterStore::reserve(sessionKey, sourceName);
        return PTSLAppleEvents::legacyAppleEventNumericMarker(fileURL, number == 1 ? QString() : QString::number(number));
    };
    request.onAttemptedMarker = [](const QString&) {};
    request.placementMode = SpotPlacementMode::fullClip;
    request.deferVerificationToGroup = false;
    // Both conditions are needed: a file the spot does not own is not offered for reuse even when
    // it already lies in the session's folder.
    request.reusePreparedMedia = fileIsOwned && sameFolder(fileURL.parent_path(), folder);
    request.sourceIsOperationOwned = fileIsOwned;
    request.onSent = onSent;
    // Declared outside the if because the request keeps only a pointer to it; the adapter has to
    // live until the dispatch call returns.
    std::optional<PTSLSpotDispatch::BenchmarkTimingAdapter> timing;
    if (benchmark) request.benchmark = &timing.emplace(*benchmark);
    return PTSLSpotDispatch::appleEventToCurrentTrack(request);
}

}  // namespace

// explicitTrackRequest starts from this body and replaces the format and, with an anchor, the
// insertion point, so a change here reaches both requests. The count must stay 1, because the
// reconciliation accepts exactly one new track.
nlohmann::json surroundTrackRequest(const QString& name) {
    return {{"number_of_tracks", 1},
            {"track_name", name.toStdString()},
            {"track_format", "TFormat_5_1"},
            {"track_type", "TT_Audio"},
            {"track_timebase", "TTB_Samples"},
            {"pagination_request", {{"limit", 0}, {"offset", 0}}},
            {"insertion_point_position", "TIPoint_Last"},
            {"insertion_point_track_name", ""}};
}

nlohmann::json explicitTrackRequest(const QString& name, const QString& format,
                                    const std::optional<PTSLSelectedTrack>& anchor) {
    nlohmann::json body = surroundTrackRequest(name);
    body["track_format"] = format.toStdString();
    if (anchor) {
        body["insertion_point_position"] = "TIPoint_After";
        body["insertion_point_track_name"] = anchor->name.value_or(QString()).toStdString();
    }
    return body;
}

// A format such as "TFormat_7_1_2" loses its prefix and becomes "7.1.2". A text with neither
// prefix only has its underscores turned into dots.
QString formatLabel(const QString& format) {
    QString label = format;
    label.remove(QStringLiteral("TFormat_")).remove(QStringLiteral("TF_"));
    return label.replace(QLatin1Char('_'), QLatin1Char('.'));
}

// Returns only when the placement succeeded; every failure is thrown. The sample rate, duration,
// owned media and session directory serve the PTSL placement alone, while the Apple Events
// placement works from the file, the context and fileIsOwned.
PTSLService::BridgeResult importToExplicitTrack(
    const std::filesystem::path& fileURL, const PTSLSpotContext& context, const QString& format, int channelCount,
    const QString& trackName, std::optional<double> sourceSampleRate, std::optional<double> audioDurationSeconds,
    const std::filesystem::path& executable, bool fileIsOwned, const std::optional<std::filesystem::path>& ownedMedia,
    SpotSessionMediaDirectory* sessionDirectory, SpotBenchmarkLog::OperationLog* benchmark,
    const PTSLSpotRoutes::OnSent& onSent) {
    const QString label = formatLabel(format);
    const RequestedTrack requested{trackName, channelCount};

    // Everything up to the creation leaves the session as it was.
    std::optional<AppleEvents::RunningHost> appleEventApp;
    if (context.usesLegacyAppleEvents() || context.usesLegacyNewTrackAppleEvents()) {
        // A filled appleEventApp doubles as the choice of route: the placement below uses Apple
        // Events when it is set and PTSL otherwise.
        appleEventApp = PTSLAppleEvents::legacyAppleEventApp(context);
        if (!appleEventApp) {
            throw PTSLError::execution(QStringLiteral("Spot to New Track on Pro Tools ") + context.hostVersionDescription() +
                                       QStringLiteral(" needs the configured Apple Events path, but the running Pro "
                                                      "Tools version could not be identified. No track or audio was "
                                                      "created."));
        }
        // An absent session name and an empty one are refused alike. The folder is what
        // placeByAppleEvent dereferences later, when a track would already exist.
        if (!context.sessionAudioFilesDirectory || context.sessionName.value_or(QString()).isEmpty()) {
            throw PTSLError::execution(QStringLiteral("Spot to New Track needs the saved session's Audio Files folder "
                                                      "for Apple Events. No track or audio was created."));
        }
    }
    // Has to be read before the create command: a list read later would already hold the new
    // track, and newTracks would find nothing.
    const auto previousTracks = newTrackPreflightTrackIdentities(context.sessionID, executable);
    std::optional<PTSLSelectedTrack> anchor;
    if (context.supportsRelativeNewTrackInsertion()) {
        // The chain's current track goes before the captured anchor because the chain moves on
        // after a successful spot. Files that share a chain therefore line up one after another
        // instead of all landing behind the first anchor.
        auto candidate = context.insertionAnchorChain ? context.insertionAnchorChain->current() : std::nullopt;
        if (!candidate) candidate = context.capturedInsertionAnchor;
        anchor = PTSLService::validatedInsertionAnchor(candidate, previousTracks);
    }

    // Sent once. Whatever its reply says, the snapshots decide what it did.
    std::exception_ptr createError;
    try {
        const auto result = runJSON(QStringLiteral("CId_CreateNewTracks"), context.sessionID,
                                    explicitTrackRequest(trackName, format, anchor), executable, 30);
        // Checked inside the try, so a reply that reports failure is handled just like a command
        // that could not be run.
        PTSLService::validatedOutput(result, QStringLiteral("Create a ") + label + QStringLiteral(" Pro Tools track"));
    } catch (...) {
        // Kept rather than thrown, because a create command that seems to have failed may still
        // have made the track. Its presence later makes the name check necessary.
        createError = std::current_exception();
    }
    std::vector<PTSLTrackIdentity> afterTracks;
    try {
        afterTracks = PTSLService::allTrackIdentities(context.sessionID, executable);
    } catch (...) {
        // Without the second list there is no id to adopt or delete, so this error does not go
        // through createdTrackFailure.
        throw PTSLError::execution(
            QStringLiteral("CreateNewTracks could not be reconciled with a complete All-track snapshot (") +
            (createError ? describeError(createError) : QStringLiteral("CreateNewTracks returned success.")) +
            QStringLiteral("); its outcome is unknown. No second creation was sent and no track was deleted. Check "
                           "the Pro Tools session before retrying."));
    }
    // The one new id across this spot's own Create is the track it made, whatever Pro Tools named it.
    const auto created = newTracks(previousTracks, afterTracks);
    // For a request named "Door", one new track called "Door" or "Door.1" is adopted and the spot
    // goes on. No new track, two of them, or a single "Doorbell" ends it here.
    if (createError) {
        // An unconfirmed creation is adopted only when the one new track carries the requested name: a
        // track the user added meanwhile is not this spot's.
        const bool adopted = created.size() == 1 && carriesRequestedName(created.front(), trackName);
        if (!adopted) {
            const QString found =
                created.size() > 1 ? QString::number(created.size()) + QStringLiteral(" candidate tracks")
                : created.empty()  ? QStringLiteral("no new track")
                                   : QStringLiteral("1 new track that does not carry the requested name");
            throw PTSLError::execution(
                QStringLiteral("CreateNewTracks did not return a confirmed success and reconciliation found ") + found +
                QStringLiteral(" in the complete All-track snapshot. The outcome is unknown; no second creation was sent "
                               "and no track was deleted. Check the session before retrying. (") +
                describeError(createError) + QLatin1Char(')'));
        }
        // The spot continues as if the create had succeeded, so this entry is where the swallowed
        // error stays visible.
        Diagnostics::library(QStringLiteral("ptsl_new_track_create_reconciled"),
                             {{QStringLiteral("track_id"), created.front().id},
                              {QStringLiteral("format"), label},
                              {QStringLiteral("create_error"), describeError(createError)}});
    } else if (created.size() != 1) {
        // After a confirmed create the name does not matter, only the count. With zero or several
        // new ids it is open which track belongs to this spot, so nothing is imported and nothing
        // deleted.
        throw PTSLError::execution(QStringLiteral("Pro Tools did not return exactly one new ") + label +
                                   QStringLiteral(" track in the complete All-track snapshot. Check the timeline before "
                                                  "trying again; no audio was imported."));
    }
    const PTSLTrackIdentity track = created.front();
    // Declared outside the try so that the catch blocks can still read how far the send got.
    SpotSendState sendState;

    // An unreported width counts as a mismatch too: for a 6-channel file only a reported 6 passes.
    // The mismatch is recorded only when there is a real width to record.
    if (track.channelCount != std::optional<int>(channelCount)) {
        if (track.channelCount && *track.channelCount >= 1) {
            SpotPlacementCheck::recordTrackMismatch(channelCount, track.channelCount, track.id,
                                                    QStringLiteral("new_track"), benchmark);
        }
        const auto error = std::make_exception_ptr(PTSLError::execution(
            QStringLiteral("Pro Tools created a ") +
            (track.channelCount ? QString::number(*track.channelCount) : QStringLiteral("unknown-width")) +
            QStringLiteral("-channel track for a ") + QString::number(channelCount) +
            QStringLiteral("-channel file. The track was left empty; no audio was imported.")));
        // createdTrackFailure returns the error to throw instead of throwing it. The false says
        // that no audio has gone out, which is what allows the empty track to be deleted on a host
        // that can do so.
        std::rethrow_exception(
            createdTrackFailure(error, track, context, executable, previousTracks, false, requested));
    }
    // channelCount can stand for the reported width here, since only an equal width gets past the
    // check above.
    Diagnostics::library(QStringLiteral("ptsl_surround_track_created"),
                         {{QStringLiteral("track_id"), track.id},
                          {QStringLiteral("format"), label},
                          {QStringLiteral("reported_channels"), QString::number(channelCount)}});
    // A separate copy: the original context is still needed for the cleanup and for the anchor
    // chain.
    const PTSLSpotContext placementContext =
        context.targeting(track.id, channelCount, track.name);

    PTSLService::BridgeResult result;
    try {
        if (appleEventApp) {
            // Set before the call, because placeByAppleEvent does not report how far it got. Any
            // failure in it then counts as audio possibly sent, and the track is kept.
            sendState.mediaMayHaveBeenSent = true;
            result = placeByAppleEvent(fileURL, placementContext, executable, *appleEventApp, fileIsOwned, benchmark, onSent);
        } else {
            std::vector<std::filesystem::path> publishedMedia;
            if (ownedMedia) publishedMedia.push_back(*ownedMedia);
            try {
                result = PTSLSpotRoutes::importToCurrentTrackBody(
                    fileURL, placementContext, sourceSampleRate, audioDurationSeconds, executable, benchmark,
                    SpotPlacementMode::fullClip, std::nullopt, channelCount, ownedMedia, fileIsOwned, sessionDirectory,
                    SpotBenchmarkLog::isBenchmarkBuild(), publishedMedia, onSent, sendState);
            } catch (...) {
                // Both flags must be clear before files are deleted; otherwise the session could
                // lose audio that it already refers to.
                if (!sendState.mediaMayHaveBeenSent && !sendState.mediaMayBeReferenced) {
                    SpotOperationCleanup::removeRejectedMedia(publishedMedia, std::current_exception());
                }
                throw;
            }
        }
    } catch (...) {
        // The inner catch rethrows into this one, so rejected media is cleaned up before the fate
        // of the track is decided.
        std::rethrow_exception(createdTrackFailure(std::current_exception(), track, context, executable, previousTracks,
                                                   sendState.mediaMayHaveBeenSent, requested));
    }
    // Moved only after success: a failed spot's track may have been removed, and the next track
    // could not be inserted after it.
    if (context.insertionAnchorChain) {
        context.insertionAnchorChain->advance(PTSLSelectedTrack{track.id, track.name, channelCount, std::nullopt});
    }
    return result;
}

}  // namespace lumeret::PTSLNewTrack
