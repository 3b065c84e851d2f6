/*
 * Drives TransferRenderer as a service, with real renders: requests that share work, the limit on
 * parallel renders, errors, prerenders and the removal of cached output. Most tests render one
 * short MP3 at several session rates, because each rate has its own key and so counts as separate
 * work. A Gate hooked into the renderer's cancellation checks holds renders in place, which lets a
 * test look at a fixed state before it opens the gate. Results arrive through completions and
 * logged events, so the tests wait for a condition instead of expecting it at once.
 */
#include "../RenderTestSupport.h"

#include "fixtures/EncodedFixtures.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/TempDir.h"
#include "platform/MainQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>

namespace lumeret {
namespace {

using namespace testsupport;
using namespace rendertest;
using fixtures::SampleFormat;
using fixtures::WavBuilder;
using Range = TransferRequest::Range;

// Holds every MP3 render at its first cancellation check until released, counting how many wait.
class Gate {
public:
    // Called on the render threads. The count rises before the wait and falls after it, under one
    // mutex, so inside_ is the number of threads held here. The wait gives the mutex back, which
    // lets further renders enter and the test read the counts. After opening, a call passes
    // through without releasing the lock, so later checks of the same render do not push up the
    // peak.
    void enter() {
        std::unique_lock lock(mutex_);
        ++inside_;
        peak_ = std::max(peak_, inside_);
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --inside_;
    }
    // The gate never closes again, so renders that start later pass straight through.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Returns false after 60 seconds instead of hanging, so a render that never starts fails the
    // test. The condition is at least n, not exactly n.
    bool waitForInside(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return inside_ >= n; });
    }
    int inside() {
        std::lock_guard lock(mutex_);
        return inside_;
    }
    // Highest count so far. Unlike inside(), it also shows a crowd that came and went between two
    // looks.
    int peak() {
        std::lock_guard lock(mutex_);
        return peak_;
    }

private:
    // Guards the three values below. One condition variable serves both the held renders and the
    // waiting test, which is why changes are announced with notify_all.
    std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
    int peak_ = 0;
    bool open_ = false;
};

class TransferRendererServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The MP3 is made with ffmpeg, so without it there is nothing to render. A skip in SetUp
        // also keeps the test body from running.
        if (!fixtures::ffmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
        fixtures::makeMp3(mp3, 1, 44100, 0.2);
    }
    // An MP3 prepared at a session rate: each rate is its own cache key.
    TransferRequest mp3Request(double rate) const {
        return TransferRequest(mp3, std::nullopt, {}, 24, 0, true, std::nullopt, {}, std::nullopt, std::nullopt, rate,
                               true);
    }

    // The order of these members matters. The paths of mp3 and renderer are built from dir, so dir
    // must come first; destruction runs backwards, so the renderer is gone before its directory
    // is.
    fixtures::TempDir dir;
    std::filesystem::path mp3 = dir / "Clip.mp3";
    TransferRenderer renderer{dir / "cache"};
    EventLog log;
};

TEST_F(TransferRendererServiceTest, SameRequestTogetherRendersOnceAndCompletesOnTheMainThread) {
    std::vector<TransferRenderer::Result> results;
    bool onMain = true;
    for (int i = 0; i < 2; ++i) {
        // The second request arrives while the first may still be running and has to join its
        // result. Each caller still gets a completion of its own, and the vector needs no lock
        // because the completions run on the main thread, which onMain confirms.
        renderer.render(mp3Request(48000), std::nullopt, [&](const TransferRenderer::Result& result) {
            onMain = onMain && MainQueue::isMainThread();
            results.push_back(result);
        });
    }
    EXPECT_GE(renderer.pendingRenders(), 0);
    ASSERT_TRUE(waitUntil([&] { return results.size() == 2; }));
    EXPECT_TRUE(onMain);
    ASSERT_TRUE(results[0].succeeded());
    ASSERT_TRUE(results[1].succeeded());
    EXPECT_EQ(results[0].file, results[1].file);
    // Two completions but one preparation event: the work itself was done once.
    EXPECT_EQ(log.count(QStringLiteral("mp3_pcm_prepared")), 1);
    EXPECT_TRUE(waitUntil([&] { return renderer.pendingRenders() == 0; }));
}

TEST_F(TransferRendererServiceTest, AtMostThreeAsynchronousRendersRunAtOnce) {
    Gate gate;
    // Declared after the gate because it refers to it; the hook is therefore destroyed first and
    // cannot call into a dead gate.
    CancellationHook hook([&](DiagnosticArea) { gate.enter(); });
    int finished = 0;
    std::vector<std::string> errors;
    // Four different rates give four keys, so none of these requests can be merged with another.
    for (double rate : {8000.0, 16000.0, 22050.0, 32000.0}) {
        renderer.render(mp3Request(rate), std::nullopt, [&](const TransferRenderer::Result& result) {
            ++finished;
            if (!result.succeeded()) errors.push_back("failed");
        });
    }
    ASSERT_TRUE(gate.waitForInside(3));
    // The count covers the render that waits for a slot as well as the three that hold one.
    EXPECT_EQ(renderer.pendingRenders(), 4);
    // The fourth waits for a slot: give it every chance to start, it must not.
    QThread::msleep(200);
    EXPECT_EQ(gate.inside(), 3);
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return finished == 4; }));
    EXPECT_TRUE(errors.empty());
    // The peak also covers the time after opening: the fourth render came in only when a slot was
    // free.
    EXPECT_EQ(gate.peak(), 3);
    EXPECT_EQ(log.count(QStringLiteral("mp3_pcm_prepared")), 4);
    EXPECT_TRUE(waitUntil([&] { return renderer.pendingRenders() == 0; }));
}

TEST_F(TransferRendererServiceTest, ErrorsReachTheCompletion) {
    std::optional<TransferRenderer::Result> outcome;
    // The channel selection makes the request need a render; the missing file then makes that
    // render fail.
    renderer.render(TransferRequest(dir / "missing.aif", std::nullopt, {0}), std::nullopt,
                    [&](const TransferRenderer::Result& result) { outcome = result; });
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->succeeded());
    // The error is kept as an exception pointer, so it has to be thrown again before its text can
    // be read.
    EXPECT_NE(nativeFailure([&] { std::rethrow_exception(outcome->error); }), QStringLiteral("<none>"));
    EXPECT_TRUE(waitUntil([&] { return renderer.pendingRenders() == 0; }));
}

TEST_F(TransferRendererServiceTest, OnlyTheNewestWaitingPrerenderRuns) {
    Gate gate;
    CancellationHook hook([&](DiagnosticArea) { gate.enter(); });
    renderer.prerender(mp3Request(8000));  // A starts and is held
    ASSERT_TRUE(gate.waitForInside(1));
    // One prerender waits at most, and a newer one takes its place. With 8000 held at the gate,
    // 16000 waits, 22050 replaces it, and the final whole-file request is ignored; had it taken
    // the place too, 22050 would be missing below.
    renderer.prerender(mp3Request(16000));  // B is superseded before it starts
    renderer.prerender(mp3Request(22050));  // C
    renderer.prerender(TransferRequest(mp3));  // a whole-file request is not prerendered
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return log.count(QStringLiteral("transfer_prerender_finished")) == 2; }));
    // Leaves time for a third prerender to finish, if one was wrongly kept, before the count is
    // checked again.
    QThread::msleep(100);
    EXPECT_EQ(log.count(QStringLiteral("transfer_prerender_finished")), 2);
    std::set<QString> rates;
    for (const auto& details : log.details(QStringLiteral("mp3_pcm_prepared"))) {
        rates.insert(details.value(QStringLiteral("session_rate")));
    }
    // Shows which two ran, not just how many: the held one and the newest.
    EXPECT_EQ(rates, (std::set<QString>{QStringLiteral("8000.0"), QStringLiteral("22050.0")}));
    for (const auto& details : log.details(QStringLiteral("transfer_prerender_finished"))) {
        EXPECT_EQ(details.value(QStringLiteral("rendered")), QStringLiteral("true"));
    }
    // A later render of a prerendered request finds it.
    const auto plan = renderer.outputPlan(mp3Request(22050));
    // Output lies at cache, bucket key, stem plus .wav. The rate is part of the bucket key and not
    // of the stem.
    EXPECT_TRUE(std::filesystem::exists(dir / "cache" / plan.bucketKey.toStdString() / (plan.stem.toStdString() + ".wav")));
}

TEST_F(TransferRendererServiceTest, DiscardRemovesThePitchedAndIntermediateBuckets) {
    const auto source = dir / "Voice.wav";
    WavBuilder().format(SampleFormat::int16, 1, 48000).samples({fixtures::sine(4800, 48000, 330)}).write(source);
    const TransferRequest pitched(source, std::nullopt, {}, 24, 4);
    const TransferRequest other(source, Range{0, 0.05});
    const auto output = renderer.renderSynchronously(pitched);
    const auto kept = renderer.renderSynchronously(other);
    const auto intermediate = renderer.renderSynchronously(TransferRequest(source, std::nullopt, {}, 24));
    EXPECT_EQ(intermediate, source);  // the whole file needs no intermediate render
    // The MP3 prepared at 48 kHz without pitch is the intermediate of the pitched request below,
    // so discarding the pitched one must remove this bucket too.
    const auto mp3Output = renderer.renderSynchronously(mp3Request(48000));
    const TransferRequest pitchedMp3(mp3, std::nullopt, {}, 24, -2, true, std::nullopt, {}, std::nullopt,
                                     std::nullopt, 48000.0, true);
    const auto mp3Pitched = renderer.renderSynchronously(pitchedMp3);

    renderer.discardCachedArtifacts(pitched);
    renderer.discardCachedArtifacts(pitchedMp3);
    // Looks at the parent folders, since the whole bucket must go and not just the file in it.
    // Removal is waited for rather than expected on return.
    EXPECT_TRUE(waitUntil([&] {
        return !std::filesystem::exists(output.parent_path()) && !std::filesystem::exists(mp3Pitched.parent_path()) &&
               !std::filesystem::exists(mp3Output.parent_path());
    }));
    // The fragment comes from the same source but has a bucket of its own, so discarding the
    // pitched version leaves it alone.
    EXPECT_TRUE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace lumeret
