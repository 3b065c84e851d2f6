// The launched application: the File and Transfer menus reach the exchange and reveal commands, and
// the window's snapshot writes its three images.
#include "../app/AppTestProfile.h"
#include "CatalogueWindow.h"
#include "MainWindowTestSupport.h"
#include "app/AppDelegate.h"
#include "app/AppState.h"
#include "app/MainWindowShell.h"
#include "catalogue/search/ContinuousResultsModel.h"
#include "catalogue/store/Database.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/results/ResultsListView.h"
#include "mainwindow/search/SearchBar.h"
#include "mainwindow/search/SearchField.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanelPresenter.h"
#include "platform/ui/FileViewer.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using mainwindowtest::pumpFor;
using mainwindowtest::pumpUntil;

// Looks only at the items directly inside the bar's menus, not in submenus, and gives null when no
// object name matches.
QAction* item(QMenuBar* bar, const QString& name) {
    for (QAction* menu : bar->actions()) {
        for (QAction* action : menu->menu()->actions()) {
            if (action->objectName() == name) return action;
        }
    }
    return nullptr;
}

// One long walk in which each step builds on the one before: stored rows, search, export, import,
// selection, marks and finally the images. A step moved or removed changes what the later ones
// find.
TEST(ExchangeMenu, MenuItemsReachTheFlowsAndTheSnapshotWritesThreeImages) {
    apptest::InProcessProfile profile;
    DiagnosticStore store{profile.support / "Diagnostics-v2"};
    Diagnostics::StoreOverride useStore{store};
    ScriptedAlertPresenter alerts;
    ScriptedFilePanelPresenter panels;
    AlertPresenter::setShared(&alerts);
    FilePanelPresenter::setShared(&panels);
    QStringList revealed;
    FileViewer::setHandlerForTesting([&](const QStringList& paths) { revealed += paths; });
    {
        // The delegate lives in an inner block so that it is gone before the handler and
        // presenters it may call are taken away below.
        AppDelegate::Hooks hooks;
        // Replaces the update check made at launch with one that does nothing.
        hooks.automaticUpdateCheck = [](QWidget*) {};
        AppDelegate delegate(hooks);
        delegate.applicationDidFinishLaunching();
        MainWindowShell* window = delegate.windowController();
        ASSERT_TRUE(window);
        MainWindowController& controller = window->controller();
        QMenuBar* bar = window->menuBar();

        // Two sounds in the catalogue, found by a search.
        Database& database = delegate.state()->database();
        const QString folder = QString::fromStdString((profile.folder / "Sounds").string());
        // This writes straight to the database, behind the controller's back, so the libraries are
        // refreshed and a search is run before the rows can be expected in the results.
        mainwindowtest::CatalogueWindow::addRows(database, folder, {folder + "/rain.wav", folder + "/wind.wav"});
        controller.refreshLibraries();
        controller.performSearch(false);
        ContinuousResultsModel& results = delegate.state()->results();
        ASSERT_TRUE(pumpUntil([&] { return !results.isSearching() && results.count() == 2; }));

        const QString index = QString::fromStdString((profile.folder / "All.lumeretindex").string());
        // The answer has to be queued before the item is triggered, because the flow asks the
        // panel for a path as it runs.
        panels.enqueuePath(index);
        item(bar, "exportIndex")->trigger();
        ASSERT_TRUE(pumpUntil([&] { return controller.status() == "Index exported to All.lumeretindex"; }))
            << controller.status().toStdString();

        panels.enqueuePath(index);
        item(bar, "importIndex")->trigger();
        // The index just exported comes back into the same catalogue, so its library is already
        // known (0 added) and both sounds meet existing rows (2 merged).
        ASSERT_TRUE(pumpUntil([&] { return controller.status() == "Index imported · 0 libraries added · 2 sounds merged"; }))
            << controller.status().toStdString();

        ResultsListView* list = controller.resultsList();
        // The results have to be settled before a row is selected in them.
        ASSERT_TRUE(pumpUntil([&] { return !results.isSearching() && results.count() == 2; }));
        ASSERT_TRUE(controller.navigateResults(1, false));
        ASSERT_TRUE(list->selectedRecord().has_value());
        item(bar, "revealSelectedFile")->trigger();
        EXPECT_EQ(revealed, QStringList{list->selectedRecord()->path});

        // A listened sound stays marked through a re-sort and is forgotten with another text.
        const QString heard = list->selectedRecord()->path;
        // The callback is called directly, since the rows were stored without any audio files to
        // play.
        controller.playerPanel()->onListened(*list->selectedRecord());
        EXPECT_TRUE(list->state().listenedPaths.contains(heard));
        list->onSort(ResultColumn::allCases().front(), false);
        // Both the old and the new result hold two sounds, so a count could not tell them apart.
        // The query's sort column shows that the re-sorted result has arrived.
        ASSERT_TRUE(pumpUntil([&] { return !results.isSearching() && results.query().sortColumn.has_value(); }));
        EXPECT_TRUE(list->state().listenedPaths.contains(heard));
        controller.searchBar()->field()->setText("wind");
        controller.searchBar()->controller().searchFieldAction();
        // Again the query, not the count, shows that the new text's result is in place.
        ASSERT_TRUE(pumpUntil([&] { return !results.isSearching() && results.query().text == "wind"; }));
        EXPECT_TRUE(list->state().listenedPaths.isEmpty());
        // Emptying the field brings both sounds back before the images are taken.
        controller.searchBar()->field()->setText("");
        controller.searchBar()->controller().searchFieldAction();
        ASSERT_TRUE(pumpUntil([&] { return !results.isSearching() && results.count() == 2; }));

        // What LUMERET_UI_SNAPSHOT writes.
        pumpFor(200);
        const QString folderOut = QCoreApplication::applicationDirPath();
        const QString shot = folderOut + "/main-window-snapshot.png";
        // Images left by an earlier run are removed, or they could pass for new ones. A missing
        // file loads as an empty image, so the size checks below also prove that each file was
        // written.
        for (const char* name : {"/main-window-snapshot.png", "/main-window-snapshot.list.png", "/main-window-snapshot.header.png"}) {
            QFile::remove(folderOut + name);
        }
        window->writeUISnapshot(shot);
        EXPECT_EQ(QImage(shot).size(), window->size());
        EXPECT_EQ(QImage(folderOut + "/main-window-snapshot.list.png").size(), list->size());
        EXPECT_EQ(QImage(folderOut + "/main-window-snapshot.header.png").size(), controller.searchBar()->parentWidget()->size());

        delegate.applicationWillTerminate();
    }
    // The handler refers to the local `revealed`, so it is removed before that list goes away.
    FileViewer::setHandlerForTesting({});
    FilePanelPresenter::setShared(nullptr);
    AlertPresenter::setShared(nullptr);
}

}  // namespace
}  // namespace lumeret
