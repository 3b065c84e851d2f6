/*
 * Answers waveform requests for audio files from peak files on disk, or computes the peaks in the
 * background and stores them. A load takes a new generation token on the main thread, looks for a
 * stored entry on a work queue and, on a miss, generates after a short delay; results go back
 * through the main queue, where the token is checked again. Sample segments and prefetch builds
 * run on queues of their own, and prefetch pauses while a load is generating. Folder writes, trims
 * and clears go through cacheQueue, which keeps the byte total in step with them. The shared state
 * outlives the owner's calls because queued jobs hold it.
 */
#include "audition/internal/WaveformCacheImpl.h"

#include "audition/waveform/WaveformPreferences.h"
#include "diagnostics/DiagnosticOperation.h"
#include "diagnostics/DiagnosticScope.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "platform/CancellationError.h"
#include "platform/FileOps.h"
#include "platform/MainQueue.h"
#include "platform/MainThread.h"
#include "platform/NativeError.h"
#include "platform/Preferences.h"
#include "platform/Storage.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>

namespace lumeret {

namespace {

using Accuracy = WaveformPreferences::Accuracy;

const QString waveformAction = QStringLiteral("waveform");
const QString waveformCategory = QStringLiteral("waveform");

// Compared with "greater than", so a file of exactly 8'000'000 bytes is not slow by size.
constexpr int64_t slowFileBytes = 8'000'000;
// The destructor waits out the same delay, so load and destructor must go on using this one
// constant.
constexpr auto generationDelay = std::chrono::milliseconds(10);
constexpr auto foregroundPoll = std::chrono::milliseconds(20);

// Runs `body` as one traced waveform read, finished with "success" or with the body's error. Unlike
// DiagnosticScope::perform, the error reaches the caller unchanged: updates carry the reader's own.
template <typename Body>
auto traced(const DiagnosticDetails& fields, Body&& body) -> decltype(body()) {
    // Stays empty when no diagnostic operation is current; the read is then traced without a
    // parent.
    std::optional<QString> parentID;
    if (const DiagnosticScope::Operation parent = DiagnosticScope::current()) {
        parentID = parent->id();
    }
    const auto operation = std::make_shared<DiagnosticOperation>(DiagnosticArea::waveform, waveformAction, parentID, fields);
    operation->step(DiagnosticStage::read);
    try {
        // The result is held until the operation has been finished, so `body` must return a value,
        // not void.
        auto result = body();
        operation->finish(nullptr, QStringLiteral("success"));
        return result;
    } catch (...) {
        // The bare rethrow keeps the error's type, which runGeneration needs to tell a
        // CancellationError from a real failure.
        operation->finish(std::current_exception(), QString());
        throw;
    }
}

// Volumes whose reads go over a network.
bool isNetworkFileSystem(int64_t type) {
    // Only the low 32 bits count. Where f_type is a signed 32-bit field, 0xFF534D42 arrives as a
    // negative number, and the cast brings it back to the listed value.
    switch (static_cast<uint32_t>(type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFE534D42:  // SMB2
    case 0xFF534D42:  // CIFS
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9P
    case 0x564C:      // NCP
        return true;
    default:
        return false;
    }
}

std::filesystem::path defaultDirectory() {
    const QString caches = Storage::directory(Storage::Directory::caches);
    return std::filesystem::path(QFile::encodeName(caches).toStdString()) / "Waveforms";
}

}  // namespace

// Gives the extension without its dot: "Song.FLAC" becomes "flac". A name without an extension
// gives an empty string; it is tested first because substr(1) throws on an empty one.
QString lowerCaseExtension(const std::filesystem::path& url) {
    const std::string extension = url.extension().string();
    return QString::fromStdString(extension.empty() ? extension : extension.substr(1)).toLower();
}

WaveformUpdate WaveformUpdate::provisional(WaveformData data) {
    WaveformUpdate update;
    update.kind = Kind::provisional;
    update.data = std::move(data);
    return update;
}

WaveformUpdate WaveformUpdate::partial(SharedPeakPyramid pyramid) {
    WaveformUpdate update;
    update.kind = Kind::partial;
    update.pyramid = std::move(pyramid);
    return update;
}

WaveformUpdate WaveformUpdate::complete(SharedPeakPyramid pyramid, bool fromCache) {
    WaveformUpdate update;
    update.kind = Kind::complete;
    update.pyramid = std::move(pyramid);
    update.fromCache = fromCache;
    return update;
}

WaveformUpdate WaveformUpdate::approximate(WaveformData data) {
    WaveformUpdate update;
    update.kind = Kind::approximate;
    update.data = std::move(data);
    return update;
}

WaveformUpdate WaveformUpdate::failed(std::exception_ptr error) {
    WaveformUpdate update;
    update.kind = Kind::failed;
    update.error = std::move(error);
    return update;
}

WaveformCache::Impl::Impl(std::filesystem::path directory, uint32_t version, Preferences& preferences)
    : directory(std::move(directory)), version(version), preferences(preferences) {}

// True while no later load has taken a token. It takes the lock itself, so callers such as
// runGeneration ask before they lock. The answer may be out of date at once on a background
// thread; deliver asks again on the main thread.
bool WaveformCache::Impl::isCurrent(uint64_t token) const {
    std::lock_guard guard(lock);
    return token == generation;
}

// Segments have a counter of their own, so a new segment request does not cancel the load under
// way, nor the other way round.
bool WaveformCache::Impl::isCurrentSegment(uint64_t token) const {
    std::lock_guard guard(lock);
    return token == segmentGeneration;
}

// Lists the visible ".twf" files with size and modification time. A folder that cannot be opened
// gives an empty list, and an error during the walk ends it with the entries found so far. Names
// that start with a dot are left out of totals, trims and clears alike.
std::vector<WaveformCache::Entry> WaveformCache::Impl::entries() const {
    std::vector<Entry> result;
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    if (error) {
        return result;
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        const std::filesystem::path& path = it->path();
        const std::string name = path.filename().string();
        if (name.empty() || name.front() == '.' || path.extension() != ".twf") {
            continue;
        }
        Entry entry;
        entry.url = path;
        struct stat info {};
        // When stat fails, for instance because the file has just gone, the entry keeps size 0 and
        // the earliest possible time: it adds nothing to a total and sorts first in a trim.
        if (::stat(path.c_str(), &info) == 0) {
            entry.size = info.st_size;
            // Whole nanoseconds keep the order of files written within one second: 2 s and 5 ns
            // become 2'000'000'005.
            entry.modified = int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
        }
        result.push_back(std::move(entry));
    }
    return result;
}

// Encodes on the caller's thread and leaves the write to cacheQueue, so the caller never waits for
// the disk. A null or partly filled pyramid is dropped, since a stored entry is later served as a
// complete one.
void WaveformCache::Impl::store(const SharedPeakPyramid& pyramid, const QString& name) {
    if (!pyramid || pyramid->validFrames() < pyramid->totalFrames()) {
        return;
    }
    auto bytes = std::make_shared<const std::vector<uint8_t>>(WaveformCache::encode(*pyramid, version));
    // Read now, as trimToLimit does: the write runs later, on the cache queue.
    const int64_t limit = WaveformPreferences::cacheLimitBytes(preferences);
    // The job owns a reference to the state and shares the encoded bytes, so neither depends on
    // the caller still being there.
    cacheQueue.async([self = shared_from_this(), bytes, name, limit] {
        try {
            FileOps::atomicWrite(self->directory / QFile::encodeName(name).toStdString(),
                                 std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        } catch (...) {
            // A failed write costs only the cached copy: the error is recorded, the byte total
            // stays as it was and the load still delivers its pyramid.
            Diagnostics::failure(QStringLiteral("waveform_cache_write_failed"), std::current_exception(),
                                 QStringLiteral("Waveform"), {});
            return;
        }
        std::optional<int64_t> known;
        {
            // The total is copied out under the lock and written back later, so the folder walk
            // and the disk work never hold up a thread that asks isCurrent. This is sound because
            // the jobs that change the total all run on cacheQueue.
            std::lock_guard guard(self->lock);
            known = self->cachedBytes;
        }
        int64_t total = 0;
        if (known) {
            total = *known;
        } else {
            for (const Entry& entry : self->entries()) {
                total += entry.size;
            }
        }
        // An estimate: a replaced file counts twice until the next trim measures the folder.
        total += static_cast<int64_t>(bytes->size());
        {
            std::lock_guard guard(self->lock);
            self->cachedBytes = total;
        }
        // Only going over the limit starts the folder walk of a trim; other writes settle for the
        // estimate.
        if (total > limit) {
            self->trimIfNeeded(limit);
        }
    });
}

// Measures the folder and, when it is over the limit, removes files from the oldest modification
// time on until nine tenths of the limit remain. With a limit of 1000 and files of 400, 400 and
// 300, the total of 1100 is over; the target is 900, and removing the oldest file leaves 700,
// which ends the loop. Runs on cacheQueue, so that no write changes the folder meanwhile.
void WaveformCache::Impl::trimIfNeeded(int64_t limit) {
    std::vector<Entry> list = entries();
    int64_t total = 0;
    for (const Entry& entry : list) {
        total += entry.size;
    }
    if (total > limit) {
        std::stable_sort(list.begin(), list.end(),
                         [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
        // Stopping below the limit leaves room for later writes, which would otherwise each start
        // a new trim. Dividing first keeps a very large limit from overflowing.
        const int64_t target = limit / 10 * 9;
        for (const Entry& entry : list) {
            if (total <= target) {
                break;
            }
            std::error_code ignored;
            std::filesystem::remove(entry.url, ignored);
            total -= entry.size;
        }
    }
    // The sum based on the fresh listing replaces the estimate that store has been adding to, also
    // when nothing had to be removed.
    std::lock_guard guard(lock);
    cachedBytes = total;
}

// Blocks a background build while a load is generating. The lock is released before each sleep,
// because runGeneration needs it to lower the count this loop waits for.
void WaveformCache::Impl::waitForForeground() const {
    while (true) {
        {
            std::lock_guard guard(lock);
            if (foregroundBusy < 1) {
                return;
            }
        }
        std::this_thread::sleep_for(foregroundPoll);
    }
}

// Builds one entry on the calling thread. The resolution is read once, so that the file name and
// the pyramid are sure to agree on the same base.
bool WaveformCache::Impl::buildEntry(const std::filesystem::path& url, const WaveformReader::ShouldCancel& shouldCancel,
                                     const WaveformReader::Pause& pause) {
    const int64_t base = WaveformPreferences::baseSamplesPerBin(WaveformPreferences::resolution(preferences));
    QString name;
    try {
        // Fails when the audio file's attributes cannot be read; without them there is no name to
        // look for or store under.
        name = cacheFileName(url, base);
    } catch (...) {
        return false;
    }
    std::error_code error;
    // Existence is enough, since the name covers path, size, modification time, version and base;
    // the content is not decoded here. If the check itself fails, the entry counts as missing and
    // is built.
    if (std::filesystem::exists(directory / QFile::encodeName(name).toStdString(), error)) {
        return true;
    }
    if (shouldCancel && shouldCancel()) {
        return false;
    }
    SharedPeakPyramid pyramid;
    try {
        // `pause` lets the build step aside for loads. Nobody watches a background build, so no
        // progress handler is passed. Cancellation and read errors both end as false.
        pyramid = WaveformReader::computePyramid(url, base, shouldCancel, pause, {});
    } catch (...) {
        return false;
    }
    // The write is still queued when true is returned, so the file may appear a little later.
    store(pyramid, name);
    return true;
}

// Tells whether a load should show a sampled preview before the exact pass. Size is tested first,
// then the volume, so a small file on a network share is slow too. When neither can be read the
// answer is false, and the exact pass reports the error.
bool WaveformCache::Impl::isSlowToRead(const std::filesystem::path& url) {
    struct stat info {};
    if (::stat(url.c_str(), &info) == 0 && info.st_size > slowFileBytes) {
        return true;
    }
    struct statfs volume {};
    if (::statfs(url.c_str(), &volume) == 0) {
        return isNetworkFileSystem(static_cast<int64_t>(volume.f_type));
    }
    return false;
}

// Posts an update to the main thread and checks the token there, right before the call. Since load
// takes its tokens on the same thread, no newer load can slip in between the check and the
// handler.
void WaveformCache::Impl::deliver(uint64_t token, const UpdateHandler& update, WaveformUpdate value) {
    MainQueue::post([self = shared_from_this(), token, update, value = std::move(value)] {
        if (self->isCurrent(token) && update) {
            update(value);
        }
    });
}

// Records and reports a failure only while its load is the latest; an overtaken load fails
// silently. The diagnostic record names the file's format, not its path.
void WaveformCache::Impl::finishFailure(std::exception_ptr error, const std::filesystem::path& url, uint64_t token,
                                        const UpdateHandler& update) {
    if (!isCurrent(token)) {
        return;
    }
    Diagnostics::failure(QStringLiteral("waveform_generation_failed"), error, QStringLiteral("Waveform"),
                         {{QStringLiteral("format"), lowerCaseExtension(url)}});
    deliver(token, update, WaveformUpdate::failed(std::move(error)));
}

namespace {

// All that one load needs, with the preferences as they were when it was asked for. A change of
// settings during the read therefore cannot mix two resolutions. `name` is filled in later, on the
// queue.
struct LoadRequest {
    uint64_t token = 0;
    std::filesystem::path url;
    WaveformCache::UpdateHandler update;
    Accuracy accuracy = Accuracy::exact;
    int64_t base = 256;
    int64_t previewBins = 1200;
    QString name;
};

// Runs one load that the cache could not answer. Loads overtaken during the delay leave at the
// first test, before they count as busy, so they never hold back prefetch builds.
void runGeneration(const std::shared_ptr<WaveformCache::Impl>& impl, const LoadRequest& request) {
    if (!impl->isCurrent(request.token)) {
        return;
    }
    {
        std::lock_guard guard(impl->lock);
        // From here to the end of the function, background builds that call waitForForeground
        // stand still.
        ++impl->foregroundBusy;
    }
    // Cancellation is nothing more than the token going stale: the reader polls this and gives up
    // once a newer load, or the destructor, has raised the generation.
    const auto shouldCancel = [impl, token = request.token] { return !impl->isCurrent(token); };
    try {
        // Fast preview ends with one approximate update. It is not stored, because the cache holds
        // exact peaks only.
        if (request.accuracy == Accuracy::fastPreview) {
            WaveformData preview = traced(
                {{QStringLiteral("bins"), QString::number(request.previewBins)}, {QStringLiteral("mode"), QStringLiteral("fast")}},
                [&] { return WaveformReader::sampledPreview(request.url, request.previewBins, shouldCancel); });
            impl->deliver(request.token, request.update, WaveformUpdate::approximate(std::move(preview)));
        } else {
            // Only slow files get the extra sampled pass, which shows something while the exact
            // pass reads on.
            if (WaveformCache::Impl::isSlowToRead(request.url)) {
                try {
                    WaveformData preview = WaveformReader::sampledPreview(request.url, request.previewBins, shouldCancel);
                    impl->deliver(request.token, request.update, WaveformUpdate::provisional(std::move(preview)));
                } catch (...) {
                    // Only means no provisional update; the exact pass decides.
                }
            }
            const auto progress = [&](const SharedPeakPyramid& partial) {
                impl->deliver(request.token, request.update, WaveformUpdate::partial(partial));
            };
            SharedPeakPyramid pyramid = traced(
                {{QStringLiteral("mode"), QStringLiteral("exact")},
                 {QStringLiteral("format"), lowerCaseExtension(request.url)},
                 {QStringLiteral("base"), QString::number(request.base)}},
                [&] { return WaveformReader::computePyramid(request.url, request.base, shouldCancel, {}, progress); });
            // store must come first: it encodes from the pyramid, which the next line moves away.
            impl->store(pyramid, request.name);
            impl->deliver(request.token, request.update, WaveformUpdate::complete(std::move(pyramid), false));
        }
    } catch (const CancellationError&) {
        // A newer load took over; it reports for itself.
    } catch (...) {
        impl->finishFailure(std::current_exception(), request.url, request.token, request.update);
    }
    // Success, failure and cancellation all arrive here, so each increment is matched by one
    // decrement. A missed one would leave waitForForeground looping forever.
    std::lock_guard guard(impl->lock);
    --impl->foregroundBusy;
}

}  // namespace

// Creates the folder before the shared state, so a failure throws with no queue work started.
WaveformCache::WaveformCache(std::optional<std::filesystem::path> directory, uint32_t version, Preferences& preferences) {
    std::filesystem::path folder = directory ? *directory : defaultDirectory();
    std::error_code error;
    // The returned bool is not used, because it is also false for a folder that already exists;
    // only the error code tells of a failure.
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw NativeError::fileWrite(error.value(), QStringLiteral("Could not create the waveform cache folder."));
    }
    if (!std::filesystem::is_directory(folder, error)) {
        throw NativeError::fileWrite(ENOTDIR, QStringLiteral("Could not create the waveform cache folder."));
    }
    impl_ = std::make_shared<Impl>(std::move(folder), version, preferences);
    // The first count runs in the background, so opening the cache does not wait for a large
    // folder. Until it is done, cachedBytes() gives nothing.
    impl_->cacheQueue.async([impl = impl_] {
        int64_t total = 0;
        for (const Entry& entry : impl->entries()) {
            total += entry.size;
        }
        {
            std::lock_guard guard(impl->lock);
            impl->cachedBytes = total;
        }
        // Files of an earlier cache layout.
        std::error_code ignored;
        std::filesystem::directory_iterator it(impl->directory, ignored);
        // Paths are collected first and removed afterwards, so the folder does not change under
        // the iterator. remove_all also handles an entry that is itself a folder.
        std::vector<std::filesystem::path> stale;
        for (; !ignored && it != std::filesystem::directory_iterator(); it.increment(ignored)) {
            if (it->path().extension() == ".waveform") {
                stale.push_back(it->path());
            }
        }
        for (const auto& path : stale) {
            std::filesystem::remove_all(path, ignored);
        }
    });
}

WaveformCache::WaveformCache(std::optional<std::filesystem::path> directory, uint32_t version)
    : WaveformCache(std::move(directory), version, WaveformPreferences::standardStore()) {}

// Cancels first and waits second, so that the waits are short: jobs still queued find their token
// stale and return at once.
WaveformCache::~WaveformCache() {
    {
        std::lock_guard guard(impl_->prefetchLock);
        impl_->prefetchCancellation.cancel();
    }
    {
        // A read under way stops at its next block and delivers nothing more.
        std::lock_guard guard(impl_->lock);
        ++impl_->generation;
        ++impl_->segmentGeneration;
    }
    // Queued work holds the state. Left running, it would outlive the owner (and its folder) and, at
    // quit, reach the diagnostics and Qt while the process tears them down; its last reference would
    // also fall on one of the cache's own threads. So it ends here, before the owner goes on.
    impl_->queue.sync([] {});
    // A load's generation waits generationDelay on the queue; wait past it.
    auto passed = std::make_shared<std::promise<void>>();
    // The sync above has run the load jobs, so their delayed generations are already scheduled,
    // and this one, with the same delay, comes due after them. The promise sits behind a shared
    // pointer because it cannot be copied and the closure may have to be.
    impl_->queue.asyncAfter(generationDelay, [passed] { passed->set_value(); });
    passed->get_future().wait();
    impl_->segmentQueue.sync([] {});
    // Comes after the load queue, because a prefetch build may be sitting in waitForForeground
    // until the last generation has lowered the busy count.
    impl_->prefetchQueue.sync([] {});
    // Last: the others queue their writes here.
    impl_->cacheQueue.sync([] {});
}

// Three stages: token and preferences on the main thread, cache lookup on the queue, and
// generation there after the delay.
void WaveformCache::load(const std::filesystem::path& url, UpdateHandler update) {
    LUMERET_ASSERT_MAIN_THREAD();
    LoadRequest request;
    {
        std::lock_guard guard(impl_->lock);
        // Raising the counter makes earlier loads stale at once, even before this one reaches the
        // queue.
        request.token = ++impl_->generation;
    }
    request.url = url;
    request.update = std::move(update);
    request.accuracy = WaveformPreferences::accuracy(impl_->preferences);
    const auto resolution = WaveformPreferences::resolution(impl_->preferences);
    request.base = WaveformPreferences::baseSamplesPerBin(resolution);
    request.previewBins = WaveformPreferences::previewBins(resolution);

    impl_->queue.async([impl = impl_, request = std::move(request)]() mutable {
        if (!impl->isCurrent(request.token)) {
            return;
        }
        try {
            // A file whose attributes cannot be read ends here with a failed update and never
            // reaches generation.
            request.name = impl->cacheFileName(request.url, request.base);
        } catch (...) {
            impl->finishFailure(std::current_exception(), request.url, request.token, request.update);
            return;
        }
        // At fast-preview accuracy the lookup is skipped, so the load counts as a miss even when
        // an exact entry lies in the folder.
        if (request.accuracy == Accuracy::exact) {
            if (SharedPeakPyramid entry = impl->readEntry(request.name)) {
                Diagnostics::store().record(QStringLiteral("waveform_cache_state"), waveformCategory,
                                            {{QStringLiteral("cache"), QStringLiteral("hit")}});
                impl->deliver(request.token, request.update, WaveformUpdate::complete(std::move(entry), true));
                return;
            }
        }
        Diagnostics::store().record(QStringLiteral("waveform_cache_state"), waveformCategory,
                                    {{QStringLiteral("cache"), QStringLiteral("miss")},
                                {QStringLiteral("accuracy"), WaveformPreferences::rawValue(request.accuracy)}});
        // A burst of loads costs one generation: all but the last are stale when the delay ends.
        impl->queue.asyncAfter(generationDelay, [impl, request] { runGeneration(impl, request); });
    });
}

// Reads raw samples of one range. A failed read answers with an empty optional; a request already
// overtaken when its read starts or ends is not answered.
void WaveformCache::loadSegment(const std::filesystem::path& url, int64_t startFrame, int64_t frameCount,
                                SegmentHandler completion) {
    LUMERET_ASSERT_MAIN_THREAD();
    uint64_t token;
    {
        std::lock_guard guard(impl_->lock);
        token = ++impl_->segmentGeneration;
    }
    impl_->segmentQueue.async([impl = impl_, token, url, startFrame, frameCount, completion = std::move(completion)] {
        if (!impl->isCurrentSegment(token)) {
            return;
        }
        std::optional<WaveformSegment> segment;
        try {
            segment = WaveformReader::readSamples(url, startFrame, frameCount,
                                                  [&] { return !impl->isCurrentSegment(token); });
        } catch (...) {
        }
        if (!impl->isCurrentSegment(token)) {
            return;
        }
        MainQueue::post([completion, segment = std::move(segment)] {
            if (completion) {
                completion(segment);
            }
        });
    });
}

// Cancels the previous batch before anything else, so an empty list, or any list while accuracy is
// not exact, simply stops prefetching.
void WaveformCache::prefetch(const std::vector<std::filesystem::path>& urls) {
    LUMERET_ASSERT_MAIN_THREAD();
    std::lock_guard guard(impl_->prefetchLock);
    impl_->prefetchCancellation.cancel();
    // Jobs of the old batch hold copies of the old token, which stays cancelled; the new batch
    // needs a fresh one.
    impl_->prefetchCancellation = CancellationToken();
    if (WaveformPreferences::accuracy(impl_->preferences) != Accuracy::exact) {
        return;
    }
    // A queued job holds the state only weakly and takes a strong reference while it runs, so
    // files still waiting do not keep a closed cache alive.
    const std::weak_ptr<Impl> weak = impl_;
    const CancellationToken cancellation = impl_->prefetchCancellation;
    for (const auto& url : urls) {
        impl_->prefetchQueue.async([weak, cancellation, url] {
            const std::shared_ptr<Impl> impl = weak.lock();
            if (!impl || cancellation.isCancelled()) {
                return;
            }
            impl->buildEntry(
                url, [cancellation] { return cancellation.isCancelled(); }, [impl] { impl->waitForForeground(); });
        });
    }
}

bool WaveformCache::buildEntry(const std::filesystem::path& url, const WaveformReader::ShouldCancel& shouldCancel,
                               const WaveformReader::Pause& pause) {
    return impl_->buildEntry(url, shouldCancel, pause);
}

void WaveformCache::store(const SharedPeakPyramid& pyramid, const QString& name) {
    impl_->store(pyramid, name);
}

// Works on the calling thread with a fixed base of 256, whatever resolution the preferences name.
// Read errors and cancellation are thrown to the caller.
WaveformData WaveformCache::generate(const std::filesystem::path& url, int64_t targetBins,
                                     const WaveformReader::ShouldCancel& shouldCancel) {
    return traced(
        {{QStringLiteral("bins"), QString::number(targetBins)}, {QStringLiteral("format"), lowerCaseExtension(url)}},
        [&] { return WaveformReader::computePyramid(url, 256, shouldCancel)->flattened(targetBins); });
}

// The job waits its turn behind writes already queued, so those files are counted too.
void WaveformCache::trimToLimit() {
    const int64_t limit = WaveformPreferences::cacheLimitBytes(impl_->preferences);
    impl_->cacheQueue.async([impl = impl_, limit] { impl->trimIfNeeded(limit); });
}

// Runs in order with the writes: entries queued for writing before the call are deleted as well,
// while a load that finishes later stores its entry again.
void WaveformCache::clearCache() {
    impl_->cacheQueue.async([impl = impl_] {
        for (const Entry& entry : impl->entries()) {
            std::error_code ignored;
            std::filesystem::remove(entry.url, ignored);
        }
        std::lock_guard guard(impl->lock);
        impl->cachedBytes = 0;
    });
}

int64_t WaveformCache::foregroundBusy() const {
    std::lock_guard guard(impl_->lock);
    return impl_->foregroundBusy;
}

// Empty until the constructor's count has run. Between trims it may be higher than the folder's
// real size.
std::optional<int64_t> WaveformCache::cachedBytes() const {
    std::lock_guard guard(impl_->lock);
    return impl_->cachedBytes;
}

const std::filesystem::path& WaveformCache::directory() const {
    return impl_->directory;
}

uint32_t WaveformCache::version() const {
    return impl_->version;
}

// cacheQueue comes last because jobs on the other queues hand their writes to it.
void WaveformCache::waitForQueuedWorkForTesting() const {
    impl_->queue.sync([] {});
    impl_->segmentQueue.sync([] {});
    impl_->prefetchQueue.sync([] {});
    impl_->cacheQueue.sync([] {});
}

}  // namespace lumeret
