/*
 * Exercises the support snapshot of a diagnostic store end to end on real files in temporary
 * folders, with event times built around a fixed reference time. Each store test records events or
 * places hand-written files under the store's root, asks for a snapshot and pumps the main queue
 * until its completion arrives. The results are then checked as exported lines, coverage figures
 * and notes. Several tests change file modification times, because these decide which segments are
 * read and in what order. Flushing has to come before such changes, so that the recorded lines are
 * already in their files.
 */
#include "diagnostics/FacadeTestSupport.h"

#include "diagnostics/internal/DiagnosticCatalog.h"
#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/store/DiagnosticSnapshot.h"
#include "platform/CancellationError.h"
#include "diagnostics/internal/DiagnosticText.h"
#include "platform/JsonWriter.h"
#include "platform/MainQueue.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumeret {
namespace {

using namespace lumeret::testing;
using fixtures::TempDir;

// The id under which the stores in these tests record. The other id appears just in hand-written
// lines, so a snapshot holding both contains two launches.
const QString launchA = QStringLiteral("0F2C4F5E-8B1A-4C2D-9E3F-112233445566");
const QString launchB = QStringLiteral("7A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");
constexpr double before = baseTime;
// The window runs from one hour before the request to two seconds after it, and both ends belong
// to it: an event at windowEnd is exported, one at windowEnd + 0.001 is not.
constexpr double windowStart = before - 3600.0;
constexpr double windowEnd = before + 2.0;

// What one snapshot request delivered. Success fills the snapshot and leaves the error null, and
// cancellation does the reverse. Holding the snapshot also keeps its folder on disk.
struct Outcome {
    std::shared_ptr<DiagnosticSnapshot> snapshot;
    std::exception_ptr error;
    int calls = 0;
};

// A store in a temporary folder whose snapshots go to a temporary folder of the test's own.
class SnapshotStore {
public:
    // The store is built in the body because its hooks need the clock and the folder first. Limits
    // and files that the store reads at start must therefore be settled before a fixture exists.
    explicit SnapshotStore(DiagnosticStore::Limits limits = {}) : folder_("lumeret-snapshot") {
        auto hooks = manualHooks(clock_);
        hooks.temporaryDirectory = folder_ / "tmp";
        store_ = std::make_unique<DiagnosticStore>(folder_ / "store", launchA, limits, hooks);
    }

    DiagnosticStore& store() { return *store_; }
    // Tests write straight below this folder to imitate stored data: "essential" and "activity"
    // hold the segments, "incidents" the pinned context.
    std::filesystem::path root() const { return folder_ / "store"; }
    // Gives a place beside the store's own folder, used for the files of an earlier version.
    std::filesystem::path path(const std::string& name) const { return folder_ / name; }

    // Derives the monotonic nanoseconds from the wall time, so both clocks advance together. The
    // offset of 5000 seconds keeps the value positive for events up to that long before the
    // reference time: windowStart - 400 is before - 4000 and gives 1000 seconds. An earlier time
    // would go negative, which the unsigned conversion cannot represent.
    void record(const QString& event, double time, DiagnosticDetails details = {}) {
        store_->record(event, QStringLiteral("diagnostic"), details, time, static_cast<uint64_t>((time - before + 5000) * 1e9));
    }

    // Requests a snapshot and turns its asynchronous completion into a return value. Expectations
    // are used instead of assertions because a function returning a value cannot contain fatal
    // ones, so callers check the snapshot pointer before using it.
    Outcome take(std::optional<QUuid> incident = std::nullopt, std::optional<std::filesystem::path> legacy = std::nullopt,
                 std::function<bool()> cancelled = {}) {
        // Shared with the callback, so a completion that comes after this function has returned
        // still writes to live memory.
        auto outcome = std::make_shared<Outcome>();
        store_->snapshot(before, incident, legacy, std::move(cancelled),
                         [outcome](std::shared_ptr<DiagnosticSnapshot> snapshot, std::exception_ptr error) {
                             EXPECT_TRUE(MainQueue::isMainThread());
                             outcome->snapshot = std::move(snapshot);
                             outcome->error = error;
                             outcome->calls += 1;
                         });
        // The completion runs on the main thread, which is the one waiting here, so the wait has
        // to keep processing events instead of blocking.
        EXPECT_TRUE(pumpUntil([&] { return outcome->calls > 0; }));
        // A second completion would arrive by now; there must be none.
        QCoreApplication::processEvents();
        EXPECT_EQ(outcome->calls, 1);
        return *outcome;
    }

    // Snapshot folders left in the test's temporary folder.
    size_t leftFolders() const {
        size_t count = 0;
        std::error_code error;
        // With an error code the iterator does not throw for a missing folder but starts at its
        // end, so a temporary folder that was never created counts as zero.
        for (const auto& entry : std::filesystem::directory_iterator(folder_ / "tmp", error)) {
            count += entry.path().filename().string().rfind("lumeret-support-", 0) == 0 ? 1 : 0;
        }
        return count;
    }

private:
    // The order matters on destruction: members go in reverse, so the store ends first, while the
    // clock and folder it was given still exist.
    TempDir folder_;
    ManualClock clock_;
    std::unique_ptr<DiagnosticStore> store_;
};

// Parses the exported file line by line. A line that is not valid JSON throws and fails the test,
// so each use also checks the format of the export.
std::vector<nlohmann::json> exportedLines(const DiagnosticSnapshot& snapshot) {
    std::vector<nlohmann::json> lines;
    std::istringstream content(readFile(snapshot.eventsURL));
    for (std::string line; std::getline(content, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// (event, time) of each exported line.
std::vector<std::pair<std::string, std::string>> eventsAndTimes(const DiagnosticSnapshot& snapshot) {
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& line : exportedLines(snapshot)) {
        result.emplace_back(text(line, "event"), text(line, "time"));
    }
    return result;
}

// Formats expected times with the same clock code the product uses, so the tests compare text and
// need no rounding tolerance.
std::string stamp(double time) { return DiagnosticClock::stamp(time).toStdString(); }

// Builds one stored line by hand, newline included. An empty session leaves the session field out,
// as in the earlier version's files. The extra text is inserted as it stands and must end with a
// comma, for example "reason_code":"disk_full", with its quotes. Nothing is escaped, so values
// must not contain quotes or backslashes.
std::string storedLine(const QString& session, int sequence, const QString& event, double time,
                       const std::string& extra = {}) {
    return "{\"event\":\"" + event.toStdString() + "\",\"sequence\":\"" + std::to_string(sequence) + "\"," +
           (session.isEmpty() ? std::string() : "\"session_id\":\"" + session.toStdString() + "\",") + extra +
           "\"time\":\"" + stamp(time) + "\"}\n";
}

// Gives the segments of a stream distinct modification times in the order of their lines, since
// segments written within one clock tick of the file system would otherwise list in any order.
void orderSegments(const std::filesystem::path& folder) {
    std::vector<std::pair<long long, std::filesystem::path>> bySequence;
    for (const auto& segment : segmentFiles(folder)) {
        std::istringstream content(readFile(segment));
        std::string first;
        // The first line is enough, since a segment's lines follow one another in sequence. An
        // empty segment would make the parse below throw.
        std::getline(content, first);
        bySequence.emplace_back(std::stoll(nlohmann::json::parse(first).value("sequence", std::string("0"))), segment);
    }
    // The sequence must be compared as a number: as text, "10" would sort before "9".
    std::sort(bySequence.begin(), bySequence.end());
    for (size_t i = 0; i < bySequence.size(); ++i) {
        // Times start at the reference time and rise by one second per segment, for example
        // before, before + 1, before + 2. They stay later than the window start, so no segment is
        // skipped for its age.
        setModified(bySequence[i].second, before + static_cast<double>(i));
    }
}

// Matches by prefix so that a test can leave out the variable rest of a note, such as a count or a
// time.
bool hasNote(const DiagnosticCoverage& coverage, const QString& prefix) {
    for (const QString& note : coverage.notes) {
        if (note.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

// Places events one millisecond outside and exactly on both window edges. Of the seven recorded,
// the launch, the early search and the late search fall outside, which leaves four.
TEST(DiagnosticSnapshotTest, TheLastHourHoldsExactlyTheEventsOfItsWindow) {
    SnapshotStore fixture;
    fixture.record("app_launch", windowStart - 400, {{"version", "2.1"}, {"architecture", "x86_64"}});
    fixture.record("search_started", windowStart - 0.001);
    fixture.record("search_started", windowStart);
    fixture.record("search_completed", before - 10, {{"outcome", "success"}, {"grouped", "3"}});
    fixture.record("scan_failed", before - 5, {{"reason_code", "disk_full"}});
    fixture.record("search_waiting", windowEnd);
    fixture.record("search_started", windowEnd + 0.001);
    fixture.store().flush();
    orderSegments(fixture.root() / "essential");
    orderSegments(fixture.root() / "activity");

    const Outcome outcome = fixture.take();
    ASSERT_FALSE(outcome.error);
    const DiagnosticSnapshot& snapshot = *outcome.snapshot;
    // Essential lines first, each event once.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"scan_failed", stamp(before - 5)},
        {"search_started", stamp(windowStart)},
        {"search_completed", stamp(before - 10)},
        {"search_waiting", stamp(windowEnd)},
    };
    EXPECT_EQ(eventsAndTimes(snapshot), expected);
    const auto lines = exportedLines(snapshot);
    EXPECT_EQ(text(lines[0], "session_id"), launchA.toStdString());
    EXPECT_EQ(text(lines[0], "reason_code"), "disk_full");

    const DiagnosticCoverage& coverage = snapshot.coverage;
    // The requested range is the window itself, while the available range comes from the exported
    // events. They agree here because an event sits on each edge.
    EXPECT_EQ(coverage.requestedStart.toStdString(), stamp(windowStart));
    EXPECT_EQ(coverage.requestedEnd.toStdString(), stamp(windowEnd));
    EXPECT_EQ(coverage.availableStart.value_or("").toStdString(), stamp(windowStart));
    EXPECT_EQ(coverage.availableEnd.value_or("").toStdString(), stamp(windowEnd));
    EXPECT_EQ(coverage.events, 4);
    // Comes from the "grouped" detail of the completed search, not from a count of lines.
    EXPECT_EQ(coverage.grouped, 3);
    EXPECT_EQ(coverage.discarded, 0);
    EXPECT_EQ(coverage.invalidLines, 0);
    // Every segment of both streams (the store rotates them every 15 minutes of event time).
    EXPECT_EQ(coverage.segments, static_cast<int64_t>(segmentFiles(fixture.root() / "essential").size() +
                                                      segmentFiles(fixture.root() / "activity").size()));
    // More than one segment per stream on average, which proves that rotation took place and that
    // the count above covers more than the newest files.
    EXPECT_GT(coverage.segments, 2);
    EXPECT_TRUE(coverage.notes.isEmpty()) << coverage.notes.join('|').toStdString();
    EXPECT_TRUE(coverage.complete);

    EXPECT_EQ(snapshot.counts.value("search_started"), 1);
    EXPECT_EQ(snapshot.counts.value("scan_failed"), 1);
    ASSERT_EQ(snapshot.recent.size(), 4u);
    // Recent events run by time across both streams, unlike the export, where the essential
    // failure comes first.
    EXPECT_EQ(snapshot.recent.front().value("event"), "search_started");
    EXPECT_EQ(snapshot.recent.back().value("event"), "search_waiting");
    ASSERT_EQ(snapshot.errors.size(), 1u);
    EXPECT_EQ(snapshot.errors.front().value("event"), "scan_failed");
    // The launch lies before the window and is not exported, yet its details still describe the
    // environment.
    EXPECT_EQ(snapshot.environment.value("version"), "2.1");
    EXPECT_EQ(snapshot.environment.value("architecture"), "x86_64");

    const auto name = snapshot.directory.filename().string();
    ASSERT_EQ(name.size(), std::string("lumeret-support-").size() + 36);
    EXPECT_EQ(name.rfind("lumeret-support-", 0), 0u);
    // The prefix is 16 characters long, so the rest of the name is the 36-character UUID, which
    // has to be in upper case.
    EXPECT_TRUE(DiagnosticText::isUUID(QString::fromStdString(name.substr(16))));
    EXPECT_EQ(QString::fromStdString(name.substr(16)), QString::fromStdString(name.substr(16)).toUpper());
    struct stat info {};
    ASSERT_EQ(::stat(snapshot.directory.c_str(), &info), 0);
    // The folder and the events file may be accessed by their owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(snapshot.eventsURL.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(DiagnosticSnapshotTest, ReleasingTheSnapshotRemovesItsFolder) {
    SnapshotStore fixture;
    fixture.record("search_started", before);
    Outcome outcome = fixture.take();
    ASSERT_TRUE(outcome.snapshot);
    const auto directory = outcome.snapshot->directory;
    EXPECT_TRUE(std::filesystem::exists(directory / "events.jsonl"));
    // The folder goes with the last reference. This also shows that neither the store nor the
    // finished callback still holds one.
    outcome.snapshot.reset();
    EXPECT_FALSE(std::filesystem::exists(directory));
    EXPECT_EQ(fixture.leftFolders(), 0u);
}

// The launch is half an hour old, so the first half of the requested hour has no history.
// Comparing the whole list also rules out further notes.
TEST(DiagnosticSnapshotTest, ALaunchInsideTheHourLeavesItIncomplete) {
    SnapshotStore fixture;
    fixture.record("app_launch", before - 1800);
    fixture.record("search_started", before - 100);
    const Outcome outcome = fixture.take();
    ASSERT_TRUE(outcome.snapshot);
    EXPECT_FALSE(outcome.snapshot->coverage.complete);
    EXPECT_EQ(outcome.snapshot->coverage.notes,
              QStringList {"Available history begins after the requested hour or lacks a launch boundary."});
}

// The modification time decides whether a segment is opened. The activity segment holds an event
// from inside the window, but its file is dated one second before the window start, so the event
// does not appear.
TEST(DiagnosticSnapshotTest, AnOldSegmentIsNotReadButEarlierVersionFilesAlwaysAre) {
    SnapshotStore fixture;
    fixture.record("app_launch", windowStart - 10);
    fixture.record("search_started", before - 100);
    fixture.store().flush();
    for (const auto& segment : segmentFiles(fixture.root() / "activity")) {
        setModified(segment, windowStart - 1);
    }
    const auto legacy = fixture.path("legacy");
    writeFile(legacy / "lumeret-activity.previous.jsonl",
              storedLine({}, 7, "search_completed", before - 50) + "not json\n" +
                  storedLine({}, 8, "secret_event", before - 40));
    writeFile(legacy / "lumeret-activity.jsonl", storedLine({}, 9, "search_waiting", before - 30));
    setModified(legacy / "lumeret-activity.jsonl", windowStart - 5000);

    const Outcome outcome = fixture.take(std::nullopt, legacy);
    ASSERT_TRUE(outcome.snapshot);
    const auto& coverage = outcome.snapshot->coverage;
    // The essential segment (launch) and both earlier-version files; not the stale activity segment.
    EXPECT_EQ(coverage.segments, 3);
    EXPECT_EQ(eventsAndTimes(*outcome.snapshot),
              (std::vector<std::pair<std::string, std::string>> {{"search_completed", stamp(before - 50)},
                                                                 {"search_waiting", stamp(before - 30)}}));
    // One is the text that is not JSON, the other the event name the catalog does not know. Both
    // are counted and neither is exported.
    EXPECT_EQ(coverage.invalidLines, 2);
    EXPECT_TRUE(hasNote(coverage, "Legacy records filtered using the current field policy."));
    EXPECT_FALSE(coverage.complete);
}

TEST(DiagnosticSnapshotTest, EssentialCopiesWinAndRepeatsAreExportedOnce) {
    SnapshotStore fixture;
    fixture.record("app_launch", windowStart - 10);
    fixture.record("search_completed", before - 30);
    fixture.store().flush();
    // One event in both streams, and twice inside the essential stream.
    const std::string failure = storedLine(launchB, 1, "scan_failed", before - 20, "\"reason_code\":\"disk_full\",");
    // Written after the flush, directly into the stream folders, so the store reads these lines
    // like its own segments.
    writeFile(fixture.root() / "essential" / "handmade-1.jsonl", failure + failure);
    writeFile(fixture.root() / "activity" / "handmade-2.jsonl", failure + storedLine(launchB, 2, "search_started", before - 10));
    // Files are read oldest first; make the store's own segments the older ones.
    for (const char* stream : {"essential", "activity"}) {
        for (const auto& segment : segmentFiles(fixture.root() / stream)) {
            // Both dates lie well inside the hour, so they set the reading order without making a
            // file too old to read.
            setModified(segment, segment.filename().string().rfind("handmade", 0) == 0 ? before - 50 : before - 100);
        }
    }

    const Outcome outcome = fixture.take();
    ASSERT_TRUE(outcome.snapshot);
    EXPECT_EQ(eventsAndTimes(*outcome.snapshot),
              (std::vector<std::pair<std::string, std::string>> {{"scan_failed", stamp(before - 20)},
                                                                 {"search_completed", stamp(before - 30)},
                                                                 {"search_started", stamp(before - 10)}}));
    EXPECT_TRUE(hasNote(outcome.snapshot->coverage, "Multiple app launches included"))
        << outcome.snapshot->coverage.notes.join('|').toStdString();
}

// Pinned lines are exempt from the window's start but not from its end: those two and three hours
// old stay, the one a second past the end is dropped. They are exported ahead of the store's lines
// and in the order of the file, not by time.
TEST(DiagnosticSnapshotTest, PinnedContextOlderThanTheHourStaysButNothingAfterItsEnd) {
    SnapshotStore fixture;
    fixture.record("search_started", before - 100);
    fixture.store().flush();
    const QUuid incident = QUuid::createUuid();
    nlohmann::json context = nlohmann::json::array();
    for (const auto& line : {storedLine(launchB, 1, "app_launch", before - 7200),
                             storedLine(launchB, 2, "search_completed", before - 3 * 3600),
                             storedLine(launchB, 3, "search_waiting", windowEnd + 1)}) {
        context.push_back(nlohmann::json::parse(line));
    }
    // The store finds the file by the incident's id, in upper case and without braces.
    writeFile(fixture.root() / "incidents" / (incident.toString(QUuid::WithoutBraces).toUpper() + ".json").toStdString(),
              nlohmann::json {{"context", context}}.dump());

    const Outcome outcome = fixture.take(incident);
    ASSERT_TRUE(outcome.snapshot);
    const auto& coverage = outcome.snapshot->coverage;
    EXPECT_EQ(coverage.notes.front(),
              "Includes bounded context pinned at the incident; older context is labeled by timestamp.");
    EXPECT_EQ(eventsAndTimes(*outcome.snapshot),
              (std::vector<std::pair<std::string, std::string>> {{"app_launch", stamp(before - 7200)},
                                                                 {"search_completed", stamp(before - 3 * 3600)},
                                                                 {"search_started", stamp(before - 100)}}));
    // A pinned launch sets no boundary.
    EXPECT_TRUE(hasNote(coverage, "Available history begins after"));

    // An incident file of another shape is ignored without a note.
    writeFile(fixture.root() / "incidents" / (incident.toString(QUuid::WithoutBraces).toUpper() + ".json").toStdString(),
              "{\"context\":[1,2]}");
    const Outcome ignored = fixture.take(incident);
    ASSERT_TRUE(ignored.snapshot);
    EXPECT_FALSE(hasNote(ignored.snapshot->coverage, "Includes bounded context"));
}

// A recursive walk over such a value would need a stack frame per level, 260,000 of them. The
// snapshot has to drop the context and still deliver the ordinary events.
TEST(DiagnosticSnapshotTest, DeeplyNestedIncidentFilesAreIgnored) {
    SnapshotStore fixture;
    fixture.record("search_started", before - 100);
    fixture.store().flush();
    const QUuid incident = QUuid::createUuid();
    // As deep as the store's read limit for incident files allows.
    const std::string deep = std::string(260'000, '[') + std::string(260'000, ']');
    writeFile(fixture.root() / "incidents" / (incident.toString(QUuid::WithoutBraces).toUpper() + ".json").toStdString(),
              "{\"context\":[" + deep + "]}");
    const Outcome outcome = fixture.take(incident);
    ASSERT_TRUE(outcome.snapshot);
    EXPECT_FALSE(hasNote(outcome.snapshot->coverage, "Includes bounded context"));
    EXPECT_EQ(eventsAndTimes(*outcome.snapshot),
              (std::vector<std::pair<std::string, std::string>> {{"search_started", stamp(before - 100)}}));
}

TEST(DiagnosticSnapshotTest, WithoutDiskHistoryTheInMemoryLinesAreExported) {
    SnapshotStore fixture;
    // A file where the activity folder belongs: no segment can be written.
    writeFile(fixture.root() / "activity", "");
    writeFile(fixture.root() / "essential", "");
    fixture.record("search_started", before - 60);
    // Lines kept in memory are held to the same window: this one is a minute too old and is not
    // exported.
    fixture.record("search_completed", windowStart - 60);

    const Outcome outcome = fixture.take();
    ASSERT_TRUE(outcome.snapshot);
    const auto& coverage = outcome.snapshot->coverage;
    EXPECT_EQ(eventsAndTimes(*outcome.snapshot),
              (std::vector<std::pair<std::string, std::string>> {{"search_started", stamp(before - 60)}}));
    EXPECT_TRUE(hasNote(coverage, "Emergency in-memory context included; disk history may be incomplete."));
    EXPECT_TRUE(hasNote(coverage, "Logger observed "));
    EXPECT_FALSE(coverage.complete);
}

// Uses an earlier version's file because its lines are under the test's full control. They carry
// no session id, just like the probe that sets the limit.
TEST(DiagnosticSnapshotTest, LimitsDiscardOversizedAndSurplusEvents) {
    // The exact size of one exported line decides the event byte limit.
    const DiagnosticDetails probe {{"event", "search_started"}, {"sequence", "1"}, {"time", DiagnosticClock::stamp(before)},
                                   {"count", "1"}};
    const auto exported = DiagnosticCatalog::exportEntry(probe);
    ASSERT_TRUE(exported);
    nlohmann::json exportedObject = nlohmann::json::object();
    for (auto it = exported->constBegin(); it != exported->constEnd(); ++it) {
        exportedObject[it.key().toStdString()] = it.value().toStdString();
    }
    DiagnosticStore::Limits limits;
    // The extra byte is for the newline at the end of the line.
    limits.eventBytes = static_cast<int64_t>(JsonWriter::write(exportedObject).size() + 1);
    limits.exportEvents = 3;
    SnapshotStore fixture(limits);
    const auto legacy = fixture.path("legacy");
    std::string lines;
    // Sequences 1 to 5 are one digit each, so they keep the lines distinct without changing their
    // length. The lines at i = 0, 2 and 3 are exported, i = 1 is too long and i = 4 is one too
    // many: three events, two discarded.
    for (int i = 0; i < 5; ++i) {
        // "1" fits exactly; "12" is one byte too long; the fifth fitting line passes the count limit.
        lines += storedLine({}, 1 + i, "search_started", before, std::string("\"count\":\"") + (i == 1 ? "12" : "1") + "\",");
    }
    writeFile(legacy / "lumeret-activity.jsonl", lines);
    const Outcome outcome = fixture.take(std::nullopt, legacy);
    ASSERT_TRUE(outcome.snapshot);
    EXPECT_EQ(outcome.snapshot->coverage.events, 3);
    EXPECT_EQ(outcome.snapshot->coverage.discarded, 2);
    EXPECT_FALSE(outcome.snapshot->coverage.complete);
}

TEST(DiagnosticSnapshotTest, StoreLossesAndGapsBecomeNotes) {
    TempDir folder("lumeret-snapshot");
    const auto root = folder / "store";
    // The index has to exist before the store is created, so this test builds its store by hand
    // instead of using the fixture.
    writeFile(root / "coverage-index.json",
              nlohmann::json {{"gaps",
                               {{{"reason", "mystery"}, {"start", stamp(before - 120)}, {"end", stamp(before - 60)}},
                                {{"reason", "write_failure"}, {"start", stamp(windowStart - 60)}, {"end", stamp(windowStart - 1)}}}}}
                  .dump());
    ManualClock clock;
    auto hooks = manualHooks(clock);
    hooks.temporaryDirectory = folder / "tmp";
    DiagnosticStore store(root, launchA, {}, hooks);
    store.record("app_launch", "lifecycle", {}, windowStart - 10, 1);
    // A name outside the catalog is not stored but counted, which leads to the note about one
    // event.
    store.record("not_an_event", "diagnostic", {}, before, 2);
    Outcome outcome;
    store.snapshot(before, std::nullopt, std::nullopt, {},
                   [&](std::shared_ptr<DiagnosticSnapshot> snapshot, std::exception_ptr error) {
                       outcome = {std::move(snapshot), error, 1};
                   });
    ASSERT_TRUE(pumpUntil([&] { return outcome.calls == 1; }));
    ASSERT_TRUE(outcome.snapshot);
    const auto& coverage = outcome.snapshot->coverage;
    EXPECT_GE(coverage.discarded, 1);
    EXPECT_TRUE(hasNote(coverage, "Logger dropped or did not recognize 1 events in this launch."));
    // The unfamiliar reason "mystery" is replaced by a fixed word, so text from the index file
    // does not reach the note.
    EXPECT_TRUE(coverage.notes.contains(QStringLiteral("History gap: unknown_gap ") +
                                        QString::fromStdString(stamp(before - 120)) + QStringLiteral(" \u2014 ") +
                                        QString::fromStdString(stamp(before - 60)) + QStringLiteral(".")));
    // This gap ended one second before the window start and so says nothing about the requested
    // hour.
    EXPECT_FALSE(hasNote(coverage, "History gap: write_failure"));
    EXPECT_FALSE(coverage.complete);
}

// Cancels once before any work and once in the middle of reading. Both must end in the same error
// and leave nothing in the temporary folder, even though the second had already begun.
TEST(DiagnosticSnapshotTest, CancellationEndsWithTheErrorAndLeavesNoFolder) {
    SnapshotStore fixture;
    fixture.record("scan_failed", before - 30);
    fixture.record("search_started", before - 20);
    const auto legacy = fixture.path("legacy");
    writeFile(legacy / "lumeret-activity.jsonl", storedLine({}, 1, "search_started", before));

    // Before the start: nothing is created.
    Outcome early = fixture.take(std::nullopt, std::nullopt, [] { return true; });
    EXPECT_FALSE(early.snapshot);
    EXPECT_THROW(std::rethrow_exception(early.error), CancellationError);
    EXPECT_EQ(fixture.leftFolders(), 0u);

    // While the third file (the earlier version's) is read.
    DiagnosticCancellation cancellation;
    int checks = 0;
    Outcome late = fixture.take(std::nullopt, legacy, [&] {
        // One check before the start, one per file and one per line: the eighth is the third file's
        // first line.
        if (++checks == 8) {
            cancellation.cancel();
        }
        return cancellation.isCancelled();
    });
    EXPECT_FALSE(late.snapshot);
    // Rethrowing a null exception pointer is undefined, so the test has to stop here if there is
    // no error.
    ASSERT_TRUE(late.error);
    EXPECT_THROW(std::rethrow_exception(late.error), CancellationError);
    EXPECT_EQ(fixture.leftFolders(), 0u);
}

// An unset time is left out of the JSON and reads back as unset, whereas a missing list of notes
// is an error.
TEST(DiagnosticSnapshotTest, CoverageRoundTripsThroughJson) {
    DiagnosticCoverage coverage;
    coverage.requestedStart = "2024-05-01T09:00:00.000Z";
    coverage.requestedEnd = "2024-05-01T10:00:02.000Z";
    coverage.events = 3;
    coverage.notes = {"A diagnostic segment was unreadable."};
    auto json = coverage.toJson();
    EXPECT_FALSE(json.contains("availableStart"));
    EXPECT_EQ(DiagnosticCoverage::fromJson(json), coverage);
    coverage.availableStart = "2024-05-01T09:10:00.000Z";
    coverage.availableEnd = "2024-05-01T09:20:00.000Z";
    EXPECT_EQ(DiagnosticCoverage::fromJson(coverage.toJson()), coverage);
    json.erase("notes");
    EXPECT_THROW(DiagnosticCoverage::fromJson(json), DiagnosticDecodingError);
    // Starts again from complete JSON. With the notes still erased, the next decoding would throw
    // for that reason and prove nothing about the wrong type.
    json = coverage.toJson();
    json["complete"] = "yes";
    EXPECT_THROW(DiagnosticCoverage::fromJson(json), DiagnosticDecodingError);
}

}  // namespace
}  // namespace lumeret
