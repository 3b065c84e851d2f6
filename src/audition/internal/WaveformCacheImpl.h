#pragma once

// Internal state of WaveformCache, shared by its two source files.

#include "audition/waveform/WaveformCache.h"
#include "platform/CancellationToken.h"
#include "platform/SerialQueue.h"

#include <mutex>

namespace lumeret {

struct WaveformCache::Impl : std::enable_shared_from_this<WaveformCache::Impl> {
    Impl(std::filesystem::path directory, uint32_t version, Preferences& preferences);

    // Queued work holds the state alive; the queues are destroyed last.
    std::filesystem::path directory;
    uint32_t version;
    Preferences& preferences;

    mutable std::mutex lock;  // the four counters below, never held across file or reader work
    uint64_t generation = 0;
    uint64_t segmentGeneration = 0;
    int64_t foregroundBusy = 0;
    std::optional<int64_t> cachedBytes;

    std::mutex prefetchLock;
    CancellationToken prefetchCancellation;  // the pending prefetch's; replaced by every prefetch

    SerialQueue queue{"lumeret.waveform"};
    SerialQueue segmentQueue{"lumeret.waveform.segments"};
    SerialQueue cacheQueue{"lumeret.waveform.cache"};
    SerialQueue prefetchQueue{"lumeret.waveform.prefetch"};

    bool isCurrent(uint64_t token) const;
    bool isCurrentSegment(uint64_t token) const;

    QString cacheFileName(const std::filesystem::path& url, int64_t baseSamplesPerBin) const;
    SharedPeakPyramid readEntry(const QString& name);
    std::vector<Entry> entries() const;
    void store(const SharedPeakPyramid& pyramid, const QString& name);
    // Trims the oldest files to nine tenths of limit when the folder holds more than limit bytes.
    void trimIfNeeded(int64_t limit);
    bool buildEntry(const std::filesystem::path& url, const WaveformReader::ShouldCancel& shouldCancel,
                    const WaveformReader::Pause& pause);
    void generate(uint64_t token, const std::filesystem::path& url, const UpdateHandler& update);
    void finishFailure(std::exception_ptr error, const std::filesystem::path& url, uint64_t token,
                       const UpdateHandler& update);
    void deliver(uint64_t token, const UpdateHandler& update, WaveformUpdate value);
    // Blocks while a foreground generation runs, polling every 0.02 seconds.
    void waitForForeground() const;

    static bool isSlowToRead(const std::filesystem::path& url);
};

// The file's extension in lower case, without the dot.
QString lowerCaseExtension(const std::filesystem::path& url);

}  // namespace lumeret
