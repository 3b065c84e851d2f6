#pragma once

#include "transfer/render/TransferRenderer.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumeret {

struct TransferRenderer::CacheLease::Table {
    std::mutex mutex;
    std::unordered_map<std::string, int> counts;

    static std::string keyOf(const std::filesystem::path& file) { return file.lexically_normal().string(); }
    // Callers hold mutex.
    bool isLeased(const std::filesystem::path& file) const { return counts.count(keyOf(file)) > 0; }
};

// What one render holds until it lets go of its files.
using RenderLeases = std::vector<TransferRenderer::CacheLease>;

// The renderer's private cache folder: one bucket per cache key, a lock per key so that a request is
// rendered once, leases that keep files from the trim, and the trim itself. Any thread.
class RenderCache {
public:
    // The folder must exist.
    explicit RenderCache(std::filesystem::path directory);
    RenderCache(const RenderCache&) = delete;
    RenderCache& operator=(const RenderCache&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    // Whether an output for this destination goes into the cache (no destination, or the cache itself).
    bool holds(const std::optional<std::filesystem::path>& destinationDirectory) const;

    std::mutex& keyLock(const QString& key);
    TransferRenderer::CacheLease lease(const std::filesystem::path& file);
    // Removes the oldest files until both limits hold; never the newest file, never a leased one.
    void trim(int64_t maximumBytes, int maximumFiles);

    // Removes these buckets of a cache folder; errors are ignored.
    static void removeBuckets(const std::filesystem::path& directory, const std::set<QString>& keys);
    // Removes every entry of a folder; throws the first failure.
    static void removeContents(const std::filesystem::path& folder);
    // Removes the entries of the root, other than the run folder, last modified more than an hour ago.
    static void removeEarlierRuns(const std::filesystem::path& root, const std::filesystem::path& runFolder);

private:
    const std::filesystem::path directory_;
    const std::shared_ptr<TransferRenderer::CacheLease::Table> leases_ =
        std::make_shared<TransferRenderer::CacheLease::Table>();
    std::mutex keyLocksLock_;
    std::map<QString, std::unique_ptr<std::mutex>> keyLocks_;
};

}  // namespace lumeret
