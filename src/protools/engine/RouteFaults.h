#pragma once

// Faults a test switches on to show that the spot contracts catch a new-track route that harms a
// session. Nothing in the program sets them, so in every normal run they are all off.

#include <QString>

#include <optional>

namespace lumeret::PTSLSpotRoutes {

struct RouteFaults {
    // The cleanup of a failed new-track spot removes this track instead of the one it created.
    std::optional<QString> removesTrack;
    // The new-track placement lands on this track instead of the one it created.
    std::optional<QString> placesOnTrack;
    // The cleanup forgets that audio may already have reached the created track.
    bool forgetsSentAudio = false;
};

// The faults in force; all off unless a ScopedRouteFaults lives. Any thread.
RouteFaults routeFaults();

// Puts faults in force for every route of the process (they run on the Pro Tools service queue)
// while it lives, then restores what was in force before.
class ScopedRouteFaults {
public:
    explicit ScopedRouteFaults(RouteFaults faults);
    ~ScopedRouteFaults();
    ScopedRouteFaults(const ScopedRouteFaults&) = delete;
    ScopedRouteFaults& operator=(const ScopedRouteFaults&) = delete;

private:
    RouteFaults previous_;
};

}  // namespace lumeret::PTSLSpotRoutes
