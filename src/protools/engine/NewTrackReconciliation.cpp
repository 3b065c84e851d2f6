/*
 * Finds the tracks that appeared between two track lists and decides what becomes of such a track
 * when a spot fails. newTracks compares by id, and createdTrack applies it to a fresh list.
 * createdTrackFailure uses that search only when its caller cannot say which track it made, and
 * then also asks for a matching name. It hands back an exception for the caller to rethrow, with a
 * note when the track stays or its removal failed.
 */
#include "protools/engine/NewTrackReconciliation.h"

#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/Diagnostics.h"
#include "protools/PTSLService.h"
#include "protools/engine/NewTrackCommands.h"
#include "spot/SpotCancellation.h"
#include "spot/media/SpotPlacementCheck.h"
#include "transfer/PTSLError.h"

#include <QSet>

#include <algorithm>

namespace lumeret::PTSLNewTrack {

namespace {

// Endings that createdTrackFailure adds to an error. The case of a host that cannot remove tracks
// builds its text on the spot, because it names the version.
const QString unfinishedNote = QStringLiteral("The new track was left in place because the Spot did not finish.");
const QString unidentifiedNote =
    QStringLiteral("The new track was left in place because Pro Tools did not identify it unambiguously.");
const QString mayContainAudioNote = QStringLiteral("The new track may contain audio, so it was left in place.");
const QString notRequestedNote =
    QStringLiteral("The new track was left in place because it does not carry the requested name.");
const QString removalFailedNote = QStringLiteral("The new track could not be removed; check the timeline.");
const QString leftInPlaceNote = QStringLiteral("The new track was left in place because it may contain audio.");

// An empty id names no track; it must not make every later track look known.
void addKey(QSet<QString>& keys, const QString& id) {
    const QString key = PTSLService::normalizedTrackID(id);
    if (!key.isEmpty()) keys.insert(key);
}

// A missing or empty id is never known, so a track without a usable id shows up as new instead of
// being hidden.
bool isKnown(const QSet<QString>& keys, const std::optional<QString>& id) {
    if (!id) return false;
    const QString key = PTSLService::normalizedTrackID(*id);
    return !key.isEmpty() && keys.contains(key);
}

}  // namespace

std::vector<PTSLTrackIdentity> newTrackPreflightTrackIdentities(const QString& sessionID,
                                                                const std::filesystem::path& executable) {
    try {
        return PTSLService::allTrackIdentities(sessionID, executable);
    } catch (const DiagnosticFailure&) {
        throw;
    } catch (...) {
        // The original exception goes along as the last argument, so the real cause is not lost
        // behind the general reason.
        throw DiagnosticFailure(DiagnosticReason::invalidTrackResponse, DiagnosticArea::proTools,
                                DiagnosticStage::readDestination, {{QStringLiteral("command"), QStringLiteral("GetTrackList")}},
                                std::current_exception());
    }
}

std::vector<PTSLTrackIdentity> newTracks(const std::vector<PTSLTrackIdentity>& before,
                                         const std::vector<PTSLTrackIdentity>& after) {
    // Both forms of id share one set, so a track is recognized even if its id moves from one field
    // to the other. With a track of id A and compressed id B before, a later track with id B is
    // known and one with id C is new.
    QSet<QString> keys;
    for (const auto& track : before) {
        addKey(keys, track.id);
        if (track.compressedID) addKey(keys, *track.compressedID);
    }
    std::vector<PTSLTrackIdentity> found;
    for (const auto& track : after) {
        if (isKnown(keys, track.id) || isKnown(keys, track.compressedID)) continue;
        found.push_back(track);
    }
    return found;
}

std::optional<PTSLTrackIdentity> createdTrack(const std::vector<PTSLTrackIdentity>& between, const QString& sessionID,
                                              const std::filesystem::path& executable) {
    const auto found = newTracks(between, PTSLService::allTrackIdentities(sessionID, executable));
    if (found.size() != 1) return std::nullopt;
    return found.front();
}

std::exception_ptr createdTrackFailure(const std::exception_ptr& error, const std::optional<PTSLTrackIdentity>& track,
                                       const PTSLSpotContext& context, const std::filesystem::path& executable,
                                       const std::optional<std::vector<PTSLTrackIdentity>>& previousTracks,
                                       bool mediaMayHaveBeenSent, const RequestedTrack& request) {
    // In these three cases Pro Tools may still be working on a command, so neither a track list
    // nor a deletion is requested. This test must stay ahead of the rest.
    if (SpotCancellation::isCancellation(error) || PTSLService::isUnconfirmedHostOutcome(error) ||
        DiagnosticErrorRecord::capture(error, QString()).reason == DiagnosticReason::processTimeout) {
        return PTSLService::annotate(error, unfinishedNote);
    }
    std::optional<PTSLTrackIdentity> known = track;
    if (!known && previousTracks) {
        try {
            known = createdTrack(*previousTracks, context.sessionID, executable);
        } catch (...) {
            // A failed lookup must not replace the error being reported; the track simply counts
            // as unidentified.
            known.reset();
        }
        // Found only now, after a command that did not confirm it: new since the snapshot is not enough,
        // a track the user made meanwhile is never this spot's.
        if (known && !carriesRequestedName(*known, request.name)) return PTSLService::annotate(error, notRequestedNote);
    }
    if (!known) return PTSLService::annotate(error, unidentifiedNote);
    switch (SpotPlacementCheck::createdTrackDisposition(context.hostMajorVersion, context.hostMinorVersion, known->id,
                                                        mediaMayHaveBeenSent)) {
    case SpotPlacementCheck::CreatedTrackDisposition::hostCannotRemove:
        return PTSLService::annotate(error, QStringLiteral("Pro Tools ") + context.hostVersionDescription() +
                                                QStringLiteral(" cannot remove tracks through PTSL; the new track was "
                                                               "left in place."));
    case SpotPlacementCheck::CreatedTrackDisposition::mayContainAudio:
        return PTSLService::annotate(error, mayContainAudioNote);
    case SpotPlacementCheck::CreatedTrackDisposition::unnamed:
        return PTSLService::annotate(error, leftInPlaceNote);
    // The only case that goes on to the deletion; the others have returned with the reason the
    // track stays.
    case SpotPlacementCheck::CreatedTrackDisposition::remove:
        break;
    }
    try {
        const auto result = runJSON(QStringLiteral("CId_DeleteTracks"), context.sessionID,
                                    deleteTracksBody(known->id), executable, 30);
        PTSLService::validatedOutput(result, QStringLiteral("Remove the unused Pro Tools track"));
    } catch (...) {
        return PTSLService::annotate(std::current_exception(), removalFailedNote);
    }
    Diagnostics::library(QStringLiteral("ptsl_new_track_removed"), {{QStringLiteral("track_id"), known->id}});
    // The track is gone again, so the incoming error goes back without a note about it.
    return error;
}

bool carriesRequestedName(const PTSLTrackIdentity& track, const QString& requestedName) {
    return createdTrackMatchesRequest(track.name, requestedName, true);
}

bool sameTrackName(const QString& a, const QString& b) {
    const auto folded = [](const QString& name) {
        // Decomposing first lets the case folding work on plain letters, and recomposing gives
        // both names one form. A precomposed "É" and an "e" followed by a combining acute accent
        // both end as "é".
        return name.normalized(QString::NormalizationForm_D).toCaseFolded().normalized(QString::NormalizationForm_C);
    };
    return folded(a) == folded(b);
}

std::optional<QString> uniqueTrackName(const QString& base, const QStringList& taken, int limit) {
    // With base "Door" and "door_1" taken, the first candidate collides despite its case and
    // "Door_2" is returned.
    for (int n = 1; n <= limit; ++n) {
        const QString candidate = base + QLatin1Char('_') + QString::number(n);
        const bool used = std::any_of(taken.begin(), taken.end(),
                                      [&](const QString& name) { return sameTrackName(name, candidate); });
        if (!used) return candidate;
    }
    return std::nullopt;
}

// Case matters here, unlike in sameTrackName. For a request "Door", "Door.2" and "Door_12" match
// in both modes and "Doorbell" in neither; "Door.alt" and a bare "Door_" match only when
// requireExactName is false.
bool createdTrackMatchesRequest(const QString& trackName, const QString& requestedName, bool requireExactName) {
    if (trackName == requestedName) return true;
    const QString dotted = requestedName + QLatin1Char('.');
    const QString underscored = requestedName + QLatin1Char('_');
    if (!trackName.startsWith(dotted) && !trackName.startsWith(underscored)) return false;
    for (const QString& prefix : {dotted, underscored}) {
        if (!trackName.startsWith(prefix)) continue;
        const QString rest = trackName.mid(prefix.size());
        // The check for an empty rest is needed because all_of is true for an empty range, which
        // would let "Door." pass as numbered.
        if (!rest.isEmpty() && std::all_of(rest.begin(), rest.end(), [](QChar c) { return c.isDigit(); })) return true;
    }
    return !requireExactName;
}

}  // namespace lumeret::PTSLNewTrack
