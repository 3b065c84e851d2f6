/*
 * Places one audio file on the captured Pro Tools track through an Apple Event. The captured
 * context yields the track, position and rate; then the audio is prepared, a clip name is chosen,
 * the host is brought to the front and the session state is checked again just before the send. A
 * short path relies on the captured track and checks in one batch, while the long path lists the
 * tracks and queries the state separately. Two guards decide which file a failure removes, and
 * neither applies once sending begins.
 */
#include "protools/appleevents/AppleEventSpotFlow.h"

#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticScope.h"
#include "diagnostics/Diagnostics.h"
#include "platform/MainQueue.h"
#include "protools/appleevents/AppleEventBridge.h"
#include "protools/appleevents/PTSLAppleEvents.h"
#include "spot/media/LegacySpotMedia.h"
#include "spot/SpotCancellation.h"
#include "transfer/PTSLError.h"
#include "transfer/TransferErrors.h"

#include <thread>

namespace lumeret {

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }
QString yesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

void removeQuietly(const std::filesystem::path& path) {
    // The error code overload swallows a failed delete, so cleanup inside a catch block does not
    // replace the exception being passed on.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

const QString unidentifiedTrack =
    QStringLiteral("Could not identify one uniquely named destination track. Nothing was spotted.");
const QString destinationChanged = QStringLiteral("Pro Tools changed the destination track or cursor. Nothing was spotted.");

// The identity's own fields must match; a fast identity carries no compressed ID or width to compare.
bool sameTrack(const PTSLTrackIdentity& listed, const PTSLTrackIdentity& identity) {
    return listed.id == identity.id && listed.name == identity.name &&
           (!identity.compressedID || listed.compressedID == identity.compressedID) &&
           (!identity.channelCount || listed.channelCount == identity.channelCount);
}

int sameNameCount(const std::vector<PTSLTrackIdentity>& tracks, const QString& name) {
    // Case is ignored, so tracks named "Kick" and "KICK" count as 2 and either is refused as a
    // destination. The destination is later selected by name, which needs a count of exactly 1.
    return int(std::count_if(tracks.begin(), tracks.end(), [&](const PTSLTrackIdentity& track) {
        return track.name.compare(name, Qt::CaseInsensitive) == 0;
    }));
}

}  // namespace

// Control runs straight down through capture checks, preparation, preflight and send, and a failed
// check throws to the catch at the bottom, which applies the guards. The order matters: a check
// moved behind the send could no longer prevent a placement.
AppleEventSpotResult AppleEventSpotFlow::appleEventToCurrentTrack(const AppleEventSpotRequest& request,
                                                                  AppleEventSpotMedia& media,
                                                                  const AppleEventSpotTimings& timings) {
    const PTSLSpotContext& context = request.context;
    const auto& executable = request.executable;
    auto* timing = request.benchmark;
    // The source is removed on failure only when it was handed in as reusable prepared media, and
    // only until preparation succeeds; from then on mediaGuard takes over.
    bool sourceGuard = request.reusePreparedMedia;
    std::optional<std::filesystem::path> mediaGuard;
    try {
        const auto start = context.samplePosition.isEmpty() ? std::nullopt
                                                            : PTSLAppleEvents::decimalInteger(context.samplePosition);
        if (!context.selectedTrackID || !start || !context.sessionSampleRate || !context.sessionAudioFilesDirectory ||
            !context.sessionName || context.sessionName->isEmpty())
            throw PTSLError::execution(QStringLiteral(
                "Could not identify the Pro Tools session, destination track, or sample position. Nothing was spotted."));
        const QString& trackID = *context.selectedTrackID;
        const auto& audioFiles = *context.sessionAudioFilesDirectory;
        const QString& sessionName = *context.sessionName;
        const double rate = *context.sessionSampleRate;

        // Destination identity.
        std::vector<PTSLSelectedTrack> matches;
        for (const auto& track : context.selectedTracks) {
            if (track.id == trackID) matches.push_back(track);
        }
        // The short path needs the captured ID to occur exactly once in the selection, with a name
        // and with the same width as the context. Whether a usable width was captured at all is
        // tested further down, for both paths.
        const bool fast = request.fastTrial && matches.size() == 1 && matches[0].name && !matches[0].name->isEmpty() &&
                          matches[0].channelCount == context.selectedTrackChannelCount;
        PTSLTrackIdentity identity;
        if (fast) {
            identity = {trackID, *matches[0].name, std::nullopt, std::nullopt};
        } else {
            PTSLAppleEvents::verifyLegacySession(context, audioFiles, sessionName, rate, executable);
            const auto tracks = PTSLService::allTrackIdentities(context.sessionID, executable);
            const auto found = std::find_if(tracks.begin(), tracks.end(),
                                            [&](const PTSLTrackIdentity& track) { return track.id == trackID; });
            if (found == tracks.end() || sameNameCount(tracks, found->name) != 1)
                throw PTSLError::execution(unidentifiedTrack);
            identity = *found;
        }
        if (!context.selectedTrackChannelCount || *context.selectedTrackChannelCount < 1)
            throw PTSLError::execution(unidentifiedTrack);
        const int trackChannels = *context.selectedTrackChannelCount;

        PTSLAppleEvents::authorizeLegacyAppleEvent(request.app, timings.permissionWait);
        PTSLAppleEvents::activateLegacyHost(request.app);
        if (const auto operation = DiagnosticScope::current()) operation->step(DiagnosticStage::prepare);

        // Media preparation.
        const auto folder = request.mediaDirectory.value_or(audioFiles);
        const bool sourceOwned = request.sourceIsOperationOwned || request.reusePreparedMedia;
        const auto prepareStarted = Clock::now();
        std::filesystem::path prepared;
        try {
            prepared = LegacySpotMedia::prepareLegacyCurrentTrack(
                request.fileURL, folder, rate, sourceOwned,
                [&media](const std::filesystem::path& source, const std::filesystem::path& destination, double sessionRate,
                         bool reuse) { return media.prepare(source, destination, sessionRate, reuse); });
        } catch (...) {
            const auto error = std::current_exception();
            if (timing) {
                timing->record(QStringLiteral("prepare_media"), millisecondsSince(prepareStarted));
                timing->append(QStringLiteral("phase_failure"), QStringLiteral("prepare_media"));
            }
            // The original exception is kept inside the new one, and the fixed code tells this
            // stage apart from failures nearer the send.
            throw TransferPreparationError(QStringLiteral("The audio could not be prepared for Apple Events. ") +
                                               describeError(error) + QStringLiteral(" No Spot event was sent."),
                                           QStringLiteral("legacy_media_preparation_failed"), error);
        }
        if (timing) timing->record(QStringLiteral("prepare_media"), millisecondsSince(prepareStarted));

        sourceGuard = false;
        // Reusable media that ended up under another path is no longer needed at its old one.
        // Normalizing keeps "a/./x.wav" and "a/x.wav" from looking different, which would delete
        // the file about to be placed.
        if (request.reusePreparedMedia && prepared.lexically_normal() != request.fileURL.lexically_normal())
            removeQuietly(request.fileURL);
        std::optional<QString> fixedMarker = request.fixedMarker;
        // A marker taken from the file name has to follow a rename: with source "Take.wav", marker
        // "Take" and prepared file "Take-1.wav", the marker becomes "Take-1". Any other fixed
        // marker is kept.
        if (fixedMarker && *fixedMarker == pathText(request.fileURL.stem())) fixedMarker = pathText(prepared.stem());
        // Set before the frame and channel queries, so that a throw from either of them also
        // removes the prepared file.
        mediaGuard = prepared;

        const int32_t frames = media.frameCount(prepared);
        if (media.channelCount(prepared) != trackChannels)
            throw PTSLError::execution(
                QStringLiteral("The prepared audio does not match the destination track. Nothing was spotted."));
        Diagnostics::library(QStringLiteral("apple_event_media_staged"),
                             {{QStringLiteral("track_id"), trackID},
                              {QStringLiteral("channels"), QString::number(trackChannels)},
                              {QStringLiteral("frames"), QString::number(frames)},
                              {QStringLiteral("media_location"), request.mediaDirectory ? QStringLiteral("custom_folder")
                                                                                        : QStringLiteral("session_audio_files")}});

        const auto preflightStarted = Clock::now();
        QString marker;
        int64_t duration = frames;
        try {
            // Selection is skipped only on the short path with a single captured track. With more
            // tracks selected, SM_Replace narrows the selection to the destination, which the
            // sole-track check below depends on.
            if (!(fast && context.selectedTracks.size() < 2)) {
                const nlohmann::json body = {{"track_names", {identity.name.toStdString()}},
                                             {"selection_mode", "SM_Replace"},
                                             {"pagination_request", {{"limit", 1}, {"offset", 0}}}};
                const auto selected = PTSLService::run(
                    executable, PTSLAppleEvents::commandArguments(QStringLiteral("CId_SelectTracksByName"), context.sessionID, body),
                    30.0);
                PTSLService::validatedOutput(selected, QStringLiteral("Select destination Pro Tools track"));
            }
            if (timing) timing->checkpoint(QStringLiteral("track_selected"));

            // Clip name.
            const auto nameStarted = Clock::now();
            try {
                // A fixed marker wins, then the trial's generator, then a name derived from
                // exported session text. The test is on request.fastTrial, not on fast, so a trial
                // that had to take the long track lookup still uses its generator.
                if (fixedMarker) {
                    marker = *fixedMarker;
                } else if (request.fastTrial) {
                    marker = request.makeFastMarker ? request.makeFastMarker() : QString();
                } else {
                    std::optional<QString> text;
                    try {
                        const QString exported = PTSLAppleEvents::legacyAppleEventEDL(context.sessionID, executable, false,
                                                                                      true, false, std::nullopt);
                        // An export without this heading is treated like a failed one: text stays
                        // empty and a second export runs with one more flag set.
                        if (exported.contains(QStringLiteral("O N L I N E  C L I P S  I N  S E S S I O N"))) text = exported;
                    } catch (...) {
                        // Only cancellation leaves here. Other failures of the first export lead
                        // to the second, whose own failure does end the spot.
                        if (SpotCancellation::isCancellation(std::current_exception())) throw;
                    }
                    SpotCancellation::checkCancelled(DiagnosticArea::proTools);
                    if (!text) {
                        if (timing) timing->append(QStringLiteral("name_reservation_fallback"), std::nullopt);
                        text = PTSLAppleEvents::legacyAppleEventEDL(context.sessionID, executable, false, true, true,
                                                                    std::nullopt);
                    }
                    marker = PTSLAppleEvents::legacyAppleEventMarker(request.fileURL, *text);
                }
            } catch (...) {
                if (timing) {
                    timing->record(QStringLiteral("reserve_name"), millisecondsSince(nameStarted));
                    timing->append(QStringLiteral("phase_failure"), QStringLiteral("reserve_name"));
                }
                throw;
            }
            if (timing) timing->record(QStringLiteral("reserve_name"), millisecondsSince(nameStarted));

            // Pro Tools must be in front before the cursor is proven.
            auto* locator = AppleEvents::services().locator;
            // Preparation and naming take time in which the user may switch applications, so the
            // earlier activation cannot be relied on.
            if (!locator->isActive(request.app)) PTSLAppleEvents::activateLegacyHost(request.app);
            const auto waitUntil = Clock::now() + timings.activeWait;
            bool active = false;
            while (true) {
                // Activity is tested before the deadline, so even a zero activeWait allows one
                // look, and a host that comes forward during the last sleep still counts.
                // Cancellation leaves with active still false and is told apart after the loop.
                if (SpotCancellation::isCancelled()) break;
                if (locator->isActive(request.app)) {
                    active = true;
                    break;
                }
                if (Clock::now() >= waitUntil) break;
                std::this_thread::sleep_for(timings.activePoll);
            }
            if (!active) {
                SpotCancellation::checkCancelled(DiagnosticArea::proTools);
                throw PTSLError::execution(
                    QStringLiteral("Pro Tools is not active at the captured track and cursor. Nothing was spotted."));
            }
            if (timing) timing->checkpoint(QStringLiteral("host_active"));

            // Pre-send check.
            const auto slowCheck = [&](const QString& failure) {
                // The range is queried only when the destination is the sole selected track;
                // otherwise it stays empty and fails the same test. Positions are compared as
                // text: with "48000" captured, a range from "48000" to "96000" passes and returns
                // "96000".
                const bool sole = PTSLAppleEvents::isSoleSelectedTrack(identity, context.sessionID, executable);
                const auto range = sole ? PTSLAppleEvents::selectionRange(context.sessionID, executable) : std::nullopt;
                if (!range || range->first != context.samplePosition) throw PTSLError::execution(failure);
                return range->second;
            };
            QString selectionEnd;
            if (fast) {
                try {
                    selectionEnd =
                        PTSLAppleEvents::verifyLegacySendStateInBatch(context, identity, sessionName, rate, executable);
                } catch (...) {
                    const auto error = std::current_exception();
                    // A cancelled spot must not start the slower fallback. Any other batch failure
                    // does not refuse the spot yet: separate queries prove the state again, and
                    // only their failure stops the send.
                    SpotCancellation::checkCancelled(DiagnosticArea::proTools);
                    if (timing) timing->append(QStringLiteral("preflight_fallback"), std::nullopt);
                    Diagnostics::library(QStringLiteral("apple_event_fast_preflight_fallback"),
                                         {{QStringLiteral("error"), describeError(error)}});
                    PTSLAppleEvents::verifyLegacySession(context, audioFiles, sessionName, rate, executable);
                    const auto tracks = PTSLService::allTrackIdentities(context.sessionID, executable);
                    const bool listed = std::any_of(tracks.begin(), tracks.end(),
                                                    [&](const PTSLTrackIdentity& track) { return sameTrack(track, identity); });
                    // Uniqueness is tested here because the short path skipped the lookup that
                    // does so earlier; without it a second track of the same name would go
                    // unnoticed.
                    if (sameNameCount(tracks, identity.name) != 1 || !listed) throw PTSLError::execution(destinationChanged);
                    selectionEnd = slowCheck(destinationChanged);
                }
            } else {
                PTSLAppleEvents::verifyLegacySession(context, audioFiles, sessionName, rate, executable);
                selectionEnd = slowCheck(destinationChanged);
            }

            // Collapse or fill.
            bool collapse = false;
            if (request.placementMode == SpotPlacementMode::fillSelection) {
                // Fill mode takes both the duration and the need to collapse from this helper. The
                // duration goes into the receipt, while the event still carries the full frame
                // count.
                const auto fill = PTSLAppleEvents::legacyFillPlacement(frames, *start, selectionEnd);
                duration = fill.duration;
                collapse = fill.collapseSelection;
            } else {
                duration = frames;
                // An end equal to the position is a bare cursor: "48000" to "48000" is left alone,
                // while "48000" to "96000" is collapsed.
                collapse = selectionEnd != context.samplePosition;
            }
            if (collapse) {
                PTSLAppleEvents::collapseLegacySelection(
                    context.samplePosition, context.sessionID, executable, [timing](int attempt, bool s, bool e) {
                        if (timing) timing->collapseObservation(attempt, s, e);
                    });
                const QString collapseFailed =
                    QStringLiteral("Could not collapse the Pro Tools edit selection. Nothing was spotted.");
                // The collapse is proven by a new query, not by the call having returned: the end
                // must now equal the captured position. On the long path slowCheck also tests the
                // track and the start again.
                if (fast) {
                    if (PTSLAppleEvents::verifyLegacySendStateInBatch(context, identity, sessionName, rate, executable) !=
                        context.samplePosition)
                        throw PTSLError::execution(collapseFailed);
                } else if (slowCheck(collapseFailed) != context.samplePosition) {
                    throw PTSLError::execution(collapseFailed);
                }
            }
        } catch (...) {
            if (timing) timing->record(QStringLiteral("preflight"), millisecondsSince(preflightStarted));
            throw;
        }
        if (timing) {
            timing->checkpoint(QStringLiteral("state_verified"));
            timing->record(QStringLiteral("preflight"), millisecondsSince(preflightStarted));
        }
        if (const auto operation = DiagnosticScope::current()) operation->step(DiagnosticStage::place);
        const auto sendStarted = Clock::now();
        if (timing) timing->clickToSend();

        // From here the file may be referenced by Pro Tools: it stays whatever happens.
        mediaGuard.reset();
        // The marker is announced before the call, so the caller knows the name even when the
        // outcome of the send stays unclear.
        if (request.onAttemptedMarker) request.onAttemptedMarker(marker);
        const QByteArray path = QByteArray::fromStdString(prepared.string());
        const QByteArray name = marker.toUtf8();
        const int32_t status = LumeretAppleEventSpot(path.constData(), name.constData(), request.app.processID, frames, 0);
        if (timing) timing->record(QStringLiteral("place_audio"), millisecondsSince(sendStarted));
        // Posted whatever the status is, so onSent means that the call has returned, not that the
        // clip was placed.
        if (request.onSent) MainQueue::post(request.onSent);

        const LegacySpotReceipt receipt{marker, trackID, identity.name, *start, duration, trackChannels, prepared, status};
        // A group member returns exit value 0 here even when status is nonzero. The status travels
        // in the receipt, and the group's caller has to inspect it.
        if (request.deferVerificationToGroup) {
            return {{0, QStringLiteral("Apple Event sent; group status pending"), QString(), false}, receipt};
        }
        Diagnostics::library(QStringLiteral("apple_event_spot_sent"),
                             {{QStringLiteral("track_id"), trackID},
                              {QStringLiteral("os_status"), QString::number(status)},
                              {QStringLiteral("location_samples"), context.samplePosition},
                              {QStringLiteral("verified"), yesNo(status == 0)}});
        // Both guards are empty by now, so this throw leaves the prepared file on disk. The status
        // may stem from an argument check, the permission, the send or the reply.
        if (status != 0)
            throw PTSLError::appleEventPlacementUnverified(QStringLiteral("Pro Tools returned OSStatus ") +
                                                           QString::number(status) + QStringLiteral(" for the Apple Event."));
        return {{0, QStringLiteral("Apple Event sent"), QString(), false}, std::nullopt};
    } catch (...) {
        // sourceGuard is cleared before mediaGuard is set, so at most one of these removals runs;
        // the bare throw passes the original exception on unchanged.
        if (sourceGuard) removeQuietly(request.fileURL);
        if (mediaGuard) removeQuietly(*mediaGuard);
        throw;
    }
}

}  // namespace lumeret
