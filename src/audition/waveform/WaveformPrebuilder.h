#pragma once

#include "platform/NotificationCenter.h"
#include "platform/SerialQueue.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace lumeret {

class PrebuildConditions;
class Preferences;
class WaveformCache;

// Fills the waveform cache in the background while the user leaves the computer alone: it walks the
// catalogue page by page and builds one missing entry per step, only while idle prebuilding is on, the
// accuracy is exact, the machine is idle on mains power and no library scan runs. A build in progress
// is cancelled as soon as one of these fails, waits while a foreground waveform is computed, and the
// cache is kept below 80 % of its limit.
class WaveformPrebuilder {
public:
    // The two fields of a catalogue record that the walk reads.
    struct Record {
        std::filesystem::path path;
        QString fileExtension;
    };
    // Rows of the whole catalogue in a stable order (the catalogue's relevance search with empty text,
    // no filters): at most `limit` from `offset`. May throw; a failure counts as an empty page.
    using PageSource = std::function<std::vector<Record>(int64_t offset, int64_t limit)>;

    struct Timing {
        std::chrono::milliseconds firstStep{20'000};
        std::chrono::milliseconds afterVisit{200};
        std::chrono::milliseconds notAllowed{30'000};
        std::chrono::milliseconds cacheFull{600'000};
        std::chrono::milliseconds catalogueEnd{1'800'000};
        std::chrono::milliseconds foregroundPoll{20};
        double idleSeconds = 30;
    };

    struct Options {
        Timing timing;
        // Default: the Linux sources (construct the prebuilder on the main thread).
        std::shared_ptr<PrebuildConditions> conditions;
        // Default: the standard store. Must outlive the prebuilder.
        Preferences* preferences = nullptr;
        // The catalogue's audio extensions, in lower case.
        std::set<QString> audioExtensions{"wav", "wave", "aif", "aiff", "caf", "flac", "mp3", "m4a"};
    };

    static constexpr int64_t pageSize = 200;
    static constexpr int64_t mostSkippedPerStep = 200;

    // `cache` must outlive the prebuilder. Starts observing the waveform preferences and schedules the
    // first step.
    WaveformPrebuilder(WaveformCache& cache, PageSource database, std::function<bool()> isIndexing);
    WaveformPrebuilder(WaveformCache& cache, PageSource database, std::function<bool()> isIndexing, Options options);
    ~WaveformPrebuilder();
    WaveformPrebuilder(const WaveformPrebuilder&) = delete;
    WaveformPrebuilder& operator=(const WaveformPrebuilder&) = delete;

    // Restarts the schedule; the walk continues where it stood.
    void refresh();

private:
    void preferencesChanged(const NotificationCenter::Notification& notification);
    void step(uint64_t token);
    bool canRun(uint64_t token);
    bool isCurrent(uint64_t token) const;
    void schedule(uint64_t token, std::chrono::milliseconds delay);

    WaveformCache& cache_;
    PageSource database_;
    std::function<bool()> isIndexing_;
    Options options_;
    Preferences& preferences_;
    mutable std::mutex lock_;
    uint64_t token_ = 0;
    int64_t offset_ = 0;                // prebuild queue only
    std::deque<Record> page_;           // prebuild queue only
    NotificationCenter::Token observer_;
    SerialQueue queue_{"lumeret.waveform.prebuild"};  // last: joined first on destruction
};

}  // namespace lumeret
