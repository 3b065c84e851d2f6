#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Beep.h"
#include "platform/ui/FilePanelPresenter.h"
#include "platform/ui/FileViewer.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

namespace lumeret {
namespace {

void pumpEvents() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

AlertRequest threeButtons() {
    AlertRequest request;
    request.messageText = QStringLiteral("Remove the library?");
    request.informativeText = QStringLiteral("Its sounds leave the catalogue.");
    request.buttons = QStringList{QStringLiteral("Remove"), QStringLiteral("Keep"), QStringLiteral("Cancel")};
    return request;
}

TEST(AlertPresenterTest, ScriptedAnswersAreButtonIndexesFromOneThousand) {
    ScriptedAlertPresenter alerts;
    AlertPresenter::setShared(&alerts);
    alerts.enqueue(2);
    alerts.enqueue(0);
    EXPECT_EQ(AlertPresenter::shared().runModal(threeButtons()), 1002);
    EXPECT_EQ(AlertPresenter::shared().runModal(threeButtons()), 1000);
    // Nothing scripted: the first button, unless told otherwise.
    EXPECT_EQ(AlertPresenter::shared().runModal(threeButtons()), 1000);
    alerts.setDefaultButtonIndex(1);
    EXPECT_EQ(AlertPresenter::shared().runModal(threeButtons()), 1001);

    ASSERT_EQ(alerts.presented().size(), 4u);
    EXPECT_EQ(alerts.presented()[0].request.messageText, QStringLiteral("Remove the library?"));
    EXPECT_EQ(alerts.presented()[0].request.buttons.size(), 3);
    EXPECT_FALSE(alerts.presented()[0].asSheet);
    AlertPresenter::setShared(nullptr);
    EXPECT_NE(&AlertPresenter::shared(), static_cast<AlertPresenter*>(&alerts));
}

TEST(AlertPresenterTest, AnIndexOutsideTheButtonsIsAScriptError) {
    ScriptedAlertPresenter alerts;
    alerts.enqueue(3);
    EXPECT_THROW(alerts.runModal(threeButtons()), std::logic_error);
    alerts.enqueue(-1);
    EXPECT_THROW(alerts.runModal(threeButtons()), std::logic_error);
}

TEST(AlertPresenterTest, SheetsAnswerOnALaterTurnAndMayEditTheAccessory) {
    ScriptedAlertPresenter alerts;
    QWidget window;
    QLineEdit field;
    AlertRequest request = threeButtons();
    request.accessoryView = &field;
    alerts.enqueue(0, [](QWidget* accessory) { static_cast<QLineEdit*>(accessory)->setText("Foley"); });
    int answer = 0;
    alerts.beginSheet(request, &window, [&answer](int result) { answer = result; });
    EXPECT_EQ(answer, 0);  // not inside beginSheet
    pumpEvents();
    EXPECT_EQ(answer, 1000);
    EXPECT_EQ(field.text(), QStringLiteral("Foley"));
    ASSERT_EQ(alerts.presented().size(), 1u);
    EXPECT_TRUE(alerts.presented()[0].asSheet);
    EXPECT_EQ(alerts.presented()[0].window, &window);
    EXPECT_EQ(alerts.pendingAnswers(), 0u);
}

TEST(AlertPresenterTest, RealAlertAnswersTheClickedButtonAndHandsBackTheAccessory) {
    QtAlertPresenter alerts;
    QWidget window;
    QLineEdit field;
    AlertRequest request = threeButtons();
    request.accessoryView = &field;
    int answer = 0;
    alerts.beginSheet(request, &window, [&answer](int result) { answer = result; });
    auto* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Remove the library?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Its sounds leave the catalogue."));
    EXPECT_TRUE(box->isAncestorOf(&field));
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Remove"));
    EXPECT_EQ(box->escapeButton()->text(), QStringLiteral("Cancel"));
    QAbstractButton* keep = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QStringLiteral("Keep")) {
            keep = button;
        }
    }
    ASSERT_NE(keep, nullptr);
    keep->click();
    pumpEvents();
    EXPECT_EQ(answer, 1001);
    // The caller still owns its accessory once the alert is gone.
    EXPECT_EQ(field.parent(), nullptr);
}

TEST(FilePanelPresenterTest, ScriptedPathsAndCancelsInOrder) {
    ScriptedFilePanelPresenter panels;
    FilePanelPresenter::setShared(&panels);
    panels.enqueuePath(QStringLiteral("/tmp/Lumeret Index.lumeretindex"));
    panels.enqueueCancel();

    SavePanelRequest save;
    save.title = QStringLiteral("Export Lumeret Index");
    save.prompt = QStringLiteral("Export");
    save.suggestedName = QStringLiteral("Lumeret Index.lumeretindex");
    EXPECT_EQ(FilePanelPresenter::shared().runSavePanel(save), QStringLiteral("/tmp/Lumeret Index.lumeretindex"));

    OpenPanelRequest open;
    open.title = QStringLiteral("Import Lumeret Index");
    EXPECT_EQ(FilePanelPresenter::shared().runOpenPanel(open), std::nullopt);
    // Nothing scripted cancels.
    EXPECT_EQ(FilePanelPresenter::shared().runOpenPanel(open), std::nullopt);

    ASSERT_EQ(panels.presented().size(), 3u);
    const auto* firstSave = std::get_if<SavePanelRequest>(&panels.presented()[0].request);
    ASSERT_NE(firstSave, nullptr);
    EXPECT_EQ(firstSave->suggestedName, QStringLiteral("Lumeret Index.lumeretindex"));
    EXPECT_NE(std::get_if<OpenPanelRequest>(&panels.presented()[1].request), nullptr);
    FilePanelPresenter::setShared(nullptr);
}

TEST(FilePanelPresenterTest, SheetsAnswerOnALaterTurn) {
    ScriptedFilePanelPresenter panels;
    QWidget window;
    panels.enqueuePath(QStringLiteral("/music/library"));
    panels.enqueueCancel();
    std::vector<std::optional<QString>> answers;
    OpenPanelRequest open;
    open.canChooseFiles = false;
    open.canChooseDirectories = true;
    panels.beginOpenSheet(open, &window, [&answers](std::optional<QString> path) { answers.push_back(path); });
    panels.beginSaveSheet(SavePanelRequest{}, &window,
                          [&answers](std::optional<QString> path) { answers.push_back(path); });
    EXPECT_TRUE(answers.empty());
    pumpEvents();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], QStringLiteral("/music/library"));
    EXPECT_EQ(answers[1], std::nullopt);
    EXPECT_TRUE(panels.presented()[0].asSheet);
}

TEST(FilePanelPresenterTest, NameFilterListsTheAllowedExtensions) {
    EXPECT_EQ(FilePanelPresenter::nameFilter({}), QString());
    EXPECT_EQ(FilePanelPresenter::nameFilter({QStringLiteral("json")}), QStringLiteral("Files (*.json)"));
    EXPECT_EQ(FilePanelPresenter::nameFilter({QStringLiteral("lumeretindex"), QString(), QStringLiteral("sqlite")}),
              QStringLiteral("Files (*.lumeretindex *.sqlite)"));
}

TEST(BeepTest, TestsCountBeepsInsteadOfHearingThem) {
    int beeps = 0;
    Beep::setHandlerForTesting([&beeps] { ++beeps; });
    Beep::play();
    Beep::play();
    EXPECT_EQ(beeps, 2);
    Beep::setHandlerForTesting({});
}

TEST(FileViewerTest, RevealGoesToTheScriptedHandler) {
    std::vector<QStringList> revealed;
    FileViewer::setHandlerForTesting([&revealed](const QStringList& paths) { revealed.push_back(paths); });
    FileViewer::reveal(QStringLiteral("/sounds/a b.wav"));
    FileViewer::reveal(QStringList{});
    FileViewer::setHandlerForTesting({});
    ASSERT_EQ(revealed.size(), 1u);  // nothing to show, nothing asked
    EXPECT_EQ(revealed[0], QStringList{QStringLiteral("/sounds/a b.wav")});
}

TEST(FileViewerTest, ItemsAreFileUrlsAndTheFallbackIsTheFirstFolder) {
    EXPECT_EQ(FileViewer::itemUris({QStringLiteral("/sounds/a b.wav"), QStringLiteral("/x/é#.aif")}),
              (QStringList{QStringLiteral("file:///sounds/a%20b.wav"), QStringLiteral("file:///x/%C3%A9%23.aif")}));
    EXPECT_EQ(FileViewer::fallbackFolder({QStringLiteral("/sounds/sub/a.wav"), QStringLiteral("/other/b.wav")}),
              QUrl::fromLocalFile(QStringLiteral("/sounds/sub")));
    EXPECT_FALSE(FileViewer::fallbackFolder({}).isValid());
}

}  // namespace
}  // namespace lumeret
