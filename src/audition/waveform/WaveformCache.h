#pragma once

#include "audition/waveform/PeakData.h"
#include "audition/waveform/WaveformReader.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace lumeret {

class Preferences;

// What a waveform load delivers, on the main thread. Per request: `complete` from the cache; or, at
// exact accuracy, an optional `provisional`, any number of `partial`, then `complete` or `failed`; or,
// at fast-preview accuracy, `approximate` or `failed`.
struct WaveformUpdate {
    enum class Kind { provisional, partial, complete, approximate, failed };

    Kind kind = Kind::failed;
    WaveformData data;           // provisional, approximate
    SharedPeakPyramid pyramid;   // partial, complete
    bool fromCache = false;      // complete
    std::exception_ptr error;    // failed

    static WaveformUpdate provisional(WaveformData data);
    static WaveformUpdate partial(SharedPeakPyramid pyramid);
    static WaveformUpdate complete(SharedPeakPyramid pyramid, bool fromCache);
    static WaveformUpdate approximate(WaveformData data);
    static WaveformUpdate failed(std::exception_ptr error);
};

// Turns audio files into peaks for the waveform view: exact peaks are computed once per file,
// resolution and format version and kept as "TWF1" files in a folder that stays within the size limit
// of the preferences. Staleness is settled by generation counters: only the latest load's updates are
// delivered. Public members that start work are called on the main thread and return at once.
class WaveformCache {
public:
    struct Entry {
        std::filesystem::path url;
        int64_t size = 0;
        int64_t modified = INT64_MIN;  // nanoseconds since 1970; the distant past when unreadable
    };

    using UpdateHandler = std::function<void(const WaveformUpdate&)>;
    using SegmentHandler = std::function<void(const std::optional<WaveformSegment>&)>;

    // `directory` absent: "Waveforms" in the application's caches folder. Creates the folder; throws
    // the file system's NativeError when that fails. `preferences` must outlive the cache.
    WaveformCache(std::optional<std::filesystem::path> directory, uint32_t version, Preferences& preferences);
    explicit WaveformCache(std::optional<std::filesystem::path> directory = std::nullopt, uint32_t version = 2);
    // Stops the loads under way (they deliver nothing more) and returns once the work already queued
    // has run, writes included. Main thread.
    ~WaveformCache();
    WaveformCache(const WaveformCache&) = delete;
    WaveformCache& operator=(const WaveformCache&) = delete;

    void load(const std::filesystem::path& url, UpdateHandler update);
    void loadSegment(const std::filesystem::path& url, int64_t startFrame, int64_t frameCount,
                     SegmentHandler completion);
    // Replaces any pending prefetch with background builds of these files, in order (exact accuracy only).
    void prefetch(const std::vector<std::filesystem::path>& urls);
    // Builds and stores the entry of one file at the current resolution unless it exists. True when it
    // existed or was built and handed to store(). Runs on the caller's thread.
    bool buildEntry(const std::filesystem::path& url, const WaveformReader::ShouldCancel& shouldCancel,
                    const WaveformReader::Pause& pause);
    // Writes a complete pyramid under a cache file name (partial ones are ignored) and keeps the folder
    // within the limit. Returns at once.
    void store(const SharedPeakPyramid& pyramid, const QString& name);
    // Exact peaks at 256 frames per bin flattened to targetBins; never touches any cache folder.
    static WaveformData generate(const std::filesystem::path& url, int64_t targetBins,
                                 const WaveformReader::ShouldCancel& shouldCancel = {});
    void trimToLimit();
    void clearCache();

    int64_t foregroundBusy() const;
    std::optional<int64_t> cachedBytes() const;
    const std::filesystem::path& directory() const;
    uint32_t version() const;

    // The cache file format: little-endian "TWF1" header of 40 bytes, then per channel the base
    // level's minima, maxima and RMS values. decode answers nothing for anything but a valid file of
    // that version.
    static std::vector<uint8_t> encode(const PeakPyramid& pyramid, uint32_t version);
    static SharedPeakPyramid decode(std::span<const uint8_t> bytes, uint32_t version);
    // "<FNV-1a 64 of path|size|mtime|v<version>|<base> in hex>.twf"; throws the file system's
    // NativeError when the audio file's attributes cannot be read.
    QString cacheFileName(const std::filesystem::path& url, int64_t baseSamplesPerBin) const;
    // The decoded entry of that name in the folder, or nothing; a hit counts as a recent use.
    SharedPeakPyramid readEntry(const QString& name) const;

    // Tests: returns once work queued so far on the cache's queues has run.
    void waitForQueuedWorkForTesting() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumeret
