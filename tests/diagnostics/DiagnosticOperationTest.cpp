/*
 * Checks how one diagnostic operation is recorded from start to finish, and how a scope makes an
 * operation current while a callable runs. Each test creates a FacadeStore first, drives
 * operations, and then reads back what was recorded, either as whole lines or filtered by event
 * name. The first group calls step, warning, finish, failure and handedOn directly; the second
 * goes through DiagnosticScope::perform, which starts, steps and finishes the operation around the
 * callable. The current operation is per-thread state, so tests that set it also check that it is
 * put back.
 */
#include "ClassifiedErrorTestSupport.h"
#include "FacadeTestSupport.h"

#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticScope.h"
#include "platform/CancellationError.h"
#include "platform/NativeError.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumeret {
namespace {

using namespace lumeret::testing;

// Serves as a real parent id in one test, and elsewhere as a caller-supplied field value that the
// operation is expected to drop or replace.
const QString someParent = QStringLiteral("0F2C4F5E-8B1A-4C2D-9E3F-112233445566");

// A read that fails with ENOENT. The tests expect it to classify as file_missing and to be logged
// as NSCocoaErrorDomain code 260, not as the POSIX number.
std::exception_ptr missingFile() { return std::make_exception_ptr(NativeError::fileRead(ENOENT)); }

// The place is fixed at search and query, which differs from the area and stage of most operations
// here, so a test can tell whether a failure kept its own place or took the operation's.
std::exception_ptr failureOf(DiagnosticReason reason, DiagnosticDetails fields = {}) {
    return std::make_exception_ptr(
        DiagnosticFailure(reason, DiagnosticArea::search, DiagnosticStage::query, std::move(fields)));
}

// Each line must carry the operation's id, parent, area and action, whatever the caller puts in
// the details.
TEST(DiagnosticOperationTest, RecordsStartStepsAndOneFinishWithItsIdentity) {
    FacadeStore facade;
    auto operation = std::make_shared<DiagnosticOperation>(DiagnosticArea::scan, "scan", someParent,
                                                           DiagnosticDetails {{"libraries", "2"}});
    // The details try to replace the stage and the area. The recorded line must still say
    // enumerate and scan, so the operation's own values win over caller fields of the same name.
    operation->step(DiagnosticStage::enumerate, {{"imported_count", "5"}, {"stage", "commit"}, {"area", "ui"}});
    operation->step(DiagnosticStage::metadata, {{"imported_count", "2"}});
    // A count that is not a number must not replace the retained one: the finish line still
    // reports 2 from the step before. The stage does move on to write.
    operation->step(DiagnosticStage::write, {{"imported_count", "many"}});
    // The result says success but an error is given, so the outcome is worked out from the error
    // and the imports. The count detail passes through to the finish line.
    operation->finish(missingFile(), "success", {{"count", "7"}});
    // An operation finishes once. Neither this call nor the timeout after it may add a line or
    // change the outcome, so the total stays at one start, three steps and one finish, which is 5.
    operation->finish(nullptr, "success");
    operation->finish(missingFile(), "timeout");

    const auto lines = facade.lines();
    // Must be an assertion that stops the test, because fixed positions up to index 4 are read
    // below.
    ASSERT_EQ(lines.size(), 5u);
    const std::vector<std::string> names = {"operation_started", "operation_step", "operation_step", "operation_step",
                                            "operation_finished"};
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(text(lines[i], "event"), names[i]);
        EXPECT_EQ(text(lines[i], "operation_id"), operation->id().toStdString());
        EXPECT_EQ(text(lines[i], "parent_operation_id"), someParent.toStdString());
        EXPECT_EQ(text(lines[i], "area"), "scan");
        EXPECT_EQ(text(lines[i], "action"), "scan");
    }
    EXPECT_EQ(text(lines[0], "libraries"), "2");
    EXPECT_EQ(text(lines[1], "stage"), "enumerate");
    EXPECT_EQ(text(lines[3], "stage"), "write");

    const auto& finished = lines[4];
    EXPECT_EQ(text(finished, "stage"), "write");
    // The largest imported count (5) makes the failure partial.
    EXPECT_EQ(text(finished, "outcome"), "partial");
    EXPECT_EQ(text(finished, "reason_code"), "file_missing");
    EXPECT_EQ(text(finished, "evidence"), "observed");
    EXPECT_EQ(text(finished, "domain"), "NSCocoaErrorDomain");
    EXPECT_EQ(text(finished, "code"), "260");
    EXPECT_EQ(text(finished, "count"), "7");
    EXPECT_EQ(text(finished, "imported_count"), "2");  // retained from the last step that carried a number
    // With no warnings the field is left out instead of being written as 0.
    EXPECT_FALSE(finished.contains("warning_count"));
    // The duration differs from run to run, so the test requires just that the text parses as a
    // number.
    bool numeric = false;
    QString::fromStdString(text(finished, "duration_ms")).toDouble(&numeric);
    EXPECT_TRUE(numeric);
}

// The parent comes from the constructor argument alone. With nullopt there, a parent_operation_id
// smuggled in through the start, step or finish details must be removed from each of the three
// lines.
TEST(DiagnosticOperationTest, TopLevelOperationsNeverCarryAParent) {
    FacadeStore facade;
    DiagnosticOperation operation(DiagnosticArea::search, "search", std::nullopt,
                                  {{"parent_operation_id", someParent}});
    operation.step(DiagnosticStage::query, {{"parent_operation_id", someParent}});
    operation.finish(nullptr, "success", {{"parent_operation_id", someParent}});
    const auto lines = facade.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        EXPECT_FALSE(line.contains("parent_operation_id")) << line.dump();
    }
    EXPECT_EQ(text(lines[2], "outcome"), "success");
}

// Pins the order in which the outcome is decided. An imposed result such as timeout, abandoned or
// unverified wins over the error; next a cancelled or superseded reason wins over the imports;
// then an error is partial or failure depending on whether anything was imported.
TEST(DiagnosticOperationTest, OutcomeFollowsErrorImportsAndImposedResult) {
    FacadeStore facade;
    // One row of inputs to finish with the outcome expected in the log. An imported value of 0
    // means that no step is recorded at all.
    struct Case {
        const char* name;
        std::exception_ptr error;
        int64_t imported;
        QString result;
        std::string outcome;
    };
    // Compare the rows with three imports: a missing file gives partial because 3 is above 0,
    // while a cancelled failure stays cancelled. Likewise a cancelled failure with result timeout
    // is logged as timeout, so the imposed result is looked at before the reason.
    const std::vector<Case> cases = {
        {"error without imports", missingFile(), 0, "success", "failure"},
        {"error after three imports", missingFile(), 3, "success", "partial"},
        {"cancelled failure", failureOf(DiagnosticReason::cancelled), 3, "success", "cancelled"},
        {"superseded failure", failureOf(DiagnosticReason::superseded), 0, "success", "superseded"},
        {"cancellation error", std::make_exception_ptr(CancellationError()), 0, "success", "cancelled"},
        {"time-out overrides any error", failureOf(DiagnosticReason::cancelled), 0, "timeout", "timeout"},
        {"abandoned without error", nullptr, 0, "abandoned", "abandoned"},
        {"imposed failure without error", nullptr, 0, "failure", "failure"},
        {"unverified with error", missingFile(), 1, "unverified", "unverified"},
        {"plain success", nullptr, 0, "success", "success"},
    };
    for (const Case& c : cases) {
        // A fresh operation per row keeps the import count of one case out of the next. They
        // finish in table order, which is what lets the loop below match finish event i to case i.
        DiagnosticOperation operation(DiagnosticArea::transfer, "spot", std::nullopt);
        if (c.imported > 0) {
            operation.step(DiagnosticStage::importAudio, {{"imported_count", QString::number(c.imported)}});
        }
        operation.finish(c.error, c.result);
    }
    const auto finished = facade.events("operation_finished");
    ASSERT_EQ(finished.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(text(finished[i], "outcome"), cases[i].outcome) << cases[i].name;
    }
}

// A warning does not end the operation, but it turns a success without an error into partial. The
// finish line describes the latest warning and counts them all.
TEST(DiagnosticOperationTest, WarningsMakeSuccessPartialAndKeepTheLastReason) {
    FacadeStore facade;
    DiagnosticOperation both(DiagnosticArea::scan, "scan", std::nullopt);
    // Code 13 is followed by code 28, so the finish line must show the second one, with reason
    // disk_full, code 28 and a warning_count of 2.
    both.warning(std::make_exception_ptr(NativeError(NativeError::posixDomain, 13)));
    both.warning(std::make_exception_ptr(NativeError(NativeError::posixDomain, 28)));
    both.finish(nullptr, "success");

    // The second warning has a reason but no native domain or code. The reason moves on to
    // cancelled while NSPOSIXErrorDomain and 13 stay from the first warning, so the reason and the
    // code on one line can come from different warnings.
    DiagnosticOperation secondWithoutCode(DiagnosticArea::scan, "scan", std::nullopt);
    secondWithoutCode.warning(std::make_exception_ptr(NativeError(NativeError::posixDomain, 13)));
    secondWithoutCode.warning(std::make_exception_ptr(CancellationError()));
    secondWithoutCode.finish(nullptr, "success");

    const auto finished = facade.events("operation_finished");
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(text(finished[0], "outcome"), "partial");
    EXPECT_EQ(text(finished[0], "warning_count"), "2");
    EXPECT_EQ(text(finished[0], "reason_code"), "disk_full");
    EXPECT_EQ(text(finished[0], "code"), "28");
    EXPECT_EQ(text(finished[1], "reason_code"), "cancelled");
    EXPECT_EQ(text(finished[1], "domain"), "NSPOSIXErrorDomain");
    EXPECT_EQ(text(finished[1], "code"), "13");
    // Warnings are folded into the finish line and write no step events of their own.
    EXPECT_TRUE(facade.events("operation_step").empty());
}

// The extended code must describe the error passed to finish. A caller's 99 next to a cause that
// has no extended code would read as part of that cause, so the field has to be absent.
TEST(DiagnosticOperationTest, FinishDropsTheCallersExtendedCodeWhenTheCauseHasNone) {
    FacadeStore facade;
    DiagnosticOperation operation(DiagnosticArea::scan, "scan", std::nullopt);
    operation.finish(missingFile(), "success", {{"extended_code", "99"}});
    const auto finished = facade.events("operation_finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_FALSE(finished[0].contains("extended_code"));
}

// failure() turns an error into one that names this operation, without logging. Its result is an
// exception_ptr, so the test rethrows it to look inside; a different exception type would escape
// the handler and fail the test.
TEST(DiagnosticOperationTest, FailureNamesTheOperationAndPassesCancellationThrough) {
    FacadeStore facade;
    DiagnosticOperation operation(DiagnosticArea::exchange, "index_import", std::nullopt);
    operation.step(DiagnosticStage::merge);

    const auto cancellation = std::make_exception_ptr(CancellationError());
    // Equality of exception_ptr means the same exception object, so this shows the cancellation
    // comes back unwrapped and not as an equal copy.
    EXPECT_EQ(operation.failure(cancellation), cancellation);

    // A plain error has no place of its own and takes the operation's area and its latest stage,
    // exchange and merge.
    const auto plain = operation.failure(missingFile());
    try {
        std::rethrow_exception(plain);
    } catch (const DiagnosticFailure& failure) {
        EXPECT_EQ(failure.reason(), DiagnosticReason::fileMissing);
        EXPECT_EQ(failure.area(), DiagnosticArea::exchange);
        EXPECT_EQ(failure.stage(), DiagnosticStage::merge);
        EXPECT_EQ(failure.fields.value("operation_id"), operation.id());
        EXPECT_TRUE(failure.underlying);
    }
    // An existing failure keeps its stage, query, but its area search becomes exchange, and the
    // foreign operation_id it carries is replaced by this operation's id.
    const auto staged = operation.failure(failureOf(DiagnosticReason::sqliteBusy, {{"operation_id", someParent}}));
    try {
        std::rethrow_exception(staged);
    } catch (const DiagnosticFailure& failure) {
        EXPECT_EQ(failure.area(), DiagnosticArea::exchange);
        EXPECT_EQ(failure.stage(), DiagnosticStage::query);
        EXPECT_EQ(failure.fields.value("operation_id"), operation.id());
    }
    // Neither call records or finishes anything.
    EXPECT_FALSE(operation.isFinished());
    // Two lines are the start and the merge step.
    EXPECT_EQ(facade.lines().size(), 2u);
}

// handedOn() returns the DiagnosticFailure by value and wraps cancellations as well, unlike
// failure(). The area comes from the argument, here reaper, and not from the operation, which is
// in proTools.
TEST(DiagnosticOperationTest, HandedOnWrapsEveryErrorInTheCallersArea) {
    FacadeStore facade;
    DiagnosticOperation operation(DiagnosticArea::proTools, "spot", std::nullopt);
    operation.step(DiagnosticStage::place);
    // The expected stage shows where it was taken from: place is the operation's current stage,
    // while query and launch belong to the failures passed in.
    const struct {
        const char* name;
        std::exception_ptr error;
        DiagnosticReason reason;
        DiagnosticStage stage;
    } cases[] = {
        {"plain error at the operation's stage", missingFile(), DiagnosticReason::fileMissing, DiagnosticStage::place},
        {"a failure keeps its own stage", failureOf(DiagnosticReason::sqliteBusy), DiagnosticReason::sqliteBusy,
         DiagnosticStage::query},
        {"a cancellation is wrapped too",
         std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::cancelled, DiagnosticArea::reaper,
                                                   DiagnosticStage::launch)),
         DiagnosticReason::cancelled, DiagnosticStage::launch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DiagnosticFailure handed = operation.handedOn(c.error, DiagnosticArea::reaper);
        EXPECT_EQ(handed.reason(), c.reason);
        EXPECT_EQ(handed.area(), DiagnosticArea::reaper);
        EXPECT_EQ(handed.stage(), c.stage);
        EXPECT_EQ(handed.fields.value("operation_id"), operation.id());
        // The original exception object must stay reachable as the underlying error, also when it
        // was already a DiagnosticFailure.
        EXPECT_EQ(handed.underlying, c.error);
    }
    EXPECT_FALSE(operation.isFinished());
}

// Covers callables with and without a result. In both cases perform records a start, a step for
// the stage it was given, and a finish.
TEST(DiagnosticScopeTest, PerformReturnsTheValueAndLeavesNoCurrentOperation) {
    FacadeStore facade;
    const int value = DiagnosticScope::perform(DiagnosticArea::search, "search", DiagnosticStage::query, {},
                                               [] { return 42; });
    EXPECT_EQ(value, 42);
    // The scope must clear the current operation on the way out, or later work on this thread
    // would be tied to a finished one.
    EXPECT_EQ(DiagnosticScope::current(), nullptr);
    DiagnosticScope::perform(DiagnosticArea::search, "search", DiagnosticStage::count, {}, [] {});
    const auto names = facade.names();
    EXPECT_EQ(names, (std::vector<std::string> {"operation_started", "operation_step", "operation_finished",
                                                "operation_started", "operation_step", "operation_finished"}));
    const auto finished = facade.events("operation_finished");
    EXPECT_EQ(text(finished[0], "outcome"), "success");
    EXPECT_EQ(text(finished[0], "stage"), "query");
}

TEST(DiagnosticScopeTest, PerformTurnsAPlatformErrorIntoAFailureNamingTheOperation) {
    FacadeStore facade;
    QString operationID;
    try {
        // The explicit int return type is needed because the body only throws; without it the
        // lambda would deduce void and the value-returning path would not be tried. The id is
        // copied out here because no operation is current once perform has ended.
        DiagnosticScope::perform(DiagnosticArea::library, "relink", DiagnosticStage::read, {}, [&]() -> int {
            operationID = DiagnosticScope::current()->id();
            // Moves the stage from read to write before the error, so the failure must report
            // write, the stage reached, and not the one perform began with.
            DiagnosticScope::current()->step(DiagnosticStage::write);
            std::rethrow_exception(missingFile());
        });
        FAIL() << "perform did not throw";
    } catch (const DiagnosticFailure& failure) {
        EXPECT_EQ(failure.reason(), DiagnosticReason::fileMissing);
        EXPECT_EQ(failure.area(), DiagnosticArea::library);
        EXPECT_EQ(failure.stage(), DiagnosticStage::write);
        EXPECT_EQ(failure.fields.value("operation_id"), operationID);
        // Rethrowing a null exception_ptr is undefined behaviour, so the test has to stop here if
        // there is no underlying error.
        ASSERT_TRUE(failure.underlying);
        EXPECT_THROW(std::rethrow_exception(failure.underlying), NativeError);
    }
    EXPECT_EQ(DiagnosticScope::current(), nullptr);
    // The first step is the read stage passed to perform, the second the write step made by the
    // body.
    EXPECT_EQ(facade.names(), (std::vector<std::string> {"operation_started", "operation_step", "operation_step",
                                                         "operation_finished"}));
    const auto finished = facade.events("operation_finished");
    EXPECT_EQ(text(finished[0], "outcome"), "failure");
    EXPECT_EQ(text(finished[0], "reason_code"), "file_missing");
}

// A DiagnosticFailure thrown by the body keeps its area and stage, search and query, although
// perform was called with library and read. This differs from failure(), which replaces the area.
TEST(DiagnosticScopeTest, PerformKeepsAFailuresPlaceAndPassesCancellationUnchanged) {
    FacadeStore facade;
    try {
        DiagnosticScope::perform(DiagnosticArea::library, "refresh", DiagnosticStage::read, {},
                                 [] { std::rethrow_exception(failureOf(DiagnosticReason::sqliteBusy)); });
        FAIL() << "perform did not throw";
    } catch (const DiagnosticFailure& failure) {
        EXPECT_EQ(failure.area(), DiagnosticArea::search);
        EXPECT_EQ(failure.stage(), DiagnosticStage::query);
        EXPECT_EQ(failure.reason(), DiagnosticReason::sqliteBusy);
        // The operation id is put on the wrapper alone. The failure thrown by the body must remain
        // as it was, without an operation_id field.
        try {
            std::rethrow_exception(failure.underlying);
        } catch (const DiagnosticFailure& inner) {
            EXPECT_FALSE(inner.fields.contains("operation_id"));
        }
    }
    // The caller must be able to catch CancellationError by its own type. The operation is still
    // finished, with outcome cancelled, before the error leaves perform.
    EXPECT_THROW(DiagnosticScope::perform(DiagnosticArea::search, "search", DiagnosticStage::query, {},
                                          [] { throw CancellationError(); }),
                 CancellationError);
    const auto finished = facade.events("operation_finished");
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(text(finished[0], "outcome"), "failure");
    EXPECT_EQ(text(finished[1], "outcome"), "cancelled");
}

// Classified errors other than DiagnosticFailure take the operation's place unless their
// classification sets keepsPlaceWhenTraced. The reason is kept either way.
TEST(DiagnosticScopeTest, PerformKeepsThePlaceOnlyOfErrorsThatAskForIt) {
    FacadeStore facade;
    DiagnosticClassification keeping {DiagnosticReason::unsupportedFormat, DiagnosticArea::transfer,
                                      DiagnosticStage::prepare};
    // With the flag, transfer and prepare survive a perform call made with library and read. The
    // second classification leaves it unset, so its transfer and unknown become library and read.
    keeping.keepsPlaceWhenTraced = true;
    const DiagnosticClassification moving {DiagnosticReason::folderMissing, DiagnosticArea::transfer,
                                           DiagnosticStage::unknown};
    struct Case {
        DiagnosticClassification classification;
        DiagnosticArea area;
        DiagnosticStage stage;
        DiagnosticReason reason;
    };
    const std::vector<Case> cases = {
        {keeping, DiagnosticArea::transfer, DiagnosticStage::prepare, DiagnosticReason::unsupportedFormat},
        {moving, DiagnosticArea::library, DiagnosticStage::read, DiagnosticReason::folderMissing},
    };
    for (const Case& c : cases) {
        try {
            DiagnosticScope::perform(DiagnosticArea::library, "refresh", DiagnosticStage::read, {},
                                     [&] { throw TestClassifiedError(c.classification, "text"); });
            FAIL() << "perform did not throw";
        } catch (const DiagnosticFailure& failure) {
            EXPECT_EQ(failure.area(), c.area);
            EXPECT_EQ(failure.stage(), c.stage);
            EXPECT_EQ(failure.reason(), c.reason);
        }
    }
}

// An operation started while another is current takes that one's id as its parent. When the inner
// one ends, here by throwing, the outer one has to become current again.
TEST(DiagnosticScopeTest, NestedOperationsNameTheirParentAndRestoreItAfterAFailure) {
    FacadeStore facade;
    QString outerID;
    QString innerParent;
    DiagnosticScope::perform(DiagnosticArea::transfer, "spot", DiagnosticStage::prepare, {}, [&] {
        const auto outer = DiagnosticScope::current();
        outerID = outer->id();
        // The inner failure is absorbed here, inside the outer callable, so the outer operation
        // carries on and can be checked afterwards.
        EXPECT_THROW(DiagnosticScope::perform(DiagnosticArea::transfer, "render", DiagnosticStage::render, {}, [&] {
                         // If no parent were set this would give an empty string, which then fails
                         // the comparison with the outer id instead of throwing here.
                         innerParent = DiagnosticScope::current()->parentID().value_or(QString());
                         std::rethrow_exception(missingFile());
                     }),
                     DiagnosticFailure);
        EXPECT_EQ(DiagnosticScope::current(), outer);
    });
    EXPECT_EQ(innerParent, outerID);
    const auto started = facade.events("operation_started");
    ASSERT_EQ(started.size(), 2u);
    EXPECT_FALSE(started[0].contains("parent_operation_id"));
    EXPECT_EQ(text(started[1], "parent_operation_id"), outerID.toStdString());
}

TEST(DiagnosticScopeTest, TheCurrentOperationBelongsToOneThread) {
    FacadeStore facade;
    auto operation = std::make_shared<DiagnosticOperation>(DiagnosticArea::scan, "scan", std::nullopt);
    // Installing hands back the operation that was current before. The caller keeps it and passes
    // it to restore, which is how nested scopes unwind in order.
    const auto previous = DiagnosticScope::install(operation);
    EXPECT_EQ(previous, nullptr);
    // Starts out non-null on purpose, so a null value afterwards proves that the other thread
    // wrote it. The join makes it sound to read the variable here.
    DiagnosticScope::Operation seenElsewhere = operation;
    std::thread([&] { seenElsewhere = DiagnosticScope::current(); }).join();
    EXPECT_EQ(seenElsewhere, nullptr);
    EXPECT_EQ(DiagnosticScope::current(), operation);
    // Without this the operation would stay current on the test thread and leak into tests that
    // run later.
    DiagnosticScope::restore(previous);
    EXPECT_EQ(DiagnosticScope::current(), nullptr);
}

}  // namespace
}  // namespace lumeret
