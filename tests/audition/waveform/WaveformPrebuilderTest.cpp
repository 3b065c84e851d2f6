/*
 * Runs a WaveformPrebuilder against a real WaveformCache in a temporary directory, with the
 * catalogue and the machine's conditions replaced by fakes that the tests steer. The fixture
 * shortens the schedule to milliseconds; the prebuilder tests pump the event loop and then judge
 * progress from outside, by the page queries the fake catalogue recorded or by the entries on
 * disk. Catalogue and cache have to outlive the prebuilder, so they are declared before it. The
 * last three tests leave the prebuilder out and check how Linux power state and input events
 * become conditions.
 */
#include "audition/waveform/WaveformPrebuilder.h"

#include "../AudioFixtures.h"
#include "../AuditionTestSupport.h"
#include "audition/waveform/PrebuildConditions.h"
#include "audition/waveform/WaveformCache.h"
#include "audition/waveform/WaveformPreferences.h"
#include "fixtures/SparseFile.h"
#include "fixtures/TempDir.h"
#include "platform/Preferences.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QObject>

#include <atomic>
#include <fstream>
#include <thread>

namespace lumeret {
namespace {

using fixtures::SampleFormat;
using fixtures::TempDir;
using testing::pumpFor;
using testing::pumpUntil;
namespace WP = WaveformPreferences;
using namespace std::chrono_literals;

// By default the answers permit a build: mains power, no low power mode, nominal temperature and
// 100 idle seconds. The fields are atomic so that a test can change them while a prebuilder is
// running.
class FakeConditions : public PrebuildConditions {
public:
    std::atomic<bool> mains{true};
    std::atomic<bool> lowPower{false};
    std::atomic<bool> nominal{true};
    std::atomic<double> idle{100};
    // When not negative: how many more idle answers stay idle before the user "moves the mouse".
    std::atomic<int> idleAnswersLeft{-1};

    std::optional<QString> providingPowerSourceType() override { return mains ? acPower : batteryPower; }
    bool isLowPowerModeEnabled() override { return lowPower; }
    bool isThermalStateNominal() override { return nominal; }
    double secondsSinceLastInput() override {
        // A count of 3 gives three idle answers, taking the counter to 2, 1 and 0; the fourth call
        // finds 0 and reports input just now. The counter then stays at 0 until a test sets it
        // again, and a negative value skips the countdown. A failed exchange reloads left, so two
        // callers can't use up the same answer.
        int left = idleAnswersLeft.load();
        while (left > 0 && !idleAnswersLeft.compare_exchange_weak(left, left - 1)) {
        }
        return left == 0 ? 0.0 : idle.load();
    }
};

// The catalogue as pages of records; remembers every query.
class FakeCatalogue {
public:
    explicit FakeCatalogue(std::vector<WaveformPrebuilder::Record> records) : records_(std::move(records)) {}

    // The returned function captures this, so the catalogue must live longer than the prebuilder
    // that holds it. A query past the end yields an empty page but is still recorded.
    WaveformPrebuilder::PageSource source() {
        return [this](int64_t offset, int64_t limit) {
            std::lock_guard lock(mutex_);
            queries_.emplace_back(offset, limit);
            std::vector<WaveformPrebuilder::Record> page;
            // The upper bound is cut to the record count: with 450 records, offset 400 and limit
            // 200 give records 400 to 449, and offset 450 gives none.
            for (int64_t i = offset; i < std::min<int64_t>(offset + limit, records_.size()); ++i) {
                page.push_back(records_[i]);
            }
            return page;
        };
    }
    std::vector<std::pair<int64_t, int64_t>> queries() const {
        std::lock_guard lock(mutex_);
        return queries_;
    }

private:
    std::vector<WaveformPrebuilder::Record> records_;
    mutable std::mutex mutex_;
    std::vector<std::pair<int64_t, int64_t>> queries_;
};

class WaveformPrebuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        cache = std::make_unique<WaveformCache>(dir / "Waveforms", 2, preferences);
        conditions = std::make_shared<FakeConditions>();
        options.conditions = conditions;
        options.preferences = &preferences;
        // The short waits let several attempts fit into the 100 ms or so that a test pumps. The
        // two 60 s waits are far longer than that, so a full cache or the end of the catalogue
        // halts the walk as far as a test can see.
        options.timing.firstStep = 1ms;
        options.timing.afterVisit = 1ms;
        options.timing.notAllowed = 20ms;
        options.timing.cacheFull = 60s;
        options.timing.catalogueEnd = 60s;
        options.timing.foregroundPoll = 1ms;
    }

    // Work still queued in the cache has to finish before the fixture's directory is removed.
    void TearDown() override { cache->waitForQueuedWorkForTesting(); }

    std::filesystem::path writeAudio(const std::string& name, size_t frames = 1000) {
        const auto path = dir / name;
        testing::writeWav(path, SampleFormat::int16, 1, 48000, {fixtures::sine(frames, 48000, 300, 0.4)});
        return path;
    }

    // Waits for queued cache work first, so an entry on its way to disk isn't missed. The name
    // depends on the audio file and on 256, the samples per bin of the default high resolution.
    bool hasEntry(const std::filesystem::path& audio) {
        cache->waitForQueuedWorkForTesting();
        return std::filesystem::exists(cache->directory() / cache->cacheFileName(audio, 256).toStdString());
    }

    // Members are destroyed in reverse order, so the cache goes before the preferences it was
    // built with and before the directory it writes to.
    TempDir dir;
    Preferences preferences{QString()};
    std::unique_ptr<WaveformCache> cache;
    std::shared_ptr<FakeConditions> conditions;
    WaveformPrebuilder::Options options;
    std::atomic<bool> indexing{false};
    std::function<bool()> isIndexing = [this] { return indexing.load(); };
};

TEST_F(WaveformPrebuilderTest, NothingHappensUntilThePreferenceIsOn) {
    const auto audio = writeAudio("a.wav");
    FakeCatalogue catalogue({{audio, "wav"}});
    WaveformPrebuilder prebuilder(*cache, catalogue.source(), isIndexing, options);
    // The event loop has to run here, or a step scheduled by mistake would have no chance to show
    // itself.
    pumpFor(100ms);
    EXPECT_TRUE(catalogue.queries().empty());
    EXPECT_FALSE(hasEntry(audio));

    WP::setPrebuildWhenIdle(true, preferences);  // the announcement restarts the schedule
    EXPECT_TRUE(pumpUntil([&] { return hasEntry(audio); }));
}

TEST_F(WaveformPrebuilderTest, FastPreviewAccuracyBuildsNothing) {
    const auto audio = writeAudio("a.wav");
    FakeCatalogue catalogue({{audio, "wav"}});
    WP::setPrebuildWhenIdle(true, preferences);
    // Idle prebuilding is on, yet fastPreview alone keeps the catalogue from being queried.
    // Switching to exact while the prebuilder lives is enough to start the walk.
    WP::setAccuracy(WP::Accuracy::fastPreview, preferences);
    WaveformPrebuilder prebuilder(*cache, catalogue.source(), isIndexing, options);
    pumpFor(100ms);
    EXPECT_TRUE(catalogue.queries().empty());

    WP::setAccuracy(WP::Accuracy::exact, preferences);
    EXPECT_TRUE(pumpUntil([&] { return hasEntry(audio); }));
}

TEST_F(WaveformPrebuilderTest, UnfavourableConditionsOnlyReschedule) {
    const auto audio = writeAudio("a.wav");
    WP::setPrebuildWhenIdle(true, preferences);
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    for (const Case& c : std::vector<Case>{
             {"battery", [&] { conditions->mains = false; }},
             {"low power", [&] { conditions->lowPower = true; }},
             {"thermal pressure", [&] { conditions->nominal = false; }},
             {"library scan", [&] { indexing = true; }},
             {"recent input", [&] { conditions->idle = 29.9; }},
         }) {
        // All five conditions are restored first, so each case differs from a permitted build in
        // one respect only.
        conditions->mains = true;
        conditions->lowPower = false;
        conditions->nominal = true;
        conditions->idle = 100;
        indexing = false;
        c.spoil();
        FakeCatalogue catalogue({{audio, "wav"}});
        {
            // The inner block ends this prebuilder before the next case restores good conditions;
            // otherwise it could build the entry then and spoil the later checks.
            WaveformPrebuilder prebuilder(*cache, catalogue.source(), isIndexing, options);
            pumpFor(120ms);
        }
        EXPECT_TRUE(catalogue.queries().empty()) << c.name;
        EXPECT_FALSE(hasEntry(audio)) << c.name;
    }
}

TEST_F(WaveformPrebuilderTest, WalksTheCatalogueInPagesAndStartsOverAtItsEnd) {
    std::vector<WaveformPrebuilder::Record> records;
    // None of these files exist, so no entries are built and only the paging is observed.
    for (int i = 0; i < 450; ++i) {
        records.push_back({dir / ("missing" + std::to_string(i) + ".wav"), "wav"});
    }
    FakeCatalogue catalogue(records);
    WP::setPrebuildWhenIdle(true, preferences);
    WaveformPrebuilder prebuilder(*cache, catalogue.source(), isIndexing, options);
    // The count rests at 4 because the wait at the catalogue's end is 60 s; the extra 50 ms would
    // reveal a fifth query.
    ASSERT_TRUE(pumpUntil([&] { return catalogue.queries().size() == 4; }));
    pumpFor(50ms);
    // The offset grows by the records received, not by the limit: the third page holds 50, so the
    // next query starts at 450 rather than 600. Its empty page marks the end.
    const std::vector<std::pair<int64_t, int64_t>> expected{{0, 200}, {200, 200}, {400, 200}, {450, 200}};
    EXPECT_EQ(catalogue.queries(), expected);

    // A restart keeps the walk where it stood: the offset went back to 0 at the catalogue's end.
    prebuilder.refresh();
    ASSERT_TRUE(pumpUntil([&] { return catalogue.queries().size() == 5; }));
    EXPECT_EQ(catalogue.queries().back(), (std::pair<int64_t, int64_t>{0, 200}));
}

TEST_F(WaveformPrebuilderTest, BuildsMissingAudioEntriesOnly) {
    const auto cached = writeAudio("cached.wav");
    const auto upper = writeAudio("upper.wav", 1200);
    // This is a WAV file by name and content; only the type in its record, txt, can keep it from
    // being built.
    const auto text = writeAudio("notes.wav", 1300);
    const auto plain = writeAudio("plain.wav", 1400);
    ASSERT_TRUE(cache->buildEntry(cached, {}, {}));
    FakeCatalogue catalogue({{text, "txt"}, {cached, "wav"}, {upper, "WAV"}, {plain, "wav"}});
    WP::setPrebuildWhenIdle(true, preferences);
    WaveformPrebuilder prebuilder(*cache, catalogue.source(), isIndexing, options);
    ASSERT_TRUE(pumpUntil([&] { return hasEntry(upper) && hasEntry(plain); }));
    // The second query comes once the page of four records is used up, so the missing entry for
    // text is a decision and not a matter of timing.
    ASSERT_TRUE(pumpUntil([&] { return catalogue.queries().size() == 2; }));
    EXPECT_FALSE(hasEntry(text));
}

TEST_F(WaveformPrebuilderTest, AFullCacheWaits) {
    // A limit of 1024 MB waits at 858,993,456 bytes and proceeds one byte below.
    for (const int64_t bytes : {int64_t{858'993'456}, int64_t{858'993'455}}) {
        std::filesystem::remove_all(dir / "Full");
        std::filesystem::create_directories(dir / "Full");
        // A sparse file has the wanted length without that much data being written. The threshold
        // is about four fifths of the limit: 0.8 of 1,073,741,824 is 858,993,459.2, a few bytes
        // above the tested value.
        fixtures::writeSparseFile(dir / "Full" / "filler.twf", static_cast<uint64_t>(bytes), {});
        WaveformCache full(dir / "Full", 2, preferences);
        // The filler has to be counted before the prebuilder looks at the cache size, or the round
        // would test the wrong amount.
        full.waitForQueuedWorkForTesting();
        ASSERT_EQ(full.cachedBytes(), bytes);
        FakeCatalogue catalogue({{dir / "missing.wav", "wav"}});
        WP::setPrebuildWhenIdle(true, preferences);
        {
            WaveformPrebuilder prebuilder(full, catalogue.source(), isIndexing, options);
            pumpFor(100ms);
        }
        // One comparison covers both rounds: at the threshold the query list must be empty, and
        // one byte below it must not be.
        EXPECT_EQ(catalogue.queries().empty(), bytes == 858'993'456) << bytes;
    }
}

TEST_F(WaveformPrebuilderTest, InputDuringABuildCancelsIt) {
    // Two 4 MiB blocks; the user comes back after the first few tests.
    const auto longFile = dir / "long.wav";
    // 2,500,000 mono frames of 2 bytes are 5,000,000 bytes, more than one block of 4,194,304, so a
    // test falls between the two blocks.
    fixtures::makeSparseWav(longFile, fixtures::WavBuilder().format(SampleFormat::int16, 1, 48000), 2'500'000);
    const auto next = writeAudio("next.wav");
    FakeCatalogue catalogue({{longFile, "wav"}, {next, "wav"}});
    // The fourth question is answered with 0 seconds and stops the build. The answers then stay at
    // 0, so the next record has to wait as well.
    conditions->idleAnswersLeft = 3;  // step, buildEntry's own test, the reader's first test
    WP::setPrebuildWhenIdle(true, preferences);
    WaveformPrebuilder prebuilder(*cache, catalogue.source(), isIndexing, options);
    pumpFor(150ms);
    EXPECT_FALSE(hasEntry(longFile));
    EXPECT_FALSE(hasEntry(next));

    conditions->idleAnswersLeft = -1;  // idle again: the walk goes on with the next record
    EXPECT_TRUE(pumpUntil([&] { return hasEntry(next); }));
    // The cancelled file isn't taken up again in this pass: the walk has moved beyond it, and a
    // new pass is 60 s away.
    EXPECT_FALSE(hasEntry(longFile));
}

TEST_F(WaveformPrebuilderTest, BuildsWaitForTheForegroundAndDestructionDoesNotHang) {
    const auto audio = writeAudio("a.wav");
    FakeCatalogue catalogue({{audio, "wav"}});
    WP::setPrebuildWhenIdle(true, preferences);
    // A foreground load of a slow file keeps foregroundBusy up for a while.
    const auto slow = dir / "slow.wav";
    // 30,000,000 stereo frames of 2 bytes per sample make 120,000,000 bytes to load.
    fixtures::makeSparseWav(slow, fixtures::WavBuilder().format(SampleFormat::int16, 2, 48000), 30'000'000);
    bool done = false;
    cache->load(slow, [&](const WaveformUpdate& update) { done = update.kind == WaveformUpdate::Kind::complete; });
    // A finished load is accepted too, since a fast machine may complete it before foregroundBusy
    // is seen above 0.
    ASSERT_TRUE(pumpUntil([&] { return cache->foregroundBusy() > 0 || done; }));
    const auto started = std::chrono::steady_clock::now();
    {
        // The prebuilder is destroyed at the end of this block, so the 5 s limit below covers its
        // destructor as well as the 20 ms of pumping.
        WaveformPrebuilder prebuilder(*cache, catalogue.source(), isIndexing, options);
        pumpFor(20ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The callback writes to the local done, so the test must not return before the load
    // completes.
    ASSERT_TRUE(pumpUntil([&] { return done; }, 60s));
}

TEST(PrebuildConditionsTest, ThePowerSourceDecidesAndIsReadAgainOnceItsAnswerIsOld) {
    TempDir root;
    std::filesystem::create_directories(root / "BAT0");
    // Imitates a battery's entry in the kernel's power supply directory. Each temporary stream
    // closes at the end of its statement, so the text is written before anything reads it.
    const auto battery = [&](const char* status) {
        std::ofstream(root / "BAT0" / "type") << "Battery\n";
        std::ofstream(root / "BAT0" / "status") << status << "\n";
    };
    battery("Discharging");
    LinuxPrebuildConditions::Sources sources;
    // UPower is left out and the profile command replaced, so the result depends on the files
    // below root and not on the machine running the test.
    sources.power.askUPower = false;
    sources.power.powerSupplyRoot = root.path();
    sources.powerProfilesCommand = {"sh", "-c", "echo balanced"};
    sources.powerAnswerLifetime = 0ms;
    LinuxPrebuildConditions conditions(sources);
    EXPECT_EQ(conditions.providingPowerSourceType(), PrebuildConditions::batteryPower);
    EXPECT_FALSE(conditions.allow(0));
    battery("Charging");
    EXPECT_EQ(conditions.providingPowerSourceType(), PrebuildConditions::acPower);
    EXPECT_TRUE(conditions.allow(0));

    // A fresh answer is kept for its lifetime: the test runs before every block of a build.
    sources.powerAnswerLifetime = 1h;
    LinuxPrebuildConditions kept(sources);
    EXPECT_EQ(kept.providingPowerSourceType(), PrebuildConditions::acPower);
    battery("Discharging");
    EXPECT_EQ(kept.providingPowerSourceType(), PrebuildConditions::acPower);

    sources.power.powerSupplyRoot = root / "absent";
    // A new object has no kept answer and must look at the absent directory. An unknown power
    // source is refused, just as battery power is.
    EXPECT_EQ(LinuxPrebuildConditions(sources).providingPowerSourceType(), std::nullopt);
    EXPECT_FALSE(LinuxPrebuildConditions(sources).allow(0));
}

TEST(PrebuildConditionsTest, LowPowerModeIsThePowerSaverProfile) {
    EXPECT_TRUE(LinuxPrebuildConditions::isPowerSaverProfile("power-saver\n"));
    EXPECT_FALSE(LinuxPrebuildConditions::isPowerSaverProfile("balanced\n"));
    EXPECT_FALSE(LinuxPrebuildConditions::isPowerSaverProfile(""));

    TempDir root;
    struct Case {
        QStringList command;
        bool expected;
    };
    // Output and exit code both count: power-saver followed by exit 1 is ignored, and so is a
    // command that can't be started. A failed query thus means no low power mode, whereas an
    // unknown power source blocks the build.
    for (const Case& c : std::vector<Case>{{{"sh", "-c", "echo power-saver"}, true},
                                           {{"sh", "-c", "echo performance"}, false},
                                           {{"sh", "-c", "echo power-saver; exit 1"}, false},
                                           {{"/nonexistent/powerprofilesctl", "get"}, false}}) {
        LinuxPrebuildConditions::Sources sources;
        sources.power.askUPower = false;
        // The directory exists but lists no supplies, which allow accepts, unlike an absent one.
        // That leaves the profile to decide the result.
        sources.power.powerSupplyRoot = root.path();
        sources.powerProfilesCommand = c.command;
        LinuxPrebuildConditions conditions(sources);
        EXPECT_EQ(conditions.isLowPowerModeEnabled(), c.expected) << c.command.join(' ').toStdString();
        EXPECT_EQ(conditions.allow(0), !c.expected);
    }
}

TEST(PrebuildConditionsTest, IdleTimeRestartsAtEveryInputEvent) {
    InputIdleMonitor::start();
    QObject target;
    QEvent press(QEvent::KeyPress);
    QCoreApplication::sendEvent(&target, &press);
    // sleep_for waits at least 60 ms, so the age of the key press can't be below 0.06 s. The timer
    // event must leave it there, and only a restart by the mouse move can bring it under 0.06
    // again.
    std::this_thread::sleep_for(60ms);
    EXPECT_GE(InputIdleMonitor::secondsSinceLastInput(), 0.06);
    QEvent timer(QEvent::Timer);  // not input
    QCoreApplication::sendEvent(&target, &timer);
    EXPECT_GE(InputIdleMonitor::secondsSinceLastInput(), 0.06);
    QEvent move(QEvent::MouseMove);
    QCoreApplication::sendEvent(&target, &move);
    EXPECT_LT(InputIdleMonitor::secondsSinceLastInput(), 0.06);
}

}  // namespace
}  // namespace lumeret
