/*
 * Checks how the store keeps its history within bounds and accounts for what it drops. Many tests
 * prepare a folder, often with old segments and a matching coverage-index.json, build a store with
 * small limits and a manual clock, then record and flush, after which old files are trimmed and
 * the index is rewritten. Removed or refused data comes back as gaps in status, each with a
 * reason, a start and an end. Prepared files must be in place before the store is built, since the
 * index and unfinished batches are taken up at start.
 */
#include "diagnostics/StoreTestSupport.h"

#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/SupportReport.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <cmath>

namespace lumeret {
namespace {

using namespace lumeret::testing;
using fixtures::TempDir;

const QString launch = QStringLiteral("0F2C4F5E-8B1A-4C2D-9E3F-112233445566");

// Start and end go through DiagnosticClock::stamp, the format the store reports, so times compare
// as text to the millisecond.
DiagnosticDetails gap(const char* reason, double start, double end) {
    return {{QStringLiteral("reason"), QString::fromLatin1(reason)},
            {QStringLiteral("start"), DiagnosticClock::stamp(start)},
            {QStringLiteral("end"), DiagnosticClock::stamp(end)}};
}

// Five seeks 0.2 s apart: the first is written in full as sequence 1, the other four are only
// counted and become one summary line. The summary takes the next sequence number, so the counted
// events use up none themselves.
TEST(DiagnosticStoreRetentionTest, RapidRepeatsAreCountedAndSummarisedAtTheNextFlush) {
    TempDir folder("lumeret-diagnostics");
    ManualClock clock;
    DiagnosticStore store(folder.path(), launch, {}, manualHooks(clock));
    for (int i = 0; i < 5; ++i) {
        store.record(QStringLiteral("playback_seek"), QStringLiteral("playback"), {}, baseTime + 0.2 * i, 1);
    }
    clock.wall = baseTime + 5;
    store.flush();
    // The flush at 5 s restarts the count. This seek comes 0.5 s later and is held back; the one
    // at 6.0 s is a full second on, so it is written, after a summary of the one held back.
    store.record(QStringLiteral("playback_seek"), QStringLiteral("playback"), {}, baseTime + 5.5, 2);  // counted
    store.record(QStringLiteral("playback_seek"), QStringLiteral("playback"), {}, baseTime + 6.0, 3);
    store.flush();

    const auto lines = streamLines(folder / "activity");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["time"], "2024-05-01T10:00:00.000Z");
    EXPECT_FALSE(lines[0].contains("grouped"));
    // A summary has the category diagnostic, although the seeks were recorded as playback, and its
    // time is the start of the counted span, not that of the flush.
    const nlohmann::json summary = {{"event", "playback_seek"}, {"category", "diagnostic"},
                                    {"time", "2024-05-01T10:00:00.000Z"}, {"session_id", launch.toStdString()},
                                    {"sequence", "2"}, {"grouped", "4"}, {"schema_version", "3"}};
    EXPECT_EQ(lines[1], summary);
    EXPECT_EQ(lines[2]["grouped"], "1");
    EXPECT_EQ(lines[2]["time"], "2024-05-01T10:00:05.000Z");
    EXPECT_EQ(lines[3]["time"], "2024-05-01T10:00:06.000Z");
    EXPECT_FALSE(lines[3].contains("grouped"));
    // Summaries stay out of memory.
    EXPECT_EQ(store.status().memory.size(), 2u);
}

TEST(DiagnosticStoreRetentionTest, GapsOfOneReasonMergeWithinAMinuteAndAreCappedAt128) {
    TempDir folder("lumeret-diagnostics");
    ManualClock clock;
    DiagnosticStore::Limits limits;
    limits.eventBytes = 280;  // plain lines fit, lines with digests and an alias do not
    // Short lines cannot be written either: the stream folder is a file.
    writeFile(folder / "activity", "not a folder");
    DiagnosticStore store(folder.path(), launch, limits, manualHooks(clock));
    // The extra details push the line over 280 bytes, so it is refused for its size and noted as
    // queue_or_catalog_loss. The plain line below fits and fails later, at the disk, which gives
    // the other reason.
    const auto refused = [&](double at) {
        store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"),
                     {{QStringLiteral("error"), QStringLiteral("x")}, {QStringLiteral("path"), QStringLiteral("/x")}},
                     baseTime + at, 1);
    };
    const auto failed = [&](double at) {
        store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), {}, baseTime + at, 1);
    };
    // Only the last gap can grow, and only for the same reason and a start less than 60 s after
    // its end. The first two calls give one gap from 0 to 59, and 119 is exactly 60 s on, so it
    // opens another.
    refused(0);
    refused(59);    // starts 59 s after the last end: merged
    refused(119);   // 60 s: a new gap
    failed(120);    // another reason: a new gap
    refused(121);   // the last gap has another reason: a new gap
    auto gaps = store.status().gaps;
    EXPECT_EQ(gaps, (std::vector<DiagnosticDetails> {gap("queue_or_catalog_loss", baseTime, baseTime + 59),
                                                      gap("queue_or_catalog_loss", baseTime + 119, baseTime + 119),
                                                      gap("write_failure", baseTime + 120, baseTime + 120),
                                                      gap("queue_or_catalog_loss", baseTime + 121, baseTime + 121)}));
    // At 61 s apart none of these merge. With the four gaps from above there would be 134; the cap
    // of 128 drops the six oldest, those four and the first two of the loop, so the front is i =
    // 2.
    for (int i = 0; i < 130; ++i) {
        refused(1000 + 61.0 * i);
    }
    gaps = store.status().gaps;
    ASSERT_EQ(gaps.size(), 128u);
    EXPECT_EQ(gaps.front(), gap("queue_or_catalog_loss", baseTime + 1000 + 61.0 * 2, baseTime + 1000 + 61.0 * 2));
}

TEST(DiagnosticStoreRetentionTest, GrowthOfLossesIsNotedOnceAtTheNextIndexWrite) {
    TempDir folder("lumeret-diagnostics");
    ManualClock clock;
    DiagnosticStore store(folder.path(), launch, {}, manualHooks(clock));
    store.flush();
    EXPECT_TRUE(store.status().gaps.empty());
    for (int i = 0; i < 3; ++i) {
        // An unknown event name is refused and counted as a loss, but makes no gap at once.
        store.record(QStringLiteral("NotAnEvent"), QStringLiteral("diagnostic"), {});
    }
    clock.wall = baseTime + 10;
    store.flush();
    // Past the 60 s merging distance, so a repeated note would show up as a second gap. None
    // comes, because the loss count has not grown since the last index write.
    clock.wall = baseTime + 200;
    store.flush();
    EXPECT_EQ(store.status().gaps, (std::vector<DiagnosticDetails> {gap("queue_or_catalog_loss", baseTime + 10, baseTime + 10)}));
    const auto index = nlohmann::json::parse(readFile(folder / "coverage-index.json"));
    EXPECT_EQ(index["gaps"].size(), 1u);
    // Nothing was written to a segment, so there is no range, but the key stays as an empty
    // object.
    EXPECT_EQ(index["ranges"], nlohmann::json::object());
}

TEST(DiagnosticStoreRetentionTest, IndexIsWrittenCompactAndSortedAndReadBackByTheNextLaunch) {
    TempDir folder("lumeret-diagnostics");
    ManualClock clock;
    {
        DiagnosticStore store(folder.path(), launch, {}, manualHooks(clock));
        store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), {}, baseTime, 1);
        store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), {}, baseTime + 1.5, 1);
        store.record(QStringLiteral("NotAnEvent"), QStringLiteral("diagnostic"), {});
        store.flush();
    }
    const std::string segment = segmentFiles(folder / "activity").front().filename().string();
    // The text is compared byte for byte: keys sorted, no spaces, and a range running from the
    // first event's time to the last, 0 to 1.5 s. The gap carries the clock's time, still
    // baseTime, for the refused event.
    const std::string expected = "{\"gaps\":[{\"end\":\"2024-05-01T10:00:00.000Z\",\"reason\":\"queue_or_catalog_loss\","
                                 "\"start\":\"2024-05-01T10:00:00.000Z\"}],\"ranges\":{\"" + segment +
                                 "\":{\"end\":\"2024-05-01T10:00:01.500Z\",\"start\":\"2024-05-01T10:00:00.000Z\","
                                 "\"stream\":\"activity\"}}}";
    EXPECT_EQ(readFile(folder / "coverage-index.json"), expected);

    DiagnosticStore next(folder.path(), QStringLiteral("1F2C4F5E-8B1A-4C2D-9E3F-112233445566"), {}, manualHooks(clock));
    const auto status = next.status();
    EXPECT_EQ(status.gaps.size(), 1u);
    EXPECT_EQ(status.ranges.keys(), QStringList {QString::fromStdString(segment)});
}

TEST(DiagnosticStoreRetentionTest, LoadingRefusesOversizedIndexesAndSuspiciousRangeNames) {
    const nlohmann::json range = {{"start", "2024-05-01T10:00:00.000Z"}, {"end", "2024-05-01T10:00:01.000Z"}, {"stream", "activity"}};
    // A range name may have up to 99 characters and no slash, so only the first of the three
    // survives loading.
    nlohmann::json index = {{"ranges", {{std::string(99, 'a'), range}, {std::string(100, 'b'), range}, {"x/y.jsonl", range}}},
                            {"gaps", nlohmann::json::array()}};
    for (int i = 0; i < 130; ++i) {
        // Two more than the cap; loading keeps the last 128, so the front is number 2. The texts
        // are not dates, which loading accepts.
        index["gaps"].push_back({{"reason", "write_failure"}, {"start", std::to_string(i)}, {"end", "x"}});
    }
    {
        TempDir folder("lumeret-diagnostics");
        writeFile(folder / "coverage-index.json", index.dump());
        ManualClock clock;
        DiagnosticStore store(folder.path(), launch, {}, manualHooks(clock));
        const auto status = store.status();
        EXPECT_EQ(status.ranges.keys(), QStringList {QString(99, QLatin1Char('a'))});
        ASSERT_EQ(status.gaps.size(), 128u);
        EXPECT_EQ(status.gaps.front().value(QStringLiteral("start")), QStringLiteral("2"));
    }
    // Each of these must load as an empty index and not stop the store: too large, cut off, not an
    // object, empty, and fields of the wrong type.
    const std::vector<std::string> unusable = {
        index.dump() + std::string(300000 - index.dump().size(), ' '),  // valid JSON, but too large
        "{\"ranges\":", "[1,2,3]", "",
        nlohmann::json({{"ranges", {{"a.jsonl", {{"start", 5}}}}}, {"gaps", {{{"reason", 1}}}}}).dump(),
    };
    for (const std::string& content : unusable) {
        TempDir folder("lumeret-diagnostics");
        writeFile(folder / "coverage-index.json", content);
        ManualClock clock;
        DiagnosticStore store(folder.path(), launch, {}, manualHooks(clock));
        const auto status = store.status();
        EXPECT_TRUE(status.ranges.isEmpty()) << content.substr(0, 40);
        EXPECT_TRUE(status.gaps.empty()) << content.substr(0, 40);
        // The next write replaces the unusable file.
        store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), {}, baseTime, 1);
        store.flush();
        EXPECT_TRUE(nlohmann::json::parse(readFile(folder / "coverage-index.json"))["ranges"].size() == 1);
    }
}

// A closed segment of `bytes` bytes last modified at `modified`, with its coverage range in `index`.
void oldSegment(const std::filesystem::path& path, size_t bytes, double modified, nlohmann::json& index) {
    writeFile(path, std::string(bytes, 'x'));
    setModified(path, modified);
    // Each range covers the ten seconds before the modification time, so segments dated ten
    // seconds apart have touching ranges.
    index["ranges"][path.filename().string()] = {{"start", DiagnosticClock::stamp(modified - 10).toStdString()},
                                                 {"end", DiagnosticClock::stamp(modified).toStdString()},
                                                 {"stream", path.parent_path().filename().string()}};
}

TEST(DiagnosticStoreRetentionTest, TrimDeletesOldestClosedSegmentsOverBudgetAndAnythingTooOld) {
    TempDir folder("lumeret-diagnostics");
    // Whole seconds, so the times set on files and the stamps made from them agree without
    // rounding.
    const double now = std::floor(DiagnosticClock::now());
    nlohmann::json index = {{"ranges", nlohmann::json::object()}, {"gaps", nlohmann::json::array()}};
    oldSegment(folder / "activity" / "a.jsonl", 400, now - 4 * 86400, index);  // too old
    oldSegment(folder / "activity" / "b.jsonl", 400, now - 300, index);
    oldSegment(folder / "activity" / "c.jsonl", 400, now - 280, index);
    oldSegment(folder / "activity" / "d.jsonl", 400, now - 100, index);
    writeFile(folder / "coverage-index.json", index.dump());

    ManualClock clock;
    clock.wall = now;
    DiagnosticStore::Limits limits;
    // The segment a goes for its age. The other three hold 1200 bytes against a budget of 900, so
    // b, the oldest, goes too; 800 remain and c and d stay.
    limits.activityBytes = 900;
    DiagnosticStore store(folder.path(), launch, limits, manualHooks(clock));
    store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), {}, now, 1);
    store.flush();

    EXPECT_FALSE(std::filesystem::exists(folder / "activity" / "a.jsonl"));
    EXPECT_FALSE(std::filesystem::exists(folder / "activity" / "b.jsonl"));
    EXPECT_TRUE(std::filesystem::exists(folder / "activity" / "c.jsonl"));
    EXPECT_TRUE(std::filesystem::exists(folder / "activity" / "d.jsonl"));
    const auto status = store.status();
    EXPECT_EQ(status.ranges.size(), 3u);
    // a is far from b, so two gaps; had b and c both gone they would have merged.
    ASSERT_EQ(status.gaps.size(), 2u);
    EXPECT_EQ(status.gaps[0], gap("retention_evicted", now - 4 * 86400 - 10, now - 4 * 86400));
    EXPECT_EQ(status.gaps[1].value(QStringLiteral("reason")), QStringLiteral("retention_evicted"));
}

TEST(DiagnosticStoreRetentionTest, TheOpenSegmentSurvivesAnyBudgetAndAdjacentEvictionsMerge) {
    TempDir folder("lumeret-diagnostics");
    const double now = std::floor(DiagnosticClock::now());
    nlohmann::json index = {{"ranges", nlohmann::json::object()}, {"gaps", nlohmann::json::array()}};
    oldSegment(folder / "activity" / "a.jsonl", 100, now - 300, index);
    oldSegment(folder / "activity" / "b.jsonl", 100, now - 290, index);
    writeFile(folder / "coverage-index.json", index.dump());
    ManualClock clock;
    clock.wall = now;
    DiagnosticStore::Limits limits;
    // One byte is less than any line, so the closed segments both have to go and the open one is
    // left standing alone over budget.
    limits.activityBytes = 1;
    DiagnosticStore store(folder.path(), launch, limits, manualHooks(clock));
    store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), {}, now, 1);
    store.flush();
    EXPECT_EQ(segmentFiles(folder / "activity").size(), 1u);
    EXPECT_EQ(streamLines(folder / "activity").size(), 1u);
    // The first segment covers 310 to 300 s ago and the second 300 to 290, so the second eviction
    // extends the first gap instead of adding one.
    EXPECT_EQ(store.status().gaps, (std::vector<DiagnosticDetails> {gap("retention_evicted", now - 310, now - 290)}));
}

// Calls with the same area and context give the same signature but a new incidentID, and with it a
// separate file. The area also sets errorKind, and a different area makes a different signature.
SupportReport report(DiagnosticArea area, const char* context) {
    SupportReport result;
    result.issue = {QStringLiteral("SY-901"), QStringLiteral("Could not complete this action"), QStringLiteral("Try again."), std::nullopt};
    result.incidentID = QUuid::createUuid();
    result.occurredAt = baseTime;
    result.uptimeNanoseconds = 42;
    result.launchID = launch;
    result.error.area = area;
    result.error.reason = DiagnosticReason::commandFailed;
    result.error.stage = DiagnosticStage::execute;
    result.error.evidence = QStringLiteral("observed");
    result.context = QString::fromLatin1(context);
    result.errorKind = rawValue(area);
    return result;
}

TEST(DiagnosticStoreRetentionTest, EssentialSegmentsGoBeforeIncidentsWhenTheirSharedBudgetIsExceeded) {
    TempDir folder("lumeret-diagnostics");
    const double now = std::floor(DiagnosticClock::now());
    nlohmann::json index = {{"ranges", nlohmann::json::object()}, {"gaps", nlohmann::json::array()}};
    oldSegment(folder / "essential" / "e1.jsonl", 500, now - 50, index);
    writeFile(folder / "incidents" / "old.json", std::string(500, 'x'));
    setModified(folder / "incidents" / "old.json", now - 500);  // older, yet after the segments
    writeFile(folder / "coverage-index.json", index.dump());
    ManualClock clock;
    clock.wall = now;
    DiagnosticStore::Limits limits;
    // Segments and incidents together hold 1000 bytes against 700. Removing e1 leaves 500, so the
    // incident can stay although it is ten times older.
    limits.essentialBytes = 700;
    DiagnosticStore store(folder.path(), launch, limits, manualHooks(clock));
    store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), {}, now, 1);
    store.flush();
    EXPECT_FALSE(std::filesystem::exists(folder / "essential" / "e1.jsonl"));
    EXPECT_TRUE(std::filesystem::exists(folder / "incidents" / "old.json"));
}

std::filesystem::path essentialSegment(const std::filesystem::path& root, const std::string& name,
                                       const std::vector<nlohmann::json>& lines) {
    std::string content;
    for (const auto& line : lines) {
        content += line.dump() + "\n";
    }
    writeFile(root / "essential" / name, content);
    return root / "essential" / name;
}

TEST(DiagnosticStoreRetentionTest, UnfinishedBatchesOfEarlierLaunchesAreFinishedOnce) {
    TempDir folder("lumeret-diagnostics");
    const std::string partial = "11111111-1111-4111-8111-111111111111";
    const std::string empty = "22222222-2222-4222-8222-222222222222";
    const std::string noCount = "33333333-3333-4333-8333-333333333333";
    const std::string done = "44444444-4444-4444-8444-444444444444";
    const std::string child1 = "AAAAAAAA-0000-4000-8000-000000000001";
    const std::string child2 = "AAAAAAAA-0000-4000-8000-000000000002";
    // Intents and children are split over two segments, so a batch must be put together across
    // files. The noCount batch has no expected_count and gets no terminal line; done has its
    // terminal in the second file and is left alone.
    essentialSegment(folder.path(), "earlier.jsonl", {
        {{"event", "batch_intent"}, {"operation_id", partial}, {"expected_count", "3"}},
        {{"event", "batch_intent"}, {"operation_id", empty}, {"expected_count", "2"}},
        {{"event", "batch_intent"}, {"operation_id", noCount}},
        {{"event", "batch_intent"}, {"operation_id", done}, {"expected_count", "1"}},
        {{"event", "batch_child"}, {"operation_id", done}, {"child_id", child1}},
    });
    // The first child appears twice and counts once, with its first outcome, failure; child2
    // succeeds. The child without a valid UUID and the one with a numeric operation_id are
    // ignored, so the batch ends with 2 completed and 1 failed of 3.
    essentialSegment(folder.path(), "later.jsonl", {
        {{"event", "batch_child"}, {"operation_id", partial}, {"child_id", child1}, {"outcome", "failure"}},
        {{"event", "batch_child"}, {"operation_id", partial}, {"child_id", child1}, {"outcome", "success"}},
        {{"event", "batch_child"}, {"operation_id", partial}, {"child_id", child2}, {"outcome", "success"}},
        {{"event", "batch_child"}, {"operation_id", partial}, {"child_id", "not-a-uuid"}},
        {{"event", "batch_terminal"}, {"operation_id", done}},
        {{"event", "batch_child"}, {"operation_id", 5}, {"child_id", child2}},
    });
    ManualClock clock;
    {
        DiagnosticStore store(folder.path(), launch, {}, manualHooks(clock));
        store.flush();
    }
    std::vector<nlohmann::json> terminals;
    for (const auto& line : streamLines(folder / "activity")) {
        if (line["event"] == "batch_terminal") {
            terminals.push_back(line);
        }
    }
    ASSERT_EQ(terminals.size(), 2u);
    std::sort(terminals.begin(), terminals.end(), [](const auto& a, const auto& b) { return a["operation_id"] < b["operation_id"]; });
    EXPECT_EQ(terminals[0]["operation_id"], partial);
    EXPECT_EQ(terminals[0]["expected_count"], "3");
    EXPECT_EQ(terminals[0]["completed_count"], "2");
    EXPECT_EQ(terminals[0]["failed_count"], "1");
    EXPECT_EQ(terminals[0]["outcome"], "partial");
    EXPECT_EQ(terminals[0]["category"], "transfer");
    EXPECT_EQ(terminals[1]["operation_id"], empty);
    // No child was seen at all, so the result is unknown and not failed.
    EXPECT_EQ(terminals[1]["outcome"], "unknown");
    EXPECT_EQ(terminals[1]["completed_count"], "0");

    // The terminal lines reached the essential stream, so the next launch finds nothing to do.
    const size_t before = streamLines(folder / "activity").size();
    {
        // A second launch must not finish the same batches again, which a changed line count would
        // show.
        DiagnosticStore store(folder.path(), QStringLiteral("5F2C4F5E-8B1A-4C2D-9E3F-112233445566"), {}, manualHooks(clock));
        store.flush();
    }
    EXPECT_EQ(streamLines(folder / "activity").size(), before);
}

TEST(DiagnosticStoreRetentionTest, PinnedIncidentsKeepContextAndAtMostFiveSignatures) {
    TempDir folder("lumeret-diagnostics");
    ManualClock clock;
    DiagnosticStore store(folder.path(), launch, {}, manualHooks(clock));
    // Recorded before the pins, so it is in the context saved with the incident.
    store.record(QStringLiteral("operation_step"), QStringLiteral("diagnostic"), {{QStringLiteral("index"), QStringLiteral("1")}}, baseTime, 1);

    const double now = std::floor(DiagnosticClock::now());
    std::vector<SupportReport> pinned;
    const auto pinAt = [&](const SupportReport& r, double age) {
        store.pin(r);
        // The flush puts the file on disk before its time is changed; the age set here decides
        // which incident the next pin treats as oldest.
        store.flush();
        setModified(folder / "incidents" / (r.incidentText() + QStringLiteral(".json")).toStdString(), now - age);
        pinned.push_back(r);
    };
    const DiagnosticArea areas[] = {DiagnosticArea::proTools, DiagnosticArea::reaper, DiagnosticArea::transfer,
                                    DiagnosticArea::audio, DiagnosticArea::waveform};
    for (int i = 0; i < 5; ++i) {
        // Ages run from 100 down to 96 s, so pinned[0] is the oldest.
        pinAt(report(areas[i], "Spot"), 100 - i);
    }
    const auto path = [&](const SupportReport& r) {
        return folder / "incidents" / (r.incidentText() + QStringLiteral(".json")).toStdString();
    };
    const auto incident = nlohmann::json::parse(readFile(path(pinned[0])));
    EXPECT_EQ(incident["schema_version"], 3);
    ASSERT_EQ(incident["context"].size(), 1u);
    EXPECT_EQ(incident["context"][0]["index"], "1");
    EXPECT_EQ(incident["report"]["incidentID"], pinned[0].incidentText().toStdString());
    // Incident files keep the time as a number of seconds, offset by 978307200 from baseTime, not
    // as a stamp.
    EXPECT_DOUBLE_EQ(incident["report"]["occurredAt"].get<double>(), baseTime - 978307200.0);

    pinAt(report(DiagnosticArea::library, "Spot"), 50);  // a sixth signature: the oldest goes
    EXPECT_FALSE(std::filesystem::exists(path(pinned[0])));
    for (int i = 1; i < 6; ++i) {
        EXPECT_TRUE(std::filesystem::exists(path(pinned[i]))) << i;
    }
    // An incident of a known signature replaces the older one, so there are still five signatures.
    pinAt(report(DiagnosticArea::reaper, "Spot"), 10);  // same signature as pinned[1]
    EXPECT_FALSE(std::filesystem::exists(path(pinned[1])));
    EXPECT_TRUE(std::filesystem::exists(path(pinned[6])));
    EXPECT_EQ(store.status().writeFailures, 0);
}

}  // namespace
}  // namespace lumeret
