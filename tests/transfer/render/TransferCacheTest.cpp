/*
 * Exercises the disk cache of TransferRenderer with real files whose ages are set by hand. A
 * renderer either makes a run folder under a root, beside those of earlier runs, or works in a
 * given cache folder. Rendering returns a file inside a bucket folder and also trims old files, so
 * the order of steps matters: ages have to be set before the render that is expected to trim, and
 * a lease has to be held while it runs.
 */
#include "../RenderTestSupport.h"

#include "fixtures/RiffBuilder.h"
#include "fixtures/SparseFile.h"
#include "fixtures/TempDir.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

namespace lumeret {
namespace {

using namespace testsupport;
using namespace rendertest;
using fixtures::SampleFormat;
using fixtures::WavBuilder;
using Range = TransferRequest::Range;

// 4800 frames at 48000 Hz last 0.1 s, long enough for the ranges of 0.05 and 0.06 s used below.
// The channels differ, with 300 and 600 Hz.
std::filesystem::path makeSource(const fixtures::TempDir& dir, const std::string& name = "Tone.wav") {
    const auto path = dir / name;
    WavBuilder().format(SampleFormat::int16, 2, 48000)
        .samples(fixtures::multichannel(2, 4800, [](size_t c, size_t n) { return fixtures::sine(n, 48000, 300.0 * double(c + 1)); }))
        .write(path);
    return path;
}

// `count` cached files, one per bucket, modified one minute apart from `age` on (oldest first).
std::vector<std::filesystem::path> fillCache(const std::filesystem::path& cache, int count,
                                             std::chrono::minutes age = std::chrono::minutes(-600)) {
    std::vector<std::filesystem::path> files;
    // With the default age and a count of 100, file 0 is 600 minutes old and file 99 is 501
    // minutes old. Index 0 is thus the first to be trimmed and index 1 the next.
    for (int i = 0; i < count; ++i) {
        const auto bucket = cache / ("bucket" + std::to_string(i));
        std::filesystem::create_directories(bucket);
        const auto file = bucket / "old.wav";
        fixtures::writeFileBytes(file, text("cached"));
        setModified(file, age + std::chrono::minutes(i));
        files.push_back(file);
    }
    return files;
}

size_t visibleFiles(const std::filesystem::path& folder) {
    size_t n = 0;
    // Adds 1 for each name without a leading full stop, so hidden files do not count towards the
    // totals. Only the last path component is looked at.
    for (const auto& name : filesBelow(folder)) n += !std::filesystem::path(name).filename().string().starts_with('.');
    return n;
}

TEST(TransferCacheTest, RunFolderAndCleanUpOfEarlierRuns) {
    fixtures::TempDir dir;
    const auto root = dir / "Transfers";
    std::filesystem::create_directories(root / "OLD-RUN" / "bucket");
    fixtures::writeFileBytes(root / "OLD-RUN" / "bucket" / "a.wav", text("a"));
    std::filesystem::create_directories(root / "RECENT-RUN");
    fixtures::writeFileBytes(root / "stray.txt", text("s"));
    // Set after the folders are filled, because adding an entry renews a folder's own modification
    // time. The ages lie on both sides of the limit: 61 minutes is old enough to be removed and 50
    // is not.
    setModified(root / "OLD-RUN", std::chrono::hours(-2));
    setModified(root / "stray.txt", std::chrono::minutes(-61));
    setModified(root / "RECENT-RUN", std::chrono::minutes(-50));

    // Without a cache folder the renderer makes its own folder under the root, named by an
    // uppercase UUID.
    TransferRenderer renderer(std::nullopt, root);
    EXPECT_EQ(renderer.directory().parent_path(), root);
    static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(uuid.match(QString::fromStdString(renderer.directory().filename().string())).hasMatch());
    EXPECT_TRUE(std::filesystem::is_directory(renderer.directory()));
    // The clean-up may finish after the constructor returns, so the test waits for it. Checking
    // the survivors only afterwards gives a wrong removal the chance to show.
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(root / "OLD-RUN") && !std::filesystem::exists(root / "stray.txt"); }));
    EXPECT_TRUE(std::filesystem::exists(root / "RECENT-RUN"));
    EXPECT_TRUE(std::filesystem::exists(renderer.directory()));

    // Clearing empties the root; the renderer makes its folders again for the next render.
    const auto source = makeSource(dir);
    // This removes the folder of the live renderer too, so the next render cannot rely on the
    // folder made by the constructor.
    TransferRenderer::clearApplicationCache(root);
    EXPECT_TRUE(std::filesystem::is_empty(root));
    const auto output = renderer.renderSynchronously(TransferRequest(source, Range{0, 0.05}));
    EXPECT_TRUE(std::filesystem::exists(output));
    // The output lies two levels down: run folder, bucket, file.
    EXPECT_EQ(output.parent_path().parent_path(), renderer.directory());
}

TEST(TransferCacheTest, TrimKeepsAtMostOneHundredFiles) {
    fixtures::TempDir dir;
    const auto cache = dir / "cache";
    // 100 old files and the new one make 101, one over the limit, so exactly the oldest has to go.
    const auto old = fillCache(cache, 100);
    TransferRenderer renderer(cache);
    const auto output = renderer.renderSynchronously(TransferRequest(makeSource(dir), Range{0, 0.05}));
    EXPECT_EQ(visibleFiles(cache), 100u);
    EXPECT_FALSE(std::filesystem::exists(old[0]));
    EXPECT_FALSE(std::filesystem::exists(old[0].parent_path()));  // its emptied bucket goes too
    EXPECT_TRUE(std::filesystem::exists(old[1]));
    EXPECT_TRUE(std::filesystem::exists(output));
}

TEST(TransferCacheTest, TrimSparesLeasedFiles) {
    fixtures::TempDir dir;
    const auto cache = dir / "cache";
    const auto old = fillCache(cache, 100);
    TransferRenderer renderer(cache);
    {
        // The oldest file is protected while the lease lives, so the trim passes over it and takes
        // the next oldest.
        auto lease = renderer.lease(old[0]);
        renderer.renderSynchronously(TransferRequest(makeSource(dir), Range{0, 0.05}));
        EXPECT_TRUE(std::filesystem::exists(old[0]));
        EXPECT_FALSE(std::filesystem::exists(old[1]));
    }
    // Once released, the file is trimmed like any other.
    renderer.renderSynchronously(TransferRequest(makeSource(dir), Range{0, 0.06}));
    // Range 0 to 0.06 is a new request and adds a file, which puts the cache over the limit again.
    // With the lease gone, old[0] is once more the oldest.
    EXPECT_FALSE(std::filesystem::exists(old[0]));
    EXPECT_EQ(visibleFiles(cache), 100u);
}

TEST(TransferCacheTest, OldestCacheHitIsNotTrimmedAway) {
    fixtures::TempDir dir;
    const auto cache = dir / "cache";
    TransferRenderer renderer(cache);
    const TransferRequest request(makeSource(dir), Range{0, 0.05});
    const auto output = renderer.renderSynchronously(request);
    setModified(output, std::chrono::hours(-100));  // now the oldest file of a full cache
    fillCache(cache, 100);
    // The hit makes no file, yet the count falls from 101 to 100, so a trim runs on hits as well.
    // By age alone it would take the very file being returned.
    EXPECT_EQ(renderer.renderSynchronously(request), output);
    EXPECT_TRUE(std::filesystem::exists(output));
    EXPECT_EQ(visibleFiles(cache), 100u);
}

TEST(TransferCacheTest, TrimByBytesKeepsTheNewestFile) {
    fixtures::TempDir dir;
    const auto cache = dir / "cache";
    std::filesystem::create_directories(cache / "big");
    const auto big = cache / "big" / "big.wav";
    // A sparse file has a length of 3 GiB without filling the disk. The trim has to go by that
    // length, since the space really used is far smaller.
    fixtures::writeSparseFile(big, 3ull << 30, {});
    TransferRenderer renderer(cache);
    const auto source = makeSource(dir);

    // The large file is the newest: over the byte limit, but nothing may go (the other one is in use).
    setModified(big, std::chrono::hours(1));
    const auto first = renderer.renderSynchronously(TransferRequest(source, Range{0, 0.05}));
    EXPECT_TRUE(std::filesystem::exists(big));
    EXPECT_TRUE(std::filesystem::exists(first));

    // Older than the next render, it goes.
    setModified(big, std::chrono::hours(-2));
    // Gives a clear order of big, first, second. Removing big is enough to get under the byte
    // limit, so first must survive even though it is older than the new file.
    setModified(first, std::chrono::hours(-1));
    const auto second = renderer.renderSynchronously(TransferRequest(source, Range{0, 0.06}));
    EXPECT_FALSE(std::filesystem::exists(big));
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));
}

TEST(TransferCacheTest, ConcurrentRequestsForOneKeyRenderOnce) {
    fixtures::TempDir dir;
    // Declared before the renderer and so destroyed after it; the log is there for as long as the
    // renderer can report events.
    EventLog log;
    TransferRenderer renderer(dir / "cache");
    const auto source = dir / "Poly.wav";
    WavBuilder().format(SampleFormat::int24, 2, 48000)
        .samples(fixtures::multichannel(2, 48000, [](size_t, size_t n) { return fixtures::sine(n, 48000, 440); }))
        .chunk("bext", fixtures::bextChunk("d", "o", "r", "2024-01-01", "00:00:00", 0))
        .write(source);
    const TransferRequest request(source, Range{0.1, 0.9}, {1});
    std::vector<std::filesystem::path> outputs(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < outputs.size(); ++i) {
        // Each thread writes only its own element, so no lock is needed. The index is captured by
        // value because the loop changes it while threads start, and results are compared only
        // after all have joined.
        threads.emplace_back([&, i] { outputs[i] = renderer.renderSynchronously(request); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& output : outputs) EXPECT_EQ(output, outputs[0]);
    // Equal paths alone would not show this, as six renders could end at the same path. The single
    // event proves the work was done once.
    EXPECT_EQ(log.count(QStringLiteral("dialogue_wav_prepared")), 1);
    EXPECT_TRUE(leftovers(dir / "cache").empty());
}

}  // namespace
}  // namespace lumeret
