#pragma once

#include "platform/CancellationToken.h"
#include "platform/SerialQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace lumeret {

class AudioFile;

// Files the player opened ahead of time: a few neighbours of the current file, each kept for 20
// seconds. Files are opened one at a time on a background queue and kept on the main thread, where
// every member is used. A newer prefetch cancels the opens an older one queued.
class PlaybackPrefetch : public std::enable_shared_from_this<PlaybackPrefetch> {
public:
    // Opens a file on the background queue; null when it cannot be auditioned or opened.
    using Open = std::function<std::shared_ptr<AudioFile>(const std::filesystem::path& url)>;

    // `uptime`: nanoseconds of monotonic uptime, for the age of opened files.
    PlaybackPrefetch(Open open, std::function<uint64_t()> uptime);
    ~PlaybackPrefetch();
    PlaybackPrefetch(const PlaybackPrefetch&) = delete;
    PlaybackPrefetch& operator=(const PlaybackPrefetch&) = delete;

    // Keeps the fresh files of `wanted`, forgets the others and opens those neither kept nor `current`.
    void prefetch(const std::vector<std::filesystem::path>& wanted, const std::optional<std::filesystem::path>& current);
    // The file opened for `url` if it is still fresh, which counts as a hit; the entry is dropped either way.
    std::shared_ptr<AudioFile> take(const std::filesystem::path& url);
    int64_t hits() const { return hits_; }

private:
    struct Opened {
        std::shared_ptr<AudioFile> file;
        uint64_t opened = 0;
    };

    bool isFresh(const Opened& entry, uint64_t now) const;

    Open open_;
    std::function<uint64_t()> uptime_;
    std::map<std::filesystem::path, Opened> opened_;
    std::set<std::filesystem::path> opening_;
    int64_t generation_ = 0;
    int64_t hits_ = 0;
    CancellationToken cancellation_;  // the opens of the latest prefetch
    SerialQueue queue_{"lumeret.playback.prefetch"};  // last: joined first on destruction
};

}  // namespace lumeret
