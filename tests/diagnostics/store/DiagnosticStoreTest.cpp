/*
 * Drives a DiagnosticStore against a temporary folder and reads back what reaches its activity and
 * essential streams, its coverage index and its status. The usual path is record, then flush or
 * status, then a look at the files, because the store handles recorded events on a queue of its
 * own. Wall time and uptime are mostly passed in by hand, which makes line text, rotation and
 * clock marks exact. BlockingWrite swaps the write hook to hold the queue still, and TimedStore
 * shortens the flush interval so that the timer does the writing. The clock and the write gate are
 * declared before the store that uses them, so they outlive it.
 */
#include "diagnostics/StoreTestSupport.h"

#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace lumeret {
namespace {

using namespace lumeret::testing;
using fixtures::TempDir;

// Serves as the session id inside the lines and, followed by a dash, as the start of a segment
// file's name.
const QString launch = QStringLiteral("0F2C4F5E-8B1A-4C2D-9E3F-112233445566");

// Details reach the line in three ways: ascending is kept as given, query is replaced by value#
// and a digest, and characters is left out altogether. Keys come out sorted, numbers are written
// as strings, and baseTime + 0.25 turns into 10:00:00.250Z. A change to any of these alters the
// bytes and fails the comparison.
TEST(DiagnosticStoreTest, WritesCompactSortedLinesByteForByte) {
    TempDir folder("lumeret-diagnostics");
    ManualClock clock;
    {
        DiagnosticStore store(folder.path(), launch, {}, manualHooks(clock));
        store.record(QStringLiteral("search_started"), QStringLiteral("search"),
                     {{QStringLiteral("query"), QStringLiteral("door \"slam\"")}, {QStringLiteral("ascending"), QStringLiteral("true")},
                      {QStringLiteral("characters"), QStringLiteral("secret")}},
                     baseTime + 0.25, 5);
        store.flush();
    }
    const auto files = segmentFiles(folder / "activity");
    ASSERT_EQ(files.size(), 1u);
    // rfind from position 0 can match at the very start and nowhere else, so a result of 0 means
    // that the name begins with the launch id and a dash.
    EXPECT_EQ(files.front().filename().string().rfind(launch.toStdString() + "-", 0), 0u);
    EXPECT_EQ(files.front().extension(), ".jsonl");
    const std::string expected = "{\"ascending\":\"true\",\"category\":\"search\",\"event\":\"search_started\",\"query\":\"value#" +
                                 Diagnostics::digest(QStringLiteral("door \"slam\"")).toStdString() +
                                 "\",\"schema_version\":\"3\",\"sequence\":\"1\",\"session_id\":\"" + launch.toStdString() +
                                 "\",\"time\":\"2024-05-01T10:00:00.250Z\",\"uptime_ns\":\"5\"}\n";
    EXPECT_EQ(readFile(files.front()), expected);
    // An ordinary search event has no place in the essential stream.
    EXPECT_TRUE(segmentFiles(folder / "essential").empty());
}

// Five events go in and four lines come out. The unknown name is counted in status.unknown and
// uses up no sequence number, while the known event with an unknown category is kept and filed
// under diagnostic. Essential lines equal their activity lines, number included, so the essential
// stream here runs 1, 3, 4.
TEST(DiagnosticStoreTest, SequenceIsSharedByBothStreamsAndUnknownEventsLeaveNoTrace) {
    TempDir folder("lumeret-diagnostics");
    ManualClock clock;
    DiagnosticStore store(folder.path(), launch, {}, manualHooks(clock));
    store.record(QStringLiteral("app_launch"), QStringLiteral("lifecycle"), {{QStringLiteral("version"), QStringLiteral("1.2")}}, baseTime, 1);
    store.record(QStringLiteral("SecretClientEvent"), QStringLiteral("diagnostic"), {{QStringLiteral("path"), QStringLiteral("/x")}}, baseTime, 2);
    store.record(QStringLiteral("search_started"), QStringLiteral("nonsense"), {}, baseTime, 3);
    store.record(QStringLiteral("scan_failed"), QStringLiteral("scan"), {}, baseTime, 4);
    store.record(QStringLiteral("diagnostic_stage"), QStringLiteral("lifecycle"), {}, baseTime, 5);
    store.flush();

    const auto activity = streamLines(folder / "activity");
    ASSERT_EQ(activity.size(), 4u);
    for (size_t i = 0; i < activity.size(); ++i) {
        EXPECT_EQ(activity[i]["sequence"], std::to_string(i + 1));
    }
    EXPECT_EQ(activity[1]["category"], "diagnostic");
    const auto essential = streamLines(folder / "essential");
    ASSERT_EQ(essential.size(), 3u);
    EXPECT_EQ(essential[0], activity[0]);  // app_launch
    EXPECT_EQ(essential[1], activity[2]);  // a failure
    EXPECT_EQ(essential[2], activity[3]);  // diagnostic_ prefix

    const auto status = store.status();
    EXPECT_EQ(status.unknown, 1);
    EXPECT_EQ(status.memory.size(), 4u);
    EXPECT_EQ(status.pending, 0);
}

// Holds the store queue inside the write of the first essential line until released.
struct BlockingWrite {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;

    DiagnosticStore::Hooks hooks(ManualClock& clock) {
        auto result = manualHooks(clock);
        // Runs on the store's queue. entered and released are never set back, so once release has
        // been called later writes pass straight through. Waiting on changed gives up the lock,
        // which is what lets waitUntilEntered and release get in meanwhile.
        result.write = [this](int fd, const void* data, size_t size) {
            std::unique_lock guard(lock);
            entered = true;
            changed.notify_all();
            changed.wait(guard, [this] { return released; });
            return ::write(fd, data, size);
        };
        return result;
    }
    void waitUntilEntered() {
        std::unique_lock guard(lock);
        // The predicate also covers a write that was entered before this wait began, whose
        // notification nobody heard.
        changed.wait(guard, [this] { return entered; });
    }
    void release() {
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    }
};

TEST(DiagnosticStoreTest, BacklogRefusesOrdinaryEventsFirstAndKeepsAReserveForPriorityOnes) {
    TempDir folder("lumeret-diagnostics");
    ManualClock clock;
    BlockingWrite gate;
    DiagnosticStore::Limits limits;
    // With 4 and 2, ordinary events are taken while fewer than four are pending and priority ones
    // while fewer than six are. The held app_launch still counts as pending, so three searches
    // fill the ordinary share and the fourth is refused.
    limits.pendingLimit = 4;
    limits.criticalReserve = 2;
    DiagnosticStore store(folder.path(), launch, limits, gate.hooks(clock));
    store.record(QStringLiteral("app_launch"), QStringLiteral("lifecycle"), {}, baseTime, 1);  // held in its write
    gate.waitUntilEntered();
    for (int i = 0; i < 3; ++i) {
        store.record(QStringLiteral("search_started"), QStringLiteral("search"), {}, baseTime, 2);
    }
    // Four are pending: ordinary events are refused, priority ones use the reserve up to six.
    store.record(QStringLiteral("search_started"), QStringLiteral("search"), {}, baseTime, 3);
    EXPECT_EQ(store.backlog().dropped, 1);
    store.record(QStringLiteral("batch_intent"), QStringLiteral("transfer"), {}, baseTime, 4);
    store.record(QStringLiteral("scan_failed"), QStringLiteral("scan"), {}, baseTime, 5);
    EXPECT_EQ(store.backlog().pending, 6);
    EXPECT_EQ(store.backlog().dropped, 1);
    // Six are pending now, 4 + 2, so the reserve is used up as well and dropped goes from 1 to 2.
    store.record(QStringLiteral("operation_finished"), QStringLiteral("diagnostic"), {}, baseTime, 6);
    EXPECT_EQ(store.backlog().dropped, 2);
    gate.release();
    store.flush();
    const auto status = store.status();
    EXPECT_EQ(status.pending, 0);
    // Refused events take no sequence number: eight were recorded, two were dropped, and the last
    // line is number 6.
    EXPECT_EQ(status.sequence, 6u);
    EXPECT_EQ(streamLines(folder / "activity").size(), 6u);
    // The loss is written down as a gap at the next index write.
    ASSERT_EQ(status.gaps.size(), 1u);
    EXPECT_EQ(status.gaps.front().value(QStringLiteral("reason")), QStringLiteral("queue_or_catalog_loss"));
}

// The size of a store's first line for an event with these details.
int64_t firstLineBytes(const DiagnosticDetails& details) {
    TempDir folder("lumeret-diagnostics");
    ManualClock clock;
    DiagnosticStore store(folder.path(), launch, {}, manualHooks(clock));
    // Callers record the same event, time and uptime again and build their limits from this
    // length. Another number of digits in one of these values would change the length and shift
    // the boundary they test.
    store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), details, baseTime, 7);
    store.flush();
    return static_cast<int64_t>(readFile(segmentFiles(folder / "activity").front()).size());
}

TEST(DiagnosticStoreTest, LineLimitIncludesTheLineFeedAndRefusalsBecomeGaps) {
    const DiagnosticDetails details = {{QStringLiteral("bytes"), QStringLiteral("123456")}};
    const int64_t size = firstLineBytes(details);
    // At limit == size the line just fits. One byte less refuses it, although its text without the
    // line feed would be exactly that long.
    for (const int64_t limit : {size, size - 1}) {
        TempDir folder("lumeret-diagnostics");
        ManualClock clock;
        DiagnosticStore::Limits limits;
        limits.eventBytes = limit;
        DiagnosticStore store(folder.path(), launch, limits, manualHooks(clock));
        store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), details, baseTime, 7);
        store.flush();
        const auto status = store.status();
        if (limit == size) {
            EXPECT_EQ(streamLines(folder / "activity").size(), 1u);
            EXPECT_EQ(status.dropped, 0);
            EXPECT_TRUE(status.gaps.empty());
        } else {
            EXPECT_TRUE(streamLines(folder / "activity").empty());
            EXPECT_EQ(status.dropped, 1);
            ASSERT_EQ(status.gaps.size(), 1u);
            // A single lost event gives a gap whose start and end are the same moment.
            EXPECT_EQ(status.gaps.front(), (DiagnosticDetails {{QStringLiteral("reason"), QStringLiteral("queue_or_catalog_loss")},
                                                               {QStringLiteral("start"), QStringLiteral("2024-05-01T10:00:00.000Z")},
                                                               {QStringLiteral("end"), QStringLiteral("2024-05-01T10:00:00.000Z")}}));
            // Still kept in memory for an emergency snapshot.
            EXPECT_EQ(status.memory.size(), 1u);
        }
    }
}

TEST(DiagnosticStoreTest, SegmentsRotateBeforeExceedingTheirSizeOrAge) {
    const DiagnosticDetails details = {{QStringLiteral("bytes"), QStringLiteral("1")}};
    const int64_t size = firstLineBytes(details);
    struct Case {
        int64_t segmentBytes;
        double secondLineAfter;
        size_t segments;
    };
    for (const Case& c : {Case {2 * size, 0.0, 1}, Case {2 * size - 1, 0.0, 2}, Case {1 << 20, 900.0, 1},
                          Case {1 << 20, 900.001, 2}}) {
        TempDir folder("lumeret-diagnostics");
        ManualClock clock;
        DiagnosticStore::Limits limits;
        limits.segmentBytes = c.segmentBytes;
        DiagnosticStore store(folder.path(), launch, limits, manualHooks(clock));
        store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), details, baseTime, 7);
        store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), details, baseTime + c.secondLineAfter, 7);
        store.flush();
        EXPECT_EQ(segmentFiles(folder / "activity").size(), c.segments) << c.segmentBytes << " " << c.secondLineAfter;
        EXPECT_EQ(streamLines(folder / "activity").size(), 2u);
        // Every segment has its coverage range; a rotation writes the index at once.
        EXPECT_EQ(store.status().ranges.size(), c.segments);
    }
}

TEST(DiagnosticStoreTest, WallClockJumpsAreMarkedOnTheLineThatSeesThem) {
    TempDir folder("lumeret-diagnostics");
    ManualClock clock;
    DiagnosticStore store(folder.path(), launch, {}, manualHooks(clock));
    const uint64_t second = 1'000'000'000;
    // Wall time is given in seconds after baseTime, uptime in nanoseconds. A line is measured
    // against the one before it: the wall clock's advance less the uptime's advance, noted in
    // milliseconds when it exceeds 5 s either way. For the second step that is 10 - 1 = 9 s, hence
    // 9000.0.
    const auto step = [&](double wall, uint64_t uptime, DiagnosticDetails details = {}) {
        store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), details, baseTime + wall, uptime);
    };
    step(0, 10 * second, {{QStringLiteral("clock_delta_ms"), QStringLiteral("1.0")}});  // a caller cannot forge it
    step(10, 11 * second);        // 9 s ahead of the uptime
    step(16, 12 * second);        // exactly 5 s: no change
    step(16.5, 5 * second);       // uptime went back: no check
    // The line before remains the reference even though it was not checked itself. Wall time goes
    // from 16.5 to 6.5 and uptime from 5 to 6 s, so the difference is -10 - 1 = -11 s. Measured
    // against the third line, the uptime would have gone back and no mark would appear.
    step(6.5, 6 * second);        // 11 s behind
    store.flush();
    const auto lines = streamLines(folder / "activity");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_FALSE(lines[0].contains("clock_delta_ms"));
    EXPECT_EQ(lines[1]["clock_delta_ms"], "9000.0");
    EXPECT_FALSE(lines[2].contains("clock_delta_ms"));
    EXPECT_FALSE(lines[3].contains("clock_delta_ms"));
    EXPECT_EQ(lines[4]["clock_delta_ms"], "-11000.0");
    EXPECT_EQ(store.status().clockChanges, 2);
}

TEST(DiagnosticStoreTest, MemoryKeepsTheLast256LinesAndEnvironmentCollectsHostFacts) {
    TempDir folder("lumeret-diagnostics");
    ManualClock clock;
    DiagnosticStore store(folder.path(), launch, {}, manualHooks(clock));
    store.record(QStringLiteral("app_launch"), QStringLiteral("lifecycle"),
                 {{QStringLiteral("version"), QStringLiteral("1.2")}, {QStringLiteral("ptsl_version"), QStringLiteral("2024.6")},
                  {QStringLiteral("os_version"), QStringLiteral("14.4")}},
                 baseTime, 1);
    for (int i = 0; i < 256; ++i) {
        store.record(QStringLiteral("ptsl_command_result"), QStringLiteral("diagnostic"),
                     {{QStringLiteral("ptsl_version"), QStringLiteral("2025.%1").arg(i)}}, baseTime, 2);
    }
    const auto status = store.status();
    ASSERT_EQ(status.memory.size(), 256u);
    EXPECT_EQ(status.memory.front().value(QStringLiteral("sequence")), QStringLiteral("2"));
    EXPECT_EQ(status.memory.back().value(QStringLiteral("sequence")), QStringLiteral("257"));
    // The facts outlive the line that brought them: version and os_version come from the
    // app_launch that has left memory, while ptsl_version holds the latest value given, the one
    // from i = 255.
    EXPECT_EQ(status.environment, (DiagnosticDetails {{QStringLiteral("version"), QStringLiteral("1.2")},
                                                      {QStringLiteral("ptsl_version"), QStringLiteral("2025.255")},
                                                      {QStringLiteral("os_version"), QStringLiteral("14.4")}}));
}

TEST(DiagnosticStoreTest, FailuresAreOnDiskAtOnceAndOrdinaryLinesAtTheNextTick) {
    TempDir folder("lumeret-diagnostics");
    ManualClock clock;
    auto hooks = manualHooks(clock);
    DiagnosticStore store(folder.path(), launch, {}, hooks);
    store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), {}, baseTime, 1);
    // status waits until the queue has handled what was recorded, but it does not write out the
    // buffer. That is why the segment file below exists and is still empty; a flush here would
    // hide the difference this test is about.
    store.status();  // processed
    const auto first = segmentFiles(folder / "activity");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(readFile(first.front()), "");
    // The outcome partial is what makes this line a failure. Its immediate write takes the
    // ordinary line buffered before it along, so two lines are on disk and not one.
    store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), {{QStringLiteral("outcome"), QStringLiteral("partial")}}, baseTime, 2);
    store.status();
    EXPECT_EQ(streamLines(folder / "activity").size(), 2u);

    // A buffer past 64 KiB is written without waiting for the tick.
    for (int i = 0; i < 200; ++i) {
        store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"),
                     {{QStringLiteral("error"), QStringLiteral("x")}, {QStringLiteral("path"), QStringLiteral("/a/%1").arg(i)},
                      {QStringLiteral("source_path"), QStringLiteral("/b/%1").arg(i)}},
                     baseTime, 3);
    }
    store.status();
    EXPECT_GT(readFile(first.front()).size(), 65535u);
}

// A store whose flush timer runs every 20 ms, with one event recorded and not flushed.
struct TimedStore {
    static DiagnosticStore::Hooks hooks(ManualClock& clock) {
        auto made = manualHooks(clock);
        made.flushInterval = std::chrono::milliseconds(20);
        return made;
    }
    // Members are built in the order of their declaration, so folder and clock exist when the
    // store takes them, and they are destroyed in reverse, the store first. Declaring store above
    // them would hand it objects that are not built yet.
    TimedStore() : store(folder.path(), launch, {}, hooks(clock)) {
        store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), {}, baseTime, 1);
    }
    TempDir folder{"lumeret-diagnostics"};
    ManualClock clock;
    DiagnosticStore store;
};

TEST(DiagnosticStoreTest, TheFlushTimerWritesBufferedLinesAndTheIndex) {
    // Nothing in this test calls flush, status or close, so the line and the index can reach the
    // disk through the timer alone.
    TimedStore timed;
    const TempDir& folder = timed.folder;
    EXPECT_TRUE(eventually([&] { return streamLines(folder / "activity").size() == 1; }));
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(folder / "coverage-index.json"); }));
}

// With nothing to write the timer rests; what comes after a rest, an event or a loss, is still on
// disk one interval later without a flush.
TEST(DiagnosticStoreTest, AfterARestTheFlushTimerWritesWhatComesNext) {
    TimedStore timed;
    const TempDir& folder = timed.folder;
    DiagnosticStore& store = timed.store;
    ASSERT_TRUE(eventually([&] { return streamLines(folder / "activity").size() == 1; }));
    // Ten intervals of 20 ms with nothing to write, which gives the timer time to come to rest, so
    // that the next event has to start it again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    store.record(QStringLiteral("operation_finished"), QStringLiteral("diagnostic"), {}, baseTime + 1, 2);
    EXPECT_TRUE(eventually([&] { return streamLines(folder / "activity").size() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // An unknown name yields no line, so here the loss by itself has to wake the timer. It shows
    // up in the index as a gap with the reason searched for below.
    store.record(QStringLiteral("no_such_event"), QStringLiteral("diagnostic"), {}, baseTime + 2, 3);
    EXPECT_TRUE(eventually(
        [&] { return readFile(folder / "coverage-index.json").find("queue_or_catalog_loss") != std::string::npos; }));
}

// The shared store is closed as the process ends: what it took is on disk, and a later event finds
// no queue work that could read what the exit is tearing down.
TEST(DiagnosticStoreTest, AClosedStoreHasWrittenWhatItTookAndTakesNothingMore) {
    TempDir folder("lumeret-diagnostics");
    ManualClock clock;
    DiagnosticStore store(folder.path(), launch, {}, manualHooks(clock));
    store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), {}, baseTime, 1);
    // close writes the buffered line with no flush before it. After that record takes nothing: the
    // event is neither pending nor numbered, and the sequence stays at 1. flush and status still
    // return, so late callers do not get stuck on a closed store.
    store.close();
    EXPECT_EQ(streamLines(folder / "activity").size(), 1u);
    store.record(QStringLiteral("operation_finished"), QStringLiteral("diagnostic"), {}, baseTime + 1, 2);
    store.flush();
    EXPECT_EQ(streamLines(folder / "activity").size(), 1u);
    const DiagnosticStore::Status status = store.status();
    EXPECT_EQ(status.pending, 0);
    EXPECT_EQ(status.sequence, 1u);
}

TEST(DiagnosticStoreTest, ManyThreadsRecordWithoutLosingOrDuplicatingLines) {
    TempDir folder("lumeret-diagnostics");
    // With empty hooks and no times passed to record, the store falls back on its defaults, so the
    // checks look at counts and sequence numbers and not at time stamps.
    DiagnosticStore store(folder.path(), launch, {}, {});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store] {
            for (int i = 0; i < 300; ++i) {
                store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), {{QStringLiteral("index"), QString::number(i)}});
                std::this_thread::yield();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    store.flush();
    const auto backlog = store.backlog();
    const auto lines = streamLines(folder / "activity");
    // The threads may outrun the queue, and then events are refused, so lines and drops together
    // have to make 4 * 300 = 1200. Numbers that run from 1 to lines.size() without a break show as
    // well that no line was lost or written twice after it had been taken.
    EXPECT_EQ(static_cast<int64_t>(lines.size()) + backlog.dropped, 1200);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["sequence"], std::to_string(i + 1));
    }
}

}  // namespace
}  // namespace lumeret
