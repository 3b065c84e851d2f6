// The renderer's record and its cache: folders, start-up clean-up, key locks, leases and trimming.
#include "transfer/internal/TransferRendererImpl.h"

#include "platform/NativeError.h"
#include "platform/Storage.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include <sys/stat.h>

namespace lumeret {

using namespace TransferRendererSupport;

namespace {

// Removes the entries of the root, other than the run folder, last modified more than an hour ago.
void removeEarlierRuns(const std::filesystem::path& root, const std::filesystem::path& runFolder) {
    const auto now = std::chrono::system_clock::now();
    // One hour in seconds. With now at 10000 the cutoff is 6400: an entry modified at 6399 goes,
    // one at 6400 stays.
    const double cutoff = std::chrono::duration<double>(now.time_since_epoch()).count() - 3600;
    std::error_code error;
    std::filesystem::directory_iterator entries(root, error);
    // A root that cannot be listed ends the clean-up quietly.
    if (error) return;
    for (const auto& entry : entries) {
        if (entry.path().filename() == runFolder.filename()) continue;
        // lstat describes a symbolic link itself, so the age tested is the link's and not its
        // target's.
        struct stat info {};
        const bool dated = ::lstat(entry.path().c_str(), &info) == 0;
        const double modified = dated ? double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9 : 0;
        // An entry whose date cannot be read is removed as well. Removal errors are ignored so
        // that one stubborn entry does not keep the rest.
        if (!dated || modified < cutoff) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

}  // namespace

// Leases are counted per file, so two leases on one file need two releases. The body uses the
// members because the parameters have already been moved from.
TransferRenderer::CacheLease::CacheLease(std::shared_ptr<Table> table, std::filesystem::path file)
    : table_(std::move(table)), file_(std::move(file)) {
    std::lock_guard guard(table_->mutex);
    ++table_->counts[Table::keyOf(file_)];
}

TransferRenderer::CacheLease::~CacheLease() { release(); }

// The count stays as it is, since the hold only changes owner. The source is left with a null
// table, which makes its own release do nothing.
TransferRenderer::CacheLease::CacheLease(CacheLease&& other) noexcept
    : table_(std::move(other.table_)), file_(std::move(other.file_)) {}

TransferRenderer::CacheLease& TransferRenderer::CacheLease::operator=(CacheLease&& other) noexcept {
    // Without this test, assigning a lease to itself would release the hold it should keep.
    if (this != &other) {
        release();
        table_ = std::move(other.table_);
        file_ = std::move(other.file_);
    }
    return *this;
}

void TransferRenderer::CacheLease::release() {
    if (!table_) return;
    {
        std::lock_guard guard(table_->mutex);
        const auto key = Table::keyOf(file_);
        // A count of 2 falls to 1 and stays; a count of 1 falls to 0 and is erased, so the table
        // lists only files in use.
        if (auto it = table_->counts.find(key); it != table_->counts.end() && --it->second <= 0) {
            table_->counts.erase(it);
        }
    }
    // Done after the guard's block has ended: this may be the last reference, and the table must
    // not be destroyed while its mutex is locked. It also makes a second release harmless.
    table_.reset();
}

TransferRenderer::TransferRenderer(std::optional<std::filesystem::path> directory,
                                   std::optional<std::filesystem::path> cacheRoot)
    : impl_(std::make_shared<Impl>()) {
    if (directory) {
        createFolder(*directory);
        impl_->directory = *directory;
    } else {
        const std::filesystem::path root = cacheRoot ? *cacheRoot : defaultCacheRoot();
        createFolder(root);
        const std::filesystem::path runFolder = root / upperUUID().toStdString();
        createFolder(runFolder);
        impl_->directory = runFolder;
        // The detached thread works on copies of the two paths, so it does not depend on the
        // renderer's lifetime.
        std::thread([root, runFolder] { removeEarlierRuns(root, runFolder); }).detach();
    }
    impl_->speculativeQueue = std::make_unique<SerialQueue>("app.lumeret.Lumeret.transfer.speculative");
}

TransferRenderer::~TransferRenderer() = default;

const std::filesystem::path& TransferRenderer::directory() const { return impl_->directory; }

std::filesystem::path TransferRenderer::defaultCacheRoot() {
    return pathFrom(Storage::directory(Storage::Directory::caches)) / "Transfers";
}

void TransferRenderer::clearApplicationCache() { clearApplicationCache(defaultCacheRoot()); }

void TransferRenderer::clearApplicationCache(const std::filesystem::path& root) {
    createFolder(root);
    Impl::removeContents(root);
}

// Empties the folder but keeps the folder itself. The first failure is thrown, leaving the entries
// not yet visited.
void TransferRenderer::Impl::removeContents(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) throw NativeError::fromErrorCode(error);
    for (const auto& entry : entries) {
        std::filesystem::remove_all(entry.path(), error);
        if (error) throw NativeError::fromErrorCode(error);
    }
}

// Creates the mutex on first use. It lives on the heap, so the returned reference stays valid when
// keyLocks grows. keyLocksLock covers only the lookup; the caller locks the returned mutex after
// it is free again.
std::mutex& TransferRenderer::Impl::keyLock(const QString& key) {
    std::lock_guard guard(keyLocksLock);
    auto& lock = keyLocks[key];
    if (!lock) lock = std::make_unique<std::mutex>();
    return *lock;
}

// Naming the cache folder as the destination counts as giving none; both paths are standardized so
// that different spellings of it compare equal.
bool TransferRenderer::Impl::usesCache(const std::optional<std::filesystem::path>& destinationDirectory) const {
    return !destinationDirectory || standardized(*destinationDirectory) == standardized(directory);
}

TransferRenderer::CacheLease TransferRenderer::Impl::lease(const std::filesystem::path& file) {
    return CacheLease(leases, file);
}

TransferRenderer::CacheLease TransferRenderer::lease(const std::filesystem::path& file) { return impl_->lease(file); }

// Removes the oldest files until both limits hold. With a limit of 100 bytes and files of 60, 30
// and 40, oldest first, the total is 130; removing the first leaves 70 and the loop stops.
void TransferRenderer::Impl::trimCache(int64_t maximumBytes, int maximumFiles) {
    struct Entry {
        std::filesystem::path path;
        int64_t size;
        double modified;
    };
    std::vector<Entry> files;
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(directory, error);
    if (error) return;
    for (auto it = walk; it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) return;
        const auto& path = it->path();
        // Names starting with a dot are neither counted nor removed, and such folders are not
        // entered.
        if (path.filename().string().starts_with('.')) {
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        struct stat info {};
        // Leaves out folders and symbolic links; a file that vanished during the walk is skipped
        // too.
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
        if (!(remaining > size_t(maximumFiles) || total > maximumBytes) || remaining < 2) break;
        const Entry& file = files[i];
        {
            // Held across both the test and the removal, so no lease can be taken on the file in
            // between.
            std::lock_guard guard(leases->mutex);
            // A leased file still counts towards both limits, so the loop goes on to newer files
            // and the cache may end up above its limits.
            if (leases->isLeased(file.path)) continue;
            std::error_code ignored;
            std::filesystem::remove(file.path, ignored);
        }
        const std::filesystem::path folder = file.path.parent_path();
        // A subfolder left empty goes with its last file; the cache folder itself stays.
        if (folder != directory) {
            std::error_code ignored;
            if (std::filesystem::is_empty(folder, ignored) && !ignored) std::filesystem::remove(folder, ignored);
        }
        total -= file.size;
        --remaining;
    }
}

}  // namespace lumeret
