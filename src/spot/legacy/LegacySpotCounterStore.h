#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>

namespace lumeret {

// Hands out clip-name numbers (1, 2, 3 ...) per Pro Tools session and source name that survive
// restarts: one small counter file per pair, the oldest pruned so the folder stays small. Nothing is
// cached and nothing is locked; every reservation reads and writes its file.
class LegacySpotCounterStore {
public:
    static constexpr int defaultMaximumEntries = 1024;
    // A counter file larger than this is never read or written.
    static constexpr int64_t maximumFileSize = 1024;
    // What a pruning pass leaves in the folder at most, counting every counter file.
    static constexpr int64_t maximumFolderSize = 1048576;

    // "<supportDirectory>/SpotNameCounters"; supportDirectory is the application's own support folder.
    static std::filesystem::path counterDirectory(const std::filesystem::path& supportDirectory);

    // The next number for the pair, stored before it is returned. Throws PTSLError::execution for a
    // counter it cannot use (too large, unreadable, exhausted) and NativeError for file-system
    // failures, also when pruning fails after the number was stored.
    static int64_t reserve(const QString& sessionKey, const QString& sourceName,
                           const std::filesystem::path& supportDirectory,
                           int maximumEntries = defaultMaximumEntries);
    // The same in the per-user support folder (Storage).
    static int64_t reserve(const QString& sessionKey, const QString& sourceName);
};

}  // namespace lumeret
