#pragma once

// Making a spot's media session-ready before a placement route gets it: the MP3 decode, the media's
// facts, and when needed a new copy with its original bext archived or its rate conformed, stamped
// with a fresh broadcast-wave identity.

#include "protools/PTSLModel.h"
#include "protools/engine/SpotStaging.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

namespace lumeret {

class SpotSessionMediaDirectory;
namespace SpotBenchmarkLog {
class OperationLog;
}

struct SpotMediaInput {
    std::filesystem::path media;  // the rendered file, or its decoded MP3 copy
    PTSLSpotContext context;
    std::optional<double> sourceRate;
    std::optional<double> duration;
    std::optional<std::filesystem::path> legacyMediaDirectory;
    SpotBenchmarkLog::OperationLog* benchmark = nullptr;
    std::filesystem::path executable;
    SpotSessionMediaDirectory* sessionDirectory = nullptr;
    bool deliveryOwned = false;
    bool appleEventAppFound = false;
};

struct SpotPreparedMedia {
    std::filesystem::path media;
    std::optional<double> sourceRate;
    std::optional<double> duration;
    std::optional<int> knownChannelCount;
    bool copyMade = false;
    // The copy when it was written into a real session folder.
    std::optional<std::filesystem::path> ownedMedia;
    PTSLSpotContext context;
};

namespace SpotMediaPreparation {

// The session's Audio Files folder of a new-track spot that needs one; throws when it cannot be found.
using FolderResolver = std::function<std::filesystem::path(const PTSLSpotContext& context,
                                                           const std::filesystem::path& executable,
                                                           SpotSessionMediaDirectory* owner,
                                                           SpotBenchmarkLog::OperationLog* benchmark, bool forceQuery)>;

// The session-ready media of one spot. The private "SessionConform" folder it makes is recorded in
// temporaries. Throws what ends the spot; a failed rate conform falls back to the source instead.
SpotPreparedMedia prepare(const SpotMediaInput& input, SpotTemporaries& temporaries, const FolderResolver& resolve);

inline const QString conformFolderName = QStringLiteral("SessionConform");

}  // namespace SpotMediaPreparation

}  // namespace lumeret
