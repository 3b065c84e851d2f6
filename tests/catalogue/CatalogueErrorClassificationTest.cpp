/*
 * Checks how errors thrown by the catalogue turn into a DiagnosticErrorRecord (reason, area,
 * stage, evidence, causes) and into the sentence a user reads. Errors are built by hand and
 * wrapped in an exception_ptr; DiagnosticErrorRecord::capture then classifies them together with a
 * context string, and describeError words them. No database is opened and the tests share no
 * state, so a failure points at the classification itself.
 */
#include "catalogue/CatalogueFailure.h"
#include "catalogue/CatalogueValidation.h"
#include "catalogue/DatabaseError.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "platform/NativeError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace lumeret {
namespace {

// Takes the error by value and moves that copy into the exception, so a caller's object stays
// usable for further wraps and for what(). E is the static type of the argument: pass the concrete
// error type, because a reference to a base class would store a sliced copy.
template <typename E>
std::exception_ptr errorOf(E error) {
    return std::make_exception_ptr(std::move(error));
}

// Without a third argument the extended code is nullopt, which is a different value from an
// extended code that equals the primary one.
NativeDiagnosticCode code(const QString& domain, int64_t value, std::optional<int64_t> extended = std::nullopt) {
    return NativeDiagnosticCode {domain, value, extended};
}

TEST(CatalogueErrorClassificationTest, DatabaseErrorsClassifyBySQLiteCode) {
    using R = DiagnosticReason;
    using A = DiagnosticArea;
    using S = DiagnosticStage;
    // The context goes to capture alone. The description has to match twice: from describeError
    // and from the error's own what().
    struct Case {
        const char* name;
        DatabaseError error;
        QString context;
        DiagnosticErrorRecord expected;
        QString description;
    };
    // 517 is 2 * 256 + 5, and its low byte, 5, is SQLITE_BUSY: the reason comes out as sqliteBusy
    // while the record keeps the full 517. 26 is SQLITE_NOTADB and counts as corrupt; 1 is the
    // general SQLITE_ERROR and stays a plain sqliteFailure. The last two errors carry text but no
    // SQLite code, so reason, stage and evidence are unknown even though their factories are
    // called open and execute.
    const std::vector<Case> cases = {
        {"sqlite busy by extended code", DatabaseError::sqlite(DatabaseError::Stage::execute, 517, 517), "Search",
         {R::sqliteBusy, A::database, S::execute, "observed", {}, {code("SQLite", 517, 517)}},
         "Index operation execute failed (SQLite 517)."},
        {"sqlite corrupt while opening", DatabaseError::sqlite(DatabaseError::Stage::open, 26, 26), "",
         {R::sqliteCorrupt, A::database, S::open, "observed", {}, {code("SQLite", 26, 26)}},
         "Index operation open failed (SQLite 26)."},
        {"sqlite failure while preparing", DatabaseError::sqlite(DatabaseError::Stage::prepare, 1, 1), "",
         {R::sqliteFailure, A::database, S::prepare, "observed", {}, {code("SQLite", 1, 1)}},
         "Index operation prepare failed (SQLite 1)."},
        {"database open failure", DatabaseError::open(QStringLiteral("Could not open")), "Search",
         {R::unknownReason, A::database, S::unknown, "unknown", {}, {}}, "Could not open"},
        {"exchange refusal", DatabaseError::execute(QStringLiteral("Not an index.")), "Import index",
         {R::unknownReason, A::database, S::unknown, "unknown", {}, {}}, "Not an index."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = DiagnosticErrorRecord::capture(errorOf(c.error), c.context);
        // Compares the whole record, so a change to one field fails the case; the JSON in the
        // message shows what was captured.
        EXPECT_EQ(record, c.expected) << record.toJson().dump();
        EXPECT_EQ(describeError(errorOf(c.error)), c.description);
        EXPECT_EQ(QString::fromUtf8(c.error.what()), c.description);
    }
}

// Inside a traced operation's failure a sentence written for the user is still what the user reads; a
// SQLite failure has none and is named by its classification.
TEST(CatalogueErrorClassificationTest, ASentenceForTheUserSurvivesATracedOperation) {
    struct Case {
        DatabaseError error;
        QString description;
    };
    // The third case shows which part comes from where: code 26 gives the reason sqlite_corrupt,
    // while exchange and validate belong to the outer failure and replace the database area and
    // open stage of the inner one.
    const std::vector<Case> cases = {
        {DatabaseError::execute(QStringLiteral("That is the live Lumeret database, not an exported index.")),
         QStringLiteral("That is the live Lumeret database, not an exported index.")},
        {DatabaseError::open(QStringLiteral("Could not open")), QStringLiteral("Could not open")},
        {DatabaseError::sqlite(DatabaseError::Stage::open, 26, 26), QStringLiteral("exchange: sqlite_corrupt (validate)")},
    };
    for (const Case& c : cases) {
        const auto record = DiagnosticErrorRecord::capture(errorOf(c.error), QString());
        // Built from the reason of the captured record plus an area and stage of its own, with the
        // original error nested as the cause. The nested error is where describeError can still
        // find the user's sentence.
        const DiagnosticFailure traced(record.reason, DiagnosticArea::exchange, DiagnosticStage::validate, {},
                                       errorOf(c.error));
        EXPECT_EQ(describeError(errorOf(traced)), c.description);
    }
}

// Goes through three ways to build a CatalogueFailure: with a reason, with a cause instead of a
// reason, and with neither. One record variable is reassigned for each step, so the checks must
// stay below the capture they belong to.
TEST(CatalogueErrorClassificationTest, CatalogueFailureKeepsItsClassificationOrDefersToItsCause) {
    auto record = DiagnosticErrorRecord::capture(
        errorOf(CatalogueFailure(DiagnosticReason::invalidSchema, DiagnosticArea::exchange, DiagnosticStage::validate,
                                 {{"evidence", "observed"}}, "exchange: invalid_schema")),
        "Import index");
    EXPECT_EQ(record.reason, DiagnosticReason::invalidSchema);
    EXPECT_EQ(record.area, DiagnosticArea::exchange);
    EXPECT_EQ(record.stage, DiagnosticStage::validate);
    EXPECT_TRUE(record.causes.isEmpty());

    // No reason of its own: the cause decides, and its native codes come along.
    record = DiagnosticErrorRecord::capture(
        errorOf(CatalogueFailure(std::nullopt, DiagnosticArea::library, DiagnosticStage::enumerate, {},
                                 "library: enumerate", errorOf(NativeError::fileRead(ENOENT)))),
        "");
    // The reason is derived from ENOENT in the wrapped NativeError, but area and stage below
    // remain those given to the CatalogueFailure.
    EXPECT_EQ(record.reason, DiagnosticReason::fileMissing);
    EXPECT_EQ(record.area, DiagnosticArea::library);
    EXPECT_EQ(record.stage, DiagnosticStage::enumerate);
    EXPECT_EQ(record.causes.size(), 2);

    // No reason and no cause: unknown, with the evidence its fields grade.
    record = DiagnosticErrorRecord::capture(
        errorOf(CatalogueFailure(std::nullopt, DiagnosticArea::scan, DiagnosticStage::enumerate,
                                 {{"evidence", "unknown"}, {"available", "false"}}, "Scan failed.")),
        "Search");
    EXPECT_EQ(record.reason, DiagnosticReason::unknownReason);
    // The context "Search" does not override the area that the failure states.
    EXPECT_EQ(record.area, DiagnosticArea::scan);
    EXPECT_EQ(record.evidence, "unknown");
    // With no reason to name, the message passed to the constructor is what the user reads.
    EXPECT_EQ(describeError(errorOf(CatalogueFailure(std::nullopt, DiagnosticArea::scan, DiagnosticStage::enumerate,
                                                     {}, "Scan failed."))),
              "Scan failed.");
}

// The helper takes no stage and fills in validate itself. The message follows the pattern "area:
// reason (stage)", and the detail "missing_columns" does not appear in it.
TEST(CatalogueErrorClassificationTest, ValidationFailureIsNamedByItsClassification) {
    const CatalogueFailure failure =
        validationFailure(DiagnosticReason::invalidSchema, DiagnosticArea::exchange, "missing_columns");
    EXPECT_EQ(failure.userMessage(), QStringLiteral("exchange: invalid_schema (validate)"));
    EXPECT_STREQ(failure.what(), "exchange: invalid_schema (validate)");
    const auto record = DiagnosticErrorRecord::capture(errorOf(failure), "");
    EXPECT_EQ(record.reason, DiagnosticReason::invalidSchema);
    EXPECT_EQ(record.area, DiagnosticArea::exchange);
    EXPECT_EQ(record.stage, DiagnosticStage::validate);
    // Evidence is graded observed although the call did not state it.
    EXPECT_EQ(record.evidence, "observed");

    // The detail argument can be left out; the message keeps the same pattern.
    EXPECT_EQ(validationFailure(DiagnosticReason::payloadTooLarge, DiagnosticArea::lists).userMessage(),
              QStringLiteral("lists: payload_too_large (validate)"));
}

}  // namespace
}  // namespace lumeret
