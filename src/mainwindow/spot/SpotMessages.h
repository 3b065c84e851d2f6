#pragma once

#include "protools/PTSLSpotDestination.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

namespace lumeret {

class HostActivity;

// Small pieces the spot flows share: the hosts they bring forward, the Spot to New Track offer after
// a missing selection, and the warning before several sounds land on one REAPER track.
namespace SpotMessages {

inline const QStringList proToolsIdentifiers = {QStringLiteral("com.avid.ProTools"), QStringLiteral("com.avid.protools")};
inline const QStringList reaperIdentifiers = {QStringLiteral("com.cockos.reaper")};

// Brings the host forward by identifier only (never by a name that merely contains the host's);
// returns without waiting, and does nothing when the host does not run or the desktop allows none.
void activate(HostActivity& activity, const QStringList& bundleIdentifiers);

// True only for a whole-clip spot to the current track that failed at reading the destination
// because no track was selected, with a host outcome that is known.
bool shouldOfferSpotToNewTrackAfterMissingSelection(const std::exception_ptr& error, PTSLSpotDestination destination,
                                                    bool fullClip);

inline const QString reaperOverlapTitle = QStringLiteral("This will overlap in Reaper");
QString reaperOverlapText(int count);
// Fewer than two sounds: proceeds at once. Otherwise asks (through AlertPresenter, "Cancel" first) and
// proceeds only on "Spot Anyway". `bringToFront` runs before the alert when given.
void warnBeforeReaperOverlap(int count, const std::function<void()>& proceed,
                             const std::function<void()>& bringToFront = {});

}  // namespace SpotMessages

}  // namespace lumeret
