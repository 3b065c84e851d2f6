/*
 * Tests the benchmark log, which writes one JSON object per line for each event of a spot
 * operation. An OperationLog writes a start line when it is made, phases and other events as they
 * are recorded, and on finish a total phase followed by the finish line. Whether and where it
 * writes is a setting shared by the whole process, so each test overrides it and lifts the
 * override afterwards. Other tests check the path of the log, the redaction of failure texts and
 * the screening of version strings.
 */
#include "spot/timing/SpotBenchmarkLog.h"

#include "diagnostics/DiagnosticFailure.h"
#include "fixtures/EnvironmentGuard.h"
#include "fixtures/TempDir.h"
#include "platform/NativeError.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cmath>
#include <fstream>
#include <limits>
#include <vector>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using namespace SpotBenchmarkLog;

// The log switched on, writing to a Desktop of its own.
class SpotBenchmarkLogTest : public ::testing::Test {
protected:
    // The override has to be in place before a test makes its OperationLog, because the
    // constructor already writes the start line.
    void SetUp() override { overrideForTesting(true, desktop_ / logFileName.toStdString()); }
    // Lifts both overrides; otherwise later tests in the same process would go on writing to a
    // folder that is gone.
    void TearDown() override { overrideForTesting(std::nullopt, std::nullopt); }

    // Reads the file afresh at each call, so tests can look at it between two records. A missing
    // file gives an empty list, and a line that is not valid JSON throws and fails the test.
    std::vector<nlohmann::json> lines() const {
        std::vector<nlohmann::json> found;
        std::ifstream file(desktop_ / logFileName.toStdString());
        for (std::string line; std::getline(file, line);) found.push_back(nlohmann::json::parse(line));
        return found;
    }
    std::vector<nlohmann::json> events(const std::string& name) const {
        std::vector<nlohmann::json> found;
        for (auto& line : lines()) {
            // A line without an event key yields null here, which equals no name, so it is passed
            // over.
            if (line["event"] == name) found.push_back(line);
        }
        return found;
    }

    fixtures::TempDir desktop_{"spot-desktop"};
};

TEST_F(SpotBenchmarkLogTest, LinesAreCompactSortedAndComplete) {
    OperationLog log(Operation::newTrack, QStringLiteral("2024.10.2"));
    log.record(Phase::render, 12.345);
    log.finish(Outcome::success);
    std::ifstream file(desktop_ / logFileName.toStdString());
    std::vector<std::string> raw;
    for (std::string line; std::getline(file, line);) raw.push_back(line);
    // The four lines are start, the render phase, the spot_total phase that finish() adds, and
    // finish.
    ASSERT_EQ(raw.size(), 4u);
    const auto start = nlohmann::json::parse(raw[0]);
    EXPECT_EQ(start["schema"], 1);
    EXPECT_EQ(start["event"], "start");
    EXPECT_EQ(start["operation"], "new_track");
    EXPECT_EQ(start["operation_id"], log.id().toStdString());
    EXPECT_EQ(start["pro_tools_version"], "2024.10.2");
    EXPECT_EQ(start["architecture"], "x86_64");
    EXPECT_TRUE(QString::fromStdString(start["timestamp"]).endsWith(QLatin1Char('Z')));
    // No blank anywhere in the line shows that the JSON is written without padding, and that no
    // value in it holds one.
    EXPECT_EQ(raw[0].find(' '), std::string::npos);
    // Keys in ascending order, as written.
    EXPECT_LT(raw[0].find("\"app_build\""), raw[0].find("\"app_version\""));
    // The closing quote is part of the search text, so the first search cannot land on
    // operation_id.
    EXPECT_LT(raw[0].find("\"operation\""), raw[0].find("\"operation_id\""));
    EXPECT_LT(raw[0].find("\"schema\""), raw[0].find("\"timestamp\""));
    // The text itself is checked, not the parsed number: 12.345 must be written with two decimals,
    // as 12.35.
    EXPECT_NE(raw[1].find("\"duration_ms\":12.35,"), std::string::npos) << raw[1];
    const auto finish = nlohmann::json::parse(raw[3]);
    EXPECT_EQ(finish["event"], "finish");
    EXPECT_EQ(finish["outcome"], "success");
    EXPECT_EQ(nlohmann::json::parse(raw[2])["phase"], "spot_total");
}

TEST_F(SpotBenchmarkLogTest, DurationsAreRoundedAndScreened) {
    struct Case {
        double duration;
        std::optional<double> written;
    };
    // Halves round up: 0.125 is exact in binary, and times 100 it gives 12.5, which becomes 13 and
    // is written as 0.13. Zero is a valid duration; negative, NaN and infinite ones are refused.
    const std::vector<Case> cases = {
        {12.345, 12.35}, {12.344, 12.34}, {0.125, 0.13}, {40, 40}, {0, 0},
        {-1, std::nullopt}, {std::nan(""), std::nullopt}, {std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const Case& c : cases) {
        // Starts each case with no file, so that the phase events found below belong to this
        // duration alone.
        fs::remove(desktop_ / logFileName.toStdString());
        std::vector<double> observed;
        OperationLog log(Operation::currentTrack);
        // The observer writes into observed, which is declared before the log and so outlives it.
        log.setDurationObserverForSelfCheck([&](Phase, double duration) { observed.push_back(duration); });
        log.record(Phase::prepareMedia, c.duration);
        const auto phases = events("phase");
        if (!c.written) {
            EXPECT_TRUE(phases.empty()) << c.duration;
            // A refused duration reaches neither the file nor the observer.
            EXPECT_TRUE(observed.empty()) << c.duration;
            continue;
        }
        ASSERT_EQ(phases.size(), 1u) << c.duration;
        EXPECT_EQ(phases[0]["duration_ms"].get<double>(), *c.written);
        EXPECT_EQ(phases[0]["phase"], "prepare_media");
    }
    // The unscreened session-folder phases lose a line JSON cannot carry, and nothing else.
    fs::remove(desktop_ / logFileName.toStdString());
    OperationLog log(Operation::currentTrack);
    log.recordSessionDirectory(QStringLiteral("hit"), std::nan(""));
    log.recordSessionDirectory(QStringLiteral("query"), 3);
    // One line out of two calls: the NaN entry is dropped whole, and the log goes on to write the
    // next.
    ASSERT_EQ(events("session_dir").size(), 1u);
    EXPECT_EQ(events("session_dir")[0]["source"], "query");
}

TEST_F(SpotBenchmarkLogTest, FinishActsOnce) {
    OperationLog log(Operation::dragAndDrop);
    log.finish(Outcome::cancelled);
    // The second finish is ignored entirely: the first outcome stands, and no second total phase
    // is added, which is why one phase is expected below.
    log.finish(Outcome::success);
    log.recordMetadata(true, false, true);
    EXPECT_EQ(events("finish").size(), 1u);
    EXPECT_EQ(events("finish")[0]["outcome"], "cancelled");
    EXPECT_EQ(events("phase").size(), 1u);
    // Events after the finish are still written.
    ASSERT_EQ(events("metadata").size(), 1u);
    EXPECT_EQ(events("metadata")[0]["metadata_preserved"], true);
    EXPECT_EQ(events("metadata")[0]["fallback"], true);
}

TEST_F(SpotBenchmarkLogTest, GuardedEventsWriteOnlyInsideTheirRules) {
    OperationLog log(Operation::multiTrackGroup);
    // An unknown expected count is still written, with its key left out. Two equal counts are no
    // mismatch and write nothing, and of the last two calls exactly one gets through.
    log.recordTrackMismatch(std::nullopt, 2);
    log.recordTrackMismatch(2, 2);
    log.recordTrackMismatch(1, 0);
    log.recordTrackMismatch(1, 6);
    const auto mismatches = events("track_mismatch");
    ASSERT_EQ(mismatches.size(), 2u);
    EXPECT_FALSE(mismatches[0].contains("expected_channels"));
    EXPECT_EQ(mismatches[0]["actual_channels"], 2);
    EXPECT_EQ(mismatches[1]["expected_channels"], 1);

    QStringList many;
    // One list of 65 states, to go past the length the log accepts.
    for (int i = 0; i < 65; ++i) many.append(QStringLiteral("verified"));
    log.recordGroupVerification(many, true, 1);
    log.recordGroupVerification({QStringLiteral("verified")}, true, 4);
    log.recordGroupVerification({QStringLiteral("present")}, true, 1);
    // The only one of the four calls that is written. Those refused differ in having 65 states, a
    // last argument of 4, or the unlisted word present.
    log.recordGroupVerification({QStringLiteral("absent"), QStringLiteral("ambiguous")}, false, 3);
    ASSERT_EQ(events("group_verification").size(), 1u);
    EXPECT_EQ(events("group_verification")[0]["group_states"], nlohmann::json({"absent", "ambiguous"}));

    log.recordCollapseObservation(3, 1, 1);
    log.recordCollapseObservation(2, 1, 0);
    EXPECT_EQ(events("collapse_observation").size(), 1u);
    // From here on, calls come in pairs of which one is written and the other refused, so a count
    // of one shows that the rule lets something through and also keeps something out.
    log.recordComplete(QStringLiteral("somethingElse"));
    log.recordComplete(QStringLiteral("runPlannedSpots"));
    ASSERT_EQ(events("complete").size(), 1u);
    EXPECT_EQ(events("complete")[0]["phase"], "complete");
    log.recordPreflightCheckpoint(QStringLiteral("host_active"));
    log.recordPreflightCheckpoint(QStringLiteral("nope"));
    EXPECT_EQ(events("preflight_checkpoint").size(), 1u);
    log.recordSessionDirectoryVerification(QStringLiteral("hit"), 1);
    log.recordSessionDirectoryVerification(QStringLiteral("hit_changed"), 1);
    EXPECT_EQ(events("session_dir_verify").size(), 1u);
    // Equal counts are written all the same, unlike in recordTrackMismatch, so comparing them is
    // left to the caller.
    log.recordClipIDCount(2, 2);
    EXPECT_EQ(events("clip_count_mismatch").size(), 1u);
}

TEST_F(SpotBenchmarkLogTest, ClickToSendAddsTheContextDuration) {
    OperationLog log(Operation::currentTrack);
    // Without a context phase there is no duration to add to, so nothing is written yet.
    log.recordClickToSend();
    EXPECT_TRUE(events("phase").empty());
    log.record(Phase::context, 40);
    log.recordClickToSend();
    const auto phases = events("phase");
    ASSERT_EQ(phases.size(), 2u);
    EXPECT_EQ(phases[1]["phase"], "click_to_send");
    // The value is the 40 ms of the context plus the time that has passed, so it cannot be below
    // 40. The upper limit is a loose minute, to allow for slow machines.
    EXPECT_GE(phases[1]["duration_ms"].get<double>(), 40.0);
    EXPECT_LT(phases[1]["duration_ms"].get<double>(), 40.0 + 60000);
}

// The type of the error decides its domain: a POSIX error, a file-reading error, a PTSL error, and
// other for anything else. The verification key appears only when the second argument is true.
TEST_F(SpotBenchmarkLogTest, FailuresAreClassifiedAndRedacted) {
    OperationLog log(Operation::currentTrack);
    log.recordFailure(std::make_exception_ptr(NativeError::posix(ENOENT)));
    log.recordFailure(std::make_exception_ptr(NativeError::fileRead(EACCES)), true);
    log.recordFailure(std::make_exception_ptr(PTSLError::execution(QStringLiteral("Track \"Dialog\" refused"))));
    log.recordFailure(std::make_exception_ptr(std::runtime_error("other")));
    const auto failures = events("failure_detail");
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_EQ(failures[0]["error_domain"], "posix");
    EXPECT_EQ(failures[0]["error_code"], ENOENT);
    EXPECT_FALSE(failures[0].contains("verification"));
    EXPECT_EQ(failures[1]["error_domain"], "cocoa");
    EXPECT_EQ(failures[1]["verification"], "spot_placement");
    EXPECT_EQ(failures[2]["error_domain"], "ptsl");
    // The quoted track name must not reach the log; a placeholder stands in its place.
    EXPECT_NE(failures[2]["failure_message"].get<std::string>().find("<name>"), std::string::npos);
    EXPECT_EQ(failures[3]["error_domain"], "other");
}

TEST(SpotBenchmarkLogSwitchTest, SwitchedOffNothingIsWrittenButObserversHearEverything) {
    fixtures::TempDir desktop("spot-desktop-off");
    overrideForTesting(false, desktop / logFileName.toStdString());
    std::vector<QString> heard;
    {
        // The inner block ends this log before the override is lifted, so it lives wholly under
        // the switched-off setting.
        OperationLog log(Operation::newTrack, std::nullopt,
                         [&](const QString& event, std::optional<Phase>) { heard.push_back(event); });
        log.record(Phase::render, 1);
        log.recordTrackMismatch(2, 2);
        log.finish(Outcome::failure);
    }
    overrideForTesting(std::nullopt, std::nullopt);
    // The second phase is the total that finish() adds. The mismatch of 2 and 2 is absent because
    // its rule is applied before the observer is called, even with the log off.
    EXPECT_EQ(heard, (std::vector<QString>{"start", "phase", "phase", "finish"}));
    EXPECT_FALSE(fs::exists(desktop / logFileName.toStdString()));
}

// The log goes to the desktop folder the system names, and under a test profile inside the profile.
TEST(SpotBenchmarkLogSwitchTest, TheLogLiesOnTheNamedDesktopOrInsideTheTestProfile) {
    EXPECT_EQ(defaultLogURL(QStringLiteral("/profiles/qa one")), fs::path("/profiles/qa one/Desktop/Lumeret Benchmark.jsonl"));
    fixtures::TempDir home("spot-home");
    fs::create_directories(home / "config");
    // The desktop gets an unusual name, so a path that simply assumed Desktop would fail. The
    // leading $HOME has to be expanded to the test's home folder.
    std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    fixtures::EnvironmentGuard environment;
    environment.set("HOME", home.path().string());
    environment.set("XDG_CONFIG_HOME", (home / "config").string());
    EXPECT_EQ(defaultLogURL(std::nullopt), home / "Schreibtisch" / "Lumeret Benchmark.jsonl");
}

// A desktop folder that does not exist yet is made for the first line.
TEST(SpotBenchmarkLogSwitchTest, TheFirstLineMakesTheDesktopFolder) {
    fixtures::TempDir profile("spot-profile");
    // Only the profile folder exists at this point; its Desktop folder is deliberately not made.
    const fs::path log = profile / "Desktop" / logFileName.toStdString();
    overrideForTesting(true, log);
    {
        OperationLog operation(Operation::currentTrack);
        operation.finish(Outcome::success);
    }
    overrideForTesting(std::nullopt, std::nullopt);
    std::ifstream file(log);
    int lines = 0;
    for (std::string line; std::getline(file, line);) ++lines;
    // Start, the total phase and finish. Counting all three shows that the start line, which had
    // to make the folder, was not lost.
    EXPECT_EQ(lines, 3);
}

TEST(SpotBenchmarkLogTextTest, FailureTextsAreRedactedAndBounded) {
    struct Case {
        QString text;
        QString expected;
    };
    // Web addresses, media file names, paths, quoted names and identifiers in braces each get a
    // placeholder of their own. Each character outside ASCII becomes a blank: the two accented
    // letters and the space between them leave three blanks, which are not merged.
    const std::vector<Case> cases = {
        {QStringLiteral("See https://example.com/x?y now"), QStringLiteral("See <url> now")},
        {QStringLiteral("Copy of Tone 1.wav failed at /tmp/a b/\"c\" then"), QStringLiteral("<media> failed at <path><name> then")},
        {QStringLiteral("Import of \"Dialog 1\" failed {ABC-123}"), QStringLiteral("Import of <name> failed <id>")},
        {QStringLiteral("Caf\u00E9 \u00FCber"), QStringLiteral("Caf   ber")},
        {QStringLiteral("  \n trimmed \n "), QStringLiteral("trimmed")},
    };
    for (const Case& c : cases) EXPECT_EQ(safeFailureMessage(c.text), c.expected) << c.text.toStdString();
    EXPECT_EQ(safeFailureMessage(QString(1000, QLatin1Char('a')) ).size(), 400);
    // The text is cut to 400 characters first and trimmed after: 399 letters and one blank remain,
    // and losing the blank leaves 399.
    EXPECT_EQ(safeFailureMessage(QString(399, QLatin1Char('a')) + QStringLiteral("  bc")).size(), 399);

    // A failure's own wording gives way to its underlying error's.
    const auto wrapped = std::make_exception_ptr(DiagnosticFailure(
        DiagnosticReason::importFailed, DiagnosticArea::proTools, DiagnosticStage::importAudio, {},
        std::make_exception_ptr(PTSLError::execution(QStringLiteral("disk \"Main\" full")))));
    // Only the end is compared, so that wording put before the underlying message does not matter.
    // The quoted disk name is redacted here as well.
    EXPECT_TRUE(safeFailureMessage(wrapped).endsWith(QStringLiteral("disk <name> full")));
}

// One to four numbers parted by dots pass unchanged; a fifth number, a letter or a missing version
// gives unknown, so free text never reaches the log as a version.
TEST(SpotBenchmarkLogTextTest, VersionsOfOneToFourNumbers) {
    EXPECT_EQ(acceptableVersion(QStringLiteral("1.2.3.4")), "1.2.3.4");
    EXPECT_EQ(acceptableVersion(QStringLiteral("2024")), "2024");
    EXPECT_EQ(acceptableVersion(QStringLiteral("1.2.3.4.5")), "unknown");
    EXPECT_EQ(acceptableVersion(QStringLiteral("1.2b")), "unknown");
    EXPECT_EQ(acceptableVersion(std::nullopt), "unknown");
}

}  // namespace
}  // namespace lumeret
