#include "MainWindowTestSupport.h"

#include "catalogue/model/IndexedAudioFile.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/ScanWriter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace lumeret::mainwindowtest {

namespace {

// Before main: preferences and storage of this process live in a private home, never the user's.
const bool privateHome = [] {
    const auto home = std::filesystem::temp_directory_path() / ("lumeret-mainwindow-test-" + std::to_string(::getpid()));
    for (const char* folder : {"config", "data", "cache"}) std::filesystem::create_directories(home / folder);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    static const std::filesystem::path kept = home;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(kept, ignored);
    });
    return true;
}();

}  // namespace

bool pumpUntil(const std::function<bool()>& condition, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void pumpFor(int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

LibraryRoot addIndexedSounds(Database& database, const QString& folder, const QStringList& names) {
    const LibraryRoot library = LibraryStore(database).addLibrary(QStringLiteral("Sounds"), folder, std::nullopt);
    std::vector<IndexedAudioFile> files;
    for (const QString& name : names) {
        IndexedAudioFile file;
        file.libraryID = library.id;
        file.path = folder + "/" + name;
        file.filename = name;
        file.fileExtension = QStringLiteral("wav");
        file.fileSize = 100;
        file.modifiedAt = 1.7e9;
        files.push_back(file);
    }
    ScanWriter writer(database);
    writer.upsert(files, writer.beginScan(library.id));
    return library;
}

}  // namespace lumeret::mainwindowtest
