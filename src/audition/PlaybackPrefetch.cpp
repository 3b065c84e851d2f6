/*
 * Opens wanted files on a serial background queue and passes the results to the main thread, where
 * take() hands them out. A prefetch drops stale and unwanted entries, cancels the opens still
 * queued and then queues new ones. The jobs hold only a weak reference, so a shared_ptr must own
 * the object before prefetch() is called: otherwise weak_from_this() is empty and no job opens its
 * file.
 */
#include "audition/PlaybackPrefetch.h"

#include "platform/MainQueue.h"
#include "platform/MainThread.h"

#include <algorithm>

namespace lumeret {

namespace {

constexpr uint64_t lifetimeNs = 20'000'000'000ULL;
constexpr size_t mostKept = 4;

}  // namespace

PlaybackPrefetch::PlaybackPrefetch(Open open, std::function<uint64_t()> uptime)
    : open_(std::move(open)), uptime_(std::move(uptime)) {}

PlaybackPrefetch::~PlaybackPrefetch() {
    cancellation_.cancel();
}

bool PlaybackPrefetch::isFresh(const Opened& entry, uint64_t now) const {
    // The first test keeps the unsigned subtraction from wrapping. A file opened at 5 s is fresh
    // until just before 25 s.
    return now >= entry.opened && now - entry.opened < lifetimeNs;
}

void PlaybackPrefetch::prefetch(const std::vector<std::filesystem::path>& wanted,
                                const std::optional<std::filesystem::path>& current) {
    LUMERET_ASSERT_MAIN_THREAD();
    const int64_t stamp = ++generation_;
    const uint64_t now = uptime_();
    for (auto it = opened_.begin(); it != opened_.end();) {
        const bool keep = std::find(wanted.begin(), wanted.end(), it->first) != wanted.end();
        it = keep && isFresh(it->second, now) ? std::next(it) : opened_.erase(it);
    }
    cancellation_.cancel();
    // The new jobs need a token of their own, as the old one stays cancelled.
    cancellation_ = CancellationToken();
    opening_.clear();
    const std::weak_ptr<PlaybackPrefetch> weak = weak_from_this();
    for (const auto& candidate : wanted) {
        if (opened_.contains(candidate) || (current && *current == candidate) || opening_.contains(candidate)) {
            continue;
        }
        opening_.insert(candidate);
        queue_.async([weak, cancellation = cancellation_, open = open_, candidate, stamp] {
            if (cancellation.isCancelled() || weak.expired()) {
                return;
            }
            std::shared_ptr<AudioFile> file = open(candidate);
            MainQueue::post([weak, candidate, stamp, file = std::move(file)] {
                const std::shared_ptr<PlaybackPrefetch> self = weak.lock();
                if (!self) {
                    return;
                }
                self->opening_.erase(candidate);
                // Cancelling cannot stop an open that is already running, so a late result is
                // recognised by its older stamp and dropped.
                if (file && stamp == self->generation_ && self->opened_.size() <= mostKept) {
                    self->opened_[candidate] = Opened{file, self->uptime_()};
                }
            });
        });
    }
}

std::shared_ptr<AudioFile> PlaybackPrefetch::take(const std::filesystem::path& url) {
    const auto found = opened_.find(url);
    if (found == opened_.end()) {
        return nullptr;
    }
    std::shared_ptr<AudioFile> file;
    if (isFresh(found->second, uptime_())) {
        file = found->second.file;
        ++hits_;
    }
    opened_.erase(found);
    return file;
}

}  // namespace lumeret
