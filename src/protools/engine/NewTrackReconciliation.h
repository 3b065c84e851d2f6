#pragma once

// How a spot to a new track learns which track it made: complete All-track snapshots before and after
// the command that may create one, compared on normalized ids, never on names. And what a failed spot
// does with such a track: leave it, or remove it when it is certainly this spot's own and still empty.

#include "protools/PTSLModel.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

namespace lumeret::PTSLNewTrack {

// The track this spot asked for: a removal must find a track of this name and width.
struct RequestedTrack {
    QString name;
    std::optional<int> channelCount;
};

// Every track of the session before a command that may create one. Failures come back as
// DiagnosticFailure (invalid track response, reading the destination) unless they already are one.
std::vector<PTSLTrackIdentity> newTrackPreflightTrackIdentities(const QString& sessionID,
                                                                const std::filesystem::path& executable);

// The tracks of `after` that are not in `before`, in the order of `after`. A track counts as known when
// its id or its compressed id equals any earlier id or compressed id after normalizing.
std::vector<PTSLTrackIdentity> newTracks(const std::vector<PTSLTrackIdentity>& before,
                                         const std::vector<PTSLTrackIdentity>& after);

// Reads a fresh snapshot (its failure is thrown) and returns the one new track; none for zero or several.
std::optional<PTSLTrackIdentity> createdTrack(const std::vector<PTSLTrackIdentity>& between, const QString& sessionID,
                                              const std::filesystem::path& executable);

// The error to report after a spot failed once a track may have been created. `track` is the one the
// spot proved it created (the one new id across its own command); without it a fresh snapshot looks
// for the one new track, which counts as this spot's only when it carries the requested name. Removes
// the spot's track with CId_DeleteTracks only when the spot finished its commands, the host is 2025.9
// or later, no audio may have reached it and it has an id (SpotPlacementCheck). Never throws.
std::exception_ptr createdTrackFailure(const std::exception_ptr& error, const std::optional<PTSLTrackIdentity>& track,
                                       const PTSLSpotContext& context, const std::filesystem::path& executable,
                                       const std::optional<std::vector<PTSLTrackIdentity>>& previousTracks,
                                       bool mediaMayHaveBeenSent, const RequestedTrack& request);

// Whether a new track that a command did not confirm is taken as the one asked for: it carries the
// requested name itself, or with Pro Tools' ".N" or our "_N" numbering of a taken name. Any other name
// that merely begins with it ("Doorbell", "Door.alt" for "Door") is another track.
bool carriesRequestedName(const PTSLTrackIdentity& track, const QString& requestedName);

// Whether two track names collide in a session: equal ignoring case, without a locale, with canonically
// equivalent texts (a precomposed and a decomposed accent) equal.
bool sameTrackName(const QString& a, const QString& b);

// base_1, base_2 ... base_limit: the first that no name in `taken` is the same as (sameTrackName); never
// base itself; none when all are taken or limit is below 1.
std::optional<QString> uniqueTrackName(const QString& base, const QStringList& taken, int limit);

// Whether a track name is the one Pro Tools gives a track created as `requestedName`: the name itself,
// or it with "." or "_" and digits; any other suffix after "." or "_" only when an exact name is not
// required.
bool createdTrackMatchesRequest(const QString& trackName, const QString& requestedName, bool requireExactName);

}  // namespace lumeret::PTSLNewTrack
