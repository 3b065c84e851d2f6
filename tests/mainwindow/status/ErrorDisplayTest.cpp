// The window's error display: status line, record and the support sheet; cancelled spots; errors
// raised on workers.
#include "../CatalogueWindow.h"
#include "fixtures/Snapshots.h"
#include "catalogue/DatabaseError.h"
#include "mainwindow/status/ErrorDisplay.h"
#include "diagnostics/DiagnosticFailure.h"
#include "platform/MainQueue.h"
#include "platform/WorkerPool.h"
#include "support/view/ErrorPanelController.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPointer>

#include <atomic>
#include <thread>

namespace lumeret {
namespace {

using namespace mainwindowtest;

class ErrorDisplayTest : public CatalogueWindow {
protected:
    // The base set-up has to come first, because the lines after it already use the controller.
    // With the hook cleared, the tests look at the panel the display opens itself.
    void SetUp() override {
        CatalogueWindow::SetUp();
        controller->onShowError = {};
        // This is set on the class rather than on one panel, so it is in place before a test
        // raises its first error.
        ErrorPanelController::setStillLoadingDelay(std::chrono::milliseconds(50));
    }
};

// Each call builds a new exception object, so tests that call it twice can compare only what the
// errors say, not the pointers.
std::exception_ptr databaseError() { return std::make_exception_ptr(DatabaseError::execute("disk I/O error")); }

TEST_F(ErrorDisplayTest, AnErrorShowsItsIssueAndTheSupportSheetReplacingTheLastOne) {
    const std::exception_ptr error = databaseError();
    controller->showError(error, "Import index");
    // The expected text comes from the same function, so this proves that the error and its
    // context arrive unchanged, not how the line is worded. The next check pins the closing
    // parenthesis.
    EXPECT_EQ(controller->status(), ErrorDisplay::statusText(error, "Import index"));
    EXPECT_TRUE(controller->status().endsWith(")"));
    // A QPointer turns null when its panel is destroyed, which is how the checks further down can
    // tell that the first sheet is gone.
    QPointer<ErrorPanelController> first = controller->errorDisplay().panel();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->parentWidget(), &window) << "a sheet on the window";
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->report().context, "Import index");

    // Events run for well over the 50 ms delay from SetUp before the picture is taken.
    pumpFor(300);
    const QString png = fixtures::snapshotPath(QStringLiteral("error-sheet.png"));
    // With any older picture removed, the size read back below can only belong to this run.
    QFile::remove(png);
    ASSERT_TRUE(first->grab().toImage().save(png, "PNG"));
    EXPECT_EQ(QImage(png).size(), first->size());

    // A second error closes the first sheet and shows its own report.
    controller->showError(std::make_exception_ptr(std::runtime_error("gone")), "Relink file");
    ErrorPanelController* second = controller->errorDisplay().panel();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first.data());
    EXPECT_EQ(second->report().context, "Relink file");
    // The first panel may be closed but not yet deleted at this point, so either state passes.
    // After the event loop has run, only deletion does.
    EXPECT_TRUE(!first || first->isClosed());
    pumpFor(50);
    EXPECT_FALSE(first) << "the replaced panel is gone";

    const QByteArray recorded = history();
    EXPECT_EQ(recorded.contains("ui_error_presented"), true);
    EXPECT_EQ(recorded.contains("support_context_captured"), true);

    // Closing the sheet forgets it.
    second->dismiss();
    EXPECT_EQ(controller->errorDisplay().panel(), nullptr);
}

TEST_F(ErrorDisplayTest, ACancelledSpotGetsAPlainStatusLine) {
    const auto cancelledIn = [](DiagnosticStage stage) {
        return std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::cancelled, DiagnosticArea::proTools, stage));
    };
    // Kept in a variable because the same error is shown again under "Search", proving that the
    // context and not just the cancelled reason selects the plain line.
    const auto cancelled = cancelledIn(DiagnosticStage::readTimeline);
    controller->showError(cancelled, "Spot");
    EXPECT_EQ(controller->status(), "Spot cancelled");
    // The stage decides the wording: a spot stopped at place may have left something in the
    // session, while one stopped at readTimeline gets the short line.
    controller->showError(cancelledIn(DiagnosticStage::place), "Spot");
    EXPECT_EQ(controller->status(), "Spot cancelled. Check the session for a partly placed clip or an empty new track.");
    EXPECT_EQ(controller->errorDisplay().panel(), nullptr);
    // The same error in another context is an error like any other.
    controller->showError(cancelled, "Search");
    EXPECT_NE(controller->errorDisplay().panel(), nullptr);
}

TEST_F(ErrorDisplayTest, ErrorsAndStatusFromAWorkerReachTheWindowOnTheMainThread) {
    controller->setStatus("before");
    std::atomic<bool> posted{false};
    // The task captures locals by reference, so the test must not return before it has finished.
    // The flag is set last: once it is true, both calls have returned.
    WorkerPool::shared().post([&] {
        controller->setStatus("from a worker");
        controller->showError(databaseError(), "Refresh file");
        posted = true;
    });
    while (!posted) std::this_thread::yield();
    // The wait above yields without processing events, so work queued for the main thread cannot
    // have run yet. Pumping there instead would defeat these two checks.
    EXPECT_EQ(controller->status(), "before") << "nothing written from the worker itself";
    EXPECT_EQ(controller->errorDisplay().panel(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return controller->errorDisplay().panel() != nullptr; }));
    EXPECT_EQ(controller->status(), ErrorDisplay::statusText(databaseError(), "Refresh file"));
}

TEST_F(ErrorDisplayTest, WithoutAShownWindowThePanelStandsAlone) {
    // A hidden window cannot carry a sheet, so the panel is expected without a parent, as a
    // top-level window.
    window.hide();
    controller->showError(databaseError(), "Export index");
    ErrorPanelController* panel = controller->errorDisplay().panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), nullptr);
    EXPECT_TRUE(panel->isWindow());
    EXPECT_TRUE(panel->isVisible());
}

}  // namespace
}  // namespace lumeret
