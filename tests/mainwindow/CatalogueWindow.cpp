/*
 * Builds a main window controller over a new database for each test, with the data root,
 * diagnostics store, alerts and file panels replaced by the fixture's own. Setup works up from the
 * data root to the controller, and teardown starts with the controller, then drops the indexer and
 * database it was built from. Callbacks count searches and collect errors in members, and the wait
 * functions pump events until the status or those lists reach the wanted state. The static helpers
 * need only a database, so tests without this fixture can use them too.
 */
#include "CatalogueWindow.h"

#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/ScanWriter.h"
#include "catalogue/store/Statement.h"

#include <sqlite3.h>
#include "diagnostics/DiagnosticFailure.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace lumeret::mainwindowtest {

void CatalogueWindow::SetUp() {
    std::filesystem::create_directories(dataRoot / "Application Support");
    ::setenv("LUMERET_TEST_DATA_ROOT", dataRoot.c_str(), 1);
    // Must follow the change of the variable, so that the profile is worked out from the new root;
    // TearDown resets it again after unsetting the variable.
    RuntimeProfile::resetForTesting();
    store = std::make_unique<DiagnosticStore>(dir / "Diagnostics");
    storeOverride = std::make_unique<Diagnostics::StoreOverride>(*store);
    database = std::make_unique<Database>(databasePath());
    indexer = std::make_unique<LibraryIndexer>(*database);
    AlertPresenter::setShared(&alerts);
    FilePanelPresenter::setShared(&panels);
    MainWindowServices services{*database, *indexer, libraries, groups, selection, [] { return false; }, [] { return 0; }};
    services.watchVolumes = false;
    controller = std::make_unique<MainWindowController>(std::move(services), window);
    // Searches are only counted, not carried out.
    controller->onPerformSearch = [this](bool) { ++searches; };
    controller->onShowError = [this](const std::exception_ptr& error, const QString& context) {
        errorContexts << context;
        errorTexts << describeError(error);
    };
    window.show();
    pumpFor(50);
}

void CatalogueWindow::TearDown() {
    controller.reset();
    indexer.reset();
    database.reset();
    // The presenters are members of this fixture, so the shared pointers must not outlive it.
    FilePanelPresenter::setShared(nullptr);
    AlertPresenter::setShared(nullptr);
    storeOverride.reset();
    store->flush();
    store.reset();
    ::unsetenv("LUMERET_TEST_DATA_ROOT");
    RuntimeProfile::resetForTesting();
}

// All rows share one size and modification time. The library is named after the last part of its
// path, and a file "Rain.WAV" gets the extension "wav".
LibraryRoot CatalogueWindow::addRows(Database& database, const QString& libraryPath, const QStringList& paths,
                                     qint64 fileSize, double modifiedAt) {
    const LibraryRoot library = LibraryStore(database).addLibrary(QFileInfo(libraryPath).fileName(), libraryPath, std::nullopt);
    std::vector<IndexedAudioFile> files;
    for (const QString& path : paths) {
        IndexedAudioFile file;
        file.libraryID = library.id;
        file.path = path;
        file.filename = QFileInfo(path).fileName();
        file.fileExtension = QFileInfo(path).suffix().toLower();
        file.fileSize = fileSize;
        file.modifiedAt = modifiedAt;
        files.push_back(file);
    }
    ScanWriter writer(database);
    writer.upsert(files, writer.beginScan(library.id));
    return library;
}

QStringList CatalogueWindow::rowPaths(Database& database) {
    QStringList paths;
    database.queue().sync([&] {
        Statement statement = database.prepare("SELECT path FROM audio_files ORDER BY path;");
        while (statement.step() == SQLITE_ROW) paths << statement.text(0);
    });
    return paths;
}

// A path without a usage row gives 0, the same as a stored count of 0.
qint64 CatalogueWindow::useCount(Database& database, const QString& path) {
    qint64 count = 0;
    database.queue().sync([&] {
        Statement statement = database.prepare("SELECT use_count FROM usage_counts WHERE path=?;");
        statement.bindText(1, path);
        if (statement.step() == SQLITE_ROW) count = statement.int64(0);
    });
    return count;
}

// Gives false after 20 seconds instead of failing the test, so the caller has to check the result.
bool CatalogueWindow::waitForStatus(const QString& status) {
    return pumpUntil([&] { return controller->status() == status; }, 20000);
}

// `count` is the total since SetUp, not the number of further errors.
bool CatalogueWindow::waitForError(int count) {
    return pumpUntil([&] { return errorContexts.size() >= count; }, 20000);
}

// Flushes first so that pending entries are on disk. The files are joined in directory order,
// which is not sorted, so look for content and not for sequence.
QByteArray CatalogueWindow::history() {
    store->flush();
    QDirIterator files(text(dir / "Diagnostics"), QDir::Files, QDirIterator::Subdirectories);
    QByteArray all;
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly)) all += file.readAll();
    }
    return all;
}

}  // namespace lumeret::mainwindowtest
