/*
 * Checks how an exception and the name of the action that failed are turned into a support code, a
 * guidance text and an optional action button. The recognizer is installed before each test, then
 * a table of errors is run through the classifier and compared with the expected rows. Many table
 * entries satisfy more than one rule, so they fix the order of the rules as well as their results.
 * The remaining tests cover the catalogue's form, one title and the JSON exchange.
 */
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/SupportIssue.h"
#include "catalogue/DatabaseError.h"
#include "spot/ReaperError.h"
#include "support/SupportErrorRecognizer.h"
#include "transfer/PTSLError.h"
#include "transfer/TransferErrors.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using R = DiagnosticReason;
using A = DiagnosticArea;
using S = DiagnosticStage;

// Builds a structured failure without throwing it. The optional underlying exception lets a case
// say one thing on the outside and another inside, to show which of the two decides.
std::exception_ptr failure(R reason, A area, S stage = S::execute, std::exception_ptr underlying = nullptr) {
    return std::make_exception_ptr(DiagnosticFailure(reason, area, stage, {}, underlying));
}
// Wraps a concrete error type. The template keeps that type in the exception pointer, so a handler
// for the type can still catch it.
template <typename E>
std::exception_ptr error(E value) {
    return std::make_exception_ptr(std::move(value));
}

// One line of the classification table: what goes in, then what must come out. The name appears
// only in failure messages; its leading letter groups the cases that belong together.
struct Case {
    const char* name;
    std::exception_ptr error;
    // Matched with regard to case: the same runtime_error gives LB-301 under "Search" but SY-901
    // under "search".
    QString context;
    QString code;
    // Only the beginning is compared, yet it has to be long enough to tell apart rows that share a
    // code. PT-102, for instance, begins with "Open a session and try Spot" for a failure and
    // "Open a session in Pro Tools" for a phrase in an error.
    QString guidanceStart;
    // Empty where no button is expected. It can differ within one code: PT-103 has no action for a
    // bridge failure but offers Pro Tools for a bridge error.
    std::optional<SupportIssue::Action> action;
};

class SupportIssueTest : public ::testing::Test {
protected:
    // Runs ahead of each test, so none depends on another having installed the recognizer.
    void SetUp() override { SupportErrorRecognizer::install(); }
};

TEST_F(SupportIssueTest, CatalogueHasEveryRowWithWellFormedCodes) {
    const auto& all = SupportIssue::catalogue();
    // 33 rows, one of which carries four guidance texts and one two (the launch's own).
    EXPECT_EQ(all.size(), 37u);
    // Anchored at both ends, so a code with a further digit or any text around it fails.
    const QRegularExpression pattern(QStringLiteral("^(SY|PT|TR|LB|AU|DB)-\\d{3}$"));
    QSet<QString> codes;
    for (const auto& issue : all) {
        EXPECT_TRUE(pattern.match(issue.code).hasMatch()) << issue.code.toStdString();
        EXPECT_FALSE(issue.title.isEmpty());
        EXPECT_FALSE(issue.guidance.isEmpty());
        // The set drops repeats, because rows with different guidance may share one code.
        codes.insert(issue.code);
    }
    // The 25 are 4 SY, 7 PT, 4 TR, 5 LB, 2 AU and 3 DB codes, and the classification table below
    // expects each of them at least once. A new code therefore needs this number changed and a
    // case added.
    EXPECT_EQ(codes.size(), 25);
}

// Runs the whole table through the classifier. When a rule is added or moved, the cases with two
// possible answers are the ones to watch, since they fail if the order shifts.
TEST_F(SupportIssueTest, ClassifiesEveryRow) {
    const auto pt = SupportIssue::Action::proTools;
    const auto rp = SupportIssue::Action::reaper;
    // Several cases settle which rule wins. An update context beats both a manual report and a
    // database error. An outer hostUnavailable gives TR-199 even though the wrapped error names a
    // destination track, while an outer commandFailed lets that wrapped text decide and gives
    // PT-101. The text "not available; invalid track list" fits two phrases and takes the first,
    // PT-102. The database cases pass a primary and an extended SQLite code; the low byte of the
    // extended one is the primary, as in 517 = 2 × 256 + 5 and 262 = 256 + 6.
    const std::vector<Case> cases = {
        {"a manual", failure(R::manualReport, A::support), "Support", "SY-900", "Includes technical", {}},
        {"b plain", std::make_exception_ptr(std::runtime_error("x")), "Support", "SY-901", "Try again. If", {}},
        {"b lower-case search", std::make_exception_ptr(std::runtime_error("x")), "search", "SY-901", "Try again.", {}},
        {"c network in support", failure(R::networkTimeout, A::support), "Support", "SY-902", "Check your connection", {}},
        {"c update beats manual", failure(R::manualReport, A::update), "Support", "SY-902", "Check your connection", {}},
        {"c update context", std::make_exception_ptr(std::runtime_error("x")), "Check for updates", "SY-902", "Check your", {}},
        {"d unclean", failure(R::uncleanTermination, A::lifecycle), "Recovered session", "SY-903", "Technical context", {}},
        {"e no tracks", failure(R::noSelectedTracks, A::proTools), "Spot", "PT-101", "Select the destination track and", pt},
        {"e via underlying", failure(R::commandFailed, A::transfer, S::execute,
                                     error(PTSLError::rejected("Please SELECT EXACTLY ONE DESTINATION TRACK"))),
         "Spot", "PT-101", "Select the destination track and", pt},
        {"f host", failure(R::hostUnavailable, A::proTools), "Spot", "PT-102", "Open a session and try Spot", pt},
        {"g phrase order", error(PTSLError::execution("not available; invalid track list")), "Spot", "PT-102",
         "Open a session in Pro Tools", pt},
        {"h bridge failure", failure(R::bridgeMissing, A::proTools), "Spot", "PT-103", "Send this report", {}},
        {"i bridge error", error(PTSLError::bridgeMissing()), "Spot", "PT-103", "Open Pro Tools and try", pt},
        {"j eacces", error(PTSLError::execution("open: EACCES")), "Spot", "PT-104", "Check disk access", pt},
        {"j permission", failure(R::permissionDenied, A::proTools), "Spot", "PT-104", "Check disk access", pt},
        {"k track response", failure(R::invalidTrackResponse, A::proTools), "Spot", "PT-190", "Try again. If it", pt},
        {"l track list", error(PTSLError::execution("malformed track list")), "Spot", "PT-190", "Check that the session", pt},
        {"m unverified", error(PTSLError::placementUnverified()), "Spot", "PT-198", "Could not verify that", pt},
        {"m apple event", error(PTSLError::appleEventPlacementUnverified("select a destination track")), "Spot", "PT-198",
         "Could not verify that", pt},
        {"n legacy", error(PTSLError::legacyPlacementUnverified()), "Spot", "PT-198", "Pro Tools versions before", pt},
        {"o pro tools other", failure(R::importFailed, A::proTools), "Spot", "PT-199", "Check the session.", pt},
        {"p ptsl other", error(PTSLError::rejected("whatever")), "Spot", "PT-199", "Check the Pro Tools session", pt},
        {"q reaper host", failure(R::hostUnavailable, A::reaper), "Spot", "TR-101", "Open Reaper", rp},
        {"q reaper error", error(ReaperError::notRunning()), "Spot", "TR-101", "Open Reaper", rp},
        {"r reaper tracks", failure(R::noSelectedTracks, A::reaper), "Spot", "TR-102", "Select the destination track, then", rp},
        {"s reaper other", failure(R::importFailed, A::reaper), "Spot", "TR-199", "Check the project.", rp},
        {"t reaper timeout", error(ReaperError::scriptTimedOut()), "Spot", "TR-199", "Check the Reaper project", rp},
        {"u host unavailable elsewhere", failure(R::hostUnavailable, A::transfer, S::execute,
                                                 error(PTSLError::rejected("select exactly one destination track"))),
         "Spot", "TR-199", "Check the target app", {}},
        {"v pitch", error(TransferPreparationError("m", "pitch_with_metadata")), "Spot", "TR-199", "This WAV contains", {}},
        {"v transform", error(TransferPreparationError("m", "metadata_transform_unsupported")), "Spot", "TR-199",
         "This WAV cannot be trimmed", {}},
        {"v legacy", error(TransferPreparationError("m", "legacy_media_preparation_failed")), "Spot", "TR-199",
         "The audio could not be prepared", {}},
        {"v empty rule", error(TransferPreparationError("m", "")), "Spot", "TR-199", "This WAV's recording metadata", {}},
        {"w destination", error(TransferDestinationError()), "Spot", "TR-201", "Set a custom folder",
         SupportIssue::Action::transferSettings},
        {"x search", std::make_exception_ptr(std::runtime_error("x")), "Search", "LB-301", "Try the search", {}},
        {"y library", std::make_exception_ptr(std::runtime_error("x")), "Relink file", "LB-302", "Check that the library", {}},
        {"z exchange read", failure(R::corruptFile, A::exchange, S::read), "Support", "LB-303", "Check the file format", {}},
        {"z library json", failure(R::invalidJSON, A::library), "Support", "LB-303", "Check the file format", {}},
        {"aa lists json", failure(R::invalidJSON, A::lists), "Support", "LB-304", "Check the file format", {}},
        {"ab exchange export", failure(R::corruptFile, A::exchange, S::exportStage), "Support", "LB-305", "Check the destination", {}},
        {"ac playback", std::make_exception_ptr(std::runtime_error("x")), "Playback", "AU-201", "Check that the file", {}},
        {"ad waveform", std::make_exception_ptr(std::runtime_error("x")), "Waveform", "AU-202", "Check that the file is available, then retry", {}},
        {"ae database error", error(DatabaseError::open("x")), "Search", "DB-401", "Restart Lumeret", {}},
        {"ae database failure", failure(R::sqliteIO, A::database), "Search", "DB-401", "Restart Lumeret", {}},
        {"ae loses to update", error(DatabaseError::open("x")), "Check for updates", "SY-902", "Check your connection", {}},
        {"ae other code on export", error(DatabaseError::sqlite(DatabaseError::Stage::execute, 10, 10)), "Export index",
         "DB-401", "Restart Lumeret", {}},
        // A full disk is told by its cause before the generic index row.
        {"ab full disk on export", error(DatabaseError::sqlite(DatabaseError::Stage::execute, 13, 13)), "Export index",
         "LB-305", "Check the destination disk and available space", {}},
        {"af full disk on scan", error(DatabaseError::sqlite(DatabaseError::Stage::execute, 13, 13)), "Scan library",
         "DB-402", "Free some disk space", {}},
        {"af full disk failure", failure(R::diskFull, A::database, S::write), "Refresh libraries", "DB-402",
         "Free some disk space", {}},
        {"af wrapped by the scan", failure(R::diskFull, A::library, S::write,
                                           error(DatabaseError::sqlite(DatabaseError::Stage::execute, 13, 13))),
         "Scan library", "DB-402", "Free some disk space", {}},
        {"ab full export folder", failure(R::diskFull, A::database, S::write, {}), "Export index", "LB-305",
         "Check the destination disk and available space", {}},
        // Another program holding the index's lock: busy, or locked, in whatever context the index is written.
        {"ag busy add", error(DatabaseError::sqlite(DatabaseError::Stage::execute, 5, 5)), "Add library", "DB-403",
         "Lumeret could not save this change while that program was writing to the index. Try again once it has finished.", {}},
        {"ag busy snapshot on a list", error(DatabaseError::sqlite(DatabaseError::Stage::execute, 5, 517)),
         "Update favorite list", "DB-403", "Lumeret could not save this change", {}},
        {"ag locked table on organize", error(DatabaseError::sqlite(DatabaseError::Stage::execute, 6, 262)),
         "Organize libraries", "DB-403", "Lumeret could not save this change", {}},
        {"ag busy wrapped by the scan", failure(R::sqliteBusy, A::library, S::write,
                                                error(DatabaseError::sqlite(DatabaseError::Stage::execute, 5, 5))),
         "Scan library", "DB-403", "Lumeret could not save this change", {}},
        {"ag busy failure", failure(R::sqliteBusy, A::database), "Remove library", "DB-403", "Lumeret could not save", {}},
        {"ah busy at launch", error(DatabaseError::sqlite(DatabaseError::Stage::execute, 5, 5)), "Launch", "DB-403",
         "Lumeret could not open the index while that program was writing to it. Open Lumeret again once it has finished.", {}},
        {"ag busy loses to update", error(DatabaseError::sqlite(DatabaseError::Stage::execute, 5, 5)), "Check for updates",
         "SY-902", "Check your connection", {}},
    };
    // Every case runs even after a mismatch, because the checks are not fatal; one run shows all
    // the rows that a changed rule has moved.
    for (const auto& c : cases) {
        // Only the exception and the context go in, so whatever the result depends on must be
        // found in one of these two.
        const SupportIssue issue = SupportIssue::classify(c.error, c.context);
        EXPECT_EQ(issue.code, c.code) << c.name;
        // The full guidance is printed on failure, because a wrong start usually means that
        // another row was chosen.
        EXPECT_TRUE(issue.guidance.startsWith(c.guidanceStart)) << c.name << ": " << issue.guidance.toStdString();
        // Compares optionals, so an unexpected button fails just as a missing one does.
        EXPECT_EQ(issue.action, c.action) << c.name;
    }
}

TEST_F(SupportIssueTest, SpotContextTitlesTellSendFromPrepare) {
    // A transfer failure with nothing wrapped inside, so the title can come only from the reason,
    // the area and the Spot context. The table above does not look at titles.
    const auto issue = SupportIssue::classify(failure(R::hostUnavailable, A::transfer), QStringLiteral("Spot"));
    EXPECT_EQ(issue.title, QStringLiteral("Could not send the sound"));
}

TEST_F(SupportIssueTest, JsonRoundTripAndRefusals) {
    // Goes through the whole catalogue, so rows with and without an action are both covered.
    for (const auto& issue : SupportIssue::catalogue()) {
        EXPECT_EQ(SupportIssue::fromJson(issue.toJson()), issue);
        // A missing action is left out of the JSON altogether, not written as null, and readers
        // can test for the key.
        EXPECT_EQ(issue.toJson().contains("action"), issue.action.has_value());
    }
    // A copy to alter; the catalogue itself stays unchanged for other tests.
    auto json = SupportIssue::catalogue()[4].toJson();
    json["action"] = "finder";
    // An unknown action name makes the whole record invalid. It is not quietly read as having no
    // action.
    EXPECT_THROW(SupportIssue::fromJson(json), DiagnosticDecodingError);
    json.erase("title");
    EXPECT_THROW(SupportIssue::fromJson(json), DiagnosticDecodingError);
    EXPECT_EQ(SupportIssue::actionFromRawValue(QStringLiteral("proTools")), SupportIssue::Action::proTools);
    // Names must match exactly, including case. Here an unknown name gives an empty result,
    // whereas fromJson above throws.
    EXPECT_EQ(SupportIssue::actionFromRawValue(QStringLiteral("ProTools")), std::nullopt);
}

}  // namespace
}  // namespace lumeret
