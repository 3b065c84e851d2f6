/*
 * Tracks which cached files are in use and deletes old ones. Each lease adds to a count in a table
 * it shares with the cache, and trim tests and deletes under that table's mutex, so no lease can
 * be taken between the two steps. The removers for buckets, folder contents and earlier runs do
 * not look at leases, so their callers must know that the files are free.
 */
#include "transfer/internal/RenderCache.h"

#include "platform/NativeError.h"
#include "transfer/internal/RenderSupport.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <sys/stat.h>

namespace lumeret {

using namespace RenderSupport;

// Two leases on one file make a count of 2, and the file is held until both are released. The
// lease shares ownership of the table, so it may outlive the cache.
TransferRenderer::CacheLease::CacheLease(std::shared_ptr<Table> table, std::filesystem::path file)
    : table_(std::move(table)), file_(std::move(file)) {
    std::lock_guard guard(table_->mutex);
    ++table_->counts[Table::keyOf(file_)];
}

TransferRenderer::CacheLease::~CacheLease() { release(); }

// Moving empties the other lease's table pointer, so its destructor releases nothing and the count
// stays as it was.
TransferRenderer::CacheLease::CacheLease(CacheLease&& other) noexcept
    : table_(std::move(other.table_)), file_(std::move(other.file_)) {}

TransferRenderer::CacheLease& TransferRenderer::CacheLease::operator=(CacheLease&& other) noexcept {
    if (this != &other) {
        // The lease held so far is given back first; overwriting it would leave its count raised
        // for good.
        release();
        table_ = std::move(other.table_);
        file_ = std::move(other.file_);
    }
    return *this;
}

void TransferRenderer::CacheLease::release() {
    // An empty table pointer means released or moved from, which makes a second call harmless.
    if (!table_) return;
    {
        std::lock_guard guard(table_->mutex);
        const auto key = Table::keyOf(file_);
        // The entry is erased at zero because isLeased tests only whether the key is present, not
        // its count.
        if (auto it = table_->counts.find(key); it != table_->counts.end() && --it->second <= 0) {
            table_->counts.erase(it);
        }
    }
    // Done after the guard's scope ends, since this may destroy the table and the mutex inside it.
    table_.reset();
}

RenderCache::RenderCache(std::filesystem::path directory) : directory_(std::move(directory)) {}

bool RenderCache::holds(const std::optional<std::filesystem::path>& destinationDirectory) const {
    return !destinationDirectory || standardized(*destinationDirectory) == standardized(directory_);
}

std::mutex& RenderCache::keyLock(const QString& key) {
    std::lock_guard guard(keyLocksLock_);
    // Entries are not removed again, so the returned reference is valid as long as the cache. The
    // map's own lock covers just this lookup, not the wait for the key's mutex.
    auto& lock = keyLocks_[key];
    if (!lock) lock = std::make_unique<std::mutex>();
    return *lock;
}

TransferRenderer::CacheLease RenderCache::lease(const std::filesystem::path& file) {
    return TransferRenderer::CacheLease(leases_, file);
}

void RenderCache::trim(int64_t maximumBytes, int maximumFiles) {
    struct Entry {
        std::filesystem::path path;
        int64_t size;
        double modified;
    };
    std::vector<Entry> files;
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(directory_, error);
    if (error) return;
    for (auto it = walk; it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) return;
        const auto& path = it->path();
        // Names starting with a dot are neither counted nor deleted, and such folders are not
        // entered.
        if (path.filename().string().starts_with('.')) {
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        struct stat info {};
        // lstat does not follow links, so a symbolic link is skipped rather than counted as its
        // target.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        files.push_back({path, int64_t(info.st_size),
                         double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9});
    }
    std::stable_sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
    int64_t total = 0;
    for (const Entry& file : files) total += file.size;
    size_t remaining = files.size();
    // The newest file is never removed; neither is a file that a render or a spot still holds.
    for (size_t i = 0; i + 1 < files.size(); ++i) {
        // Files go oldest first. With a limit of two and files A to D by age, A and B go; if A is
        // leased, B and C go and A and D stay.
        if (!(remaining > size_t(maximumFiles) || total > maximumBytes) || remaining < 2) break;
        const Entry& file = files[i];
        {
            std::lock_guard guard(leases_->mutex);
            // A leased file still counts towards both totals, so the limits can remain exceeded
            // after a trim.
            if (leases_->isLeased(file.path)) continue;
            std::error_code ignored;
            std::filesystem::remove(file.path, ignored);
        }
        const std::filesystem::path folder = file.path.parent_path();
        // A bucket left empty is removed with its last file, but the cache folder itself stays.
        if (folder != directory_) {
            std::error_code ignored;
            if (std::filesystem::is_empty(folder, ignored) && !ignored) std::filesystem::remove(folder, ignored);
        }
        total -= file.size;
        --remaining;
    }
}

void RenderCache::removeBuckets(const std::filesystem::path& directory, const std::set<QString>& keys) {
    for (const QString& bucket : keys) {
        std::error_code ignored;
        std::filesystem::remove_all(directory / pathFrom(bucket), ignored);
    }
}

void RenderCache::removeContents(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) throw NativeError::fromErrorCode(error);
    for (const auto& entry : entries) {
        std::filesystem::remove_all(entry.path(), error);
        // Stops here, leaving the entries not yet visited in place.
        if (error) throw NativeError::fromErrorCode(error);
    }
}

void RenderCache::removeEarlierRuns(const std::filesystem::path& root, const std::filesystem::path& runFolder) {
    const auto now = std::chrono::system_clock::now();
    // Uses the same scale as the file times, seconds since 1970. At 10000 the cutoff is 6400: an
    // entry from 6000 goes, one from 6400 stays.
    const double cutoff = std::chrono::duration<double>(now.time_since_epoch()).count() - 3600;
    std::error_code error;
    std::filesystem::directory_iterator entries(root, error);
    if (error) return;
    for (const auto& entry : entries) {
        if (entry.path().filename() == runFolder.filename()) continue;
        struct stat info {};
        const bool dated = ::lstat(entry.path().c_str(), &info) == 0;
        const double modified = dated ? double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9 : 0;
        // An entry whose time cannot be read is removed as well.
        if (!dated || modified < cutoff) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

}  // namespace lumeret
