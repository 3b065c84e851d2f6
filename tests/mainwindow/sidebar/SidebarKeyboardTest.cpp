// The sidebar of the real window from the keyboard: its context menu opens on the selected row, and a
// refresh of the libraries keeps the selection, the current row and the filter together.
#include "../CatalogueWindow.h"
#include "catalogue/store/LibraryStore.h"
#include "mainwindow/sidebar/LibrarySidebar.h"
#include "mainwindow/sidebar/SidebarModel.h"
#include "mainwindow/sidebar/SidebarRules.h"
#include "mainwindow/sidebar/SidebarView.h"

#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

namespace lumeret {
namespace {

using mainwindowtest::MenuKey;
using mainwindowtest::pumpUntil;

class SidebarKeyboardTest : public mainwindowtest::CatalogueWindow {
protected:
    LibraryGroup weather;
    qint64 rain = 0;
    qint64 wind = 0;
    qint64 firstArchive = 0;

    void SetUp() override {
        CatalogueWindow::SetUp();
        LibraryStore store(*database);
        weather = store.createLibraryGroup(QStringLiteral("Weather"));
        rain = store.addLibrary(QStringLiteral("Rain"), QStringLiteral("/sounds/Rain"), weather.id).id;
        wind = store.addLibrary(QStringLiteral("Wind"), QStringLiteral("/sounds/Wind"), std::nullopt).id;
        // Enough rows that the outline scrolls.
        for (int n = 1; n <= 30; ++n) {
            const QString name = QStringLiteral("Archive %1").arg(n, 2, 10, QLatin1Char('0'));
            const qint64 id = store.addLibrary(name, QStringLiteral("/sounds/") + name, std::nullopt).id;
            if (n == 1) firstArchive = id;
        }
        controller->refreshLibraries();
        ASSERT_TRUE(pumpUntil([&] { return libraries.size() == 32 && model().rowCount() == 33; }));
        window.setGeometry(0, 0, 800, 480);
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        view().setFocus();
    }

    SidebarView& view() { return *controller->sidebar().view(); }
    SidebarModel& model() { return *controller->sidebar().model(); }
    QModelIndex row(const QString& key) { return model().indexForKey(key); }
    QString keyOf(const QModelIndex& index) {
        const SidebarNode* node = model().nodeAt(index);
        return node ? node->key() : QString();
    }
    void click(const QString& key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        view().scrollTo(row(key));
        QTest::mouseClick(view().viewport(), Qt::LeftButton, modifiers, view().visualRect(row(key)).center());
    }
    int selectionEvents() { return static_cast<int>(history().count("library_selection_changed")); }
};

// The Menu key (either way it arrives) and Shift+F10 open the row menu on the selected row (the
// current one among several), wherever the current row is and however the outline is scrolled, and
// open it at that row.
TEST_F(SidebarKeyboardTest, AKeyboardMenuActsOnTheSelectedRowAndOpensAtIt) {
    const QString weatherKey = SidebarRules::groupKey(weather.id);
    const QString rainKey = SidebarRules::libraryKey(rain);
    const QString windKey = SidebarRules::libraryKey(wind);
    const QString archiveKey = SidebarRules::libraryKey(firstArchive);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        MenuKey key;
        QString rowKey;  // where the menu must act and open
        QString prompt;
        QString name;
    };
    // Weather selected, Rain current but deselected again (Ctrl+click twice).
    const auto currentRowDeselected = [&] {
        click(weatherKey);
        click(rainKey, Qt::ControlModifier);
        click(rainKey, Qt::ControlModifier);
        // The user's own selection is left as they made it.
        ASSERT_EQ(keyOf(view().currentIndex()), rainKey);
    };
    const std::vector<Case> cases{
        {"the current row was deselected", currentRowDeselected, MenuKey::menu, weatherKey, "Rename Group", "Weather"},
        {"Shift+F10 does what the Menu key does", currentRowDeselected, MenuKey::shiftF10, weatherKey, "Rename Group",
         "Weather"},
        {"the Menu key as a plain key press", currentRowDeselected, MenuKey::menuKeyPress, weatherKey, "Rename Group",
         "Weather"},
        {"several rows selected: the current one",
         [&] {
             click(weatherKey);
             click(windKey, Qt::ControlModifier);
         },
         MenuKey::menu, windKey, "Rename Library", "Wind"},
        {"the selected row scrolled out of view",
         [&] {
             click(archiveKey);
             view().verticalScrollBar()->setValue(view().verticalScrollBar()->maximum());
             ASSERT_FALSE(view().viewport()->rect().intersects(view().visualRect(row(archiveKey))));
         },
         MenuKey::menu, archiveKey, "Rename Library", "Archive 01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        QString proposed;
        alerts.enqueue(1, [&](QWidget* field) { proposed = static_cast<QLineEdit*>(field)->text(); });
        const std::size_t shown = alerts.presented().size();
        const auto menu = mainwindowtest::openMenuFromKeyboard(window.windowHandle(), c.key, [](QMenu& menu) {
            EXPECT_TRUE(mainwindowtest::chooseWithKeys(menu, QStringLiteral("Rename…")));
        });
        ASSERT_TRUE(menu.opened);
        ASSERT_EQ(alerts.presented().size(), shown + 1);
        EXPECT_EQ(alerts.presented().back().request.messageText, c.prompt);
        EXPECT_EQ(proposed, c.name);
        // At the row, now in view: the menu hangs from its bottom edge.
        mainwindowtest::expectMenuAtRow(menu, view(), row(c.rowKey));
    }
    // The keys opened menus and nothing else: no selection changed on the way.
    EXPECT_EQ(controller->selectedSidebarKeys(), QSet<QString>{archiveKey});
}

// A refresh (a rename, a scan's end, a drop) shows the same rows selected, with the current row
// among them so the arrow keys go on from there; it neither records a selection of the user's nor
// searches, and the filter follows the reloaded libraries.
TEST_F(SidebarKeyboardTest, ARefreshKeepsTheSelectionTheCurrentRowAndTheFilter) {
    const QString weatherKey = SidebarRules::groupKey(weather.id);
    const QString windKey = SidebarRules::libraryKey(wind);
    click(weatherKey);
    click(windKey, Qt::ControlModifier);
    ASSERT_EQ(controller->selectedSidebarKeys(), (QSet<QString>{weatherKey, windKey}));
    EXPECT_EQ(selection, (QSet<qint64>{rain, wind}));
    const int searchesBefore = searches;
    const int eventsBefore = selectionEvents();

    // Wind moves into Weather behind the window's back; the refresh finds it there.
    LibraryStore store(*database);
    auto moved = store.libraries();
    for (LibraryRoot& library : moved) {
        if (library.id == wind) library.groupID = weather.id;
    }
    store.saveLibraryOrganization(store.libraryGroups(), moved);
    bool refreshed = false;
    controller->refreshLibraries([&] { refreshed = true; });
    ASSERT_TRUE(pumpUntil([&] { return refreshed; }));

    EXPECT_EQ(controller->sidebar().selectedKeys(), (QSet<QString>{weatherKey, windKey}));
    EXPECT_EQ(keyOf(view().currentIndex()), windKey);
    EXPECT_TRUE(view().selectionModel()->isSelected(view().currentIndex()));
    EXPECT_EQ(selection, (QSet<qint64>{rain, wind}));
    EXPECT_EQ(searches, searchesBefore);
    EXPECT_EQ(selectionEvents(), eventsBefore);

    // Down goes on from the current row: Wind is now the last of Weather's, then the first archive.
    QTest::keyClick(&view(), Qt::Key_Down);
    EXPECT_EQ(controller->selectedSidebarKeys(), QSet<QString>{SidebarRules::libraryKey(firstArchive)});
    EXPECT_EQ(selection, QSet<qint64>{firstArchive});
    EXPECT_EQ(searches, searchesBefore + 1);
    EXPECT_EQ(selectionEvents(), eventsBefore + 1);
}

}  // namespace
}  // namespace lumeret
