/*
 * Runs the whole cache against real files: loading, storing, previews, cancellation, prefetching,
 * trimming and failure reports. A load delivers updates to a handler until one of them is final,
 * while reading and storing go on in background queues. The fixture's load() therefore pumps until
 * that final update and then waits for the queues before a test looks at the folder. Recorded
 * events show which path a load took, such as a cache hit or a new read. Entries are found by a
 * name built from the audio file's path, size and date, so tests steer hits and misses by changing
 * or restoring those.
 */
#include "audition/waveform/WaveformCache.h"

#include "../AudioFixtures.h"
#include "../AuditionTestSupport.h"
#include "audition/waveform/WaveformPreferences.h"
#include "fixtures/SparseFile.h"
#include "fixtures/TempDir.h"
#include "platform/NativeError.h"
#include "platform/Preferences.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace lumeret {
namespace {

using fixtures::SampleFormat;
using fixtures::TempDir;
using testing::EventRecorder;
using testing::pumpUntil;
using Kind = WaveformUpdate::Kind;
namespace WP = WaveformPreferences;

// Keeps the full timespec. Restoring whole seconds alone would change the fraction, and with it
// the cache file name.
struct ModifiedTime {
    timespec time;
};

ModifiedTime modifiedTime(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return {info.st_mtim};
}

void restoreModifiedTime(const std::filesystem::path& path, ModifiedTime time) {
    // The access time is set to the same value; the modification time is the second element.
    const timespec times[2] = {time.time, time.time};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void setModified(const std::filesystem::path& path, time_t seconds) {
    restoreModifiedTime(path, {{seconds, 0}});
}

// Whether this process holds a descriptor open on the file.
bool openHere(const std::filesystem::path& path) {
    // The links in /proc/self/fd hold resolved paths, so the path must be resolved too before they
    // can match. The file has to exist, because canonical() throws otherwise.
    const std::filesystem::path target = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor can close between listing and reading it. With an error code that gives an
        // empty path, which matches nothing, instead of an exception.
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == target) {
            return true;
        }
    }
    return false;
}

// The updates one load delivers, up to its final one.
class LoadResult {
public:
    WaveformCache::UpdateHandler handler() {
        // The handler points back at this object, which must stay in place until the load has
        // finished. load() waits for the final update and the queues before it returns the result.
        return [this](const WaveformUpdate& update) { updates.push_back(update); };
    }
    bool finished() const {
        // Provisional and partial updates are followed by others. Approximate is final because a
        // fast preview is not followed by an exact pass.
        return !updates.empty() && (updates.back().kind == Kind::complete || updates.back().kind == Kind::failed ||
                                    updates.back().kind == Kind::approximate);
    }
    std::vector<Kind> kinds() const {
        std::vector<Kind> result;
        for (const auto& update : updates) {
            result.push_back(update.kind);
        }
        return result;
    }
    std::vector<WaveformUpdate> updates;
};

class WaveformCacheTest : public ::testing::Test {
protected:
    // The cache is created here, after all members it depends on, and creates its folder as it
    // starts.
    void SetUp() override { cache = std::make_unique<WaveformCache>(folder, 2, preferences); }
    // Background work must not outlive the recorder it reports to.
    void TearDown() override {
        // A test may already have destroyed the cache itself.
        if (cache) {
            cache->waitForQueuedWorkForTesting();
            cache.reset();
        }
    }

    LoadResult load(const std::filesystem::path& url) {
        LoadResult result;
        cache->load(url, result.handler());
        // EXPECT is used because ASSERT needs a function that returns nothing. A load that times
        // out is reported, and the test goes on with the updates it has.
        EXPECT_TRUE(pumpUntil([&] { return result.finished(); }));
        // The entry is stored in the background and may not be on disk yet when the final update
        // arrives.
        cache->waitForQueuedWorkForTesting();
        return result;
    }

    std::filesystem::path writeSine(const std::string& name, double amplitude, size_t frames = 20'000) {
        const auto path = dir / name;
        // The channels carry different tones, so swapped or merged channels would change the
        // levels.
        testing::writeWav(path, SampleFormat::int16, 2, 48000,
                          {fixtures::sine(frames, 48000, 440, amplitude), fixtures::sine(frames, 48000, 660, amplitude)});
        return path;
    }

    // Stereo 16-bit silence written as a hole, for files that only need their size.
    std::filesystem::path writeSilence(const std::string& name, uint64_t frames) {
        const auto path = dir / name;
        fixtures::makeSparseWav(path, fixtures::WavBuilder().format(SampleFormat::int16, 2, 48000), frames);
        return path;
    }

    std::filesystem::path entryPath(const std::filesystem::path& url) const {
        // Uses 256 samples per bin, the base of the loads in these tests. The name is worked out
        // from the file's current size and date, so ask again after changing either.
        return folder / cache->cacheFileName(url, 256).toStdString();
    }

    std::vector<std::filesystem::path> twfFiles() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".twf") {
                files.push_back(entry.path());
            }
        }
        return files;
    }

    TempDir dir;
    std::filesystem::path folder = dir / "Caches" / "Waveforms";
    Preferences preferences{QString()};
    EventRecorder events;
    std::unique_ptr<WaveformCache> cache;
};

TEST_F(WaveformCacheTest, ColdThenWarmLoadReadsTheSourceOnce) {
    const auto audio = writeSine("take.wav", 0.5);
    const LoadResult cold = load(audio);
    // The file is small, so the exact result comes as a single update without a preview before it.
    ASSERT_EQ(cold.kinds(), std::vector<Kind>{Kind::complete});
    EXPECT_FALSE(cold.updates[0].fromCache);
    const SharedPeakPyramid exact = WaveformReader::computePyramid(audio, 256);
    EXPECT_EQ(cold.updates[0].pyramid->levels(), exact->levels());
    EXPECT_EQ(testing::readBytes(entryPath(audio)), WaveformCache::encode(*exact, 2));
    ASSERT_EQ(events.named("waveform_cache_state").size(), 1u);
    EXPECT_EQ(events.named("waveform_cache_state")[0].details,
              EventRecorder::stored("waveform_cache_state", {{"cache", "miss"}, {"accuracy", "exact"}}));

    // Same size and date, other samples: a warm load must not look at the audio again.
    const ModifiedTime time = modifiedTime(audio);
    // The same number of frames keeps the size the same, and with the date restored the cache name
    // is unchanged. A warm load must therefore return the old, louder levels.
    writeSine("take.wav", 0.1);
    restoreModifiedTime(audio, time);
    events.clear();
    const LoadResult warm = load(audio);
    ASSERT_EQ(warm.kinds(), std::vector<Kind>{Kind::complete});
    EXPECT_TRUE(warm.updates[0].fromCache);
    EXPECT_EQ(warm.updates[0].pyramid->levels(), exact->levels());
    EXPECT_EQ(events.named("waveform_cache_state")[0].details, EventRecorder::stored("waveform_cache_state", {{"cache", "hit"}}));
    // A hit must not start a read of the audio.
    EXPECT_TRUE(events.named("operation_started").empty());

    // A source that changes under its cached waveform is read again.
    setModified(audio, time.time.tv_sec + 10);
    const LoadResult changed = load(audio);
    ASSERT_EQ(changed.kinds(), std::vector<Kind>{Kind::complete});
    EXPECT_FALSE(changed.updates[0].fromCache);
    EXPECT_EQ(changed.updates[0].pyramid->levels(), WaveformReader::computePyramid(audio, 256)->levels());
    EXPECT_NE(changed.updates[0].pyramid->levels(), exact->levels());
}

TEST_F(WaveformCacheTest, UntrustworthyCacheFilesAreRebuilt) {
    const auto audio = writeSine("take.wav", 0.5);
    const SharedPeakPyramid exact = WaveformReader::computePyramid(audio, 256);
    const std::vector<uint8_t> valid = WaveformCache::encode(*exact, 2);
    std::vector<uint8_t> lyingCount = valid;
    // Byte 32 is the low byte of the bin count: 20,000 frames need 79 bins and the header now
    // claims 80.
    lyingCount[32] += 1;  // bin count one above what the frames need
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    for (const Case& c : std::vector<Case>{{"truncated", std::vector<uint8_t>(valid.begin(), valid.end() - 7)},
                                           {"other version", WaveformCache::encode(*exact, 1)},
                                           {"lying bin count", lyingCount},
                                           {"empty", {}}}) {
        // Each damaged file replaces the valid entry left by the previous round. The load must
        // ignore it, read the audio and overwrite it, which the byte comparison at the end
        // confirms.
        testing::writeBytes(entryPath(audio), c.bytes);
        const LoadResult result = load(audio);
        ASSERT_EQ(result.kinds(), std::vector<Kind>{Kind::complete}) << c.name;
        EXPECT_FALSE(result.updates[0].fromCache) << c.name;
        EXPECT_EQ(result.updates[0].pyramid->levels(), exact->levels()) << c.name;
        EXPECT_EQ(testing::readBytes(entryPath(audio)), valid) << c.name;
    }
}

TEST_F(WaveformCacheTest, FastPreviewNeverTouchesTheCacheFolder) {
    const auto audio = writeSine("take.wav", 0.5);
    load(audio);
    const auto before = twfFiles();
    // A valid entry for this file already exists, yet the load below must report a miss and draw
    // from samples instead of using it.
    WP::setAccuracy(WP::Accuracy::fastPreview, preferences);
    events.clear();
    const LoadResult result = load(audio);
    ASSERT_EQ(result.kinds(), std::vector<Kind>{Kind::approximate});
    EXPECT_TRUE(result.updates[0].data.isApproximate);
    EXPECT_EQ(result.updates[0].data.bins, 1200);
    EXPECT_EQ(events.named("waveform_cache_state")[0].details,
              EventRecorder::stored("waveform_cache_state", {{"cache", "miss"}, {"accuracy", "fastPreview"}}));
    EXPECT_EQ(events.named("operation_started")[0].result, "waveform/waveform");
    EXPECT_EQ(events.named("operation_started")[0].details,
              EventRecorder::stored("operation_started", {{"bins", "1200"}, {"mode", "fast"}}));

    const auto other = writeSine("other.wav", 0.3);
    load(other);
    // The preview of a second file, which had no entry, must not have created one either.
    EXPECT_EQ(twfFiles(), before);
}

TEST_F(WaveformCacheTest, OnlyTheLastOfABurstOfLoadsIsComputed) {
    const auto first = writeSine("first.wav", 0.5);
    const auto second = writeSine("second.wav", 0.3);
    LoadResult a;
    LoadResult b;
    // Both loads are issued before events are pumped, so the second replaces the first before it
    // has delivered anything.
    cache->load(first, a.handler());
    cache->load(second, b.handler());
    ASSERT_TRUE(pumpUntil([&] { return b.finished(); }));
    cache->waitForQueuedWorkForTesting();
    // Gives a late update for the first load time to arrive, which would otherwise go unnoticed.
    testing::pumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(a.updates.empty());
    EXPECT_EQ(b.kinds(), std::vector<Kind>{Kind::complete});
    const auto started = events.named("operation_started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].details,
              EventRecorder::stored("operation_started", {{"mode", "exact"}, {"format", "wav"}, {"base", "256"}}));
    EXPECT_FALSE(std::filesystem::exists(entryPath(first)));
}

TEST_F(WaveformCacheTest, SlowFilesShowAPreviewFirstAndSupersededLoadsGoQuiet) {
    // 9,000,044 bytes: slow to read. 8,000,000 bytes on a local volume: not slow.
    const auto slow = writeSilence("slow.wav", 2'250'000);
    const auto edge = writeSilence("edge.wav", 1'999'989);
    // 1,999,989 frames × 4 bytes + 44 header bytes = 8,000,000, so the size limit itself still
    // counts as fast.
    ASSERT_EQ(std::filesystem::file_size(edge), 8'000'000u);
    const auto next = writeSine("next.wav", 0.2);

    LoadResult first;
    LoadResult second;
    bool switched = false;
    cache->load(slow, [&](const WaveformUpdate& update) {
        first.updates.push_back(update);
        // Starts the next load from inside the first one's handler, so the cache must cope with
        // being called again while it delivers an update. The flag keeps this to one extra load.
        if (!switched) {
            switched = true;
            cache->load(next, second.handler());
        }
    });
    ASSERT_TRUE(pumpUntil([&] { return second.finished(); }));
    cache->waitForQueuedWorkForTesting();
    testing::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(first.kinds(), std::vector<Kind>{Kind::provisional});
    EXPECT_TRUE(first.updates[0].data.isApproximate);
    EXPECT_EQ(second.kinds(), std::vector<Kind>{Kind::complete});
    // Being replaced is not a failure and must not be reported as one.
    EXPECT_TRUE(events.named("waveform_generation_failed").empty());

    cache->clearCache();  // the superseded pass may have finished and stored before it was told
    const LoadResult whole = load(slow);
    EXPECT_EQ(whole.kinds().front(), Kind::provisional);
    EXPECT_EQ(whole.kinds().back(), Kind::complete);
    // Whatever lies between the first and last update must be partial. There may be none, and
    // writing i + 1 < size avoids subtracting from an unsigned size.
    for (size_t i = 1; i + 1 < whole.updates.size(); ++i) {
        EXPECT_EQ(whole.updates[i].kind, Kind::partial);
        EXPECT_LT(whole.updates[i].pyramid->validFrames(), whole.updates[i].pyramid->totalFrames());
    }
    const LoadResult local = load(edge);
    EXPECT_NE(local.kinds().front(), Kind::provisional);
}

// Nothing the cache started runs on once it is gone: left to its queues, the work would carry on past
// its owner and, at quit, into the process's exit.
TEST_F(WaveformCacheTest, DestroyingTheCacheStopsAndAwaitsItsWork) {
    // Two hours: its exact pass reads for seconds unless it is stopped.
    const auto audio = writeSilence("long.wav", 48000ull * 7200);
    LoadResult result;
    cache->load(audio, result.handler());
    // Waits for a partial result, which shows that the exact pass is running with the file open
    // when the cache is destroyed.
    ASSERT_TRUE(pumpUntil([&] { return !result.updates.empty() && result.updates.back().kind == Kind::partial; }));
    // The name has to be asked for now, as the cache that computes it is gone after the next line.
    const auto entry = entryPath(audio);
    cache.reset();
    // A file still open would mean that a reader outlived the cache.
    EXPECT_FALSE(openHere(audio));
    const size_t delivered = result.updates.size();
    // Delivers whatever was already posted to this thread; such an update must be dropped, not
    // passed to the handler.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(result.updates.size(), delivered);
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(WaveformCacheTest, MissingAndUnreadableFilesFail) {
    // The upper-case extension shows that the reported format is lower-cased.
    const LoadResult missing = load(dir / "missing.WAV");
    ASSERT_EQ(missing.kinds(), std::vector<Kind>{Kind::failed});
    // The update carries the error as an exception pointer, so rethrowing it is the way to check
    // its type.
    EXPECT_THROW(std::rethrow_exception(missing.updates[0].error), NativeError);
    const auto failures = events.named("waveform_generation_failed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].category, "failure:waveform");
    EXPECT_EQ(failures[0].details, EventRecorder::stored("waveform_generation_failed", {{"format", "wav"}}));

    const auto text = dir / "notes.wav";
    testing::writeBytes(text, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    EXPECT_EQ(load(text).kinds(), std::vector<Kind>{Kind::failed});
    EXPECT_TRUE(twfFiles().empty());
}

TEST_F(WaveformCacheTest, PartialPyramidsAreNeverStored) {
    PeakLevel base;
    base.samplesPerBin = 256;
    base.count = 2;
    base.minima = base.maxima = base.rms = {{1, 2}};
    // This pyramid covers 512 of 1,024 frames. Stored, it would later be served as the finished
    // waveform with its second half silent.
    cache->store(std::make_shared<const PeakPyramid>(base, 1, 48000, 1024, 512), QStringLiteral("partial.twf"));
    cache->store(std::make_shared<const PeakPyramid>(base, 1, 48000, 512, 512), QStringLiteral("whole.twf"));
    cache->waitForQueuedWorkForTesting();
    EXPECT_FALSE(std::filesystem::exists(folder / "partial.twf"));
    EXPECT_TRUE(std::filesystem::exists(folder / "whole.twf"));
    // The whole entry is 40 header bytes plus 2 bins × 3 arrays × 2 bytes; the refused one adds
    // nothing.
    EXPECT_EQ(cache->cachedBytes(), 52);
}

TEST_F(WaveformCacheTest, TrimRemovesTheLeastRecentlyUsedDownToNinetyPercent) {
    WP::setCacheLimitMB(256, preferences);
    // One small valid entry, oldest of all, then 30 files of 10 MiB (holes, so nothing is written).
    PeakLevel base;
    base.samplesPerBin = 256;
    base.count = 1;
    base.minima = base.maxima = base.rms = {{7}};
    testing::writeBytes(folder / "recent.twf", WaveformCache::encode(PeakPyramid(base, 1, 48000, 100, 100), 2));
    // The oldest date of all would make this entry the first to go if reading it did not renew the
    // date.
    setModified(folder / "recent.twf", 1'000'000'000);
    for (int i = 0; i < 30; ++i) {
        const auto path = folder / ("big" + std::to_string(i) + ".twf");
        // Sizes are counted by file length, so holes weigh as much as real data.
        fixtures::writeSparseFile(path, 10'485'760, {});
        // Rising dates make big0 the least recently used, so removal must go in index order.
        setModified(path, 1'100'000'000 + i);
    }
    testing::writeBytes(folder / "keep.bin", {1, 2, 3});
    ASSERT_TRUE(cache->readEntry(QStringLiteral("recent.twf")));  // counts as used now
    // The new date from readEntry may still be queued here, so it has to take effect before the
    // trim compares dates.
    cache->trimToLimit();
    cache->waitForQueuedWorkForTesting();

    // 30 × 10,485,760 + 46 bytes; the target is 268,435,456 / 10 × 9 = 241,591,905: seven files go.
    for (int i = 0; i < 30; ++i) {
        // 23 large files and the small entry make 241,172,526 bytes, just under the target; a 24th
        // would exceed it.
        EXPECT_EQ(std::filesystem::exists(folder / ("big" + std::to_string(i) + ".twf")), i >= 7) << i;
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "recent.twf"));
    EXPECT_TRUE(std::filesystem::exists(folder / "keep.bin"));
    // keep.bin is neither removed nor counted, as it is not a cache file.
    EXPECT_EQ(cache->cachedBytes(), 23 * 10'485'760 + 46);
}

TEST_F(WaveformCacheTest, ClearRemovesOnlyCacheFilesAndAStartRemovesOldLayouts) {
    const auto audio = writeSine("take.wav", 0.5);
    load(audio);
    testing::writeBytes(folder / "old.waveform", {1});
    testing::writeBytes(folder / "notes.txt", {1});
    cache->clearCache();
    cache->waitForQueuedWorkForTesting();
    EXPECT_TRUE(twfFiles().empty());
    EXPECT_EQ(cache->cachedBytes(), 0);
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));

    // A second cache on the same folder stands in for the next start of the program. Its start-up
    // work runs in the queue, hence the wait before looking.
    WaveformCache restarted(folder, 2, preferences);
    restarted.waitForQueuedWorkForTesting();
    EXPECT_FALSE(std::filesystem::exists(folder / "old.waveform"));
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));
    EXPECT_EQ(restarted.cachedBytes(), 0);
}

TEST_F(WaveformCacheTest, BuildEntryBuildsOnceAndHonoursCancellation) {
    const auto audio = writeSine("take.wav", 0.5);
    // The callback says whether to stop. Answering true from the start must yield false and leave
    // no entry.
    EXPECT_FALSE(cache->buildEntry(audio, [] { return true; }, {}));
    cache->waitForQueuedWorkForTesting();
    EXPECT_TRUE(twfFiles().empty());

    EXPECT_TRUE(cache->buildEntry(audio, {}, {}));
    cache->waitForQueuedWorkForTesting();
    const auto entry = entryPath(audio);
    ASSERT_TRUE(std::filesystem::exists(entry));
    // An old date makes any later touch visible.
    setModified(entry, 1'000'000'000);

    // An existing entry answers true without reading audio and without touching the entry.
    const ModifiedTime time = modifiedTime(audio);
    // The audio is overwritten with bytes of the same length and gets its date back, so the
    // entry's name still matches although reading the file would now fail.
    testing::writeBytes(audio, std::vector<uint8_t>(std::filesystem::file_size(audio), 0xEE));
    restoreModifiedTime(audio, time);
    // The entry is looked up before the callback is consulted, so this answers true even though it
    // asks to stop. Unlike readEntry(), the lookup does not renew the entry's date.
    EXPECT_TRUE(cache->buildEntry(audio, [] { return true; }, {}));
    cache->waitForQueuedWorkForTesting();
    EXPECT_EQ(modifiedTime(entry).time.tv_sec, 1'000'000'000);
    // A file that cannot be read gives false rather than an exception.
    EXPECT_FALSE(cache->buildEntry(dir / "missing.wav", {}, {}));
}

TEST_F(WaveformCacheTest, PrefetchBuildsAtExactAccuracyOnly) {
    const auto a = writeSine("a.wav", 0.5);
    const auto b = writeSine("b.wav", 0.4);
    WP::setAccuracy(WP::Accuracy::fastPreview, preferences);
    // Fast previews do not use stored entries, so there is nothing to build in advance.
    cache->prefetch({a, b});
    cache->waitForQueuedWorkForTesting();
    EXPECT_TRUE(twfFiles().empty());

    WP::setAccuracy(WP::Accuracy::exact, preferences);
    cache->prefetch({a, b});
    cache->waitForQueuedWorkForTesting();
    EXPECT_TRUE(std::filesystem::exists(entryPath(a)));
    EXPECT_TRUE(std::filesystem::exists(entryPath(b)));
}

TEST_F(WaveformCacheTest, ANewPrefetchCancelsThePreviousBuilds) {
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(writeSilence("long" + std::to_string(i) + ".wav", 1'500'000));
    }
    cache->prefetch(files);
    // An empty list starts nothing new but still cancels the four builds.
    cache->prefetch({});
    cache->waitForQueuedWorkForTesting();
    // One build may have finished before the cancellation reached it, so a single entry is
    // allowed.
    EXPECT_LE(twfFiles().size(), 1u);
}

TEST_F(WaveformCacheTest, GenerateFlattensWithoutTouchingTheFolder) {
    const auto audio = writeSine("take.wav", 0.5);
    // Works without a cache object: it reads the file, builds the pyramid and flattens 20,000
    // frames into 300 bins of about 67 frames each.
    const WaveformData data = WaveformCache::generate(audio, 300);
    EXPECT_EQ(data.bins, 300);
    EXPECT_EQ(data.channels, 2);
    EXPECT_FALSE(data.isApproximate);
    // The tolerance covers the rounding to 16 bits and the different scales used for storing and
    // reading.
    EXPECT_NEAR(data.maxima[0][10], 0.5, 0.01);
    const auto started = events.named("operation_started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].details, EventRecorder::stored("operation_started", {{"bins", "300"}, {"format", "wav"}}));
    cache->waitForQueuedWorkForTesting();
    EXPECT_TRUE(twfFiles().empty());
}

TEST_F(WaveformCacheTest, SegmentsComeBackOnTheMainThread) {
    const auto audio = writeSine("take.wav", 0.5);
    // The outer optional tells whether the callback has run, the inner one whether it brought a
    // segment. Without both, a failed load would look like one still under way.
    std::optional<std::optional<WaveformSegment>> result;
    cache->loadSegment(audio, 100, 50, [&](const std::optional<WaveformSegment>& segment) { result = segment; });
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->startFrame, 100);
    EXPECT_EQ((*result)->samples[1].size(), 50u);

    result.reset();
    // A failure also calls back, with an empty segment, so a caller is not left waiting.
    cache->loadSegment(dir / "missing.wav", 0, 10, [&](const std::optional<WaveformSegment>& segment) { result = segment; });
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->has_value());
}

TEST_F(WaveformCacheTest, AFailedWriteIsReportedAndTheLoadStillCompletes) {
    const auto audio = writeSine("take.wav", 0.5);
    // The constructor has already created the folder. Replacing it with a file makes the lookup a
    // miss and the later write fail, while the waveform itself can still be computed.
    std::filesystem::remove_all(folder);
    testing::writeBytes(folder, {1});  // a file where the folder was
    const LoadResult result = load(audio);
    EXPECT_EQ(result.kinds(), std::vector<Kind>{Kind::complete});
    const auto failures = events.named("waveform_cache_write_failed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].category, "failure:waveform");
    EXPECT_TRUE(failures[0].details.empty());
}

TEST(WaveformCacheCreationTest, AFolderThatCannotBeCreatedFailsConstruction) {
    TempDir dir;
    Preferences preferences{QString()};
    testing::writeBytes(dir / "blocked", {1});
    // A folder cannot be created beneath a regular file, nor can the file itself serve as the
    // folder. Both must fail at construction, before a load could depend on the cache.
    EXPECT_THROW(WaveformCache(dir / "blocked" / "Waveforms", 2, preferences), NativeError);
    EXPECT_THROW(WaveformCache(dir / "blocked", 2, preferences), NativeError);
}

}  // namespace
}  // namespace lumeret
