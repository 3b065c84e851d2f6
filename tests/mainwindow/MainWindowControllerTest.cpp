/*
 * Runs a MainWindowController against a real database and indexer in a temporary folder, with
 * scripted alerts and file panels in place of the user. The controller and the fixture share the
 * lists of libraries and groups and the selection, so a test reads the outcome there, in the
 * sidebar or in the catalogue. Scans and writes finish outside the calling code and report through
 * the event loop, so tests pump events until a condition holds. Answers to prompts must be queued
 * before the action that asks. A second fixture lets another connection hold the write lock.
 */
#include "mainwindow/MainWindowController.h"
#include "fixtures/Snapshots.h"

#include "MainWindowTestSupport.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/search/SearchQuery.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/SupportIssue.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "mainwindow/layout/MainContentView.h"
#include "mainwindow/sidebar/LibrarySidebar.h"
#include "mainwindow/sidebar/SidebarModel.h"
#include "mainwindow/sidebar/SidebarView.h"
#include "mainwindow/status/ErrorDisplay.h"
#include "platform/RuntimeProfile.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Beep.h"
#include "platform/ui/FilePanelPresenter.h"
#include "support/SupportErrorRecognizer.h"
#include "support/view/ErrorPanelController.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QProgressBar>
#include <QUrl>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using mainwindowtest::pumpFor;
using mainwindowtest::pumpUntil;

// fromStdString reads the bytes as UTF-8, which the paths written in these tests are.
QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

// Creates the folder with its parents and numbers the files from 0, so a count of 3 gives
// tone-0.wav to tone-2.wav. Calls on different folders repeat these names.
void writeWavs(const fs::path& folder, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        // The last argument of sine differs from file to file, 440 for the first and 441 for the
        // second, so the files do not share the same content.
        fixtures::WavBuilder()
            .format(fixtures::SampleFormat::int16, 1, 48000)
            .samples({fixtures::sine(480, 48000, 440 + i)})
            .write(folder / ("tone-" + std::to_string(i) + ".wav"));
    }
}

// Sets up the controller with everything it depends on and takes it apart again. libraries, groups
// and selection belong to the fixture, but the controller fills them, so they must outlive it.
class MainWindowControllerTest : public ::testing::Test {
protected:
    // Has to stay the first member: the paths below are initialised from it.
    fixtures::TempDir dir{"main-window"};
    fs::path dataRoot = dir / "root";
    fs::path sounds = dir / "Sounds";
    std::unique_ptr<DiagnosticStore> store;
    std::unique_ptr<Diagnostics::StoreOverride> storeOverride;
    std::unique_ptr<Database> database;
    std::unique_ptr<LibraryIndexer> indexer;
    std::vector<LibraryRoot> libraries;
    std::vector<LibraryGroup> groups;
    // The ids of the libraries whose sounds are shown. Empty stands for no restriction, as with
    // "All Libraries", and -1 alone stands for a group without libraries, which must show nothing.
    QSet<qint64> selection;
    QMainWindow window;
    std::unique_ptr<MainWindowController> controller;
    // Both presenters hand out queued answers and keep what was presented, so a test can check the
    // wording as well as the number of prompts.
    ScriptedAlertPresenter alerts;
    ScriptedFilePanelPresenter panels;
    int beeps = 0;
    // Counts the searches the controller asks for. No search is run for them here.
    int searches = 0;

    // The process-wide settings come first, because the objects built later may read them: the
    // data root, the diagnostics store, the presenters and the beep handler. The controller is
    // built last, from the parts it uses.
    void SetUp() override {
        // SQLite creates a missing database file but not its folder.
        fs::create_directories(dataRoot / "Application Support");
        ::setenv("LUMERET_TEST_DATA_ROOT", dataRoot.c_str(), 1);
        // Done after the variable is set, so that a profile worked out earlier in the process does
        // not stay in use.
        RuntimeProfile::resetForTesting();
        store = std::make_unique<DiagnosticStore>(dir / "Diagnostics");
        storeOverride = std::make_unique<Diagnostics::StoreOverride>(*store);
        database = std::make_unique<Database>(text(dataRoot / "Application Support" / "lumeret.sqlite"));
        indexer = std::make_unique<LibraryIndexer>(*database);
        AlertPresenter::setShared(&alerts);
        FilePanelPresenter::setShared(&panels);
        Beep::setHandlerForTesting([this] { ++beeps; });
        MainWindowServices services{*database, *indexer, libraries, groups, selection, [] { return false; },
                                    [] { return 0; }};
        // Without the watcher, a change of mounts does not reach the controller by itself. A test
        // that unmounts something has to announce it with invalidateLibraryAvailability.
        services.watchVolumes = false;
        controller = std::make_unique<MainWindowController>(std::move(services), window);
        controller->onPerformSearch = [this](bool) { ++searches; };
        window.show();
        // Lets events queued while building and showing the window run before the test starts.
        pumpFor(50);
    }

    // Takes things down against the order of their use: the controller before the indexer and
    // database it works with, and the indexer before the database. The shared presenters are unset
    // while the members they point to still exist, and the override ends before its store.
    void TearDown() override {
        controller.reset();
        indexer.reset();
        database.reset();
        Beep::setHandlerForTesting({});
        FilePanelPresenter::setShared(nullptr);
        AlertPresenter::setShared(nullptr);
        storeOverride.reset();
        store->flush();
        store.reset();
        ::unsetenv("LUMERET_TEST_DATA_ROOT");
        // Follows the removal of the variable, so the next test does not start with this test's
        // data root.
        RuntimeProfile::resetForTesting();
    }

    SidebarModel& model() { return *controller->sidebar().model(); }
    // Lists the two levels of the sidebar as flat text, with two spaces before a child. A library
    // "Ambience" in the group "Outdoor" gives "Outdoor" followed by "  Ambience", so one
    // comparison covers order and nesting.
    QStringList sidebarRows() {
        QStringList rows;
        for (int row = 0; row < model().rowCount(); ++row) {
            const QModelIndex index = model().index(row, 0);
            rows << index.data().toString();
            for (int child = 0; child < model().rowCount(index); ++child) {
                rows << QStringLiteral("  ") + model().index(child, 0, index).data().toString();
            }
        }
        return rows;
    }
    // Counts by running an empty query over the catalogue, so it shows what is stored and not what
    // the window displays. The limit of 100000 is far above the 300 files of the largest test.
    qint64 soundCount() { return static_cast<qint64>(SearchReader(*database).results(SearchQuery{}, 0, 100000).size()); }
    bool idle() { return !controller->isBusyForUpdate(); }
    // Looks in the shared list, which the controller fills after an add, so it turns true only
    // once the window knows the library.
    bool added(const QString& name) {
        return std::any_of(libraries.begin(), libraries.end(), [&](const auto& l) { return l.name == name; });
    }
    // Waits for the library before it waits for idle, because right after the call the window may
    // still be idle. The library is expected under the folder's own name. A failed ASSERT leaves
    // this helper only, not the calling test.
    void addAndScan(const fs::path& folder) {
        controller->addLibraryURLs({text(folder)}, std::nullopt);
        ASSERT_TRUE(pumpUntil([&] { return added(QString::fromStdString(folder.filename().string())); }));
        ASSERT_TRUE(pumpUntil([&] { return idle(); }));
    }
};

TEST_F(MainWindowControllerTest, WindowIsTitledSizedAndReportsTheProToolsState) {
    EXPECT_EQ(window.windowTitle(), "Spot by mervane Audio — Security Test");
    EXPECT_EQ(window.minimumSize(), QSize(720, 480));
    EXPECT_EQ(controller->status(), "Pro Tools connection pending · Drag & Drop ready");
    EXPECT_EQ(sidebarRows(), QStringList{"All Libraries"});
    // Sidebar keys are "all" for the top row, "l:" and an id for a library, and "g:" and an id for
    // a group.
    EXPECT_EQ(controller->selectedSidebarKeys(), QSet<QString>{"all"});
    EXPECT_FALSE(controller->isBusyForUpdate());
    EXPECT_EQ(controller->content().playerHeight(), 200);
}

TEST_F(MainWindowControllerTest, AddingAFolderThroughThePanelIndexesItAndShowsIt) {
    // Three sounds here and two in the subfolder make the five expected below. The empty folder
    // adds none.
    writeWavs(sounds / "Field", 3);
    writeWavs(sounds / "Field" / "Day 2", 2);
    fs::create_directories(sounds / "Field" / "empty");
    // Queued before the call, which opens the panel and takes this path as its answer.
    panels.enqueuePath(text(sounds / "Field"));
    controller->addLibraryToSelectedGroup();
    // Only a scan that ended says "Indexed"; five files can be scanned between two looks at the window,
    // so the busy state in between is not waited for.
    ASSERT_TRUE(pumpUntil([&] { return idle() && controller->status().startsWith("Indexed"); }))
        << "no scan ended: " << controller->status().toStdString();
    EXPECT_EQ(controller->status(), "Indexed 5 sounds");
    EXPECT_EQ(soundCount(), 5);
    // The subfolder "Day 2" gets no row of its own: one added folder makes one library.
    ASSERT_TRUE(pumpUntil([&] { return sidebarRows() == QStringList({"All Libraries", "Field"}); }))
        << sidebarRows().join('|').toStdString();
    ASSERT_EQ(panels.presented().size(), 1u);
    // At least one and not exactly one, because more than one step of an add may ask for a search.
    EXPECT_TRUE(pumpUntil([&] { return searches >= 1; })) << "the finished scan searches again once the libraries are reloaded";

    // The window as the user sees it, with its library.
    controller->sidebar().view()->selectionModel()->select(model().index(1, 0), QItemSelectionModel::ClearAndSelect);
    pumpFor(100);
    const QString png = fixtures::snapshotPath(QStringLiteral("mainwindow-with-library.png"));
    // A picture left by an earlier run must not stand in for one that could not be saved.
    QFile::remove(png);
    ASSERT_TRUE(window.grab().toImage().save(png, "PNG"));
    const QImage image(png);
    // The grabbed image matches the window's size at a device pixel ratio of 1. A scaled screen
    // would give more pixels.
    EXPECT_EQ(image.size(), window.size());

    // No path, folder or file name reaches the stored history except as a digest.
    store->flush();
    // Reads the stored files as raw bytes, subfolders included, so the check does not depend on
    // how the history is laid out.
    QDirIterator files(text(dir / "Diagnostics"), QDir::Files, QDirIterator::Subdirectories);
    QByteArray history;
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        history += file.readAll();
    }
    // These three events show that the history was really written. Without them, the searches for
    // names below would also succeed on empty files.
    EXPECT_TRUE(history.contains("scan_finished"));
    EXPECT_TRUE(history.contains("add_folder_selected"));
    // Comes from the row selected for the picture above, so that step is needed here too.
    EXPECT_TRUE(history.contains("library_selection_changed"));
    EXPECT_FALSE(history.contains(QByteArray::fromStdString(sounds.string())));
    EXPECT_FALSE(history.contains("Field"));
    EXPECT_FALSE(history.contains("tone-"));
}

TEST_F(MainWindowControllerTest, DroppingFoldersOnTheSidebarAddsOnlyUsableOnes) {
    writeWavs(sounds / "Foley", 2);
    writeWavs(sounds / "Ambience", 1);
    fs::create_directories(sounds / "Foley" / "Inner");
    QMimeData files;
    // One plain file and one path that does not exist: neither can become a library.
    files.setUrls({QUrl::fromLocalFile(text(sounds / "Foley" / "tone-0.wav")), QUrl::fromLocalFile(text(sounds / "gone"))});
    EXPECT_FALSE(model().canDropMimeData(&files, Qt::CopyAction, -1, 0, {})) << "no folder among the items";
    // The drop still counts as handled although nothing is added. The beep is what tells the user.
    EXPECT_TRUE(model().dropMimeData(&files, Qt::CopyAction, -1, 0, {}));
    EXPECT_EQ(beeps, 1);

    QMimeData folders;
    // The file between the two folders is skipped and does not spoil the drop. The folders hold 2
    // and 1 sounds, so 3 are expected.
    folders.setUrls({QUrl::fromLocalFile(text(sounds / "Foley")), QUrl::fromLocalFile(text(sounds / "Foley" / "tone-1.wav")),
                     QUrl::fromLocalFile(text(sounds / "Ambience"))});
    // Row 1 means a drop between rows, while Qt uses -1 for a drop on the parent itself. Both are
    // tried with folders in this test.
    ASSERT_TRUE(model().canDropMimeData(&folders, Qt::CopyAction, 1, 0, {}));
    ASSERT_TRUE(model().dropMimeData(&folders, Qt::CopyAction, 1, 0, {}));
    ASSERT_TRUE(pumpUntil([&] { return added("Foley") && added("Ambience") && idle(); }));
    ASSERT_TRUE(pumpUntil([&] { return soundCount() == 3; }));
    EXPECT_EQ(sidebarRows(), QStringList({"All Libraries", "Foley", "Ambience"}));

    // A folder inside a library is refused with a word why.
    QMimeData inner;
    inner.setUrls({QUrl::fromLocalFile(text(sounds / "Foley" / "Inner"))});
    ASSERT_TRUE(model().dropMimeData(&inner, Qt::CopyAction, -1, 0, {}));
    // The count runs on from the earlier drop, so this is one new beep.
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(controller->status(), "Inner is already part of the library Foley");
    EXPECT_EQ(libraries.size(), 2u);

    // Dropping the same folder again keeps one library and scans it again.
    ASSERT_TRUE(model().dropMimeData(&folders, Qt::CopyAction, -1, 0, {}));
    // The status still holds the refusal from the step before, so "Indexed" can only come from a
    // scan that ended after this drop.
    ASSERT_TRUE(pumpUntil([&] { return controller->status().startsWith("Indexed") && idle(); }));
    EXPECT_EQ(libraries.size(), 2u);

    // Sidebar rows dragged onto a group move there; the last of three lands in the gap the user chose.
    const LibraryGroup group = LibraryStore(*database).createLibraryGroup("Outdoor");
    // The group was written straight to the store, so the window has to be told to read it.
    controller->refreshLibraries();
    // The four rows are "All Libraries", the group and the two libraries.
    ASSERT_TRUE(pumpUntil([&] { return sidebarRows().size() == 4; }));
    const QModelIndex ambience = model().indexForKey("l:" + QString::number(libraries.back().id));
    // mimeData returns an object that the caller owns, hence the unique_ptr.
    std::unique_ptr<QMimeData> drag(model().mimeData({ambience}));
    ASSERT_TRUE(drag);
    const QModelIndex groupRow = model().indexForKey("g:" + QString::number(group.id));
    // A library is no target for another library. The same drag is then accepted on the group.
    EXPECT_FALSE(model().canDropMimeData(drag.get(), Qt::MoveAction, -1, 0, model().indexForKey("l:" + QString::number(libraries.front().id))));
    ASSERT_TRUE(model().dropMimeData(drag.get(), Qt::MoveAction, -1, 0, groupRow));
    // Groups stand before the libraries without a group, so "Foley" moves to the end although it
    // was added first.
    ASSERT_TRUE(pumpUntil([&] { return sidebarRows() == QStringList({"All Libraries", "Outdoor", "  Ambience", "Foley"}); }))
        << sidebarRows().join('|').toStdString();
}

TEST_F(MainWindowControllerTest, RescanStopAndRemove) {
    writeWavs(sounds / "Bank", 4);
    addAndScan(sounds / "Bank");
    ASSERT_EQ(soundCount(), 4);
    pumpUntil([&] { return sidebarRows().size() == 2; });
    controller->sidebar().view()->selectionModel()->select(model().index(1, 0), QItemSelectionModel::ClearAndSelect);
    // Selecting the row puts the library's id here. The rescan and the removal below take no
    // argument and act on what is selected.
    EXPECT_EQ(selection, QSet<qint64>{libraries.front().id});

    // Rescan picks up a new file.
    writeWavs(sounds / "Bank" / "more", 1);
    controller->rescanSelectedLibrary();
    ASSERT_TRUE(pumpUntil([&] { return idle() && controller->status().startsWith("Indexed"); }));
    EXPECT_EQ(soundCount(), 5);

    // Stop ends the running and the waiting scans; the catalogue keeps what it had. The catalogue is
    // held so that the first scan is still running when Stop comes.
    std::promise<void> release;
    // A shared_future can be copied along with the closure that waits on it, which a plain future
    // cannot.
    std::shared_future<void> held = release.get_future().share();
    // Work queued after this job waits behind it. Until release is set, the test must not make a
    // synchronous call on the queue, or both would wait for each other.
    database->queue().async([held] { held.wait(); });
    // Three scans of one library: the first gets under way and the other two wait, so Stop meets
    // both kinds.
    controller->startScan(libraries.front());
    controller->startScan(libraries.front());
    controller->startScan(libraries.front());
    EXPECT_TRUE(controller->isBusyForUpdate());
    controller->cancelScan();
    // Stopping has two stages. This text stands while the held scan cannot end yet, and the final
    // one follows after the release.
    EXPECT_EQ(controller->status(), "Stopping indexer…");
    release.set_value();
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
    // Leaves time for late reports of the dropped scans, which would replace the final status if
    // they came.
    pumpFor(100);
    EXPECT_EQ(controller->status(), "Library update stopped");
    EXPECT_EQ(soundCount(), 5);

    // Remove asks first; Cancel keeps the library.
    alerts.enqueue(1);
    controller->removeLibrary();
    // The answer 1 was "Cancel". Pumping gives a removal started against it the time to show
    // before the library is counted.
    pumpFor(100);
    EXPECT_EQ(libraries.size(), 1u);
    alerts.enqueue(0);
    controller->removeLibrary();
    ASSERT_TRUE(pumpUntil([&] { return libraries.empty(); }));
    ASSERT_EQ(alerts.presented().size(), 2u);
    EXPECT_EQ(alerts.presented()[1].request.messageText, "Remove Bank?");
    EXPECT_EQ(alerts.presented()[1].request.informativeText, "Only its local index is removed. Audio files are not changed.");
    // The sounds leave the catalogue together with their library.
    EXPECT_EQ(soundCount(), 0);
    EXPECT_TRUE(fs::exists(sounds / "Bank" / "tone-0.wav")) << "audio files are never touched";
    EXPECT_EQ(sidebarRows(), QStringList{"All Libraries"});
    // An id left in here would keep the results restricted to a library that is gone.
    EXPECT_TRUE(selection.isEmpty());
}

TEST_F(MainWindowControllerTest, BusyWhileAScanStillWaitsAfterAnotherEnded) {
    writeWavs(sounds / "Large", 300);
    // Added through the store and not through the window, so no scan starts until the test asks
    // for it. The folder "Missing" is not created, which makes its scan fail.
    const LibraryRoot missing = LibraryStore(*database).addLibrary("Missing", text(sounds / "Missing"), std::nullopt);
    const LibraryRoot large = LibraryStore(*database).addLibrary("Large", text(sounds / "Large"), std::nullopt);
    auto* progress = window.findChild<QProgressBar*>("scanProgress");
    ASSERT_TRUE(progress);
    // The first scan fails at once; its report comes while the second still runs or waits.
    int waiting = -1;
    // The values start out opposite to what is expected, so the checks cannot pass if the callback
    // does not run.
    bool busy = false;
    bool shown = true;
    // Takes its readings at the moment the failure is reported, because they change again as soon
    // as the second scan ends.
    controller->onShowError = [&](const std::exception_ptr&, const QString&) {
        waiting = indexer->activeScanCount();
        busy = controller->isBusyForUpdate();
        shown = progress->isVisible();
    };
    controller->startScan(missing);
    // Wait, without running the main loop, until the failed scan has marked its library offline: its
    // report is then queued but not shown. The catalogue is held from there, so the second scan is
    // still running when the report arrives, however slow the machine.
    const auto missingOffline = [&] {
        // Asks the store directly. The fixture's own list is brought up to date through the main
        // loop, which does not run during this wait.
        for (const LibraryRoot& root : LibraryStore(*database).libraries()) {
            if (root.id == missing.id) return !root.isOnline;
        }
        return false;
    };
    // At most 1000 rounds of 10 ms, so the wait gives up after about ten seconds and the next line
    // fails the test.
    for (int i = 0; i < 1000 && !missingOffline(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(missingOffline());
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    // Held only now, because the failed scan needed the catalogue itself to mark its library
    // offline.
    database->queue().async([held] { held.wait(); });
    controller->startScan(large);
    const bool reported = pumpUntil([&] { return waiting >= 0; });
    // Released before the result is asserted, so the queue is free whichever way the wait ended.
    release.set_value();
    ASSERT_TRUE(reported);
    // The failed scan is no longer counted, which leaves the one of "Large".
    ASSERT_EQ(waiting, 1);
    EXPECT_FALSE(shown) << "the ended scan hides the shared display";
    EXPECT_TRUE(busy) << "a waiting scan keeps the window busy";
    // The window stops being busy when the scan ends; its status follows with the posted completion.
    ASSERT_TRUE(pumpUntil([&] { return idle() && !controller->status().startsWith("Indexing"); }));
    EXPECT_EQ(controller->status(), "Indexed 300 sounds");
}

TEST_F(MainWindowControllerTest, AFolderThatGoesAwayMidScanFailsCleanlyAndKeepsTheRows) {
    writeWavs(sounds / "Drive", 3);
    addAndScan(sounds / "Drive");
    ASSERT_EQ(soundCount(), 3);
    std::string failure;
    // Context and description are joined into one text, so the check below can test how the
    // message begins.
    controller->onShowError = [&](const std::exception_ptr& error, const QString& context) {
        failure = (context + ": " + describeError(error)).toStdString();
    };
    // Hold the catalogue so the scan waits right after it found the folder, then unmount it.
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    database->queue().async([held] { held.wait(); });
    controller->startScan(libraries.front());
    // Gives the scan time to find the folder and reach the held queue. A rename before that would
    // test a folder missing from the start.
    pumpFor(300);
    // The path disappears at once while the files stay whole, as when a drive is unplugged.
    fs::rename(sounds / "Drive", sounds / "Unplugged");
    release.set_value();
    ASSERT_TRUE(pumpUntil([&] { return idle() && !failure.empty(); }));
    // The walk meets the missing folder ("could not be listed"), or the end of the scan does ("is not available").
    EXPECT_EQ(failure.rfind("Scan library: The library folder ", 0), 0u) << failure;
    EXPECT_EQ(soundCount(), 3) << "nothing is deleted for a folder that went away";
    // value(1) gives an empty string if the list is too short, so the condition simply stays false
    // while the sidebar reloads.
    ASSERT_TRUE(pumpUntil([&] { return sidebarRows().value(1) == "Drive — Offline"; }))
        << sidebarRows().join('|').toStdString();
}

// Shares unmounted under their libraries (one fstab names, one it does not): the sidebar shows them
// offline, and a rescan fails with a panel that names the folder and says what to do, keeping every sound.
TEST_F(MainWindowControllerTest, UnmountedSharesShowOfflineAndARescanSaysWhatToDo) {
    LUMERET_IN_OWN_MOUNTS();
    const fs::path effects = sounds / "Sound Effects";
    const fs::path field = sounds / "Field Recordings";
    // The sounds live outside the library folders and show up in them through the bind mounts.
    // After unmounting, the same paths no longer lead to them.
    writeWavs(dir / "nas", 3);
    writeWavs(dir / "usb", 2);
    fs::create_directories(effects);
    fs::create_directories(field);
    fs::create_directories(sounds / "New");
    // Not empty once unmounted: only fstab tells.
    std::ofstream(effects / "notes.txt") << "written before the share was mounted";
    // The second entry names the "Sound Effects" folder, and "Field Recordings" has none. White
    // space separates the fields of fstab, so the space in the path has to be escaped. An empty
    // result means success, and any other text shows in the failure message.
    ASSERT_EQ(fixtures::OwnMounts::replaceFstab(dir.path(), "UUID=4f3c0b1e-0000-4000-8000-000000000001 / ext4 defaults 0 1\n"
                                                             "//nas.local/sfx " + fixtures::OwnMounts::escaped(effects) +
                                                             " cifs noauto,user 0 0\n"),
              "");
    ASSERT_EQ(fixtures::OwnMounts::bind(dir / "nas", effects), "");
    ASSERT_EQ(fixtures::OwnMounts::bind(dir / "usb", field), "");
    addAndScan(effects);
    addAndScan(field);
    // A library whose folder exists but is empty. It must stay online below, so being empty is not
    // enough to count as offline.
    addAndScan(sounds / "New");
    ASSERT_EQ(soundCount(), 5);
    ASSERT_TRUE(pumpUntil([&] { return sidebarRows() == QStringList({"All Libraries", "Sound Effects", "Field Recordings", "New"}); }))
        << sidebarRows().join('|').toStdString();

    // Afterwards "Sound Effects" still holds notes.txt and "Field Recordings" is an empty folder.
    // Both must be recognised as unmounted.
    ASSERT_EQ(fixtures::OwnMounts::unmount(effects), "");
    ASSERT_EQ(fixtures::OwnMounts::unmount(field), "");
    // As a change of the mounted volumes does.
    controller->invalidateLibraryAvailability(true);
    ASSERT_TRUE(pumpUntil([&] {
        return sidebarRows() ==
               QStringList({"All Libraries", "Sound Effects \u2014 Offline", "Field Recordings \u2014 Offline", "New"});
    })) << sidebarRows().join('|').toStdString();
    // A sound of the unmounted share cannot be relinked elsewhere: its drive is what is missing.
    AudioRecord sound;
    // The record is made by hand with just these three fields. The library's id ties it to the
    // offline library.
    sound.libraryID = libraries.front().id;
    sound.path = text(effects / "tone-0.wav");
    sound.filename = QStringLiteral("tone-0.wav");
    const QList<QAction*> items = controller->resultMenu(sound)->actions();
    // Searched by its beginning, because the rest of the title gives the reason and changes with
    // the state of the file and library.
    const auto relink = std::find_if(items.begin(), items.end(), [](QAction* a) { return a->text().startsWith("Relink"); });
    ASSERT_NE(relink, items.end());
    EXPECT_EQ((*relink)->text().toStdString(), "Relink\u2026 (the library is offline \u2014 mount the volume)");
    EXPECT_FALSE((*relink)->isEnabled());

    // With no callback set, the failure goes to the controller's own error display, whose panel is
    // read below.
    controller->onShowError = {};
    controller->startScan(libraries.front());
    ASSERT_TRUE(pumpUntil([&] { return idle() && controller->errorDisplay().panel(); }));
    EXPECT_EQ(controller->status(), "Could not update the library (LB-302)");
    QStringList shown;
    // The panel's texts are collected from its labels, so the check does not depend on which label
    // holds the advice.
    for (const QLabel* label : controller->errorDisplay().panel()->findChildren<QLabel*>()) shown << label->text();
    EXPECT_TRUE(shown.contains("The library folder \u201C" + text(effects) + "\u201D is not available: nothing is mounted on "
                               "it. Mount the drive or network share that holds it, then rescan the library. To empty the "
                               "library instead, remove it from the sidebar."))
        << shown.join('|').toStdString();
    EXPECT_EQ(soundCount(), 5);
    // Libraries are listed here in the order they were added, so the first is "Sound Effects".
    EXPECT_FALSE(LibraryStore(*database).libraries().front().isOnline);
    controller->errorDisplay().panel()->dismiss();
}

}  // namespace
}  // namespace lumeret

namespace lumeret {
namespace {

TEST_F(MainWindowControllerTest, GroupsAreCreatedSelectedAndDeleted) {
    writeWavs(sounds / "Rain", 1);
    addAndScan(sounds / "Rain");
    // The name prompt answers "  Weather " as typed; the stored name is trimmed.
    alerts.enqueue(0, [](QWidget* accessory) { static_cast<QLineEdit*>(accessory)->setText("  Weather "); });
    // The queued callback types into the prompt's line edit before the prompt is answered with its
    // first button.
    controller->createLibraryGroup();
    ASSERT_TRUE(pumpUntil([&] { return groups.size() == 1; }));
    EXPECT_EQ(groups.front().name, "Weather");
    EXPECT_EQ(controller->selectedSidebarKeys(), QSet<QString>{"g:" + QString::number(groups.front().id)});
    // The set cannot be left empty here, since that would show the sounds of every library. -1
    // matches no library.
    EXPECT_EQ(selection, QSet<qint64>{-1}) << "the new, empty group shows no results";
    EXPECT_EQ(alerts.presented().back().request.messageText, "New Library Group");

    // A cancelled prompt changes nothing.
    alerts.enqueue(1);
    controller->createLibraryGroup();
    // The prompt was answered with its second button. The pause lets a group created by mistake
    // reach the list before the count.
    pumpFor(100);
    EXPECT_EQ(groups.size(), 1u);

    alerts.enqueue(0);
    controller->deleteLibraryGroup(groups.front());
    ASSERT_TRUE(pumpUntil([&] { return groups.empty(); }));
    EXPECT_EQ(alerts.presented().back().request.messageText, "Delete group \u201CWeather\u201D?");
    // The deleted group was selected, so the selection falls back to the top row and the
    // restriction to -1 is lifted.
    EXPECT_EQ(controller->selectedSidebarKeys(), QSet<QString>{"all"});
    EXPECT_TRUE(selection.isEmpty());
    EXPECT_EQ(libraries.size(), 1u) << "its libraries stay";
}

}  // namespace
}  // namespace lumeret

namespace lumeret {
namespace {

// Another program writing to the catalogue: its own connection to the file, in a write transaction.
class HeldWriteLock {
public:
    // BEGIN IMMEDIATE takes the write lock at once, without writing anything. Other connections
    // can still read, but their writes fail as busy once their own timeout has passed. EXPECT is
    // used because gtest's ASSERT macros cannot return from a constructor.
    explicit HeldWriteLock(const fs::path& file) {
        EXPECT_EQ(sqlite3_open(file.c_str(), &connection_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(connection_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~HeldWriteLock() {
        release();
        sqlite3_close(connection_);
    }
    // Can be called more than once: with no transaction open, ROLLBACK only returns an error,
    // which is ignored here.
    void release() { sqlite3_exec(connection_, "ROLLBACK;", nullptr, nullptr, nullptr); }

private:
    // Stays null until it is opened, and sqlite3_close accepts null.
    sqlite3* connection_ = nullptr;
};

// The one title that each report of a locked index must carry, whichever change met the lock.
const QString inUseTitle = QStringLiteral("Another program is using the sound index");
const QString inUseGuidance = QStringLiteral(
    "Lumeret could not save this change while that program was writing to the index. Try again once it has finished.");

// Adds to the base fixture a record of reported errors and direct reads of the catalogue. Tests
// hold the write lock themselves, since their preparations have to write first.
class CatalogueInUseTest : public MainWindowControllerTest {
protected:
    // Must name the same file that the base SetUp opens, or the lock would be taken on another
    // database and block nothing.
    fs::path catalogue = dataRoot / "Application Support" / "lumeret.sqlite";
    // What the error panel would say for each report, in order.
    std::vector<std::pair<QString, SupportIssue>> shown;

    void SetUp() override {
        MainWindowControllerTest::SetUp();
        SupportErrorRecognizer::install();
        // Takes the place of the error panel. Each failure is classified the moment it arrives and
        // kept with its context, so code, title and guidance can be compared.
        controller->onShowError = [this](const std::exception_ptr& error, const QString& context) {
            shown.emplace_back(context, SupportIssue::classify(error, context));
        };
        // The wait for another program's lock is the same, only shorter.
        database->queue().sync([this] { database->execute("PRAGMA busy_timeout=100;"); });
    }
    // Joins the columns into one text per library. An empty list therefore means that no library
    // row was stored.
    QStringList libraryRows() { return column("SELECT id||' '||name||' '||path FROM libraries ORDER BY id;"); }
    // Runs the query on the database's own queue and waits for the result. Only the first column
    // is read, so a query has to join what it wants to compare into one value.
    QStringList column(const char* sql) {
        return database->queue().syncResult([&] {
            QStringList rows;
            Statement statement = database->prepare(sql);
            while (statement.step() == SQLITE_ROW) rows << statement.text(0);
            return rows;
        });
    }
};

// Adding folders while another program writes to the index: the window says so, adds none of them,
// and the same add works once that program is done.
TEST_F(CatalogueInUseTest, AddingFoldersSaysAnotherProgramUsesTheIndexAndAddsNone) {
    writeWavs(sounds / "Foley", 2);
    writeWavs(sounds / "Ambience", 1);
    const QStringList folders {text(sounds / "Foley"), text(sounds / "Ambience")};
    {
        // The lock lasts until the end of this block. The second add comes after it, so it finds
        // the index free.
        HeldWriteLock lock(catalogue);
        controller->addLibraryURLs(folders, std::nullopt);
        ASSERT_TRUE(pumpUntil([&] { return !shown.empty(); }));
        EXPECT_EQ(shown.front().first, "Add library");
        EXPECT_EQ(shown.front().second.code, "DB-403");
        EXPECT_EQ(shown.front().second.title, inUseTitle);
        EXPECT_EQ(shown.front().second.guidance, inUseGuidance);
        // Reading works while the lock is held, so this shows the stored rows at the time of the
        // failure.
        EXPECT_EQ(libraryRows(), QStringList()) << libraryRows().join(u'|').toStdString();
    }
    controller->addLibraryURLs(folders, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return added("Foley") && added("Ambience") && idle(); }));
    ASSERT_TRUE(pumpUntil([&] { return soundCount() == 3; }));
    EXPECT_EQ(libraryRows().size(), 2);
    // Still the one report from the first attempt: the second add brought no new one.
    EXPECT_EQ(shown.size(), 1u);
}

// A failure part-way through adding several folders leaves none of them added, so none is left
// without its scan; here the index refuses the second one.
TEST_F(CatalogueInUseTest, AFolderThatCannotBeAddedTakesTheWholeAddBack) {
    writeWavs(sounds / "Foley", 2);
    writeWavs(sounds / "Ambience", 1);
    // The trigger lets "Foley" in and refuses "Ambience", so the failure comes after a first
    // success. ABORT undoes only the refused statement, so "Foley" is gone only if the whole add
    // is undone. Being TEMP, the trigger belongs to this connection and is not stored in the file.
    database->queue().sync([this] {
        database->execute("CREATE TEMP TRIGGER refuse_ambience BEFORE INSERT ON libraries WHEN new.name='Ambience' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    });
    const QStringList folders {text(sounds / "Foley"), text(sounds / "Ambience")};
    controller->addLibraryURLs(folders, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return !shown.empty(); }));
    EXPECT_EQ(shown.front().first, "Add library");
    // Gives a scan that was started in spite of the failure time to show in the checks below.
    pumpFor(200);
    EXPECT_EQ(libraryRows(), QStringList()) << libraryRows().join(u'|').toStdString();
    EXPECT_TRUE(libraries.empty());
    EXPECT_EQ(indexer->activeScanCount(), 0);

    // The trigger has to go before the retry, which uses the same connection.
    database->queue().sync([this] { database->execute("DROP TRIGGER refuse_ambience;"); });
    controller->addLibraryURLs(folders, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return added("Foley") && added("Ambience") && idle(); }));
    ASSERT_TRUE(pumpUntil([&] { return soundCount() == 3; }));
}

// Every other change the user makes to libraries, groups and lists meets the lock with the same words,
// from the one classification of database errors, and changes nothing.
TEST_F(CatalogueInUseTest, EveryChangeWhileAnotherProgramWritesSaysSoAndChangesNothing) {
    writeWavs(sounds / "Rain", 1);
    addAndScan(sounds / "Rain");
    // Group and list are written before the lock is taken, so there is something to rename, delete
    // and fill later.
    LibraryStore(*database).createLibraryGroup("Weather");
    const FavoriteList list = FavoriteListStore(*database).createFavoriteList("Walla", {});
    controller->refreshLibraries();
    ASSERT_TRUE(pumpUntil([&] { return groups.size() == 1 && sidebarRows().size() == 3; }));
    // removeLibrary takes no argument and works on this selection.
    controller->sidebar().view()->selectionModel()->select(model().indexForKey("l:" + QString::number(libraries.front().id)),
                                                           QItemSelectionModel::ClearAndSelect);
    ASSERT_EQ(selection, QSet<qint64>{libraries.front().id});
    const auto catalogueRows = [&] {
        // One sorted list over four tables, with a first letter that tells them apart: a library
        // without a group gives a row such as "l 1 Rain - 0", depending on its id and sort order.
        // IFNULL is needed because joining text with NULL gives NULL in SQL and would lose the
        // whole row.
        return column("SELECT 'l '||id||' '||name||' '||IFNULL(group_id,'-')||' '||sort_order FROM libraries UNION ALL "
                      "SELECT 'g '||id||' '||name||' '||sort_order FROM library_groups UNION ALL "
                      "SELECT 's '||id||' '||name FROM favorite_lists UNION ALL "
                      "SELECT 'i '||list_id||' '||path FROM favorite_list_items ORDER BY 1;");
    };
    const QStringList before = catalogueRows();
    // Returns a callback that types the name into a prompt. It keeps just the pointer, which is
    // enough for the string literals passed here.
    const auto typed = [](const char* name) {
        return [name](QWidget* accessory) { static_cast<QLineEdit*>(accessory)->setText(name); };
    };
    // Pairs a user action with the context its failure must be reported under.
    struct Change {
        const char* context;
        std::function<void()> make;
    };
    // Each entry queues the answer its own prompt needs, so an entry leaves no answer over for the
    // next.
    const std::vector<Change> changes {
        {"Remove library", [&] { alerts.enqueue(0); controller->removeLibrary(); }},
        {"Rename library", [&] { alerts.enqueue(0, typed("Storm")); controller->renameLibrary(libraries.front()); }},
        {"Create library group", [&] { alerts.enqueue(0, typed("Street")); controller->createLibraryGroup(); }},
        {"Rename library group", [&] { alerts.enqueue(0, typed("Sky")); controller->renameLibraryGroup(groups.front()); }},
        {"Delete library group", [&] { alerts.enqueue(0); controller->deleteLibraryGroup(groups.front()); }},
        {"Organize libraries",
         [&] {
             // Works on a copy, so the shared list still holds the old arrangement when the write
             // is refused.
             std::vector<LibraryRoot> moved = libraries;
             moved.front().groupID = groups.front().id;
             controller->persistSidebarOrganization(groups, moved);
         }},
        // The lists' window reports its store's failures as they come, under these contexts.
        {"Create sound list",
         [&] {
             // The store throws here, and the exception goes to showError as an exception_ptr, the
             // form in which the callback of this fixture receives it.
             try {
                 FavoriteListStore(*database).createFavoriteList("Street", {});
             } catch (...) {
                 controller->showError(std::current_exception(), "Create sound list");
             }
         }},
        {"Update favorite list",
         [&] {
             try {
                 FavoriteListStore(*database).setFavorite(true, text(sounds / "Rain" / "tone-0.wav"), list.id);
             } catch (...) {
                 controller->showError(std::current_exception(), "Update favorite list");
             }
         }},
    };
    // Taken only after the preparations above, which write to the index themselves.
    HeldWriteLock lock(catalogue);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.context);
        // Noted before the change, so the wait below is for exactly one further report and an
        // older one cannot be mistaken for it.
        const size_t reports = shown.size();
        change.make();
        ASSERT_TRUE(pumpUntil([&] { return shown.size() == reports + 1; }));
        EXPECT_EQ(shown.back().first, change.context);
        EXPECT_EQ(shown.back().second.code, "DB-403");
        EXPECT_EQ(shown.back().second.title, inUseTitle);
        EXPECT_EQ(shown.back().second.guidance, inUseGuidance);
    }
    // Read while the lock is still held, after ten refused changes would have had their chance to
    // leave a trace.
    EXPECT_EQ(catalogueRows(), before) << catalogueRows().join(u'|').toStdString();
}

}  // namespace
}  // namespace lumeret
