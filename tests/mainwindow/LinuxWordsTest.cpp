// What the real program shows says what Linux does: no text of the menus, the row menu, the Settings
// tabs, the Keyboard Shortcuts window, the command table or any tooltip names Finder, the Mac or its
// key glyphs; "Show in Folder" shows the file in the desktop's file manager.
#include "MainWindowTestSupport.h"
#include "WindowTestEnvironment.h"
#include "app/AppState.h"
#include "app/MainWindowShell.h"
#include "app/commands/LumeretCommand.h"
#include "app/commands/ShortcutManager.h"
#include "app/commands/ShortcutSettingsWindow.h"
#include "app/menus/ApplicationCommands.h"
#include "app/menus/MainMenu.h"
#include "app/settings/TransferSettingsController.h"
#include "fixtures/PrivateSessionBus.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/results/ResultsListView.h"
#include "platform/ui/FileViewer.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using mainwindowtest::pumpUntil;

// Every text a user can read on a widget tree: titles, labels, button and item texts, placeholders,
// tooltips, accessible names, and the texts, tooltips and keys of its actions and menus.
class VisibleTexts {
public:
    // The search for children goes through all levels, so one call covers a whole window. Every
    // text found gets the same `where`, which tells the source but not the exact widget.
    void addWidgetTree(QWidget* root, const QString& where) {
        addWidget(root, where);
        for (QWidget* widget : root->findChildren<QWidget*>()) addWidget(widget, where);
    }
    void addMenu(QMenu* menu, const QString& where) {
        add(where, menu->title());
        for (QAction* action : menu->actions()) addAction(action, where);
    }
    // Empty texts are dropped, and the rest are stored as "menu: Show in Folder". count() builds
    // the same form, so the two have to change together.
    void add(const QString& where, const QString& text) {
        if (!text.isEmpty()) texts_ << where + QStringLiteral(": ") + text;
    }
    const QStringList& all() const { return texts_; }
    // The texts holding a word or glyph of the other platform.
    QStringList offending() const {
        // The word boundaries let "Machine" pass while "Mac" is caught, and "macOS" needs its own
        // entry because "Mac" does not match inside it. The key glyphs stand outside the
        // boundaries: they are not word characters, so a boundary beside a space would never
        // match.
        static const QRegularExpression words(QStringLiteral("\\b(Finder|Mac|macOS|Keychain)\\b|System Settings|[⌘⌥⇧⌃]"));
        QStringList found;
        for (const QString& text : texts_) {
            if (text.contains(words)) found << text;
        }
        return found;
    }
    // Compares the whole entry, not a part of it, and counts repeats. The same text is often
    // collected more than once, so tests ask for at least one.
    int count(const QString& where, const QString& text) const {
        return int(texts_.count(where + QStringLiteral(": ") + text));
    }

private:
    // Qt makes up a tooltip from the text when an action has none, so a plain item usually adds
    // its text twice.
    void addAction(QAction* action, const QString& where) {
        if (action->isSeparator()) return;
        add(where, action->text());
        add(where, action->toolTip());
        add(where, action->shortcut().toString(QKeySequence::NativeText));
        // Calls back into addMenu, so submenus are read to any depth.
        if (action->menu()) addMenu(action->menu(), where);
    }
    void addWidget(QWidget* widget, const QString& where) {
        add(where, widget->windowTitle());
        add(where, widget->toolTip());
        add(where, widget->statusTip());
        add(where, widget->whatsThis());
        add(where, widget->accessibleName());
        add(where, widget->accessibleDescription());
        // The casts give null for other kinds of widget, so each of these checks adds texts only
        // for its own type, on top of the general ones above.
        if (auto* label = qobject_cast<QLabel*>(widget)) add(where, label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(where, button->text());
        if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            add(where, field->text());
            add(where, field->placeholderText());
        }
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            for (int i = 0; i < combo->count(); ++i) add(where, combo->itemText(i));
        }
        // Cells and headers are items, not child widgets, so the walk through the children would
        // miss them. An item that was never set is null and is skipped.
        if (auto* table = qobject_cast<QTableWidget*>(widget)) {
            for (int column = 0; column < table->columnCount(); ++column) {
                if (table->horizontalHeaderItem(column)) add(where, table->horizontalHeaderItem(column)->text());
                for (int row = 0; row < table->rowCount(); ++row) {
                    if (table->item(row, column)) add(where, table->item(row, column)->text());
                }
            }
        }
        if (auto* menu = qobject_cast<QMenu*>(widget)) addMenu(menu, where);
        for (QAction* action : widget->actions()) addAction(action, where);
    }

    QStringList texts_;
};

// Runs the real window on a private data root with a library of one sound. The menu's actions go
// to this fixture's own `commands`, through which the tests reach the settings and shortcut
// windows.
class LinuxWordsTest : public ::testing::Test {
protected:
    fixtures::TempDir dir{"linux-words"};
    fs::path dataRoot = dir / "root";
    // The space and the "#" are there for the file URI: both have to be escaped, and an unescaped
    // "#" would cut the path off as a fragment.
    fs::path sounds = dir / "Rain #2";
    fs::path sound = sounds / "Rain Roof.wav";
    std::unique_ptr<mainwindowtest::WindowTestEnvironment> environment;
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainWindowShell> window;
    ApplicationCommands commands;
    QMenuBar* menuBar = nullptr;

    void SetUp() override {
        // Comes before AppState, which has to start on the private data root, and is taken down
        // after it.
        environment = std::make_unique<mainwindowtest::WindowTestEnvironment>(dataRoot);
        fs::create_directories(sounds);
        fixtures::WavBuilder()
            .format(fixtures::SampleFormat::int16, 1, 48000)
            .samples({fixtures::sine(4800, 48000, 440)})
            .write(sound);
        state = std::make_unique<AppState>();
        window = std::make_unique<MainWindowShell>(*state);
        // The application commands answer the menu as the delegate does; the window's own actions
        // are not needed here.
        menuBar = MainMenu::install(*window, MainMenu::shortcutKeys(),
                                    [this](const QString& action) { commands.perform(action, window.get()); });
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Waits until the one sound is in the catalogue, since the tests click on the first row
        // straight away.
        mainwindowtest::addLibraryAndWait(controller(), *state, sounds, 1);
    }

    void TearDown() override {
        // The route's callback refers to locals of the test that has just ended.
        FileViewer::setRouteForTesting({});
        // Connections are kept by name. If this one stayed, the next test would be given the old
        // connection instead of one to its own bus. For a test that never connected it does
        // nothing.
        QDBusConnection::disconnectFromBus(QStringLiteral("linux-words"));
        // The window was built on the state, and the state inside the environment, so they go in
        // the opposite order.
        window.reset();
        state.reset();
        environment.reset();
    }

    MainWindowController& controller() { return window->controller(); }
    ResultsListView& list() { return *controller().resultsList(); }

    QAction* menuAction(const QString& name) { return menuBar->findChild<QAction*>(name); }

    // Right-clicks the first row; `whileOpen` sees the menu as the user does, then it closes (unless
    // `whileOpen` chose one of its items).
    void rightClickFirstRow(const std::function<void(QMenu*)>& whileOpen) {
        bool seen = false;
        QObject scope;  // a menu that never opens leaves no call pending past this frame
        // The timer is set before the event is sent because the open menu runs its own event loop
        // and sendEvent does not return until it closes. The callback fires inside that loop,
        // finds the menu as the active popup and closes it, which lets the call return.
        QTimer::singleShot(0, &scope, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu) {
                seen = true;
                whileOpen(menu);
                if (menu->isVisible()) menu->close();
            }
        });
        // The row's rectangle is in viewport coordinates; the event also needs the same point on
        // the screen.
        const QPoint at = list().state().rowRect(0).center().toPoint();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list().viewport()->mapToGlobal(at));
        QApplication::sendEvent(list().viewport(), &event);
        // Leaves only this helper, not the test that called it; the test goes on but is marked as
        // failed.
        ASSERT_TRUE(seen) << "no menu opened on the row";
    }
};

// Collects the texts from every place into one list and searches it once. Finding nothing would
// also be the result of a walk that missed everything, so known texts are then looked up by place.
TEST_F(LinuxWordsTest, NothingShownNamesTheOtherPlatform) {
    VisibleTexts texts;
    for (QAction* top : menuBar->actions()) {
        if (top->menu()) texts.addMenu(top->menu(), QStringLiteral("menu"));
    }
    texts.addWidgetTree(window.get(), QStringLiteral("main window"));
    // The row menu can be read only while it is open, so its texts are collected inside the
    // callback.
    rightClickFirstRow([&](QMenu* menu) { texts.addMenu(menu, QStringLiteral("row menu")); });

    // Opens the window through its menu item, as a user would, so a broken connection between menu
    // and command fails here too.
    menuAction(QStringLiteral("showTransferSettings"))->trigger();
    ASSERT_NE(commands.transferSettings(), nullptr);
    texts.addWidgetTree(commands.transferSettings(), QStringLiteral("settings"));
    menuAction(QStringLiteral("showShortcutSettings"))->trigger();
    ASSERT_NE(commands.shortcutSettings(), nullptr);
    texts.addWidgetTree(commands.shortcutSettings(), QStringLiteral("shortcuts"));
    for (LumeretCommand command : allCommands()) {
        texts.add(QStringLiteral("commands"), title(command));
        texts.add(QStringLiteral("commands"), defaultBinding(command).display());
        // The binding in use can differ from the default, so both are checked.
        texts.add(QStringLiteral("commands"), ShortcutManager::shared().binding(command).display());
    }

    // Joining the texts into one string makes a failure print every offending text with its place.
    EXPECT_EQ(texts.offending().join(QLatin1Char('\n')).toStdString(), "");
    // The walk reached the places that named the other platform.
    EXPECT_GE(texts.count(QStringLiteral("menu"), QStringLiteral("Show in Folder")), 1);
    EXPECT_GE(texts.count(QStringLiteral("row menu"), QStringLiteral("Show in Folder")), 1);
    EXPECT_GE(texts.count(QStringLiteral("shortcuts"), QStringLiteral("Transfer  ·  Show in Folder")), 1);
    EXPECT_GE(texts.count(QStringLiteral("commands"), QStringLiteral("Show in Folder")), 1);
    EXPECT_GE(texts.count(QStringLiteral("shortcuts"), QStringLiteral("Alt+Shift+S")), 1);
    EXPECT_GE(texts.count(QStringLiteral("settings"), QStringLiteral("Pre-build waveforms when idle")), 1);
    // An empty tooltip is never collected, so this also fails if the button has lost its tooltip.
    EXPECT_GE(texts.count(QStringLiteral("settings"), commands.transferSettings()->prebuildButton->toolTip()), 1);
    EXPECT_TRUE(commands.transferSettings()->prebuildButton->toolTip().contains(QStringLiteral("mains power")));
}

TEST_F(LinuxWordsTest, ShowInFolderSelectsTheFileInTheDesktopsFileManager) {
    fixtures::PrivateSessionBus bus;
    ASSERT_TRUE(bus.available()) << bus.why();
    const fs::path record = dir / "shown.txt";
    ASSERT_TRUE(bus.startService({LUMERET_DESKTOP_BUS_STAND_IN, bus.address(), "file-manager", record.string()}));
    QStringList openedFolders;
    // The route has two parts: the bus to ask for a file manager, and a function that opens a
    // folder. The function reports success and keeps the URL, so any use of the fallback shows in
    // `openedFolders`.
    FileViewer::setRouteForTesting({QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "linux-words"),
                                    [&](const QUrl& url) {
                                        openedFolders << url.toString();
                                        return true;
                                    }});
    // A record that does not exist yet reads as empty, which lets the waits below poll it.
    // Trimming removes the last line break, so one request reads as just its URI.
    const auto shown = [&] {
        QFile file(QString::fromStdString(record.string()));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed().toStdString() : std::string();
    };
    // A space becomes %20 and "#" becomes %23, so the folder "Rain #2" turns into "Rain%20%232".
    const std::string uri = "file://" + (dir / "Rain%20%232" / "Rain%20Roof.wav").string();

    // The Show in Folder key on the selected result.
    list().setFocus();
    // The click selects the row, since the command acts on the selected result.
    QTest::mouseClick(list().viewport(), Qt::LeftButton, Qt::NoModifier, list().state().rowRect(0).center().toPoint());
    // The key comes from the shortcut manager, so the test still holds if the default binding
    // changes.
    QTest::keySequence(list().viewport(), ShortcutManager::shared().keySequence(LumeretCommand::revealFile));
    EXPECT_TRUE(pumpUntil([&] { return !shown().empty(); }, 10000));
    EXPECT_EQ(shown(), uri);

    // The row menu's item goes the same way.
    rightClickFirstRow([](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (action->text() == QStringLiteral("Show in Folder")) {
                // This ASSERT returns from the callback alone; the wait below then runs out,
                // because the record does not change.
                ASSERT_TRUE(action->isEnabled());
                action->trigger();
            }
        }
    });
    // The record already holds the first URI, so the wait is for a change, not for some content.
    // The second request adds a line of its own.
    EXPECT_TRUE(pumpUntil([&] { return shown() != uri; }, 10000));
    EXPECT_EQ(shown(), uri + "\n" + uri);
    EXPECT_TRUE(openedFolders.isEmpty());
}

// With no file manager on the bus and nothing that opens folders, Show in Folder says so and where
// the file is, instead of nothing.
TEST_F(LinuxWordsTest, ShowInFolderWithNoFileManagerSaysWhereTheFileIs) {
    fixtures::PrivateSessionBus bus;
    ASSERT_TRUE(bus.available()) << bus.why();
    // No service is started on this bus, and the folder function reports failure, so both ways of
    // showing the file fail and only the message is left.
    int opened = 0;
    FileViewer::setRouteForTesting({QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "linux-words"),
                                    [&](const QUrl&) {
                                        ++opened;
                                        return false;
                                    }});
    list().setFocus();
    QTest::mouseClick(list().viewport(), Qt::LeftButton, Qt::NoModifier, list().state().rowRect(0).center().toPoint());
    const auto status = [&] {
        QString text = controller().status();
        // Removes the invisible marks that isolate text direction (U+2066, U+2068 and U+2069),
        // which would otherwise break the comparisons with plain text.
        for (const QChar mark : {QChar(0x2066), QChar(0x2068), QChar(0x2069)}) text.remove(mark);
        return text.toStdString();
    };
    // The player has put the chosen sound's path on the status line, which would otherwise replace
    // what Show in Folder says.
    ASSERT_TRUE(pumpUntil([&] { return status().ends_with("Rain Roof.wav"); }, 10000)) << status();
    // Sent only after the path has reached the status line, so that the player's text cannot
    // arrive later and cover the message.
    QTest::keySequence(list().viewport(), ShortcutManager::shared().keySequence(LumeretCommand::revealFile));
    EXPECT_TRUE(pumpUntil([&] { return status().starts_with("No file manager"); }, 10000)) << status();
    // The message names the folder, not the file, and as a plain path: "Rain #2" appears without
    // the escapes a URI would have.
    EXPECT_EQ(status(), "No file manager answered, so nothing was shown. The file is in " + (dir / "Rain #2").string() + ".");
    // The folder function is tried once, not repeated after it fails.
    EXPECT_EQ(opened, 1);
}

// The message's key has to follow the binding both ways: from the default to an override and back.
TEST_F(LinuxWordsTest, TheEmptyFavoritesMessageNamesTheBoundKey) {
    ShortcutManager& manager = ShortcutManager::shared();
    EXPECT_EQ(list().state().favoriteKeyDisplay.toStdString(), "F");
    // The override holds a lower-case "f" with the option and shift flags, and the list shows it
    // as "Alt+Shift+F": the option flag reads as Alt here.
    manager.overrides[LumeretCommand::toggleFavorite] = {QStringLiteral("f"), KeyBinding::optionFlag | KeyBinding::shiftFlag};
    manager.save();
    EXPECT_EQ(list().state().favoriteKeyDisplay.toStdString(), "Alt+Shift+F");
    // The manager is shared by the whole program, so clearing and saving also keeps this override
    // out of later tests.
    manager.overrides.clear();
    manager.save();
    EXPECT_EQ(list().state().favoriteKeyDisplay.toStdString(), "F");
}

}  // namespace
}  // namespace lumeret
