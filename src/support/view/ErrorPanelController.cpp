/*
 * Drives one error report from its appearance to an archive that is saved, sent or fetched back.
 * Presenting the panel starts one read of recent history, and saving and sending wait until that
 * read ends. Both then build a ZIP in the temporary directory, show its contents in a modal review
 * and act on that file only after the user confirms. Archive work runs on a serial queue and posts
 * its outcome to the main queue, where the callback checks that the panel still exists and is not
 * closed before touching it. The flags loading_, saving_, sending_, sent_ and closed_ decide which
 * step may start, and finish() ends them all, whether the panel is closed or destroyed.
 */
#include "support/view/ErrorPanelController.h"

#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticSnapshot.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/AppInfo.h"
#include "platform/FileOps.h"
#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"
#include "platform/ui/AccessibleFace.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanelPresenter.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowKeys.h"
#include "platform/ui/WindowPlacement.h"
#include "support/DiagnosticPackage.h"
#include "support/SupportErrorRecognizer.h"
#include "support/SupportSubmission.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include <atomic>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

// Read once in each loadHistory() that starts a read, so a new value affects later reads but not a
// notice already posted.
std::atomic<int64_t> stillLoadingDelayMs{5000};

// Archive work (libzip, digests, copies) runs here, never on the main thread.
SerialQueue& archiveQueue() {
    // Allocated once and never deleted, so no destructor runs at exit while a job may still be
    // using the queue.
    static SerialQueue* queue = new SerialQueue("app.lumeret.support.archive");
    return *queue;
}

// Why Send to Support is unavailable in a build without a support service, and what still works.
const QString noServiceText = QStringLiteral("This copy of Lumeret has no support service configured. Use Save ZIP… "
                                             "or Copy Report instead.");

// Gives 36 upper-case characters with hyphens and no braces. Archive and staging files carry it in
// their names so that parallel panels or repeated attempts do not collide.
QString uuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Uses the non-throwing overload because it runs inside catch blocks and during teardown. A file
// that is already gone is not an error, so callers may remove the same path twice.
void removeQuietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

// Puts `staged` at `destination` with one rename; the staged file is gone afterwards either way.
void placeStaged(const fs::path& staged, const fs::path& destination) {
    // The rename result is kept in `error` while the cleanup runs, and only then thrown. After a
    // successful rename the staged name no longer exists and the removal does nothing; after a
    // failed one it deletes the leftover.
    std::error_code error;
    fs::rename(staged, destination, error);
    removeQuietly(staged);
    if (error) throw NativeError::fromErrorCode(error);
}

}  // namespace

namespace {

// Declared here because prepareForReview() calls it ahead of its definition further down.
std::optional<ErrorPanelController::Review> gather(const fs::path& archive);

}  // namespace

void ErrorPanelController::setStillLoadingDelay(std::chrono::milliseconds delay) { stillLoadingDelayMs = delay.count(); }

// A panel with a parent opens as a sheet or dialog of that window; without one it is a window of
// its own. `completion` is kept until finish() runs it, and `guidance`, when given, replaces the
// report's own guidance in both the visible text and the accessible description.
ErrorPanelController::ErrorPanelController(const SupportReport& report, std::function<void()> completion, QWidget* parent,
                                           std::optional<QString> guidance)
    : QWidget(parent, parent ? Qt::Sheet | Qt::Dialog : Qt::Window), report_(report), completion_(std::move(completion)) {
    SupportErrorRecognizer::install();
    const QString shownGuidance = guidance.value_or(report_.issue.guidance);
    // Asked for, the report is a dialog; met, an error is an alert, whose message a screen reader reads
    // as it opens.
    AccessibleFace::setRole(this, report_.error.reason == DiagnosticReason::manualReport ? QAccessible::Dialog
                                                                                          : QAccessible::AlertMessage);
    setAccessibleDescription(report_.issue.title + QStringLiteral(". ") + shownGuidance);
    setWindowTitle(AppInfo::name() + QStringLiteral(" — ") + report_.issue.code);
    setAttribute(Qt::WA_StyledBackground, true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::resolvedColor(Theme::panel(), this));
    setPalette(palette);
    setAutoFillBackground(true);
    buildPanel(shownGuidance);
    Theme::applyBrandFonts(this);
    // Fills currentText_ before any history has been read, so Copy Report has something to copy
    // from the moment the panel opens.
    refreshText();
    Diagnostics::library(QStringLiteral("support_issue_created"),
                         {{QStringLiteral("incident_id"), report_.incidentText()},
                          {QStringLiteral("issue_code"), report_.issue.code},
                          {QStringLiteral("reason_code"), rawValue(report_.error.reason)}});
    Diagnostics::store().pin(report_);
}

// Covers a panel destroyed without having been closed. After a normal close, closed_ is already
// set and this call returns at once.
ErrorPanelController::~ErrorPanelController() { finish(); }

QLabel* ErrorPanelController::label(const QString& text, int size) {
    auto* result = new QLabel(text);
    // Shown as written: a guidance names paths, which are no markup.
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(true);
    result->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    result->setFont(Theme::brandFont(Theme::brandFamily, size, QFont::Normal).value_or(Theme::systemFont(size, QFont::Normal)));
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, Theme::resolvedColor(Theme::text(), this));
    result->setPalette(palette);
    // A fresh size policy starts without the height-for-width flag, so it is set again here.
    // buildPanel() needs it to measure how tall the wrapped text becomes at the panel's fixed
    // width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    result->setSizePolicy(policy);
    return result;
}

// The button has no parent yet; the layout in buildPanel() hands it to the panel, which then owns
// it. `action` must be a member taking no arguments, as the click's checked state is dropped.
QPushButton* ErrorPanelController::button(const QString& title, void (ErrorPanelController::*action)()) {
    auto* result = new QPushButton(title);
    result->setFont(Theme::headerFont());
    connect(result, &QPushButton::clicked, this, action);
    return result;
}

void ErrorPanelController::buildPanel(const QString& guidanceText) {
    QLabel* title = label(report_.issue.title, 17);
    QLabel* guidance = label(guidanceText, 13);
    QLabel* note = label(QStringLiteral("Review the ZIP contents before saving or sending. You can exclude last-hour history."), 12);
    historyButton_ = new QCheckBox(QStringLiteral("Include available last-hour history"));
    // Checked before the toggled signal is connected. Otherwise this first change would run
    // historySelectionChanged(), which writes to status_ before that label has been created.
    historyButton_->setChecked(true);
    historyButton_->setFont(Theme::brandFont(Theme::brandFamily, 12, QFont::Normal).value_or(Theme::systemFont(12, QFont::Normal)));
    QPalette boxPalette = historyButton_->palette();
    boxPalette.setColor(QPalette::WindowText, Theme::resolvedColor(Theme::text(), this));
    historyButton_->setPalette(boxPalette);
    connect(historyButton_, &QCheckBox::toggled, this, &ErrorPanelController::historySelectionChanged);
    status_ = label(QString(), 11);
    QPalette statusPalette = status_->palette();
    statusPalette.setColor(QPalette::WindowText, Theme::resolvedColor(Theme::secondary(), this));
    status_->setPalette(statusPalette);
    // A fixed height keeps changing status messages from altering the layout, whose total height
    // is measured only once, below.
    status_->setFixedHeight(32);
    sendButton_ = button(QStringLiteral("Send to Support"), &ErrorPanelController::sendToSupport);
    // Stays disabled until the history read ends and refreshSendButton() decides. Without a
    // service it remains disabled, and the tooltip gives the reason.
    sendButton_->setEnabled(false);
    if (!SupportSubmission::available()) sendButton_->setToolTip(noServiceText);
    saveButton_ = button(QStringLiteral("Save ZIP…"), &ErrorPanelController::saveDiagnostic);
    downloadButton_ = button(QStringLiteral("Download sent ZIP…"), &ErrorPanelController::downloadSentArchive);
    downloadButton_->setEnabled(false);
    // Hidden until an upload has succeeded, since before that there is nothing to fetch back.
    downloadButton_->setVisible(false);
    QPushButton* copy = button(QStringLiteral("Copy Report"), &ErrorPanelController::copyReport);
    QPushButton* close = button(QStringLiteral("Close"), &ErrorPanelController::dismiss);
    // Return closes the panel unless a button has the focus; Escape and Ctrl+W close it too.
    close->setDefault(true);
    WindowKeys::install(this, close);
    WindowPlacement::install(this, WindowPlacement::Anchor::centred);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch();
    for (QPushButton* each : {sendButton_, copy, saveButton_, close}) row->addWidget(each);
    row->addStretch();

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(12);
    stack->addStretch();
    stack->addWidget(title);
    stack->addWidget(guidance);
    stack->addWidget(note);
    stack->addWidget(historyButton_, 0, Qt::AlignHCenter);
    stack->addWidget(status_);
    // These 6 pixels add to the layout's own spacing of 12, leaving 18 between the status line and
    // the button row.
    stack->addSpacing(18 - 12);
    stack->addLayout(row);
    stack->addWidget(downloadButton_, 0, Qt::AlignHCenter);
    stack->addStretch();

    // The width is fixed; the height follows the guidance and never falls below 250.
    stack->activate();
    // The layout is measured at the full panel width, margins included. Content needing 310 gives
    // a height of 310, while content needing 180 gives 250 and the stretches at top and bottom
    // share the rest.
    const int height = std::max(stack->totalHeightForWidth(500), 250);
    setFixedSize(500, height);
    // The panel opens with the focus on its default button, not on the history box before it.
    close->setFocus(Qt::OtherFocusReason);
}

// Send to Support is offered while nothing is being sent, nothing was sent and a service can take it.
void ErrorPanelController::refreshSendButton() {
    // saving_ is not part of this test. prepareForReview() therefore disables the button itself
    // and calls this once its archive work has ended and saving_ is false again.
    sendButton_->setEnabled(SupportSubmission::available() && !sending_ && !sent_);
}

QString ErrorPanelController::statusText() const { return status_->text(); }

void ErrorPanelController::setStatus(const QString& text) { status_->setText(text); }

// Rebuilds the text that Copy Report uses. It runs once at construction without a snapshot and
// again when the history read ends; if that read failed, snapshot_ is still null and the closing
// line marks the report as minimal.
void ErrorPanelController::refreshText() {
    currentText_ = report_.text(snapshot_.get(), snapshot_ != nullptr);
    if (!snapshot_) currentText_ += QStringLiteral("\nLast-hour history: not yet available / minimal report.");
}

void ErrorPanelController::present() {
    // Blocks only the parent window, not the whole application. Modality has to be set before
    // show() to take effect.
    if (parentWidget()) setWindowModality(Qt::WindowModal);
    show();
    raise();
    activateWindow();
    loadHistory();
}

void ErrorPanelController::loadHistory() {
    // The token also marks that a read was started. It is never reset, so presenting the panel a
    // second time raises it without reading the history again.
    if (cancellation_) return;
    cancellation_ = std::make_shared<DiagnosticCancellation>();
    loading_ = true;
    saveButton_->setEnabled(false);
    setStatus(QStringLiteral("Reading the last hour… You can already copy the report."));
    QPointer<ErrorPanelController> weak(this);
    const auto cancellation = cancellation_;
    Diagnostics::store().snapshot(
        report_.occurredAt, report_.incidentID, Diagnostics::baseDirectory(),
        [cancellation] { return cancellation->isCancelled(); },
        [weak, cancellation](std::shared_ptr<DiagnosticSnapshot> snapshot, std::exception_ptr error) {
            // The null test must come first, because closed_ can be read only while the panel
            // exists. A cancelled read leaves no trace in the panel.
            if (!weak || weak->closed_ || cancellation->isCancelled()) return;
            weak->loading_ = false;
            // A failed read leaves snapshot_ null but still ends loading, so the user can go on to
            // save or send an archive without history.
            if (!error) weak->snapshot_ = std::move(snapshot);
            if (!weak->sending_ && !weak->sent_) {
                if (!SupportSubmission::available()) {
                    weak->setStatus(!error ? noServiceText : QStringLiteral("History unavailable. ") + noServiceText);
                } else {
                    weak->setStatus(!error ? QStringLiteral("The diagnostic is ready. Nothing is sent until you click Send to Support.")
                                           : QStringLiteral("History unavailable. A minimal diagnostic can still be sent."));
                }
            }
            weak->refreshText();
            weak->refreshSendButton();
            weak->saveButton_->setEnabled(!weak->saving_);
        });
    // Save and Send stay unavailable until the read ends, so no archive is made without the history
    // that then arrives; the notice says so.
    MainQueue::postAfter(std::chrono::milliseconds(stillLoadingDelayMs.load()), [weak] {
        if (weak && weak->loading_ && !weak->closed_ && !weak->sending_ && !weak->sent_) {
            weak->setStatus(QStringLiteral("History is still loading. You can copy the report now; saving and sending "
                                           "start when the history is ready."));
        }
    });
}

void ErrorPanelController::historySelectionChanged() {
    // The prepared archive was built for the previous choice. Dropping it makes the next send
    // build a new one, where prepareForReview() would otherwise reuse the old file with the wrong
    // history setting.
    deleteArchive();
    submittedPayload_.clear();
    setStatus(historyButton_->isChecked() ? QStringLiteral("The ZIP will include available last-hour history.")
                                          : QStringLiteral("Last-hour history is excluded from the ZIP and support report."));
}

void ErrorPanelController::copyReport() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(currentText_);
    // setText() reports no result, so the text is read back and compared to tell whether the copy
    // took hold.
    setStatus(clipboard->text() == currentText_ ? QStringLiteral("Report copied. You can send it to support.")
                                                : QStringLiteral("Could not copy the report."));
}

// Goes through close() so that the button takes the same path as the window's own close:
// closeEvent(), then finish().
void ErrorPanelController::dismiss() { close(); }

void ErrorPanelController::closeEvent(QCloseEvent* event) {
    finish();
    event->accept();
}

// Forgets the path even if the file could not be removed. Does nothing when no archive is held.
void ErrorPanelController::deleteArchive() {
    if (archiveURL_) removeQuietly(*archiveURL_);
    archiveURL_.reset();
}

void ErrorPanelController::finish() {
    if (closed_) return;
    // Set before anything is cancelled, because aborting the upload still reports a failure to its
    // completion, which must find the panel closed and leave it alone. It also makes a nested or
    // later call return at once.
    closed_ = true;
    if (cancellation_) cancellation_->cancel();
    if (submissionTask_) submissionTask_->abort();
    deleteArchive();
    // The exported history goes with the panel, not when the window object is finally deleted.
    snapshot_.reset();
    // The callback is moved out before it is called, so it runs at most once even if it leads back
    // here. It comes last because it may act on the panel's owner, and no member is touched after
    // it.
    if (auto completion = std::exchange(completion_, nullptr)) completion();
}

void ErrorPanelController::saveDiagnostic() {
    if (saving_ || loading_) return;
    prepareForReview(ReviewedAction::save);
}

void ErrorPanelController::sendToSupport() {
    if (loading_ || sending_ || sent_ || closed_) return;
    // Nothing is prepared for a send that can never succeed.
    if (!SupportSubmission::available()) {
        setStatus(noServiceText);
        return;
    }
    prepareForReview(ReviewedAction::send);
}

// Builds the archive and then shows it for review; nothing is saved or sent here. A send reuses an
// archive that is already held, so a retry after a failed upload offers the same file. A save
// always builds a new one: after a failed send, Save ZIP replaces the held archive, and the next
// send reviews that replacement.
void ErrorPanelController::prepareForReview(ReviewedAction action) {
    if (saving_ || closed_ || loading_) return;
    if (action == ReviewedAction::send && archiveURL_) {
        reviewPrepared(action, archiveHistoryIncluded_);
        return;
    }
    // True only when a snapshot was read and the box is checked. A checked box after a failed read
    // still gives false, so the review states that history is excluded.
    const bool includeHistory = snapshot_ && historyButton_->isChecked();
    const QString text = report_.text(snapshot_.get(), includeHistory);
    saving_ = true;
    saveButton_->setEnabled(false);
    sendButton_->setEnabled(false);
    historyButton_->setEnabled(false);
    setStatus(QStringLiteral("Preparing the ZIP for review…"));
    QPointer<ErrorPanelController> weak(this);
    // The job works on copies of the report, text and snapshot pointer and never reads the panel
    // from the queue. Sharing the snapshot keeps it alive if finish() releases the panel's own
    // reference in the meantime.
    archiveQueue().async([weak, report = report_, snapshot = snapshot_, text, includeHistory, action] {
        const fs::path archive = fs::path(QDir::tempPath().toStdString()) /
                                 ("Lumeret-review-" + uuidText().toStdString() + ".zip");
        std::optional<Review> review;
        try {
            DiagnosticPackage::save(report, snapshot.get(), text, text, includeHistory, {}, archive);
            review = gather(archive);
        } catch (...) {
            removeQuietly(archive);
            MainQueue::post([weak] {
                if (!weak || weak->closed_) return;
                weak->saving_ = false;
                weak->saveButton_->setEnabled(true);
                weak->historyButton_->setEnabled(true);
                weak->refreshSendButton();
                weak->setStatus(QStringLiteral("Could not prepare the ZIP for review. Try again or copy the report."));
            });
            return;
        }
        MainQueue::post([weak, archive, review, includeHistory, action] {
            // The panel never took over this file, so finish() cannot delete it and it has to be
            // removed here.
            if (!weak || weak->closed_) {
                removeQuietly(archive);
                return;
            }
            weak->saving_ = false;
            weak->saveButton_->setEnabled(true);
            weak->historyButton_->setEnabled(true);
            weak->refreshSendButton();
            // Removes the archive of an earlier preparation before its path is overwritten; after
            // that nothing would refer to the old file.
            weak->deleteArchive();
            weak->archiveURL_ = archive;
            weak->archiveHistoryIncluded_ = includeHistory;
            // gather() failed although the ZIP was written. The file is already recorded in
            // archiveURL_, so it is deleted with the panel, and another send tries to read it
            // again.
            if (!review) {
                weak->setStatus(QStringLiteral("Could not read the generated ZIP for review. Nothing was saved or sent."));
                return;
            }
            weak->showArchiveReview(*review, action, includeHistory);
        });
    });
}

namespace {

// Reads listing, size and digest back from the finished file, so the review shows what the ZIP
// holds rather than what was meant to go in. A failed listing or digest yields nothing, while a
// failed size query only gives a size of 0.
std::optional<ErrorPanelController::Review> gather(const fs::path& archive) {
    try {
        ErrorPanelController::Review review;
        review.listing = DiagnosticPackage::reviewListing(archive);
        std::error_code error;
        const auto size = fs::file_size(archive, error);
        review.size = error ? 0 : static_cast<int64_t>(size);
        review.checksum = DiagnosticPackage::checksum(archive);
        return review;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// Reviews an archive that is already held, reading it again on the queue instead of keeping the
// earlier result. archiveURL_ must be set. `historyIncluded` is the choice the archive was built
// with, not the present state of the box.
void ErrorPanelController::reviewPrepared(ReviewedAction action, bool historyIncluded) {
    const fs::path archive = *archiveURL_;
    QPointer<ErrorPanelController> weak(this);
    archiveQueue().async([weak, archive, action, historyIncluded] {
        const auto review = gather(archive);
        MainQueue::post([weak, review, action, historyIncluded] {
            if (!weak || weak->closed_) return;
            if (!review) {
                weak->setStatus(QStringLiteral("Could not read the generated ZIP for review. Nothing was saved or sent."));
                return;
            }
            weak->showArchiveReview(*review, action, historyIncluded);
        });
    });
}

void ErrorPanelController::showArchiveReview(const Review& review, ReviewedAction action, bool historyIncluded) {
    // The history box can be toggled while the queue reads the archive, which deletes it. There is
    // then nothing left to review.
    if (!archiveURL_) return;
    const fs::path archive = *archiveURL_;
    QPlainTextEdit accessory;
    accessory.setReadOnly(true);
    accessory.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    accessory.setFont(Theme::mono(11, QFont::Normal));
    accessory.setFixedSize(600, 360);
    accessory.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    accessory.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    accessory.document()->setDocumentMargin(8);
    accessory.setPlainText(review.listing);

    AlertRequest request;
    request.messageText = QStringLiteral("Review the support ZIP");
    request.informativeText = QStringLiteral("This is the content extracted from the ZIP that will be used. ") +
                              (historyIncluded ? QStringLiteral("Last-hour history is included.")
                                               : QStringLiteral("Last-hour history is excluded.")) +
                              u'\n' + QString::number(review.size) + QStringLiteral(" bytes · SHA-256 ") + review.checksum;
    request.buttons = {action == ReviewedAction::send ? QStringLiteral("Send to Support") : QStringLiteral("Save ZIP…"),
                       QStringLiteral("Cancel")};
    request.style = AlertStyle::informational;
    // The request holds only a pointer to this local widget. That works because runModal() returns
    // before the widget goes out of scope.
    request.accessoryView = &accessory;
    QPointer<ErrorPanelController> weak(this);
    const int answer = AlertPresenter::shared().runModal(request);
    // Events keep running during the modal review, so the panel may have been closed or deleted by
    // the time it returns. `weak` is tested before the member closed_ is read.
    if (!weak || closed_) return;
    // Any answer but the first button counts as a cancel. The prepared archive is kept, so a later
    // send can go straight to its review.
    if (answer != AlertPresenter::firstButtonReturn) {
        setStatus(QStringLiteral("ZIP review canceled. Nothing was saved or sent."));
        return;
    }
    if (action == ReviewedAction::send) {
        sendReviewedArchive(archive, historyIncluded);
    } else {
        saveReviewedArchive(archive);
    }
}

void ErrorPanelController::saveReviewedArchive(const fs::path& archive) {
    // Toggling the box would delete the archive that is about to be saved, so it stays disabled
    // until the sheet is cancelled or the copy has ended.
    historyButton_->setEnabled(false);
    SavePanelRequest request;
    request.title = QStringLiteral("Save reviewed support diagnostic");
    request.suggestedName = QStringLiteral("Lumeret-diagnostic-") + report_.incidentText() + QStringLiteral(".zip");
    request.canCreateDirectories = true;
    QPointer<ErrorPanelController> weak(this);
    FilePanelPresenter::shared().beginSaveSheet(request, this, [weak, archive](std::optional<QString> chosen) {
        if (!weak || weak->closed_) return;
        if (!chosen) {
            weak->historyButton_->setEnabled(true);
            return;
        }
        weak->saving_ = true;
        weak->saveButton_->setEnabled(false);
        weak->setStatus(QStringLiteral("Saving reviewed ZIP…"));
        const fs::path destination = chosen->toStdString();
        archiveQueue().async([weak, archive, destination] {
            bool saved = true;
            // The copy is staged in the destination's own directory so that the final rename stays
            // on one file system. Saving to /data/report.zip first writes
            // /data/.lumeret-copy-<UUID>.zip, and a copy that fails halfway never appears under
            // the chosen name.
            const fs::path copy = destination.parent_path() / (".lumeret-copy-" + uuidText().toStdString() + ".zip");
            try {
                FileOps::cloneOrCopy(archive, copy);
                placeStaged(copy, destination);
            } catch (...) {
                // Needed when the copy itself fails partway. When placeStaged() was the one to
                // throw, the file is already gone and this does nothing.
                removeQuietly(copy);
                saved = false;
            }
            MainQueue::post([weak, saved] {
                if (!weak || weak->closed_) return;
                weak->saving_ = false;
                weak->saveButton_->setEnabled(true);
                weak->historyButton_->setEnabled(true);
                weak->setStatus(saved ? QStringLiteral("Reviewed ZIP saved.") : QStringLiteral("Could not save the reviewed ZIP."));
            });
        });
    });
}

void ErrorPanelController::sendReviewedArchive(const fs::path& archive, bool includeHistory) {
    QByteArray payload;
    try {
        // The summary follows the history choice of the reviewed archive: with history excluded it
        // gets no snapshot, even if one was read.
        payload = SupportSubmission::payload(report_, includeHistory ? snapshot_.get() : nullptr);
    } catch (...) {
        setStatus(QStringLiteral("Could not prepare the support report. Try again or copy it."));
        return;
    }
    submittedPayload_ = payload;
    sending_ = true;
    sendButton_->setEnabled(false);
    downloadButton_->setEnabled(false);
    historyButton_->setEnabled(false);
    startUpload(payload, archive);
}

void ErrorPanelController::startUpload(const QByteArray& payload, const fs::path& archive) {
    setStatus(QStringLiteral("Sending diagnostic to support…"));
    QPointer<ErrorPanelController> weak(this);
    // A send can fail in two ways. It may throw before any request starts, in which case the catch
    // block below restores the buttons, or it may report an error later through the completion. In
    // both cases the archive is kept for a retry.
    try {
        submissionTask_ = SupportSubmission::send(payload, archive, report_.incidentID, [weak](std::exception_ptr error) {
            if (!weak || weak->closed_) return;
            weak->sending_ = false;
            weak->submissionTask_.clear();
            if (error) {
                weak->refreshSendButton();
                weak->downloadButton_->setEnabled(weak->sent_);
                weak->setStatus(QStringLiteral("Could not send. Retry the same reviewed ZIP or copy the report."));
                return;
            }
            // Never cleared again, so a report is sent successfully at most once per panel. It
            // also opens the way for downloadSentArchive().
            weak->sent_ = true;
            weak->sendButton_->setText(QStringLiteral("Sent"));
            weak->sendButton_->setEnabled(false);
            weak->downloadButton_->setVisible(true);
            weak->downloadButton_->setEnabled(true);
            weak->setStatus(QStringLiteral("Report received by support. Incident: ") + weak->report_.incidentText());
            // The local copy is no longer needed: a download fetches the archive from the service,
            // and a later save builds a new one.
            weak->deleteArchive();
        });
    } catch (...) {
        sending_ = false;
        refreshSendButton();
        downloadButton_->setEnabled(sent_);
        setStatus(QStringLiteral("Could not send the diagnostic. Try again."));
    }
}

void ErrorPanelController::downloadSentArchive() {
    if (!sent_ || sending_ || saving_ || closed_) return;
    SavePanelRequest request;
    request.title = QStringLiteral("Download sent support ZIP");
    request.suggestedName = QStringLiteral("Lumeret-diagnostic-") + report_.incidentText() + QStringLiteral(".zip");
    request.canCreateDirectories = true;
    QPointer<ErrorPanelController> weak(this);
    FilePanelPresenter::shared().beginSaveSheet(request, this, [weak](std::optional<QString> chosen) {
        if (!weak || weak->closed_ || !chosen) return;
        // Disabled so that a second download cannot start during this one; the end of the
        // completion enables it again, after success and failure alike.
        weak->downloadButton_->setEnabled(false);
        weak->setStatus(QStringLiteral("Downloading the sent ZIP…"));
        const fs::path destination = chosen->toStdString();
        SupportSubmission::download(weak->report_.incidentID, [weak, destination](std::optional<QByteArray> bytes,
                                                                                  std::exception_ptr error) {
            if (!weak || weak->closed_) return;
            if (error || !bytes) {
                weak->setStatus(QStringLiteral("Could not download the sent ZIP. Try again."));
            } else {
                const fs::path staged = destination.parent_path() / (".lumeret-download-" + uuidText().toStdString() + ".zip");
                try {
                    QFile out(QString::fromStdString(staged.string()));
                    // NewOnly refuses to open a file that already exists. A short write or a
                    // result of -1 differs from the expected size, and flush() brings out errors
                    // still held in the buffer, so an incomplete file is never renamed into place.
                    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(*bytes) != bytes->size() ||
                        !out.flush()) {
                        throw NativeError::fileWrite(errno);
                    }
                    // Closed before the rename so that no handle is still open on the staged file
                    // when it moves.
                    out.close();
                    placeStaged(staged, destination);
                    weak->setStatus(QStringLiteral("Sent ZIP downloaded."));
                } catch (...) {
                    weak->setStatus(QStringLiteral("Could not download the sent ZIP. Try again."));
                }
                // Reached after success and failure. It clears a partly written file when the
                // write failed, and finds nothing once placeStaged() has run.
                removeQuietly(staged);
            }
            weak->downloadButton_->setEnabled(weak->sent_ && !weak->sending_);
        });
    });
}

}  // namespace lumeret
