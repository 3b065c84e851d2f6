#pragma once
// A main window controller over a real catalogue file in a temporary folder, with scripted alerts and
// panels and a private diagnostics store whose history tests can read.
#include "MainWindowTestSupport.h"
#include "catalogue/model/IndexedAudioFile.h"
#include "catalogue/model/LibraryRoot.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/store/Database.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "fixtures/TempDir.h"
#include "mainwindow/MainWindowController.h"
#include "platform/RuntimeProfile.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanelPresenter.h"

#include <QMainWindow>
#include <QSet>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

namespace lumeret::mainwindowtest {

inline QString text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

class CatalogueWindow : public ::testing::Test {
protected:
    fixtures::TempDir dir{"catalogue-window"};
    std::filesystem::path dataRoot = dir / "root";
    std::unique_ptr<DiagnosticStore> store;
    std::unique_ptr<Diagnostics::StoreOverride> storeOverride;
    std::unique_ptr<Database> database;
    std::unique_ptr<LibraryIndexer> indexer;
    std::vector<LibraryRoot> libraries;
    std::vector<LibraryGroup> groups;
    QSet<qint64> selection;
    QMainWindow window;
    std::unique_ptr<MainWindowController> controller;
    ScriptedAlertPresenter alerts;
    ScriptedFilePanelPresenter panels;
    int searches = 0;
    // What reached the error display: contexts, and the errors' texts.
    QStringList errorContexts;
    QStringList errorTexts;

    void SetUp() override;
    void TearDown() override;

    QString databasePath() const { return text(dataRoot / "Application Support" / "lumeret.sqlite"); }

public:
    // Stores a library and rows for the given paths (no files needed) in a catalogue.
    static LibraryRoot addRows(Database& database, const QString& libraryPath, const QStringList& paths,
                               qint64 fileSize = 1000, double modifiedAt = 1.7e9);
    // Paths of the catalogue's rows, sorted.
    static QStringList rowPaths(Database& database);
    static qint64 useCount(Database& database, const QString& path);

protected:
    // Runs the background work and the main-thread answers until the status reads `status`.
    bool waitForStatus(const QString& status);
    bool waitForError(int count);
    // The recorded diagnostics history, as text.
    QByteArray history();
};

}  // namespace lumeret::mainwindowtest
