/*
 * Drives an error panel from construction to close against a real loopback HTTP server, with
 * scripted alerts, scripted file panels and an in-memory secret store in place of the desktop
 * ones. The fixture installs these as shared instances before a test and clears them after it. A
 * test queues the answers to coming dialogs first, then triggers an action, then runs the event
 * loop until the status line shows the expected text. After that it compares what the panel
 * reports with what reached the dialogs, the disk, the clipboard and the server's request list.
 */
#include "LoopbackServer.h"
#include "fixtures/AssistiveToggle.h"
#include "fixtures/Snapshots.h"
#include "SupportTestSupport.h"

#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/FileOps.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanelPresenter.h"
#include "support/DiagnosticPackage.h"
#include "support/SecretStore.h"
#include "support/SupportSubmission.h"
#include "support/view/ErrorPanelController.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using testing::fixedReport;
using testing::LoopbackServer;
using testing::waitFor;

// Owns everything a panel touches, so one test's files, dialogs and requests cannot leak into the
// next. A test's local panel is destroyed before TearDown runs, and so never outlives the shared
// presenters.
class ErrorPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared setters are given addresses of fixture members, so TearDown must clear them
        // before those members are destroyed.
        AlertPresenter::setShared(&alerts);
        FilePanelPresenter::setShared(&panels);
        SecretStore::setShared(&secrets);
        SupportSubmission::Service service;
        // The server starts listening in its constructor, so its port is already known here.
        service.endpoint = QUrl(server.base());
        // Longer than the 3000 ms reply delay used by the closing test, so a timeout cannot end
        // that upload first.
        service.uploadTimeout = std::chrono::milliseconds(5000);
        SupportSubmission::setServiceForTesting(service);
        // The store override is a member and is therefore already in place when this call runs.
        Diagnostics::library(QStringLiteral("app_launch"), {});
    }
    void TearDown() override {
        SupportSubmission::setServiceForTesting(std::nullopt);
        SecretStore::setShared(nullptr);
        FilePanelPresenter::setShared(nullptr);
        AlertPresenter::setShared(nullptr);
    }

    // Returns a panel whose history read has finished, the state from which saving and sending are
    // possible. The callback counts closings in the fixture. The wait is checked with EXPECT
    // because GoogleTest's fatal assertions cannot be used in a function that returns a value.
    std::unique_ptr<ErrorPanelController> readyPanel() {
        auto panel = std::make_unique<ErrorPanelController>(fixedReport(), [this] { ++completions; });
        panel->present();
        EXPECT_TRUE(waitFor([&] { return !panel->isLoading(); }));
        return panel;
    }
    // Names a file in the folder that stands for the user's chosen destination, kept apart from
    // the diagnostic store's root.
    fs::path path(const char* name) const { return fs::path(folder.path().toStdString()) / name; }
    // Compares the whole text, and returns at once if it is already showing. Waiting twice for the
    // same text therefore proves a second action only if the status changed in between.
    bool waitForStatus(ErrorPanelController& panel, const QString& text) {
        return waitFor([&] { return panel.statusText() == text; });
    }

    QTemporaryDir root;
    QTemporaryDir folder;
    // Declaration order matters from here: the store needs its directory and the override needs
    // the store. Destruction runs backwards, so the override ends first and the directory is
    // removed last.
    DiagnosticStore store{root.path().toStdString()};
    Diagnostics::StoreOverride useStore{store};
    ScriptedAlertPresenter alerts;
    ScriptedFilePanelPresenter panels;
    MemorySecretStore secrets;
    LoopbackServer server;
    // Raised by the panel's completion callback; tests expect one call per panel, however often it
    // is dismissed.
    int completions = 0;
    // The identifier is in lower case here, while the status text and suggested file name are
    // expected to show it in upper case.
    const QByteArray received = R"({"status":"received","incident_id":"6f1c2a4e-8b3d-4e5f-9a1b-2c3d4e5f6a7b"})";
};

TEST_F(ErrorPanelTest, BuiltLoadingAndReadyStates) {
    // Built directly rather than through readyPanel, because the states before and during the
    // history read are the subject.
    ErrorPanelController panel(fixedReport(), [this] { ++completions; });
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("Lumeret — PT-101"));
    EXPECT_EQ(panel.width(), 500);
    EXPECT_GE(panel.height(), 250);
    EXPECT_FALSE(panel.sendButton()->isEnabled());
    EXPECT_TRUE(panel.saveButton()->isEnabled());
    // isHidden tells whether the button itself was hidden. isVisible would be false for every
    // child of a window not yet shown, and so would prove nothing here.
    EXPECT_TRUE(panel.downloadButton()->isHidden());
    EXPECT_TRUE(panel.historyButton()->isChecked());
    EXPECT_TRUE(panel.currentText().endsWith(QStringLiteral("\nLast-hour history: not yet available / minimal report.")));

    // A second call must not disturb the read that the first one began.
    panel.present();
    panel.present();
    EXPECT_EQ(panel.statusText(), QStringLiteral("Reading the last hour… You can already copy the report."));
    // Save was available before the read started and is withdrawn while it runs, then returns once
    // loading ends.
    EXPECT_FALSE(panel.saveButton()->isEnabled());
    // Nothing can be prepared while the history is still being read.
    panel.saveDiagnostic();
    panel.sendToSupport();
    // Either action would have to show a review first, so an empty list means neither got that
    // far.
    EXPECT_TRUE(alerts.presented().empty());

    ASSERT_TRUE(waitFor([&] { return !panel.isLoading(); }));
    EXPECT_EQ(panel.statusText(), QStringLiteral("The diagnostic is ready. Nothing is sent until you click Send to Support."));
    EXPECT_TRUE(panel.sendButton()->isEnabled());
    EXPECT_TRUE(panel.saveButton()->isEnabled());
    // The text now carries the history's environment section in place of the closing line that
    // said it was not yet available.
    EXPECT_TRUE(panel.currentText().contains(QStringLiteral("\nLast-hour environment:\n")));

    panel.copyReport();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), panel.currentText());
    EXPECT_EQ(panel.statusText(), QStringLiteral("Report copied. You can send it to support."));

    const QString png = fixtures::snapshotPath(QStringLiteral("support-report-panel.png"));
    // grab renders the widget into an image without the window having to be on screen.
    EXPECT_TRUE(panel.grab().save(png));

    panel.dismiss();
    panel.dismiss();
    // Two dismissals must give one completion, so the owner's callback can release things without
    // guarding against a repeat.
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(panel.isClosed());
}

TEST_F(ErrorPanelTest, LongGuidanceGrowsTheWindow) {
    SupportReport report = fixedReport();
    // Each piece is 40 letters and a space, repeated 30 times: 1230 characters with a break point
    // every 41, so the label can wrap at the fixed width and has to grow downwards.
    report.issue.guidance = QString(40, u'x').append(u' ').repeated(30);
    ErrorPanelController panel(report, {});
    EXPECT_EQ(panel.width(), 500);
    EXPECT_GT(panel.height(), 250);
}

TEST_F(ErrorPanelTest, SaveReviewsThenCopiesAndCancelSavesNothing) {
    auto panel = readyPanel();
    // The number is the index of the button to press. The review offers Save ZIP… then Cancel, so
    // 1 cancels and 0 accepts.
    alerts.enqueue(1);
    panel->saveDiagnostic();
    ASSERT_TRUE(waitForStatus(*panel, QStringLiteral("ZIP review canceled. Nothing was saved or sent.")));
    // Cancelling the review leaves the prepared archive in place; only the saving is given up.
    ASSERT_TRUE(panel->preparedArchive());
    // The path is copied because the next preparation changes what the panel reports.
    const fs::path first = *panel->preparedArchive();

    alerts.enqueue(0);
    // Queued before the action, since the file panel is asked for a path as soon as the review is
    // accepted.
    panels.enqueuePath(QString::fromStdString(path("saved.zip").string()));
    panel->saveDiagnostic();
    ASSERT_TRUE(waitForStatus(*panel, QStringLiteral("Reviewed ZIP saved.")));
    EXPECT_FALSE(fs::exists(first)) << "a new preparation replaces the old archive";
    ASSERT_EQ(alerts.presented().size(), 2u);
    // Entry 0 is the cancelled review, so the accepted one is entry 1.
    const AlertRequest& review = alerts.presented()[1].request;
    EXPECT_EQ(review.messageText, QStringLiteral("Review the support ZIP"));
    EXPECT_TRUE(review.informativeText.startsWith(QStringLiteral(
        "This is the content extracted from the ZIP that will be used. Last-hour history is included.\n")));
    // The checksum is computed from the saved file and looked for in the text the user read, which
    // ties the bytes on disk to the archive that was reviewed.
    EXPECT_TRUE(review.informativeText.contains(QStringLiteral(" bytes · SHA-256 ") +
                                                DiagnosticPackage::checksum(path("saved.zip"))));
    EXPECT_EQ(review.buttons, (QStringList{QStringLiteral("Save ZIP…"), QStringLiteral("Cancel")}));
    // std::get throws if the first file panel was not a save panel, so the kind of request is
    // checked as well.
    const auto& saveRequest = std::get<SavePanelRequest>(panels.presented()[0].request);
    EXPECT_EQ(saveRequest.suggestedName, QStringLiteral("Lumeret-diagnostic-6F1C2A4E-8B3D-4E5F-9A1B-2C3D4E5F6A7B.zip"));
    EXPECT_TRUE(DiagnosticPackage::reviewListing(path("saved.zip")).startsWith(QStringLiteral("===== support-report.txt (")));
    // Names that start with a dot are listed only with QDir::Hidden. Without that flag, a leftover
    // working file beside the saved ZIP would go unnoticed.
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".lumeret-")).isEmpty());
    // Saving does not use up the archive, and the history choice stays open for another
    // preparation.
    EXPECT_TRUE(panel->preparedArchive());
    EXPECT_TRUE(panel->historyButton()->isEnabled());
}

TEST_F(ErrorPanelTest, FailedSendRetriesTheSameArchiveThenSucceedsAndDownloads) {
    // Counts uploads only: the handler returns earlier for the owner and download paths.
    int uploads = 0;
    // The literal is split on purpose. Written as one, the escape \x04 would also take the d of
    // "downloaded", a hexadecimal digit, and give the single byte 0x4d.
    const QByteArray zip = QByteArray("PK\x03\x04", 4) + "downloaded";
    server.setHandler([&](const LoopbackServer::Request& request) {
        if (request.path.contains("/owner/")) {
            return LoopbackServer::json(200, R"({"incident_id":"6f1c2a4e-8b3d-4e5f-9a1b-2c3d4e5f6a7b","grant":")" +
                                                 QByteArray(43, 'G') + R"("})");
        }
        if (request.path.contains("/download/")) return LoopbackServer::Reply{200, {{"Content-Type", "application/zip"}}, zip, 0};
        // Both answers carry the same body, so the status code alone makes the first attempt fail
        // with 200 and the second succeed with 202.
        return ++uploads == 1 ? LoopbackServer::json(200, received) : LoopbackServer::json(202, received);
    });
    auto panel = readyPanel();
    alerts.enqueue(0);
    panel->sendToSupport();
    ASSERT_TRUE(waitForStatus(*panel, QStringLiteral("Could not send. Retry the same reviewed ZIP or copy the report.")));
    EXPECT_TRUE(panel->sendButton()->isEnabled());
    // The history box is locked after a failed send, because changing it would discard the archive
    // that the retry has to reuse.
    EXPECT_FALSE(panel->historyButton()->isEnabled());
    ASSERT_TRUE(panel->preparedArchive());
    // Kept for the check after success, when the panel no longer reports a path.
    const fs::path archive = *panel->preparedArchive();

    alerts.enqueue(0);
    panel->sendToSupport();
    ASSERT_TRUE(waitForStatus(*panel, QStringLiteral("Report received by support. Incident: 6F1C2A4E-8B3D-4E5F-9A1B-2C3D4E5F6A7B")));
    ASSERT_EQ(alerts.presented().size(), 2u);
    // The review text contains size and checksum, so equal texts mean the user was shown the same
    // archive twice.
    EXPECT_EQ(alerts.presented()[0].request.informativeText, alerts.presented()[1].request.informativeText);
    EXPECT_EQ(alerts.presented()[1].request.buttons.first(), QStringLiteral("Send to Support"));
    // Requests 0 and 1 are the two uploads. Equal checksum headers show that the retry did not
    // build a new ZIP, whose bytes could differ.
    EXPECT_EQ(server.requests()[0].headers.value("x-archive-sha256"), server.requests()[1].headers.value("x-archive-sha256"));
    EXPECT_EQ(panel->sendButton()->text(), QStringLiteral("Sent"));
    EXPECT_FALSE(panel->sendButton()->isEnabled());
    // The download button was hidden until now; a successful send reveals it.
    EXPECT_FALSE(panel->downloadButton()->isHidden());
    EXPECT_TRUE(panel->downloadButton()->isEnabled());
    EXPECT_FALSE(panel->preparedArchive());
    // Success removes the file as well as the panel's reference to it.
    EXPECT_FALSE(fs::exists(archive));
    // The report travels as base64-encoded JSON in a header, so it is decoded and then parsed.
    // With history on, it must include the counts.
    const auto payload = nlohmann::json::parse(QByteArray::fromBase64(server.requests()[1].headers.value("x-support-report")).toStdString());
    EXPECT_TRUE(payload.contains("history_counts"));

    panels.enqueuePath(QString::fromStdString(path("downloaded.zip").string()));
    panel->downloadSentArchive();
    ASSERT_TRUE(waitForStatus(*panel, QStringLiteral("Sent ZIP downloaded.")));
    QFile downloaded(QString::fromStdString(path("downloaded.zip").string()));
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    // A byte-for-byte comparison, so a changed or shortened download fails.
    EXPECT_EQ(downloaded.readAll(), zip);
    // The download can be repeated; unlike sending, it is not a one-time action.
    EXPECT_TRUE(panel->downloadButton()->isEnabled());
}

// An assistive tool's Toggle of the history box is followed as a click is.
TEST_F(ErrorPanelTest, TheHistoryBoxIsFollowedHoweverItWasToggled) {
    auto panel = readyPanel();
    // The panel must react to the change of state itself, not only to a mouse click. The second
    // toggle below checks the way back.
    ASSERT_TRUE(fixtures::toggleAsAnAssistiveToolDoes(panel->historyButton()));
    EXPECT_FALSE(panel->historyButton()->isChecked());
    EXPECT_EQ(panel->statusText(), QStringLiteral("Last-hour history is excluded from the ZIP and support report."));
    ASSERT_TRUE(fixtures::toggleAsAnAssistiveToolDoes(panel->historyButton()));
    EXPECT_EQ(panel->statusText(), QStringLiteral("The ZIP will include available last-hour history."));
}

TEST_F(ErrorPanelTest, HistoryOffSendsAnArchiveAndPayloadWithoutHistory) {
    // Answers every path with success, so the outcome depends only on what the panel sends.
    server.setHandler([&](const auto&) { return LoopbackServer::json(202, received); });
    auto panel = readyPanel();
    // A cancelled send is the quickest way to get a prepared archive that still includes history.
    alerts.enqueue(1);
    panel->sendToSupport();
    ASSERT_TRUE(waitForStatus(*panel, QStringLiteral("ZIP review canceled. Nothing was saved or sent.")));
    const fs::path prepared = *panel->preparedArchive();
    // Changing the choice makes that archive out of date, so it is dropped and its file deleted.
    // Keeping it would let a later send include history the user had just excluded.
    panel->historyButton()->click();
    EXPECT_EQ(panel->statusText(), QStringLiteral("Last-hour history is excluded from the ZIP and support report."));
    EXPECT_FALSE(panel->preparedArchive());
    EXPECT_FALSE(fs::exists(prepared));

    alerts.enqueue(0);
    panel->sendToSupport();
    ASSERT_TRUE(waitFor([&] { return panel->statusText().startsWith(QStringLiteral("Report received")); }));
    EXPECT_TRUE(alerts.presented()[1].request.informativeText.contains(QStringLiteral("Last-hour history is excluded.")));
    // The cancelled round sent nothing, so the first recorded request is the upload made without
    // history.
    const auto payload = nlohmann::json::parse(QByteArray::fromBase64(server.requests()[0].headers.value("x-support-report")).toStdString());
    EXPECT_FALSE(payload.contains("history_counts"));
}

TEST_F(ErrorPanelTest, NoSecretServiceSendsNothing) {
    // Locked before the panel is built, so the failure occurs on the client's side: the review is
    // accepted, but no request leaves.
    secrets.setLocked(true);
    auto panel = readyPanel();
    alerts.enqueue(0);
    panel->sendToSupport();
    // This text differs from the one after a server refusal, which speaks of retrying the same
    // reviewed ZIP.
    ASSERT_TRUE(waitForStatus(*panel, QStringLiteral("Could not send the diagnostic. Try again.")));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(panel->sendButton()->isEnabled());
}

// A build without a support service (none configured, or an address reports may not go to) never
// offers a send that cannot succeed: Send to Support stays unavailable and says why, and Save ZIP… and
// Copy Report still work.
TEST_F(ErrorPanelTest, WithoutASupportServiceSendIsUnavailableAndSaysWhy) {
    const QString noService =
        QStringLiteral("This copy of Lumeret has no support service configured. Use Save ZIP… or Copy Report instead.");
    for (const char* endpoint : {"", "http://service.lumeret.app/"}) {
        SCOPED_TRACE(endpoint);
        SupportSubmission::Service none;
        none.endpoint = QUrl(QString::fromLatin1(endpoint));
        // Replaces the loopback service from SetUp, and must come before the panel is built so
        // that its first status already reflects it.
        SupportSubmission::setServiceForTesting(none);
        auto panel = readyPanel();
        panel->show();
        EXPECT_EQ(panel->statusText().toStdString(), noService.toStdString());
        EXPECT_FALSE(panel->sendButton()->isEnabled());
        EXPECT_EQ(panel->sendButton()->toolTip().toStdString(), noService.toStdString());
        EXPECT_TRUE(panel->saveButton()->isEnabled());

        // Asked anyway, it prepares and sends nothing.
        const std::size_t reviews = alerts.presented().size();
        panel->sendToSupport();
        EXPECT_EQ(panel->statusText().toStdString(), noService.toStdString());
        // Compared with a count taken just before, because the alert list grows over both passes.
        // Each pass adds two reviews, one cancelled and one accepted, so the second pass starts at
        // 2.
        EXPECT_EQ(alerts.presented().size(), reviews);
        EXPECT_FALSE(panel->preparedArchive());

        // A Save ZIP… preparation does not make it available.
        alerts.enqueue(1);
        panel->saveDiagnostic();
        ASSERT_TRUE(waitForStatus(*panel, QStringLiteral("ZIP review canceled. Nothing was saved or sent.")));
        EXPECT_FALSE(panel->sendButton()->isEnabled());
        alerts.enqueue(0);
        panels.enqueuePath(QString::fromStdString(path("saved.zip").string()));
        panel->saveDiagnostic();
        ASSERT_TRUE(waitForStatus(*panel, QStringLiteral("Reviewed ZIP saved.")));
        EXPECT_TRUE(fs::exists(path("saved.zip")));
        EXPECT_FALSE(panel->sendButton()->isEnabled());
        panel->copyReport();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), panel->currentText());
        EXPECT_TRUE(server.requests().empty());
        if (*endpoint == 0) {
            panel->sendToSupport();
            const QString png = fixtures::snapshotPath(QStringLiteral("support-report-panel-no-service.png"));
            EXPECT_TRUE(panel->grab().save(png));
        }
        panel->dismiss();
        // Removed so that the existence check in the next pass can only be met by a new save.
        fs::remove(path("saved.zip"));
    }
}

// A history that could not be read says so too.
TEST_F(ErrorPanelTest, WithoutASupportServiceAFailedHistoryReadSaysBoth) {
    // Set before readyPanel, so one status line has to report both the missing service and the
    // failed read.
    SupportSubmission::setServiceForTesting(SupportSubmission::Service {});
    QTemporaryDir storeRoot;
    DiagnosticStore::Hooks hooks;
    // Snapshot folders cannot be made inside a file.
    hooks.temporaryDirectory = path("not-a-folder");
    // The temporary stream closes at the end of this statement, so the file exists before the
    // store is built.
    std::ofstream(hooks.temporaryDirectory) << "x";
    // The hooks are passed at construction, so the fixture's own store cannot serve here.
    DiagnosticStore own {storeRoot.path().toStdString(), DiagnosticStore::newLaunchID(), {}, hooks};
    // Declared after the store it refers to, and so destroyed before it.
    Diagnostics::StoreOverride useOwn {own};
    auto panel = readyPanel();
    EXPECT_EQ(panel->statusText().toStdString(), "History unavailable. This copy of Lumeret has no support service "
                                                 "configured. Use Save ZIP… or Copy Report instead.");
    EXPECT_FALSE(panel->sendButton()->isEnabled());
    EXPECT_TRUE(panel->saveButton()->isEnabled());
}

TEST_F(ErrorPanelTest, ClosingDuringUploadCancelsAndDeletesTheArchive) {
    // The reply is held for 3000 ms, which leaves the upload in flight when the panel is
    // dismissed.
    server.setHandler([&](const auto&) { return LoopbackServer::Reply{202, {}, received, 3000}; });
    auto panel = readyPanel();
    alerts.enqueue(0);
    panel->sendToSupport();
    // Waiting for the recorded request ensures that the upload has really begun and the archive is
    // in use.
    ASSERT_TRUE(waitFor([&] { return !server.requests().empty(); }));
    const fs::path archive = *panel->preparedArchive();
    const QString status = panel->statusText();
    panel->dismiss();
    EXPECT_EQ(completions, 1);
    // Checked without running the event loop again, so the deletion has to happen inside dismiss.
    EXPECT_FALSE(fs::exists(archive));
    // The condition is never true, so this simply runs the event loop for 300 ms. A late callback
    // from the cancelled upload would show up here as a changed status or a second completion.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(panel->statusText(), status);
    EXPECT_EQ(completions, 1);
}

// The panel's export of the last hour lies in the temporary folder while the panel is open, held so
// that the launch sweep of another run leaves it; closing the panel removes it at once, before the
// window object itself goes.
TEST_F(ErrorPanelTest, TheHistoryExportIsHeldWhileOpenAndGoesWhenThePanelCloses) {
    QTemporaryDir storeRoot;
    QTemporaryDir temporary;
    DiagnosticStore::Hooks hooks;
    hooks.temporaryDirectory = temporary.path().toStdString();
    DiagnosticStore own {storeRoot.path().toStdString(), DiagnosticStore::newLaunchID(), {}, hooks};
    Diagnostics::StoreOverride useOwn {own};
    // Lists everything in the folder, not just names with the expected prefix, so the counts also
    // show that nothing else was left there.
    const auto exports = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(temporary.path().toStdString())) found.push_back(entry.path());
        return found;
    };

    auto panel = readyPanel();
    const auto open = exports();
    ASSERT_EQ(open.size(), 1u);
    // rfind starting at position 0 can match only at the front, which makes this a prefix test.
    EXPECT_EQ(open.front().filename().string().rfind("lumeret-support-", 0), 0u);
    EXPECT_TRUE(fs::exists(open.front() / "events.jsonl"));
    // As old as a leftover of an earlier run: only its hold keeps it from the sweep.
    fs::last_write_time(open.front(), fs::file_time_type::clock::now() - std::chrono::hours(2));
    // The result 0 and the file still being there are checked separately: one is the sweep's own
    // report, the other the state on disk.
    EXPECT_EQ(FileOps::sweepLeftovers(temporary.path().toStdString(), "lumeret-support-"), 0);
    EXPECT_TRUE(fs::exists(open.front() / "events.jsonl"));

    panel->dismiss();
    // The panel object still exists here, so its destructor cannot be what removed the export.
    EXPECT_TRUE(exports().empty());
}

}  // namespace
}  // namespace lumeret
