// Removing a library while it is scanned, through the window as a user does it: a real catalogue file,
// real scans of generated folders, the window's own Remove, Add and Stop Scan.
#include "../CatalogueWindow.h"
#include "RowGate.h"
#include "catalogue/store/Statement.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "mainwindow/sidebar/LibrarySidebar.h"
#include "mainwindow/sidebar/SidebarModel.h"
#include "mainwindow/sidebar/SidebarView.h"

#include <sqlite3.h>

#include <fstream>
#include <future>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using namespace mainwindowtest;

constexpr int folderSize = 3000;

// Two folders of small files, made once for the suite: one added by mistake, and the right one.
class LibraryRemovalTest : public CatalogueWindow {
public:
    static void SetUpTestSuite() {
        folders = new fixtures::TempDir("library-removal");
        const std::vector<uint8_t> bytes =
            fixtures::WavBuilder().format(fixtures::SampleFormat::int16, 1, 48000).samples({fixtures::silence(48)}).build();
        for (const std::string name : {"Wrong", "Right"}) {
            fs::create_directories(*folders / name);
            for (int i = 0; i < folderSize; ++i) {
                std::ofstream(*folders / name / (name + "-" + std::to_string(i) + ".wav"), std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            }
        }
    }
    static void TearDownTestSuite() {
        delete folders;
        folders = nullptr;
    }

protected:
    static inline fixtures::TempDir* folders = nullptr;
    const QString wrong = text(*folders / "Wrong");
    const QString right = text(*folders / "Right");

    std::optional<LibraryRoot> library(const QString& path) const {
        for (const LibraryRoot& root : libraries) {
            if (root.path == path) return root;
        }
        return std::nullopt;
    }
    bool busy() const { return controller->isBusyForUpdate(); }
    void select(const LibraryRoot& root) {
        LibrarySidebar& sidebar = controller->sidebar();
        sidebar.view()->selectionModel()->select(sidebar.model()->indexForKey("l:" + QString::number(root.id)),
                                                 QItemSelectionModel::ClearAndSelect);
    }
    // Adds the folder and waits until its scan has started, with its row selected in the sidebar.
    LibraryRoot addAndSelect(const QString& path) {
        controller->addLibraryURLs({path}, std::nullopt);
        EXPECT_TRUE(pumpUntil([&] { return library(path) && busy(); }));
        const LibraryRoot root = library(path).value_or(LibraryRoot{});
        select(root);
        return root;
    }
    // The window's Remove, answered "Remove", on the selected library; the pause lets the removal reach
    // the database queue, where it waits behind what holds it.
    void removeSelected() {
        alerts.enqueue(0);
        controller->removeLibrary();
        pumpFor(200);
    }
    QStringList column(const char* sql) {
        QStringList values;
        database->queue().sync([&] {
            Statement statement = database->prepare(sql);
            while (statement.step() == SQLITE_ROW) values << statement.text(0);
        });
        return values;
    }
};

enum class Moment { walking, afterSomeBatches, beforeTheFinish };
struct RemovalCase {
    const char* name;
    Moment moment;
};

void PrintTo(const RemovalCase& c, std::ostream* out) { *out << c.name; }

class RemovalDuringTheFirstScan : public LibraryRemovalTest, public ::testing::WithParamInterface<RemovalCase> {};

// The wrong folder is added, removed while its first scan runs, and the right one added at once: it
// takes the removed library's id. Its scan runs and is stopped.
TEST_P(RemovalDuringTheFirstScan, NothingOfTheRemovedFolderEverLandsInTheLibraryAddedNext) {
    const Moment moment = GetParam().moment;
    // The right library's scan stops inside its first write, where Stop Scan meets it.
    RowGate rightGate(*database, right, 1);
    std::optional<RowGate> wrongGate;
    if (moment != Moment::walking) {
        // The last row is the last write before the scan's finish.
        wrongGate.emplace(*database, wrong, moment == Moment::afterSomeBatches ? 1000 : folderSize);
    }
    const LibraryRoot removed = addAndSelect(wrong);
    std::promise<void> released;
    if (moment == Moment::walking) {
        ASSERT_TRUE(pumpUntil([&] { return controller->status().startsWith("Walking folders"); }));
        // Held while the walk goes on: nothing of it reaches the catalogue before the removal.
        database->queue().async([held = released.get_future().share()] { held.wait(); });
    } else {
        ASSERT_TRUE(pumpUntil([&] { return wrongGate->reached(); }));
    }
    removeSelected();
    controller->addLibraryURLs({right}, std::nullopt);
    released.set_value();
    if (wrongGate) wrongGate->release();
    ASSERT_TRUE(pumpUntil([&] { return rightGate.reached(); }));
    controller->cancelScan();
    rightGate.release();
    ASSERT_TRUE(pumpUntil([&] { return !busy() && controller->status() == "Library update stopped"; }))
        << controller->status().toStdString();

    EXPECT_TRUE(errorContexts.isEmpty()) << errorTexts.join(" | ").toStdString();
    const auto added = library(right);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->id, removed.id) << "the library added next takes the removed one's id";
    ASSERT_FALSE(library(wrong));
    const QStringList rows = column("SELECT library_id||' '||path FROM audio_files ORDER BY path;");
    EXPECT_FALSE(rows.isEmpty()) << "the right library's own scan wrote before it was stopped";
    for (const QString& row : rows) {
        EXPECT_TRUE(row.startsWith(QString::number(added->id) + " " + right + "/")) << row.toStdString();
    }
    EXPECT_FALSE(added->lastScan) << "only the library's own completed scan stamps it";
    // Its only scan so far is its own, begun and not completed.
    EXPECT_EQ(column("SELECT library_id||' '||token||' '||complete FROM library_scans;").join('\n').toStdString(),
              column("SELECT DISTINCT library_id||' '||seen_scan||' 0' FROM audio_files;").join('\n').toStdString());
    EXPECT_FALSE(history().contains("scan_finished")) << "no scan reported success";
}

INSTANTIATE_TEST_SUITE_P(Moments, RemovalDuringTheFirstScan,
                         ::testing::Values(RemovalCase{"Walking", Moment::walking},
                                           RemovalCase{"AfterSomeBatches", Moment::afterSomeBatches},
                                           RemovalCase{"BeforeTheFinish", Moment::beforeTheFinish}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryRemovalTest, ALibraryRemovedDuringItsOwnRescanEndsQuietly) {
    const LibraryRoot root = addAndSelect(wrong);
    ASSERT_TRUE(pumpUntil([&] { return !busy(); }));
    ASSERT_EQ(controller->status().toStdString(), "Indexed 3000 sounds");
    // Saved again since: the rescan describes and writes every file anew.
    for (const auto& entry : fs::directory_iterator(*folders / "Wrong")) {
        fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) - std::chrono::seconds(100));
    }
    RowGate gate(*database, wrong, 1000);
    select(root);
    controller->rescanSelectedLibrary();
    ASSERT_TRUE(pumpUntil([&] { return gate.reached(); }));
    removeSelected();
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return !busy() && libraries.empty(); })) << "the scan display outlives the removal";
    pumpFor(100);

    EXPECT_TRUE(errorContexts.isEmpty()) << errorTexts.join(" | ").toStdString();
    EXPECT_TRUE(rowPaths(*database).isEmpty());
    EXPECT_EQ(controller->status().toStdString(), "Ready");
}

}  // namespace
}  // namespace lumeret
