#pragma once

#include <QString>

#include <optional>

namespace lumeret {

// What a capture read from REAPER; the spot that follows places its file there.
struct ReaperSpotContext {
    // The edit cursor in seconds, as REAPER reported it; always finite.
    double cursorPositionSeconds = 0.0;
    bool hasSelectedTrack = false;
    // The capture's diagnostic operation, parent of the spot's.
    std::optional<QString> diagnosticOperationID;

    bool operator==(const ReaperSpotContext&) const = default;
};

}  // namespace lumeret
