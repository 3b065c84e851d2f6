// A sub-folder a rescan cannot read must keep its rows: the scan ends partial and names the folder once.
// A sub-folder the user removed or emptied still loses them.
#include "CatalogueFixture.h"
#include "ScanTestSupport.h"

#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lumeret {
namespace {

using namespace lumeret::testing;
namespace fs = std::filesystem;

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

// The library's file names under a folder, sorted, as one text.
std::string namesUnder(Database& database, const fs::path& folder) {
    const std::string sql = "SELECT substr(path," + std::to_string(folder.string().size() + 2) +
                            ") FROM audio_files WHERE path>='" + folder.string() + "/' AND path<'" + folder.string() +
                            "0' ORDER BY path;";
    return column(database, sql.c_str()).join(QLatin1Char(' ')).toStdString();
}

TEST(UnreadableFoldersTest, ASubFolderTheScanCannotReadKeepsItsRowsUnlessTheUserRemovedOrEmptiedIt) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> change;
        bool kept;  // the rows under the folder stay, and the scan names the folder
    };
    const Case cases[] = {
        {"cannot be opened (mode 000)", [](const fs::path& folder) { fs::permissions(folder, fs::perms::none); }, true},
        {"listed but not entered (mode 644)",
         [](const fs::path& folder) {
             fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::others_read);
         },
         true},
        {"listed but not entered (mode 444)",
         [](const fs::path& folder) {
             fs::permissions(folder, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         true},
        {"removed", [](const fs::path& folder) { fs::remove_all(folder); }, false},
        {"emptied",
         [](const fs::path& folder) {
             for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticsRecorder diagnostics;
        fixtures::TempDir dir("unreadable-folders");
        const fs::path root = dir / "Library";
        const fs::path folder = root / "Rain";
        fs::create_directories(folder / "Heavy");
        writeWav(root / "wind.wav");
        writeWav(folder / "drizzle.wav");
        writeWav(folder / "shower.wav");
        writeWav(folder / "Heavy" / "storm.wav");
        Database database(QStringLiteral(":memory:"));
        const LibraryRoot library = LibraryStore(database).addLibrary(QStringLiteral("Library"), text(root), std::nullopt);
        {
            LibraryIndexer indexer(database);
            ASSERT_TRUE(runScan(indexer, library).outcome);
        }
        ASSERT_EQ(namesUnder(database, folder), "Heavy/storm.wav drizzle.wav shower.wav");
        // Rows the scan must still delete: a file gone beside the folder, and one whose name the folder's begins.
        fs::remove(root / "wind.wav");
        addFile(database, fileRow(library.id, text(root / "Rain-old.wav")));
        writeWav(root / "gust.wav");

        c.change(folder);
        ScanRun rescan;
        {
            fixtures::UnprivilegedFileAccess user({dir.path()});
            LibraryIndexer indexer(database);  // its queue starts here, so the scan reads as that user
            rescan = runScan(indexer, library);
        }
        if (fs::exists(folder)) fs::permissions(folder, fs::perms::owner_all);
        ASSERT_TRUE(rescan.outcome) << "the rescan failed";
        EXPECT_EQ(rescan.outcome->scanned, 1);
        EXPECT_EQ(namesUnder(database, root), c.kept ? "Rain/Heavy/storm.wav Rain/drizzle.wav Rain/shower.wav gust.wav"
                                                     : "gust.wav");
        EXPECT_EQ(rescan.outcome->unreadable.join('|').toStdString(), c.kept ? folder.string() : "")
            << "the folder is named once, not each file under it";
        EXPECT_EQ(diagnostics.operations().back().result.toStdString(), c.kept ? "partial" : "success");
        const LibraryRoot after = LibraryStore(database).libraries().at(0);
        EXPECT_TRUE(after.isOnline);
        EXPECT_TRUE(after.lastScan);
    }
}

}  // namespace
}  // namespace lumeret
