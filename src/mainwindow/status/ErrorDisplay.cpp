/*
 * Turns an exception into what the user sees and what is logged. show() hops to the main thread,
 * where present() tells the listeners, writes the status line, records the failure and swaps the
 * panel. A cancelled spot leaves that path early and ends in a status text alone. alive_ is the
 * shared token by which posted blocks and the panel's callback find out that the display has been
 * destroyed.
 */
#include "mainwindow/status/ErrorDisplay.h"

#include "catalogue/scan/LibraryFolder.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/SupportIssue.h"
#include "diagnostics/SupportReport.h"
#include "platform/MainQueue.h"
#include "spot/SpotCancellation.h"
#include "support/SupportErrorRecognizer.h"
#include "support/view/ErrorPanelController.h"

#include <QApplication>
#include <QWidget>

namespace lumeret {

namespace {

// On the main thread at once when already there, else posted; dropped once the display is gone.
void onMain(const std::shared_ptr<bool>& alive, std::function<void()> block) {
    if (MainQueue::isMainThread()) {
        // Running at once keeps show() synchronous for callers on the main thread: the status is
        // written before it returns.
        block();
        return;
    }
    std::weak_ptr<bool> weak = alive;
    MainQueue::post([weak, block = std::move(block)] {
        if (weak.lock()) block();
    });
}

SupportIssue classified(const std::exception_ptr& error, const QString& context) {
    SupportErrorRecognizer::install();
    return SupportIssue::classify(error, context);
}

// What the panel says instead of the issue's general guidance: a library folder that is not available
// names itself and what to do.
std::optional<QString> guidanceOf(const std::exception_ptr& error) {
    // Rethrowing is how the type behind an exception_ptr is reached. The pointer must not be null
    // here, which is why present() tests it before calling.
    try {
        std::rethrow_exception(error);
    } catch (const LibraryFolderUnavailable& unavailable) {
        return unavailable.userMessage();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

ErrorDisplay::ErrorDisplay(QWidget* window) : window_(window) {}

ErrorPanelController* ErrorDisplay::panel() const { return panel_.data(); }

ErrorDisplay::~ErrorDisplay() {
    // The token goes first, so a callback fired by dismiss() below finds it expired and does not
    // touch panel_.
    alive_.reset();
    if (panel_) {
        ErrorPanelController* panel = panel_.data();
        panel_.clear();
        panel->dismiss();
        delete panel;
    }
}

QString ErrorDisplay::statusText(const std::exception_ptr& error, const QString& context) {
    const SupportIssue issue = classified(error, context);
    return issue.title + QStringLiteral(" (") + issue.code + QStringLiteral(")");
}

void ErrorDisplay::show(const std::exception_ptr& error, const QString& context) {
    // Both tests are needed: a cancellation reported under another context still goes through
    // present() and gets a panel.
    if (context == spotContext && SpotCancellation::isCancellation(error)) {
        onMain(alive_, [this, error] {
            const bool placed = spotMayHavePlacedAudio && spotMayHavePlacedAudio(error);
            if (onStatus) onStatus(placed ? spotCancelledAfterAudio : spotCancelled);
        });
        return;
    }
    onMain(alive_, [this, error, context] { present(error, context); });
}

void ErrorDisplay::present(const std::exception_ptr& error, const QString& context) {
    if (context == spotContext && onSpotFailed) onSpotFailed();
    if (onSupportContext) onSupportContext();
    const SupportIssue issue = classified(error, context);
    if (onStatus) onStatus(issue.title + QStringLiteral(" (") + issue.code + QStringLiteral(")"));
    Diagnostics::failure(QStringLiteral("ui_error_presented"), error, context,
                         {{QStringLiteral("context"), context}, {QStringLiteral("issue_code"), issue.code}});
    if (panel_) {
        ErrorPanelController* shown = panel_.data();
        panel_.clear();
        shown->dismiss();
    }
    const SupportReport report = SupportReport::make(classified(error, context), error, context);
    // A hidden window cannot carry a sheet: the panel then stands alone in front.
    QWidget* parent = window_ && window_->isVisible() ? window_ : nullptr;
    std::weak_ptr<bool> alive = alive_;
    auto* panel = new ErrorPanelController(
        report,
        [this, alive] {
            if (alive.lock()) panel_.clear();
        },
        parent, error ? guidanceOf(error) : std::nullopt);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel_ = panel;
    panel->present();
    // A panel without a parent has no window to bring it forward, so it is raised and activated by
    // hand.
    if (!parent) {
        panel->raise();
        panel->activateWindow();
    }
}

}  // namespace lumeret
