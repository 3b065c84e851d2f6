/*
 * Drives a real DiagnosticStore over temporary folders in which one thing is broken, and checks
 * that events stay in memory, failures are counted and lost spans appear as gaps. The damage comes
 * from two sides: files, folders and permissions arranged before the store is built, and the write
 * and atomicWrite hooks replaced to refuse bytes. Events go in through record or pin, flush forces
 * buffered lines and the index out, and status tells what was kept. Hooks run on the store's own
 * thread, so what they share with a test is atomic.
 */
#include "diagnostics/StoreTestSupport.h"

#include "diagnostics/DiagnosticClock.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"
#include "platform/NativeError.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <unistd.h>

#include <cerrno>
#include <cmath>

namespace lumeret {
namespace {

using namespace lumeret::testing;
using fixtures::TempDir;

const QString launch = QStringLiteral("0F2C4F5E-8B1A-4C2D-9E3F-112233445566");

// The outcome decides when a line reaches the disk: "failure" is written at once, while "success"
// waits in the buffer for a flush or the next immediate write. Tests choose the outcome to place
// the moment a write fails.
void step(DiagnosticStore& store, const QString& outcome, double at = baseTime) {
    store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), {{QStringLiteral("outcome"), outcome}}, at, 1);
}

TEST(DiagnosticStoreFaultTest, ARootThatIsAFileKeepsEventsInMemoryAndCountsFailures) {
    TempDir folder("lumeret-diagnostics");
    writeFile(folder / "root", "a file");
    ManualClock clock;
    DiagnosticStore store(folder / "root", launch, {}, manualHooks(clock));
    store.record(QStringLiteral("app_launch"), QStringLiteral("lifecycle"), {{QStringLiteral("version"), QStringLiteral("1.0")}}, baseTime, 1);
    // One second after the launch line, so the failed writes share a reason and merge into the
    // single gap expected below.
    step(store, QStringLiteral("success"), baseTime + 1);
    store.flush();
    store.flush();
    const auto status = store.status();
    EXPECT_EQ(status.memory.size(), 2u);
    EXPECT_EQ(status.sequence, 2u);
    // Two streams for the launch line and one for the step, then an index write per flush.
    EXPECT_EQ(status.writeFailures, 5);
    ASSERT_EQ(status.gaps.size(), 1u);
    EXPECT_EQ(status.gaps.front().value(QStringLiteral("reason")), QStringLiteral("write_failure"));
    EXPECT_EQ(readFile(folder / "root"), "a file");
}

TEST(DiagnosticStoreFaultTest, AFullDiskAbandonsTheSegmentAndTheNextLineStartsAnother) {
    TempDir folder("lumeret-diagnostics");
    ManualClock clock;
    auto hooks = manualHooks(clock);
    std::atomic<int> mode {0};  // 0 write, 1 half then ENOSPC
    // The store must carry on after a short write, so the second call is the one that fails. Mode
    // goes from 1 to 2 to 0: half the bytes land, the rest is refused, and later writes work
    // again.
    hooks.write = [&mode](int fd, const void* data, size_t size) -> ssize_t {
        if (mode == 1) {
            mode = 2;
            return ::write(fd, data, size / 2);
        }
        if (mode == 2) {
            mode = 0;
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    DiagnosticStore store(folder.path(), launch, {}, hooks);
    step(store, QStringLiteral("failure"), baseTime);          // written at once
    // Waits until the first line is on disk; otherwise the mode set below could hit that write
    // instead.
    store.status();
    step(store, QStringLiteral("success"), baseTime + 1);      // buffered
    mode = 1;
    step(store, QStringLiteral("failure"), baseTime + 2);      // its write fails halfway
    step(store, QStringLiteral("failure"), baseTime + 3);      // a new segment
    store.flush();

    const auto files = segmentFiles(folder / "activity");
    ASSERT_EQ(files.size(), 2u);
    std::vector<std::string> sequences;
    for (const auto& file : files) {
        const std::string content = readFile(file);
        ASSERT_FALSE(content.empty());
        EXPECT_EQ(content.back(), '\n') << "only whole lines";
    }
    for (const auto& line : streamLines(folder / "activity")) {
        sequences.push_back(line["sequence"]);
    }
    EXPECT_EQ(sequences, (std::vector<std::string> {"1", "4"}));
    const auto status = store.status();
    EXPECT_EQ(status.writeFailures, 1);
    ASSERT_EQ(status.gaps.size(), 1u);
    EXPECT_EQ(status.gaps.front().value(QStringLiteral("reason")), QStringLiteral("write_failure"));
    EXPECT_EQ(status.gaps.front().value(QStringLiteral("start")), DiagnosticClock::stamp(baseTime + 2));
    EXPECT_EQ(status.memory.size(), 4u);
}

TEST(DiagnosticStoreFaultTest, AFailedTimerWriteIsCountedAndNotedFromTheSegmentStart) {
    TempDir folder("lumeret-diagnostics");
    ManualClock clock;
    auto hooks = manualHooks(clock);
    std::atomic<bool> full {false};
    hooks.write = [&full](int fd, const void* data, size_t size) -> ssize_t {
        if (full) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    DiagnosticStore store(folder.path(), launch, {}, hooks);
    step(store, QStringLiteral("success"), baseTime);
    full = true;
    // The wall clock at the flush becomes the end of the gap, and the first event of the buffered
    // segment, at baseTime, its start.
    clock.wall = baseTime + 30;
    store.flush();
    full = false;
    step(store, QStringLiteral("success"), baseTime + 31);
    store.flush();
    const auto status = store.status();
    // One, not two, because the index of that same flush goes through atomicWrite and not through
    // the refused hook.
    EXPECT_EQ(status.writeFailures, 1);
    ASSERT_EQ(status.gaps.size(), 1u);
    EXPECT_EQ(status.gaps.front().value(QStringLiteral("start")), DiagnosticClock::stamp(baseTime));
    EXPECT_EQ(status.gaps.front().value(QStringLiteral("end")), DiagnosticClock::stamp(baseTime + 30));
    EXPECT_EQ(streamLines(folder / "activity").size(), 1u);
}

TEST(DiagnosticStoreFaultTest, AFailedIndexWriteIsRetriedUntilItSucceeds) {
    TempDir folder("lumeret-diagnostics");
    ManualClock clock;
    auto hooks = manualHooks(clock);
    std::atomic<int> refusals {2};
    // A refused index write must leave the index pending: flushes one and two throw here and use
    // up the refusals, and the third writes the file although nothing new was recorded.
    hooks.atomicWrite = [&refusals](const std::filesystem::path& destination, std::string_view bytes) {
        if (refusals > 0) {
            --refusals;
            throw NativeError::fileWrite(ENOSPC);
        }
        writeFile(destination, std::string(bytes));
    };
    DiagnosticStore store(folder.path(), launch, {}, hooks);
    step(store, QStringLiteral("success"));
    store.flush();
    store.flush();
    EXPECT_FALSE(std::filesystem::exists(folder / "coverage-index.json"));
    store.flush();
    EXPECT_TRUE(std::filesystem::exists(folder / "coverage-index.json"));
    const auto status = store.status();
    EXPECT_EQ(status.writeFailures, 2);
    // The event line itself was written, so no events are missing and a failed index write adds no
    // gap.
    EXPECT_TRUE(status.gaps.empty());
}

TEST(DiagnosticStoreFaultTest, DamagedEssentialSegmentsAreReadAroundAtStart) {
    TempDir folder("lumeret-diagnostics");
    const std::string batch = "11111111-1111-4111-8111-111111111111";
    const nlohmann::json intent = {{"event", "batch_intent"}, {"operation_id", batch}, {"expected_count", "2"}};
    const nlohmann::json child = {{"event", "batch_child"}, {"operation_id", batch},
                                  {"child_id", "AAAAAAAA-0000-4000-8000-000000000001"}, {"outcome", "failure"}};
    const char binary[] = "\x00\xff\xfe{not json\n";
    // The explicit length keeps the leading NUL, which would otherwise end the string at once, and
    // drops only the terminator.
    std::string garbage(binary, sizeof binary - 1);
    garbage += std::string(20000, '{') + "\n";  // overlong
    // Between the garbage sit one valid intent and one valid child, with JSON that is not an
    // object between them. The terminal line is cut off, so it must not count as the end of the
    // batch and the store has to write its own.
    writeFile(folder / "essential" / "a.jsonl", garbage + intent.dump() + "\n[1,2]\n\"text\"\n" + child.dump() + "\n{\"event\":\"batch_terminal\",\"operation_");
    // Both names look like segments, but readLines refuses folders and links, so the scan has to
    // pass over them and go on.
    std::filesystem::create_directories(folder / "essential" / "folder.jsonl");
    std::filesystem::create_symlink("/etc/hostname", folder / "essential" / "link.jsonl");
    ManualClock clock;
    DiagnosticStore store(folder.path(), launch, {}, manualHooks(clock));
    store.flush();
    std::vector<nlohmann::json> lines;
    for (const auto& line : streamLines(folder / "essential")) {
        if (line.value("event", std::string()) == "batch_terminal") {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["event"], "batch_terminal");
    EXPECT_EQ(lines[0]["completed_count"], "1");
    EXPECT_EQ(lines[0]["failed_count"], "1");
    // One child of the expected two was seen and it failed: 1 completed, 1 failed, so partial.
    EXPECT_EQ(lines[0]["outcome"], "partial");
}

TEST(DiagnosticStoreFaultTest, UnreadableIncidentsArePrunedAndAnIncidentsFileBlocksOnlyPinning) {
    TempDir folder("lumeret-diagnostics");
    ManualClock clock;
    const double now = std::floor(DiagnosticClock::now());
    writeFile(folder / "incidents" / "broken.json", "{\"report\":");
    writeFile(folder / "incidents" / "empty.json", "");
    // Set apart to fix which of the two is newer; the pinned report's file gets the current time
    // and has a signature of its own.
    setModified(folder / "incidents" / "broken.json", now - 100);
    setModified(folder / "incidents" / "empty.json", now - 90);
    DiagnosticStore store(folder.path(), launch, {}, manualHooks(clock));
    SupportReport report;
    report.incidentID = QUuid::createUuid();
    report.launchID = launch;
    report.context = QStringLiteral("Spot");
    report.error.evidence = QStringLiteral("observed");
    store.pin(report);
    store.flush();
    // Both unreadable files share the empty signature: only the newer of them stays.
    EXPECT_FALSE(std::filesystem::exists(folder / "incidents" / "broken.json"));
    EXPECT_TRUE(std::filesystem::exists(folder / "incidents" / "empty.json"));
    EXPECT_TRUE(std::filesystem::exists(folder / "incidents" / (report.incidentText() + QStringLiteral(".json")).toStdString()));

    TempDir other("lumeret-diagnostics");
    // With a file in place of the incidents folder the pin is the one counted failure; the
    // activity stream does not depend on it.
    writeFile(other / "incidents", "a file");
    DiagnosticStore blocked(other.path(), launch, {}, manualHooks(clock));
    blocked.pin(report);
    step(blocked, QStringLiteral("failure"));
    blocked.flush();
    EXPECT_EQ(blocked.status().writeFailures, 1);
    EXPECT_EQ(streamLines(other / "activity").size(), 1u);
}

TEST(DiagnosticStoreFaultTest, ASegmentThatCannotBeDeletedIsCountedAndKept) {
    TempDir folder("lumeret-diagnostics");
    const double now = std::floor(DiagnosticClock::now());
    std::filesystem::create_directories(folder / "activity" / "stuck.jsonl");
    writeFile(folder / "activity" / "stuck.jsonl" / "inside", "x");
    // Last, because creating the inner file also updates the folder's own modification time. Five
    // days is past the age limit, so the trim tries to delete it.
    setModified(folder / "activity" / "stuck.jsonl", now - 5 * 86400);
    ManualClock clock;
    clock.wall = now;
    DiagnosticStore store(folder.path(), launch, {}, manualHooks(clock));
    step(store, QStringLiteral("success"), now);
    store.flush();
    EXPECT_TRUE(std::filesystem::exists(folder / "activity" / "stuck.jsonl" / "inside"));
    EXPECT_EQ(store.status().writeFailures, 1);
    EXPECT_EQ(streamLines(folder / "activity").size(), 1u);
}

TEST(DiagnosticStoreFaultTest, AnUnwritableFolderLeavesTheStoreRunning) {
    TempDir folder("lumeret-diagnostics");
    std::filesystem::create_directories(folder / "root");
    std::filesystem::permissions(folder / "root", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // As root the permissions bind only as an ordinary owner's; the store's queue thread, started
    // inside this scope, takes that identity with it.
    const fixtures::UnprivilegedFileAccess asUser({folder.path()});
    ManualClock clock;
    DiagnosticStore store(folder / "root", launch, {}, manualHooks(clock));
    step(store, QStringLiteral("failure"));
    store.flush();
    const auto status = store.status();
    EXPECT_TRUE(std::filesystem::is_empty(folder / "root"));
    EXPECT_EQ(status.memory.size(), 1u);
    // At least the event line and the index of the flush fail; the test leaves the exact number
    // open.
    EXPECT_GE(status.writeFailures, 2);
    ASSERT_FALSE(status.gaps.empty());
    EXPECT_EQ(status.gaps.front().value(QStringLiteral("reason")), QStringLiteral("write_failure"));
}

}  // namespace
}  // namespace lumeret
