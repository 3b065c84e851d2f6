#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Beep.h"
#include "platform/ui/FilePanelPresenter.h"
#include "platform/ui/FileViewer.h"

#include "fixtures/TempDir.h"
#include "support/MessageAnswer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

// The real panel, opened in a folder holding a folder named a"b with kept.lumeretindex in it, answered
// with a name pasted into its name field and a click on its button. A name holding a double quote is one name, never
// Qt's list of quoted names, and follows the panel's own rules.
TEST(FilePanelPresenterTest, ANameTypedWithAQuoteIsTakenWhole) {
    fixtures::TempDir dir {"lumeret-panel"};
    const QString root = QString::fromStdString(dir.path().string());
    std::filesystem::create_directories(dir / "a\"b");
    std::filesystem::create_directories(dir / "plain");
    std::ofstream(dir / "a\"b" / "kept.lumeretindex") << "kept";
    enum class Panel { save, openFile, openFolder };
    const struct Row {
        const char* name;
        Panel panel;
        QString typed;
        QMessageBox::StandardButton answer;  // to a message the panel raises
        std::optional<QString> chosen;       // nullopt: the panel stays open
        QString message;                     // what it raised, if anything
        QString shown;                       // the folder it then shows, when it stays open
    } rows[] = {
        {"a whole path", Panel::save, root + "/a\"b/Lumeret Index.lumeretindex", QMessageBox::NoButton,
         root + "/a\"b/Lumeret Index.lumeretindex"},
        {"from the folder shown, without the suffix", Panel::save, "a\"b/say \"hi\"", QMessageBox::NoButton,
         root + "/a\"b/say \"hi\".lumeretindex"},
        {"a folder is entered", Panel::save, "a\"b", QMessageBox::NoButton, std::nullopt, {}, root + "/a\"b"},
        {"a file is replaced only when the user says so", Panel::save, "a\"b/kept", QMessageBox::No, std::nullopt,
         "kept.lumeretindex already exists.\nDo you want to replace it?", root},
        {"replaced", Panel::save, "a\"b/kept", QMessageBox::Yes, root + "/a\"b/kept.lumeretindex",
         "kept.lumeretindex already exists.\nDo you want to replace it?"},
        {"a name without a quote is the panel's own", Panel::save, "plain/x", QMessageBox::NoButton,
         root + "/plain/x.lumeretindex"},
        {"an existing file opens", Panel::openFile, "a\"b/kept.lumeretindex", QMessageBox::NoButton,
         root + "/a\"b/kept.lumeretindex"},
        {"a missing file does not", Panel::openFile, "a\"b/gone.lumeretindex", QMessageBox::Ok, std::nullopt,
         "gone.lumeretindex\nFile not found.\nPlease verify the correct file name was given.", root},
        {"a folder is chosen", Panel::openFolder, "a\"b", QMessageBox::NoButton, root + "/a\"b"},
        {"a file is no folder", Panel::openFolder, "a\"b/kept.lumeretindex", QMessageBox::Ok, std::nullopt,
         "kept.lumeretindex\nDirectory not found.\nPlease verify the correct directory name was given.", root},
    };
    QtFilePanelPresenter presenter;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget window;
        bool answered = false;
        std::optional<QString> chosen;
        const auto completion = [&](std::optional<QString> path) {
            answered = true;
            chosen = path;
        };
        if (row.panel == Panel::save) {
            SavePanelRequest request;
            request.directory = root;
            request.allowedExtensions = {QStringLiteral("lumeretindex")};
            presenter.beginSaveSheet(request, &window, completion);
        } else {
            OpenPanelRequest request;
            request.directory = root;
            request.canChooseFiles = row.panel == Panel::openFile;
            request.canChooseDirectories = row.panel == Panel::openFolder;
            presenter.beginOpenSheet(request, &window, completion);
        }
        auto* panel = window.findChild<QFileDialog*>();
        ASSERT_NE(panel, nullptr);
        auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(row.typed);
        QAbstractButton* accept = nullptr;
        const auto* buttons = panel->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        for (QAbstractButton* button : buttons->buttons()) {
            if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) accept = button;
        }
        ASSERT_NE(accept, nullptr);
        const QString raised = testing::answeringMessage([&] { QTest::mouseClick(accept, Qt::LeftButton); }, row.answer);
        pumpEvents();
        EXPECT_EQ(raised.toStdString(), row.message.toStdString());
        if (row.chosen) {
            EXPECT_TRUE(answered);
            EXPECT_EQ(chosen.value_or(QStringLiteral("nothing")).toStdString(), row.chosen->toStdString());
        } else {
            EXPECT_FALSE(answered) << chosen.value_or(QStringLiteral("cancelled")).toStdString();
            EXPECT_TRUE(panel->isVisible());
            EXPECT_EQ(panel->directory().absolutePath().toStdString(), row.shown.toStdString());
            panel->reject();
        }
    }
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
