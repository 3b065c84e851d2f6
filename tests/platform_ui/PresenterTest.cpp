#include "platform/ui/AlertPresenter.h"
#include "fixtures/Snapshots.h"
#include "platform/ui/Beep.h"
#include "platform/ui/FilePanelPresenter.h"
#include "platform/ui/FileViewer.h"

#include "fixtures/EnvironmentGuard.h"
#include "fixtures/TempDir.h"
#include "support/MessageAnswer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace lumeret {
namespace {

// Runs what is already queued and returns without waiting, so a timer not yet due would not fire
// here. The second pass gives work queued during the first a turn of its own.
void pumpEvents() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The order of the buttons is what the expected answers rest on: Remove is index 0, Keep 1 and
// Cancel 2, which gives 1000, 1001 and 1002.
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
    // Queued answers are used first in, first out: the 2 answers the first alert with 1002, the 0
    // answers the second with 1000.
    alerts.enqueue(2);
    alerts.enqueue(0);
    EXPECT_EQ(AlertPresenter::shared().runModal(threeButtons()), 1002);
    EXPECT_EQ(AlertPresenter::shared().runModal(threeButtons()), 1000);
    // Nothing scripted: the first button, unless told otherwise.
    EXPECT_EQ(AlertPresenter::shared().runModal(threeButtons()), 1000);
    // The queue is empty by now, so the new default decides: index 1 gives 1001.
    alerts.setDefaultButtonIndex(1);
    EXPECT_EQ(AlertPresenter::shared().runModal(threeButtons()), 1001);

    // All four alerts are recorded, including the two that no queued answer was there for.
    ASSERT_EQ(alerts.presented().size(), 4u);
    EXPECT_EQ(alerts.presented()[0].request.messageText, QStringLiteral("Remove the library?"));
    EXPECT_EQ(alerts.presented()[0].request.buttons.size(), 3);
    EXPECT_FALSE(alerts.presented()[0].asSheet);
    // The pointer is to a local, so it is withdrawn before the local goes. shared() returns a
    // reference and so still needs a presenter to give after null; the next line checks that it is
    // a different one.
    AlertPresenter::setShared(nullptr);
    EXPECT_NE(&AlertPresenter::shared(), static_cast<AlertPresenter*>(&alerts));
}

TEST(AlertPresenterTest, AnIndexOutsideTheButtonsIsAScriptError) {
    ScriptedAlertPresenter alerts;
    // Three buttons allow the indexes 0 to 2, so 3 is the first one past the end and -1, below,
    // the first one before the start. Queueing either is accepted; the error comes when the alert
    // runs, where the number of buttons is known.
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
    // The callback gets the request's accessory and edits it as a user would before pressing a
    // button. The cast holds because accessoryView was set to a QLineEdit just above.
    alerts.enqueue(0, [](QWidget* accessory) { static_cast<QLineEdit*>(accessory)->setText("Foley"); });
    // No answer is below 1000, so 0 can stand for not answered yet.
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
    // The box is a child of the window by the time beginSheet returns, without any event being
    // pumped, which is what lets the test find it and click in it.
    auto* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Remove the library?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Its sounds leave the catalogue."));
    // The accessory sits inside the box while the alert is up. It lives on the stack here, and a
    // QObject deletes its children, so it has to be taken out before the box is destroyed; the
    // last check of this test is about that.
    EXPECT_TRUE(box->isAncestorOf(&field));
    // Return would answer Remove and Escape would answer Cancel. The test clicks neither of them,
    // so 1001 can only come from the click on Keep.
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Remove"));
    EXPECT_EQ(box->escapeButton()->text(), QStringLiteral("Cancel"));
    QAbstractButton* keep = nullptr;
    // The button is looked up by its text because QMessageBox arranges its buttons by role, and
    // buttons() need not follow the order of the request.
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

// Lines of an alert's informative text, one character one unit wide: broken only between words, never
// inside a name or command in curly quotes, whatever its slashes, hyphens and spaces.
TEST(AlertPresenterTest, LinesBreakOnlyBetweenWordsOutsideQuotes) {
    // With one unit a character, a width is a count of characters and the cases depend on no font.
    // "Give it back to your" is exactly 20 long and fits a width of 20; with " user," it would be
    // 26, so the line breaks there.
    const auto advance = [](const QString& line) { return int(line.size()); };
    const struct {
        const char* name;
        QString text;
        int width;
        QString lines;
    } cases[] = {
        {"prose", QStringLiteral("Give it back to your user, then open Lumeret again."), 20,
         QStringLiteral("Give it back to your\nuser, then open\nLumeret again.")},
        {"a command wider than a line is whole, and as wide as the lines get",
         QStringLiteral("Give it back with \u201Csudo chown -R \"$USER\": '/tmp/lumeret-home/x y'\u201D, then open it."), 20,
         QStringLiteral("Give it back with\n\u201Csudo chown -R \"$USER\": '/tmp/lumeret-home/x y'\u201D,\nthen open it.")},
        {"two quoted names", QStringLiteral("Both \u201Ca b\u201D and \u201Cc d\u201D exist."), 9,
         QStringLiteral("Both\n\u201Ca b\u201D and\n\u201Cc d\u201D\nexist.")},
        {"its own line breaks stay", QStringLiteral("One two\nthree four"), 40, QStringLiteral("One two\nthree four")},
        // A quote that is never closed glues nothing.
        {"an open quote", QStringLiteral("An \u201Copen quote never closed"), 12,
         QStringLiteral("An \u201Copen\nquote never\nclosed")},
        {"a long word widens every line", QStringLiteral("ab cd \u201C0123456789\u201D ef gh ij"), 6,
         QStringLiteral("ab cd\n\u201C0123456789\u201D\nef gh ij")},
        {"fits as it is", QStringLiteral("Short \u201Cx y\u201D."), 40, QStringLiteral("Short \u201Cx y\u201D.")},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // The widest piece that cannot be broken raises the limit for the whole text. In the long
        // word case the width is 6, but the quoted word is 12 with its quotes, so "ef gh ij", 8
        // long, stays on one line.
        const QString lines = QtAlertPresenter::lines(item.text, advance, item.width);
        EXPECT_EQ(lines.toStdString(), item.lines.toStdString());
        // Each break must replace exactly one space, so turning the breaks back into spaces gives
        // the text again with nothing lost or added. A text with a break of its own is left out,
        // since that break would become a space too.
        if (!item.text.contains(QLatin1Char('\n'))) {
            EXPECT_EQ(QString(lines).replace(QLatin1Char('\n'), QLatin1Char(' ')), item.text);
        }
    }
}

// The command a refusal offers, on the real alert: its text can be selected and copied, the command
// and its path stand whole on one line that is shown whole, a reader reads the text as written, and
// Return still answers the default button.
TEST(AlertPresenterTest, ACommandOfferedIsSelectableAndWholeOnItsLine) {
    const QString command = QStringLiteral(
        "sudo chown -R \"$USER\": '/tmp/lumeret-stopped-migration-Ab3dE9/home/.local/share/Lumeret (empty, set aside)'");
    AlertRequest request;
    request.messageText = QStringLiteral("Could not finish moving the previous installation");
    request.informativeText = QStringLiteral("The folder \u201C/tmp/lumeret-stopped-migration-Ab3dE9/home/.local/share/"
                                             "Lumeret\u201D belongs to another user (root), so Lumeret cannot write to it. "
                                             "Give it back to your user with \u201C") +
                              command + QStringLiteral("\u201D, then open Lumeret again.");
    request.buttons = {QStringLiteral("Quit")};
    QtAlertPresenter alerts;
    QWidget window;
    // The focus, clipboard and width checks below need a box that is really on screen and active,
    // so here the parent window is shown first.
    window.show();
    int answer = 0;
    alerts.beginSheet(request, &window, [&answer](int result) { answer = result; });
    auto* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    // This is the object name Qt itself gives the label of the informative text. It is not part of
    // Qt's public interface, so another Qt could name it differently; the check after it stops the
    // test before a null label is used.
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(label, nullptr);
    // Widths are settled once the box is laid out and shown, and QApplication::focusWidget() has
    // an answer only while one of the application's windows is active. Both waits must therefore
    // come before the checks.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    box->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(box));
    // This only checks that the picture could be written; nothing compares what it shows.
    EXPECT_TRUE(box->grab().save(fixtures::snapshotPath(QStringLiteral("alert-with-command.png"))));
    // The keyboard starts on the default button, not on the text.
    EXPECT_EQ(QApplication::focusWidget(), box->defaultButton());

    // Giving the label the keyboard and copying from it, further down, depend on these flags.
    // Plain text matters because a path may hold characters such as < or &, which a rich text
    // label could take for markup.
    EXPECT_TRUE(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_TRUE(label->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The label does not wrap its lines again, and has room for the longest.
    EXPECT_FALSE(label->wordWrap());
    EXPECT_GE(label->width(), label->sizeHint().width());
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    // With a single line the next check would pass without showing anything about where lines
    // break.
    EXPECT_GT(lines.size(), 1) << label->text().toStdString();
    // The quotes are part of what is looked for, so a break just inside either of them would also
    // bring the count down to 0.
    const QString quoted = QStringLiteral("\u201C") + command + QStringLiteral("\u201D");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(quoted); }), 1)
        << label->text().toStdString();
    EXPECT_EQ(QString(label->text()).replace(QLatin1Char('\n'), QLatin1Char(' ')), request.informativeText);
    EXPECT_EQ(label->accessibleName(), request.informativeText);

    // Selected and copied with the keyboard, as a user would.
    label->setFocus();
    // The command can be found in the label's text only because no break falls inside it;
    // otherwise indexOf would give -1.
    label->setSelection(int(label->text().indexOf(command)), int(command.size()));
    EXPECT_EQ(label->selectedText(), command);
    // Emptied first, so the text read back can only come from this copy.
    QApplication::clipboard()->clear();
    QTest::keySequence(label, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), command.toStdString());

    // Return, with the keyboard on the text, still answers.
    ASSERT_EQ(QApplication::focusWidget(), label);
    // The key is sent to the label, not to the button. The request has one button, Quit, at index
    // 0, so 1000 shows that the key reached the default button.
    QTest::keyClick(label, Qt::Key_Return);
    pumpEvents();
    EXPECT_EQ(answer, 1000);
}

TEST(FilePanelPresenterTest, ScriptedPathsAndCancelsInOrder) {
    ScriptedFilePanelPresenter panels;
    FilePanelPresenter::setShared(&panels);
    // Paths and cancels share one queue, used in order whichever kind of panel asks: the save
    // panel below takes the path, the first open panel the cancel.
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
    // The recorded request holds either kind of panel, and get_if gives null for the wrong one, so
    // these checks also prove the order in which the panels ran.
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
    // A cancel is an entry holding nullopt, so the list tells a cancelled sheet from one that has
    // not answered, and keeps the order of the answers.
    std::vector<std::optional<QString>> answers;
    OpenPanelRequest open;
    open.canChooseFiles = false;
    open.canChooseDirectories = true;
    panels.beginOpenSheet(open, &window, [&answers](std::optional<QString> path) { answers.push_back(path); });
    panels.beginSaveSheet(SavePanelRequest{}, &window,
                          [&answers](std::optional<QString> path) { answers.push_back(path); });
    // Both sheets are begun before either answers; they then answer in the order they were begun.
    EXPECT_TRUE(answers.empty());
    pumpEvents();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], QStringLiteral("/music/library"));
    EXPECT_EQ(answers[1], std::nullopt);
    EXPECT_TRUE(panels.presented()[0].asSheet);
}

// The real panel, opened in a folder holding a folder named a"b with kept.lumeretindex in it, answered
// with a name pasted into its name field and a click on its button. A name holding a double quote is one name, never
// Qt's list of quoted names, and follows the panel's own rules; one that begins with ~/ starts in the home folder.
TEST(FilePanelPresenterTest, ANameTypedWithAQuoteIsTakenWhole) {
    fixtures::TempDir dir {"lumeret-panel"};
    const QString root = QString::fromStdString(dir.path().string());
    // Two folders have a quote in their name, one under the root and one under the home folder.
    // The folder named plain is for the row that checks names without a quote.
    std::filesystem::create_directories(dir / "a\"b");
    std::filesystem::create_directories(dir / "plain");
    std::filesystem::create_directories(dir / "home" / "q\"t");
    const QString home = root + "/home";
    fixtures::EnvironmentGuard environment;
    // Set before any panel is made, so that a name starting with ~/ leads into the temporary
    // folder and not into the home of whoever runs the test.
    environment.set("HOME", home.toStdString());
    std::ofstream(dir / "a\"b" / "kept.lumeretindex") << "kept";
    enum class Panel { save, openFile, openFolder };
    // Fields left out at the end of a row are empty: an empty message means the panel must raise
    // none, and shown is read only when chosen is nullopt.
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
        {"from the home folder", Panel::save, "~/say \"hi\"", QMessageBox::NoButton, home + "/say \"hi\".lumeretindex"},
        {"a folder of the home folder is entered", Panel::save, "~/q\"t", QMessageBox::NoButton, std::nullopt, {},
         home + "/q\"t"},
        {"a name that only begins with ~ is in the folder shown", Panel::save, "~say \"hi\"", QMessageBox::NoButton,
         root + "/~say \"hi\".lumeretindex"},
        {"an existing file opens", Panel::openFile, "a\"b/kept.lumeretindex", QMessageBox::NoButton,
         root + "/a\"b/kept.lumeretindex"},
        {"a missing file does not", Panel::openFile, "a\"b/gone.lumeretindex", QMessageBox::Ok, std::nullopt,
         "gone.lumeretindex\nFile not found.\nPlease verify the correct file name was given.", root},
        {"a folder is chosen", Panel::openFolder, "a\"b", QMessageBox::NoButton, root + "/a\"b"},
        {"a file is no folder", Panel::openFolder, "a\"b/kept.lumeretindex", QMessageBox::Ok, std::nullopt,
         "kept.lumeretindex\nDirectory not found.\nPlease verify the correct directory name was given.", root},
    };
    // One presenter serves all rows, but each row has its own window and a panel opened at the
    // root, so a folder entered in one row does not move the starting point of the next.
    QtFilePanelPresenter presenter;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget window;
        // Kept apart from chosen because a cancel also delivers nullopt: chosen alone could not
        // tell a cancelled panel from one still open.
        bool answered = false;
        std::optional<QString> chosen;
        const auto completion = [&](std::optional<QString> path) {
            answered = true;
            chosen = path;
        };
        if (row.panel == Panel::save) {
            SavePanelRequest request;
            request.directory = root;
            // The extension completes a name typed without it, and does so before the panel looks
            // for an existing file: a"b/kept becomes kept.lumeretindex, which exists, so the user
            // is asked about replacing it.
            request.allowedExtensions = {QStringLiteral("lumeretindex")};
            presenter.beginSaveSheet(request, &window, completion);
        } else {
            OpenPanelRequest request;
            request.directory = root;
            // Exactly one of the two is true in a row, which decides whether a wrong name is
            // reported as a missing file or a missing directory.
            request.canChooseFiles = row.panel == Panel::openFile;
            request.canChooseDirectories = row.panel == Panel::openFolder;
            presenter.beginOpenSheet(request, &window, completion);
        }
        auto* panel = window.findChild<QFileDialog*>();
        ASSERT_NE(panel, nullptr);
        // The name Qt gives the field in its own file dialog. A native dialog of the desktop has
        // no such child, so the test needs the presenter to use Qt's.
        auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(row.typed);
        QAbstractButton* accept = nullptr;
        const auto* buttons = panel->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        for (QAbstractButton* button : buttons->buttons()) {
            // Found by role, since the text on the button differs between saving, opening and
            // choosing a folder.
            if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) accept = button;
        }
        ASSERT_NE(accept, nullptr);
        // A message from the panel is modal and holds up the click until it is answered, so the
        // answer has to be arranged around the click and cannot follow it.
        const QString raised = testing::answeringMessage([&] { QTest::mouseClick(accept, Qt::LeftButton); }, row.answer);
        pumpEvents();
        EXPECT_EQ(raised.toStdString(), row.message.toStdString());
        if (row.chosen) {
            EXPECT_TRUE(answered);
            // If no path came, value_or makes the check fail with a readable word where value()
            // would throw.
            EXPECT_EQ(chosen.value_or(QStringLiteral("nothing")).toStdString(), row.chosen->toStdString());
        } else {
            EXPECT_FALSE(answered) << chosen.value_or(QStringLiteral("cancelled")).toStdString();
            EXPECT_TRUE(panel->isVisible());
            EXPECT_EQ(panel->directory().absolutePath().toStdString(), row.shown.toStdString());
            // The panel was not accepted, so the row closes it. This comes after the checks
            // because reject() hides the panel.
            panel->reject();
        }
    }
}

TEST(FilePanelPresenterTest, NameFilterListsTheAllowedExtensions) {
    EXPECT_EQ(FilePanelPresenter::nameFilter({}), QString());
    EXPECT_EQ(FilePanelPresenter::nameFilter({QStringLiteral("json")}), QStringLiteral("Files (*.json)"));
    // An empty extension is left out of the filter, where it would otherwise add a pattern for no
    // real suffix; the other two keep their order.
    EXPECT_EQ(FilePanelPresenter::nameFilter({QStringLiteral("lumeretindex"), QString(), QStringLiteral("sqlite")}),
              QStringLiteral("Files (*.lumeretindex *.sqlite)"));
}

TEST(BeepTest, TestsCountBeepsInsteadOfHearingThem) {
    int beeps = 0;
    Beep::setHandlerForTesting([&beeps] { ++beeps; });
    Beep::play();
    Beep::play();
    EXPECT_EQ(beeps, 2);
    // The handler holds a reference to the local counter, so it is removed before the counter
    // goes.
    Beep::setHandlerForTesting({});
}

TEST(FileViewerTest, RevealGoesToTheScriptedHandler) {
    std::vector<QStringList> revealed;
    FileViewer::setHandlerForTesting([&revealed](const QStringList& paths) { revealed.push_back(paths); });
    // A single path reaches the handler as a list of one.
    FileViewer::reveal(QStringLiteral("/sounds/a b.wav"));
    FileViewer::reveal(QStringList{});
    // Removed ahead of the checks, because a failing ASSERT_EQ leaves the test at once and the
    // handler refers to a local.
    FileViewer::setHandlerForTesting({});
    ASSERT_EQ(revealed.size(), 1u);  // nothing to show, nothing asked
    EXPECT_EQ(revealed[0], QStringList{QStringLiteral("/sounds/a b.wav")});
}

TEST(FileViewerTest, ItemsAreFileUrlsAndTheFallbackIsTheFirstFolder) {
    // Characters outside ASCII are escaped byte by byte from UTF-8, so é becomes %C3%A9. The #
    // must become %23, since a bare one would start the fragment of the URL and cut the path
    // short.
    EXPECT_EQ(FileViewer::itemUris({QStringLiteral("/sounds/a b.wav"), QStringLiteral("/x/é#.aif")}),
              (QStringList{QStringLiteral("file:///sounds/a%20b.wav"), QStringLiteral("file:///x/%C3%A9%23.aif")}));
    // Only the first path counts: the folder of a.wav is given and /other is not. With no paths
    // the result is an invalid URL that a caller can test for.
    EXPECT_EQ(FileViewer::fallbackFolder({QStringLiteral("/sounds/sub/a.wav"), QStringLiteral("/other/b.wav")}),
              QUrl::fromLocalFile(QStringLiteral("/sounds/sub")));
    EXPECT_FALSE(FileViewer::fallbackFolder({}).isValid());
}

}  // namespace
}  // namespace lumeret
