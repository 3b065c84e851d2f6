// Export and import of the catalogue through the window's commands, with scripted panels and alerts,
// between real catalogue files.
#include "../CatalogueWindow.h"
#include "catalogue/store/LibraryStore.h"
#include "mainwindow/exchange/IndexExchangeFlow.h"
#include "mainwindow/exchange/IndexLocations.h"
#include "support/MessageAnswer.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

#include <sqlite3.h>

#include <fstream>
#include <set>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using namespace mainwindowtest;

class IndexExchangeFlowTest : public CatalogueWindow {
protected:
    fs::path exchange = dir / "exchange";
    fs::path sounds = dir / "Sounds";

    void SetUp() override {
        CatalogueWindow::SetUp();
        fs::create_directories(exchange);
        fs::create_directories(sounds);
    }

    // An index exported from another catalogue holding a library at libraryPath with these rows.
    QString otherIndex(const QString& name, const QString& libraryPath, const QStringList& paths) {
        const QString index = text(exchange / name.toStdString());
        Database other(text(exchange / ("source-" + name.toStdString() + ".sqlite")));
        addRows(other, libraryPath, paths);
        panels.enqueuePath(index);
        // Export it through a window over the other catalogue.
        {
            std::vector<LibraryRoot> libs;
            std::vector<LibraryGroup> grps;
            QSet<qint64> sel;
            LibraryIndexer otherIndexer(other);
            QMainWindow otherWindow;
            MainWindowServices services{other, otherIndexer, libs, grps, sel, [] { return false; }, [] { return 0; }};
            services.watchVolumes = false;
            MainWindowController exporter(std::move(services), otherWindow);
            otherWindow.show();
            exporter.exportIndex();
            EXPECT_TRUE(pumpUntil([&] { return exporter.status().startsWith("Index exported to"); }))
                << exporter.status().toStdString();
        }
        return index;
    }

    void importFile(const QString& path) {
        panels.enqueuePath(path);
        controller->importIndex();
    }
};

TEST_F(IndexExchangeFlowTest, ExportThenImportRoundTripsTheCatalogue) {
    const QString library = text(sounds / "Rain");
    fs::create_directories(sounds / "Rain");
    // The sounds are there too: an empty folder would be a mount point with nothing mounted.
    std::ofstream(sounds / "Rain" / "a.wav") << "RIFF";
    std::ofstream(sounds / "Rain" / "b.wav") << "RIFF";
    addRows(*database, library, {library + "/a.wav", library + "/b.wav"});

    const QString index = text(exchange / "Lumeret Index.lumeretindex");
    panels.enqueuePath(index);
    controller->exportIndex();
    ASSERT_EQ(panels.presented().size(), 1u);
    const auto& save = std::get<SavePanelRequest>(panels.presented()[0].request);
    EXPECT_EQ(save.title, "Export Lumeret Index");
    EXPECT_EQ(save.prompt, "Export");
    EXPECT_EQ(save.suggestedName, "Lumeret Index.lumeretindex");
    EXPECT_EQ(save.allowedExtensions, QStringList{"lumeretindex"});
    EXPECT_TRUE(panels.presented()[0].asSheet);
    ASSERT_TRUE(pumpUntil([&] { return controller->status() == "Exporting index…" || QFile::exists(index); }));
    ASSERT_TRUE(waitForStatus("Index exported to Lumeret Index.lumeretindex")) << controller->status().toStdString();

    // Into a fresh catalogue: a second window over it.
    Database target(text(exchange / "target.sqlite"));
    LibraryIndexer targetIndexer(target);
    std::vector<LibraryRoot> libs;
    std::vector<LibraryGroup> grps;
    QSet<qint64> sel;
    QMainWindow targetWindow;
    MainWindowServices services{target, targetIndexer, libs, grps, sel, [] { return false; }, [] { return 0; }};
    services.watchVolumes = false;
    MainWindowController importer(std::move(services), targetWindow);
    int targetSearches = 0;
    importer.onPerformSearch = [&](bool) { ++targetSearches; };
    targetWindow.show();
    panels.enqueuePath(index);
    importer.importIndex();
    const auto& open = std::get<OpenPanelRequest>(panels.presented()[1].request);
    EXPECT_EQ(open.title, "Import Lumeret Index");
    EXPECT_EQ(open.prompt, "Import");
    EXPECT_EQ(open.allowedExtensions, (QStringList{"lumeretindex", "quillmetindex", "sqlite", "db"}));
    EXPECT_FALSE(open.canChooseDirectories);
    ASSERT_TRUE(pumpUntil([&] { return importer.status() == "Index imported · 1 libraries added · 2 sounds merged"; }))
        << importer.status().toStdString();
    EXPECT_FALSE(importer.indexImportInProgress());
    EXPECT_TRUE(alerts.presented().empty()) << "every sound lies in its library";
    EXPECT_EQ(rowPaths(target), rowPaths(*database));
    // The folder exists here, so the library came online; the sidebar shows it.
    ASSERT_TRUE(pumpUntil([&] { return libs.size() == 1; }));
    EXPECT_EQ(targetSearches, 1) << "the search runs again once the merged libraries are loaded";
    EXPECT_TRUE(libs[0].isOnline);
    EXPECT_EQ(libs[0].path, library);
}

// The names of everything directly in a folder.
std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    return found;
}

// Answers the panel the window shows, open in `shown`, with the path typed into its name field and
// Return, as a user does who pastes where the file goes. A message the panel raises instead is
// dismissed and told.
QString typeIntoPanel(QMainWindow& window, const QString& shown, const QString& typed) {
    QFileDialog* panel = nullptr;
    const auto shownPanel = [&] {
        for (QFileDialog* candidate : window.findChildren<QFileDialog*>()) {
            if (candidate->isVisible()) panel = candidate;
        }
        return panel != nullptr;
    };
    if (!pumpUntil(shownPanel, 5000)) {
        return QStringLiteral("no panel");
    }
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name) return QStringLiteral("no name field");
    panel->setDirectory(shown);
    name->setText(typed);
    const QString raised = testing::answeringMessage([&] { QTest::keyClick(name, Qt::Key_Return); });
    if (!raised.isEmpty()) return QStringLiteral("the panel said: ") + raised;
    if (!pumpUntil([&] { return !panel->isVisible(); }, 2000)) {
        const QString shown = panel->directory().absolutePath();
        panel->reject();
        return QStringLiteral("the panel stayed open in ") + shown;
    }
    return {};
}

// Every folder name the panel takes, typed as a whole path into a panel showing the folder above: the
// index lands exactly there under the name given, nothing is made in the folder above, and the import
// reads it back from there.
TEST_F(IndexExchangeFlowTest, ExportAndImportTakeAFolderOfAnyNameTypedIntoThePanel) {
    const QString library = text(sounds / "Rain");
    addRows(*database, library, {library + "/a.wav", library + "/b.wav"});
    FilePanelPresenter::setShared(nullptr);
    const char* folders[] = {"say \"hi\"", "a\"b", "\"", "50% off", "%41%2F", "take #3", "why?", "?x=1&mode=ro",
                             "-rf", "--help", "Ωmega שלום عربي 音", "a\\b"};
    std::set<std::string> made;
    for (const char* folderName : folders) {
        SCOPED_TRACE(folderName);
        const fs::path folder = exchange / folderName;
        fs::create_directory(folder);
        made.insert(folderName);
        const QString index = text(folder / "Lumeret Index.lumeretindex");

        controller->exportIndex();
        ASSERT_EQ(typeIntoPanel(window, text(exchange), index).toStdString(), "");
        ASSERT_TRUE(pumpUntil([&] { return controller->status().startsWith("Index exported to ") || !errorTexts.isEmpty(); }));
        EXPECT_EQ(controller->status().toStdString(), "Index exported to Lumeret Index.lumeretindex");
        EXPECT_EQ(names(folder), std::set<std::string> {"Lumeret Index.lumeretindex"});
        // A file written elsewhere ends the test before another name could send one further.
        ASSERT_EQ(names(exchange), made);

        controller->importIndex();
        ASSERT_EQ(typeIntoPanel(window, text(exchange), index).toStdString(), "");
        ASSERT_TRUE(pumpUntil([&] { return controller->status().startsWith("Index imported") || !errorTexts.isEmpty(); }));
        EXPECT_EQ(controller->status().toStdString(), "Index imported · 0 libraries added · 2 sounds merged");
        EXPECT_EQ(names(folder), std::set<std::string> {"Lumeret Index.lumeretindex"});
    }
    EXPECT_TRUE(errorTexts.isEmpty()) << errorTexts.join('\n').toStdString();
}

TEST_F(IndexExchangeFlowTest, RefusedFilesShowTheCataloguesMessageAndChangeNothing) {
    const QString library = text(sounds / "Rain");
    addRows(*database, library, {library + "/a.wav"});
    const QStringList before = rowPaths(*database);

    // Not ours: a text file with an index's extension.
    const QString notOurs = text(exchange / "notes.lumeretindex");
    std::ofstream(notOurs.toStdString()) << "not a database";
    // WAL-journalled SQLite file of another program.
    const QString wal = text(exchange / "other.db");
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(wal.toUtf8().constData(), &raw), SQLITE_OK);
        sqlite3_exec(raw, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    // Hostile: an index whose row path climbs out with "..".
    const QString hostile = otherIndex("hostile.lumeretindex", "/srv/sounds", {"/srv/sounds/../../etc/passwd.wav"});

    struct Case {
        QString file;
        QString context;
    };
    const std::vector<Case> cases = {
        {notOurs, "Import index"}, {wal, "Import index"}, {hostile, "Import index"}, {databasePath(), "Import index"}};
    int expected = 0;
    for (const Case& c : cases) {
        importFile(c.file);
        ++expected;
        ASSERT_TRUE(waitForError(expected)) << c.file.toStdString();
        EXPECT_EQ(errorContexts.last(), c.context);
        EXPECT_FALSE(controller->indexImportInProgress());
        EXPECT_EQ(rowPaths(*database), before) << c.file.toStdString();
    }
    EXPECT_TRUE(errorTexts.last().contains("live Lumeret database")) << errorTexts.last().toStdString();
    // Validation never leaves journals beside the file it read.
    EXPECT_FALSE(QFile::exists(wal + "-shm"));
    EXPECT_TRUE(alerts.presented().empty());

    // The live catalogue as export destination is refused as well.
    panels.enqueuePath(databasePath());
    controller->exportIndex();
    ASSERT_TRUE(waitForError(expected + 1));
    EXPECT_EQ(errorContexts.last(), "Export index");
    EXPECT_EQ(rowPaths(*database), before);
}

TEST_F(IndexExchangeFlowTest, SoundsOutsideTheirLibrariesAskFirst) {
    const QString library = text(sounds / "Rain");
    const QStringList outside = {text(sounds / "Elsewhere" / "x.wav"), text(sounds / "Elsewhere" / "y.wav"),
                                 text(sounds / "Elsewhere" / "z.wav")};
    const QString index = otherIndex("relinked.lumeretindex", library, QStringList{library + "/in.wav"} + outside);

    // Cancel: nothing merged.
    alerts.enqueue(1);
    importFile(index);
    ASSERT_TRUE(waitForStatus("Index import cancelled")) << controller->status().toStdString();
    ASSERT_EQ(alerts.presented().size(), 1u);
    const AlertRequest& alert = alerts.presented()[0].request;
    EXPECT_EQ(alert.messageText, "Review relinked file locations");
    EXPECT_EQ(alert.buttons, (QStringList{"Import Including Relinks", "Cancel"}));
    EXPECT_TRUE(alert.informativeText.startsWith("This index contains 3 sounds outside their declared library folders."));
    EXPECT_TRUE(alert.informativeText.endsWith("Examples:\n" + outside.join('\n'))) << alert.informativeText.toStdString();
    EXPECT_TRUE(rowPaths(*database).isEmpty());
    EXPECT_FALSE(controller->indexImportInProgress());

    // Confirmed: merged, relinks included.
    alerts.enqueue(0);
    importFile(index);
    ASSERT_TRUE(waitForStatus("Index imported · 1 libraries added · 4 sounds merged")) << controller->status().toStdString();
    EXPECT_EQ(rowPaths(*database).size(), 4);
    // Its folder does not exist here: the library stays offline.
    ASSERT_TRUE(pumpUntil([&] { return libraries.size() == 1; }));
    EXPECT_FALSE(libraries[0].isOnline);
}

TEST_F(IndexExchangeFlowTest, SoundsInHiddenOrSystemFoldersAskEvenInsideTheirLibrary) {
    // The user's home for this test; no file needs to exist.
    const QString home = text(dir / "home");
    struct HomeGuard {
        QByteArray saved = qgetenv("HOME");
        ~HomeGuard() { qputenv("HOME", saved); }
    } guard;
    qputenv("HOME", home.toUtf8());
    const QString secret = home + "/.ssh/id_rsa.wav";
    // The index declares the home folder itself as a library, so nothing is "outside" it.
    const QString index = otherIndex("home.lumeretindex", home, {home + "/Music/a.wav", secret});
    alerts.enqueue(1);
    importFile(index);
    ASSERT_TRUE(waitForStatus("Index import cancelled"));
    ASSERT_EQ(alerts.presented().size(), 1u);
    EXPECT_EQ(alerts.presented()[0].request.informativeText,
              "This index contains 1 sounds in hidden or system folders. Import them only if you trust this index."
              "\n\nExamples:\n" + secret);
    EXPECT_TRUE(rowPaths(*database).isEmpty());
}

TEST_F(IndexExchangeFlowTest, ASecondImportWhileOneRunsDoesNothing) {
    const QString library = text(sounds / "Rain");
    const QString index = otherIndex("one.lumeretindex", library, {library + "/a.wav"});
    const std::size_t shown = panels.presented().size();
    importFile(index);
    controller->importIndex();
    EXPECT_EQ(panels.presented().size(), shown + 1);
    EXPECT_TRUE(controller->indexImportInProgress());
    ASSERT_TRUE(waitForStatus("Index imported · 1 libraries added · 1 sounds merged"));
    EXPECT_FALSE(controller->indexImportInProgress());
    // A cancelled panel ends the import too.
    panels.enqueueCancel();
    controller->importIndex();
    pumpFor(50);
    EXPECT_FALSE(controller->indexImportInProgress());
}

TEST(IndexLocations, HiddenComponentsAndSystemFoldersAreSensitive) {
    struct Case {
        const char* path;
        bool sensitive;
    };
    const Case cases[] = {
        {"/home/ana/Sounds/rain.wav", false},   {"/home/ana/.ssh/id_rsa", true},  {"/home/ana/.config/x.wav", true},
        {"/data/me/.local/x.wav", true},        {"/data/me/Foley/a.wav", false},  {"/media/lib/.Trash/a.wav", false},
        {"/etc/passwd", true},                  {"/usr/share/sounds/a.wav", true}, {"/proc/self/environ", true},
        {"/var/lib/x.wav", true},               {"/mnt/nas/Library/a.wav", false}, {"/etcetera/a.wav", false},
        {"/", true},                            {"/srv/sounds/a.wav", true},      {"/home/.hidden", false},
    };
    // The user's home here is /data/me; other people's homes in /home count too.
    for (const Case& c : cases) EXPECT_EQ(IndexLocations::isSensitive(c.path, "/data/me"), c.sensitive) << c.path;
}

TEST(IndexLocations, ConfirmationTextNamesBothKinds) {
    IndexLocations::Review none;
    EXPECT_TRUE(IndexExchangeFlow::confirmationText(0, {}, none).isEmpty());
    IndexLocations::Review hidden{2, {"/home/a/.x/1.wav", "/o/a.wav"}};
    EXPECT_EQ(IndexExchangeFlow::confirmationText(2, {"/o/a.wav", "/o/b.wav"}, hidden),
              "This index contains 2 sounds outside their declared library folders. These may be intentional relinks. "
              "Import them only if you trust this index. 2 of its sounds lie in hidden or system folders."
              "\n\nExamples:\n/o/a.wav\n/o/b.wav\n/home/a/.x/1.wav");
}

}  // namespace
}  // namespace lumeret
