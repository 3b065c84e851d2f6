/*
 * Runs the idle cache fill as a chain of delayed steps on one serial queue, where a step schedules
 * its successor. A step checks the conditions and the cache size, fetches a page of records when
 * the last one is used up, then passes over cached files until it has tried one build. A refresh
 * takes a new token, and a step that starts with an older one ends its chain. The token is shared
 * between threads under a lock, while the page and offset belong to the queue and survive a
 * refresh.
 */
#include "audition/waveform/WaveformPrebuilder.h"

#include "audition/waveform/PrebuildConditions.h"
#include "audition/waveform/WaveformCache.h"
#include "audition/waveform/WaveformPreferences.h"
#include "platform/Preferences.h"

#include <QFile>

#include <thread>

namespace lumeret {

WaveformPrebuilder::WaveformPrebuilder(WaveformCache& cache, PageSource database, std::function<bool()> isIndexing)
    : WaveformPrebuilder(cache, std::move(database), std::move(isIndexing), Options{}) {}

WaveformPrebuilder::WaveformPrebuilder(WaveformCache& cache, PageSource database, std::function<bool()> isIndexing,
                                       Options options)
    : cache_(cache),
      database_(std::move(database)),
      isIndexing_(std::move(isIndexing)),
      options_(std::move(options)),
      preferences_(options_.preferences ? *options_.preferences : WaveformPreferences::standardStore()) {
    if (!options_.conditions) {
        options_.conditions = std::make_shared<LinuxPrebuildConditions>();
    }
    observer_ = NotificationCenter::defaultCenter().addObserver(
        WaveformPreferences::didChange, [this](const NotificationCenter::Notification& n) { preferencesChanged(n); });
    refresh();
}

WaveformPrebuilder::~WaveformPrebuilder() {
    // The observer goes first, so that a later preference change cannot start a new schedule once
    // the token below has moved on.
    NotificationCenter::defaultCenter().removeObserver(observer_);
    std::lock_guard guard(lock_);
    ++token_;
    // queue_ is destroyed next: a running build sees the stale token at its next block and ends.
}

bool WaveformPrebuilder::isCurrent(uint64_t token) const {
    std::lock_guard guard(lock_);
    return token == token_;
}

void WaveformPrebuilder::refresh() {
    uint64_t token;
    {
        std::lock_guard guard(lock_);
        token = ++token_;
    }
    if (!WaveformPreferences::prebuildWhenIdle(preferences_)) {
        return;
    }
    // Accuracy is tested here and not in step(), because a change of its key calls refresh(),
    // which retires the running chain.
    if (WaveformPreferences::accuracy(preferences_) != WaveformPreferences::Accuracy::exact) {
        return;
    }
    schedule(token, options_.timing.firstStep);
}

void WaveformPrebuilder::preferencesChanged(const NotificationCenter::Notification& notification) {
    const QString object = WaveformPreferences::changedObject(notification.userInfo);
    // The resolution and the cache limit are read afresh in step(), so a change of either needs no
    // restart.
    if (object == WaveformPreferences::prebuildWhenIdleKey || object == WaveformPreferences::accuracyKey) {
        refresh();
    }
}

void WaveformPrebuilder::schedule(uint64_t token, std::chrono::milliseconds delay) {
    queue_.asyncAfter(delay, [this, token] { step(token); });
}

bool WaveformPrebuilder::canRun(uint64_t token) {
    return isCurrent(token) && WaveformPreferences::prebuildWhenIdle(preferences_) && !(isIndexing_ && isIndexing_()) &&
           options_.conditions->allow(options_.timing.idleSeconds);
}

void WaveformPrebuilder::step(uint64_t token) {
    // A stale token or a switched-off preference ends the chain; the other conditions may pass
    // again later, so below they only postpone the step.
    if (!isCurrent(token) || !WaveformPreferences::prebuildWhenIdle(preferences_)) {
        return;
    }
    if (!canRun(token)) {
        schedule(token, options_.timing.notAllowed);
        return;
    }
    const int64_t cached = cache_.cachedBytes().value_or(0);
    // The integer division comes first: a limit of 1,073,741,824 bytes gives 107,374,182 * 8 =
    // 858,993,456. An unknown cache size counts as 0 and lets the step go on.
    if (cached >= WaveformPreferences::cacheLimitBytes(preferences_) / 10 * 8) {
        schedule(token, options_.timing.cacheFull);
        return;
    }
    if (page_.empty()) {
        std::vector<Record> rows;
        try {
            if (database_) {
                rows = database_(offset_, pageSize);
            }
        } catch (...) {
            rows.clear();
        }
        // A failed query and the end of the catalogue look the same here: the walk starts over
        // from the first record after the long delay.
        if (rows.empty()) {
            offset_ = 0;
            schedule(token, options_.timing.catalogueEnd);
            return;
        }
        offset_ += static_cast<int64_t>(rows.size());
        page_.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }

    const int64_t base = WaveformPreferences::baseSamplesPerBin(WaveformPreferences::resolution(preferences_));
    int64_t skipped = 0;
    while (skipped < mostSkippedPerStep && !page_.empty()) {
        // The record leaves the page before its build, so a cancelled build is not tried again
        // until the walk comes round.
        const Record record = std::move(page_.front());
        page_.pop_front();
        if (!options_.audioExtensions.contains(record.fileExtension.toLower())) {
            continue;
        }
        try {
            const QString name = cache_.cacheFileName(record.path, base);
            std::error_code error;
            if (std::filesystem::exists(cache_.directory() / QFile::encodeName(name).toStdString(), error)) {
                ++skipped;
                continue;
            }
        } catch (...) {
            // Unnamed files still cost one build attempt, which fails quietly.
        }
        cache_.buildEntry(
            record.path, [this, token] { return !canRun(token); },
            [this, token] {
                // Also stops waiting once this schedule is over, so that destruction never hangs here.
                while (cache_.foregroundBusy() >= 1 && isCurrent(token)) {
                    std::this_thread::sleep_for(options_.timing.foregroundPoll);
                }
            });
        break;
    }
    schedule(token, options_.timing.afterVisit);
}

}  // namespace lumeret
