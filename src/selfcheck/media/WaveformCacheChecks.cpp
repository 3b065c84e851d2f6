/*
 * Checks how waveform pyramids are stored, named and read back, and which settings the preferences
 * yield. Two caches of different algorithm versions share one directory, so an entry stored by the
 * first can be offered to the second. Storing is asynchronous, so the checks poll readEntry for a
 * limited time instead of expecting an entry at once. The resolution table, the vertical gain and
 * the stored preferences are then checked without the caches.
 */
#include "selfcheck/media/WaveformSelfCheck.h"

#include "audition/view/WaveformMath.h"
#include "audition/waveform/PeakData.h"
#include "audition/waveform/WaveformCache.h"
#include "audition/waveform/WaveformPreferences.h"
#include "audition/waveform/WaveformReader.h"
#include "platform/Preferences.h"
#include "selfcheck/kit/CheckFailure.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/NumberText.h"

#include <QFile>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <thread>

namespace lumeret::WaveformSelfCheck {

namespace {

// Must equal the length of the click file the caller passes in, since the cached pyramid's
// totalFrames is compared with it.
constexpr int64_t clickFileFrames = 2'880'000;
constexpr int64_t baseFileFrames = 240'000;
// With the 10 ms pause this bounds a wait at about 2 seconds of sleeping, so a store that never
// lands ends in a failed check and not in a hang.
constexpr int pollLimit = 200;

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// The caches write on their own queue; that queue must be idle before the folder goes.
class DrainedCache {
public:
    DrainedCache(const std::filesystem::path& directory, uint32_t version, Preferences& preferences)
        : cache_(directory, version, preferences) {}
    // The destructor body runs before cache_ is destroyed, so the queue is drained while the cache
    // still exists.
    ~DrainedCache() { cache_.waitForQueuedWorkForTesting(); }
    WaveformCache* operator->() { return &cache_; }

private:
    WaveformCache cache_;
};

// Compares maxima and RMS at level 0. A pyramid without levels equals nothing, not even another
// empty one.
bool sameBase(const PeakPyramid& a, const PeakPyramid& b) {
    return !a.levels().empty() && !b.levels().empty() && a.levels()[0].maxima == b.levels()[0].maxima &&
           a.levels()[0].rms == b.levels()[0].rms;
}

// Accepts a null pyramid and answers false, so a readEntry result can be passed in directly while
// the entry is still being written.
bool levelZeroHas(const SharedPeakPyramid& pyramid, int64_t samplesPerBin) {
    return pyramid && !pyramid->levels().empty() && pyramid->levels()[0].samplesPerBin == samplesPerBin;
}

// Encodes and decodes with the same version, so a null result means the content was refused and
// not the version.
SharedPeakPyramid decodeOwnEncoding(const PeakPyramid& pyramid) {
    const auto bytes = WaveformCache::encode(pyramid, 2);
    return WaveformCache::decode(bytes, 2);
}

// Stores the pyramid through w2, waits for it to become readable, then offers the same entry to
// w3. The decode checks after that work on bytes in memory and need no cache directory.
void roundTripAndVersions(DrainedCache& w2, DrainedCache& w3, const std::filesystem::path& clicks,
                          const PeakPyramid& pyramid, int64_t base) {
    const QString name = w2->cacheFileName(clicks, base);
    w2->store(std::make_shared<PeakPyramid>(pyramid), name);
    SharedPeakPyramid entry;
    // The store is queued, so null at first is normal. The loop stops at the first entry it gets.
    for (int read = 0; read < pollLimit && !entry; ++read) {
        entry = w2->readEntry(name);
        if (!entry) {
            pause();
        }
    }
    // Has to precede the comparison, which dereferences entry.
    check(entry != nullptr, QStringLiteral("waveform: cache round trip"));
    check(sameBase(*entry, pyramid) && entry->levels().size() == pyramid.levels().size() &&
              entry->totalFrames() == clickFileFrames,
          QStringLiteral("waveform: cached pyramid equals the original"));

    check(w3->cacheFileName(clicks, base) != name,
          QStringLiteral("waveform: a new algorithm version looks up a different entry"));
    // w3 shares w2's directory and is handed w2's own name, so the null here does not come from
    // looking up a different name.
    check(w3->readEntry(name) == nullptr,
          QStringLiteral("waveform: an entry written by another algorithm version is rejected"));

    const std::vector<uint8_t> encoded = WaveformCache::encode(pyramid, 2);
    check(WaveformCache::decode(encoded, 3) == nullptr, QStringLiteral("waveform: decode rejects another version"));
    // Three bytes off the end leave the start of the encoding intact, so the decoder has to notice
    // the missing tail.
    check(WaveformCache::decode(std::span(encoded).first(encoded.size() - 3), 2) == nullptr,
          QStringLiteral("waveform: decode rejects a truncated file"));
    // "bplist00" is the signature that opens a binary property list. The zeros after it give the
    // decoder a buffer with some length, so the refusal is not just about too few bytes.
    std::vector<uint8_t> propertyList(208, 0);
    std::memcpy(propertyList.data(), "bplist00", 8);
    check(WaveformCache::decode(propertyList, 2) == nullptr,
          QStringLiteral("waveform: decode rejects the old property-list format"));
}

void invalidation(DrainedCache& w2, const std::filesystem::path& clicks, int64_t base) {
    const QString before = w2->cacheFileName(clicks, base);
    // Only the modification time changes, not the content, so the name must depend on that time.
    // The shift of 5000 seconds is far larger than the step of a coarse file clock.
    std::filesystem::last_write_time(clicks, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(5000));
    check(w2->cacheFileName(clicks, base) != before, QStringLiteral("waveform: editing the file invalidates its entry"));
}

void resolutionTable() {
    using namespace WaveformPreferences;
    QStringList titles;
    std::vector<int64_t> bases;
    std::vector<double> columns;
    std::vector<int64_t> preview;
    // Collected in the order of allResolutions, so the comparisons below fix the order as well as
    // the values.
    for (Resolution resolution : allResolutions) {
        titles << title(resolution);
        bases.push_back(baseSamplesPerBin(resolution));
        columns.push_back(columnsPerPixel(resolution));
        preview.push_back(previewBins(resolution));
    }
    check(titles == QStringList {QStringLiteral("Draft"), QStringLiteral("High"), QStringLiteral("Studio")},
          QStringLiteral("waveform: resolution titles"));
    check(bases == std::vector<int64_t> {512, 256, 128}, QStringLiteral("waveform: resolution bases"));
    // Exact comparison of doubles works here because 0.5, 1 and 2 have exact binary forms.
    check(columns == std::vector<double> {0.5, 1.0, 2.0}, QStringLiteral("waveform: resolution columns per pixel"));
    check(preview == std::vector<int64_t> {600, 1200, 3600}, QStringLiteral("waveform: resolution preview bins"));
}

// Builds one pyramid per supported base from the same file, checks each in memory, then stores
// them side by side to show that they do not replace one another.
void entryPerBase(const TemporaryFolder& folder, DrainedCache& w2) {
    const auto baseFile = std::filesystem::path(QFile::encodeName(folder.filePath(QStringLiteral("bases24.wav"))).toStdString());
    writeWAV(baseFile, 24, false, 2, baseFileFrames);

    std::map<int64_t, SharedPeakPyramid> pyramids;
    for (int64_t b : PeakPyramid::supportedBaseSamplesPerBin) {
        const SharedPeakPyramid pyramid = WaveformReader::computePyramid(baseFile, b);
        pyramids[b] = pyramid;
        // The bin count rounds up so that a partial last bin is kept: 240000 frames at base 512
        // are 468.75 bins, hence 469, while base 128 divides evenly into 1875.
        check(levelZeroHas(pyramid, b) && pyramid->levels()[0].count == (baseFileFrames + b - 1) / b,
              QStringLiteral("waveform: %1-frame base builds level 0").arg(b));
        const SharedPeakPyramid decoded = decodeOwnEncoding(*pyramid);
        check(levelZeroHas(decoded, b) && decoded->totalFrames() == baseFileFrames,
              QStringLiteral("waveform: %1-frame base survives the cache format").arg(b));
        const PeakLevel& level = pyramid->levels()[0];
        // The file opens with a click of height 0.9, which is about 29490 on the 32767 scale, so
        // the first bin must exceed 29000.
        check(!level.maxima.empty() && !level.maxima[0].empty() && level.maxima[0][0] > 29'000,
              QStringLiteral("waveform: click visible at the %1-frame base").arg(b));
    }

    std::map<int64_t, QString> names;
    for (int64_t b : PeakPyramid::supportedBaseSamplesPerBin) {
        names[b] = w2->cacheFileName(baseFile, b);
    }
    // Checked before storing, because equal names would let one base overwrite another.
    check(names[128] != names[256] && names[128] != names[512] && names[256] != names[512],
          QStringLiteral("waveform: each base has its own cache entry"));
    for (int64_t b : PeakPyramid::supportedBaseSamplesPerBin) {
        w2->store(pyramids[b], names[b]);
    }

    std::set<int64_t> confirmed;
    for (int pass = 0; pass < pollLimit; ++pass) {
        for (int64_t b : PeakPyramid::supportedBaseSamplesPerBin) {
            // A base confirmed in one pass is not read again, so the entries may become readable
            // in different passes.
            if (!confirmed.contains(b) && levelZeroHas(w2->readEntry(names[b]), b)) {
                confirmed.insert(b);
            }
        }
        if (confirmed.size() == PeakPyramid::supportedBaseSamplesPerBin.size()) {
            break;
        }
        pause();
    }
    check(confirmed.size() == PeakPyramid::supportedBaseSamplesPerBin.size(),
          QStringLiteral("waveform: each base round-trips through its own entry"));

    // The pyramid is built and encoded at base 64, so the refusal being tested is the decoder's.
    const SharedPeakPyramid unsupported = WaveformReader::computePyramid(baseFile, 64);
    check(decodeOwnEncoding(*unsupported) == nullptr, QStringLiteral("waveform: decode rejects an unsupported base"));
}

// The view's own gain rule: a half-scale peak fills the lane at zoom 4 and no peak is clipped.
void verticalFit() {
    constexpr double zoom = 4;
    const auto gainFor = [](float peak) { return WaveformMath::verticalGain({WaveColumn {-peak, peak, 0}}, false, zoom); };
    // A gain of 2 lifts 0.5 to exactly 1. The full zoom of 4 would lift it to 2, so the gain has
    // to be limited by the peak.
    check(std::fabs(0.5f * gainFor(0.5f) - 1.0f) < 0.0001f, QStringLiteral("waveform: a half-scale peak fits at zoom 4"));
    for (double peak : {0.1, 0.5, 1.0}) {
        // The slack of 1e-6 absorbs float rounding, as when 0.1 is multiplied by a gain close to
        // 10.
        check(float(peak) * gainFor(float(peak)) <= 1.0f + 1e-6f,
              QStringLiteral("waveform: fit does not clip peak %1").arg(shortest(peak)));
    }
}

void preferenceChecks() {
    using namespace WaveformPreferences;
    // Held by pointer because it is created inside the try block and has to outlive it.
    std::unique_ptr<IsolatedPreferences> suite;
    try {
        suite = std::make_unique<IsolatedPreferences>(QStringLiteral("Lumeret.WaveformPreferencesSelfCheck.") +
                                                      newUUIDText());
    } catch (...) {
        // Whatever the constructor throws is turned into a failed check with a readable message.
        throw CheckFailure(QStringLiteral("waveform: could not create isolated preferences"));
    }
    Preferences& defaults = suite->preferences();
    // Both defaults must be read before the first set below, while the new suite is still empty.
    check(accuracy(defaults) == Accuracy::exact, QStringLiteral("waveform: accuracy defaults to exact peaks"));
    check(resolution(defaults) == Resolution::high, QStringLiteral("waveform: resolution defaults to High"));
    // Stored straight into the suite: nothing is announced to the rest of the program.
    defaults.set(resolutionKey, QStringLiteral("maximum"));
    defaults.set(accuracyKey, QStringLiteral("fastPreview"));
    check(resolution(defaults) == Resolution::maximum && accuracy(defaults) == Accuracy::fastPreview,
          QStringLiteral("waveform: preferences persist"));
    // The stored value was fastPreview until now, so getting exact shows a real fallback and not a
    // leftover.
    defaults.set(accuracyKey, QStringLiteral("nonsense"));
    check(accuracy(defaults) == Accuracy::exact,
          QStringLiteral("waveform: an invalid stored accuracy falls back to exact peaks"));
}

}  // namespace

void cacheAndPreferenceChecks(const TemporaryFolder& folder, const std::filesystem::path& clicks,
                              const PeakPyramid& pyramid) {
    // The caches and the resolution they start from live in a suite of the check's own, never the
    // user's standard preferences.
    IsolatedPreferences cacheSuite(QStringLiteral("Lumeret.WaveformCacheSelfCheck.") + newUUIDText());
    // Both caches get this one directory; the version check in roundTripAndVersions depends on
    // that.
    const auto directory = std::filesystem::path(QFile::encodeName(folder.filePath(QStringLiteral("cache"))).toStdString());
    // Declared after cacheSuite and so destroyed before it, which keeps the preferences alive
    // while the queues drain.
    DrainedCache w2(directory, 2, cacheSuite.preferences());
    DrainedCache w3(directory, 3, cacheSuite.preferences());
    // A fresh suite yields High, so this is 256, the base the caller's pyramid was computed with.
    const int64_t base = WaveformPreferences::baseSamplesPerBin(WaveformPreferences::resolution(cacheSuite.preferences()));

    roundTripAndVersions(w2, w3, clicks, pyramid, base);
    // Runs after the round trip because it changes the click file's modification time, and with it
    // the entry name.
    invalidation(w2, clicks, base);
    resolutionTable();
    entryPerBase(folder, w2);
    verticalFit();
    preferenceChecks();
}

}  // namespace lumeret::WaveformSelfCheck
