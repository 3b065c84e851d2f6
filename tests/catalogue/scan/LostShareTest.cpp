// A drive or network share lost while a scan reads its files: what the scan could not read is never
// written with facts it did not read, and once the share is back a rescan leaves the catalogue exactly as
// a first scan of the same files would. Real mounts, in a mount namespace of the test's own; the share
// goes as a pulled one does (a lazy unmount), at the first row the scan writes. A share mounted inside the
// library is named once, not by the files of it that could not be read.
#include "CatalogueFixture.h"
#include "ScanTestSupport.h"

#include "catalogue/scan/LibraryFolder.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace lumeret {
namespace {

using namespace lumeret::testing;
using fixtures::OwnMounts;
namespace fs = std::filesystem;

// More than the two groups of batches a scan reads before it first waits for a write: the share goes
// while that write runs, so the last files of the share are always read after it went.
constexpr int shareFiles = 4400;

// A scan during which the share on `point` goes, while the scan writes its first row. With `betweenBatches`
// the share goes once the scan has read all it may read before that write ends, so the next batch finds it
// gone from its first file; otherwise while the scan reads on, inside a batch.
ScanRun scanLosingShare(LibraryIndexer& indexer, Database& database, qint64 libraryID, const fs::path& point,
                        bool betweenBatches) {
    std::string unmounted = "never";
    int writes = 0;
    std::function<void()> lose = [&] {
        if (++writes != 1) return;
        if (betweenBatches) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        unmounted = OwnMounts::unmount(point, true);
    };
    installHook(database, &lose);
    run(database, "CREATE TEMP TRIGGER lose_on_insert AFTER INSERT ON audio_files BEGIN SELECT test_hook(); END;"
                  "CREATE TEMP TRIGGER lose_on_update AFTER UPDATE ON audio_files BEGIN SELECT test_hook(); END;");
    const ScanRun scan = runScan(indexer, libraryOf(database, libraryID));
    run(database, "DROP TRIGGER lose_on_insert; DROP TRIGGER lose_on_update;");
    EXPECT_EQ(unmounted, "");
    return scan;
}

class LostShareTest : public ::testing::Test {
protected:
    fixtures::TempDir dir{"lost-share"};
    DiagnosticsRecorder diagnostics;
};

TEST_F(LostShareTest, WhatTheScanCouldNotReadIsKeptOrLeftOutAndTheNextScanReadsIt) {
    LUMERET_IN_OWN_MOUNTS();
    struct Case {
        const char* name;
        bool inside;          // the share is a folder of the library, which stays: the scan ends partial
        bool rescan;          // the library was scanned whole, then every file's time changed
        bool betweenBatches;  // else inside a batch
        int misnamed = 0;     // files of the library's own folder whose names are not UTF-8: each unreadable
    };
    const Case cases[] = {
        {"first scan, the library's share lost between two batches", false, false, true},
        {"first scan, the library's share lost inside a batch", false, false, false},
        {"rescan after every time changed, the library's share lost inside a batch", false, true, false},
        {"rescan after every time changed, a share in the library lost between two batches", true, true, true},
        {"first scan, a share in the library lost inside a batch", true, false, false},
        // More than the list holds, met by the walk before the share goes.
        {"first scan, a share in the library lost inside a batch, beside 250 files it cannot name", true, false, false,
         250},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path share = dir / ("share " + std::to_string(++index));
        const fs::path root = dir / ("Library " + std::to_string(index));
        const fs::path point = c.inside ? root / "Field" : root;
        fs::create_directories(share);
        fs::create_directories(point);
        for (int i = 0; i < shareFiles; ++i) writeThunderclap(share / soundName(i), i);
        // Files of the library's own folder, after the share's in path order.
        const int localFiles = c.inside ? 30 : 0;
        for (int i = 0; i < localFiles; ++i) writeThunderclap(root / ("stream-" + std::to_string(i) + ".wav"), i);
        for (int i = 0; i < c.misnamed; ++i) writeWav(root / (std::string("\xff") + std::to_string(i) + ".wav"));
        ASSERT_EQ(OwnMounts::bind(share, point), "");

        Database database(QStringLiteral(":memory:"));
        LibraryIndexer indexer(database);
        const LibraryRoot library = LibraryStore(database).addLibrary("Storms", text(root), std::nullopt);
        const auto sharePath = [&](int i) { return text(point / soundName(i)); };
        if (c.rescan) {
            ASSERT_TRUE(runScan(indexer, library).outcome);
            for (int i = 0; i < shareFiles; ++i) setModified(share / soundName(i), 1'750'000'000 + i, 987'654'321);
            // The last files: some stored by another library, some stored unchanged but without metadata,
            // which a scan reads again for their texts alone.
            const qint64 elsewhere = addLibrary(database, "Elsewhere", text(dir / "Elsewhere"));
            for (int i = shareFiles - 20; i < shareFiles; ++i) {
                run(database, ("UPDATE audio_files SET library_id=" + std::to_string(elsewhere) + " WHERE path='" +
                               sharePath(i).toStdString() + "';").c_str());
            }
            for (int i = shareFiles - 40; i < shareFiles - 20; ++i) {
                run(database, ("UPDATE audio_files SET metadata_json=NULL,description='imported',modified_at=" +
                               std::to_string(1'750'000'000 + i) + ".987654321 WHERE path='" + sharePath(i).toStdString() +
                               "';").c_str());
            }
        }
        // What a first scan of these files writes.
        DescribedRows reference;
        {
            Database fresh(QStringLiteral(":memory:"));
            LibraryIndexer freshIndexer(fresh);
            ASSERT_TRUE(runScan(freshIndexer, LibraryStore(fresh).addLibrary("Storms", text(root), std::nullopt)).outcome);
            reference = describedRows(fresh);
            ASSERT_EQ(reference.size(), size_t(shareFiles + localFiles));
        }
        const DescribedRows before = describedRows(database);

        const ScanRun cut = scanLosingShare(indexer, database, library.id, point, c.betweenBatches);
        const DescribedRows after = describedRows(database);
        // Each row is what the file holds, or what the catalogue knew before; none is deleted.
        QStringList unread;
        for (const auto& [path, values] : reference) {
            if (!after.count(path) || after.at(path) != values) unread << path;
        }
        EXPECT_EQ(neitherReadNorKnown(after, reference, before), "") << "each row as the file holds it, or as it was";
        QStringList deleted;
        for (const auto& [path, values] : before) {
            if (!after.count(path)) deleted << path;
        }
        EXPECT_EQ(deleted.size(), 0) << "rows deleted, the first: " << deleted.value(0).toStdString();
        ASSERT_GE(unread.size(), shareFiles - 2 * LibraryIndexer::groupBatches * 100) << "the share went before the scan read its last files";
        if (c.inside) {
            ASSERT_TRUE(cut.outcome) << "the library's folder stayed";
            EXPECT_EQ(cut.outcome->scanned, shareFiles + localFiles - unread.size()) << "files written or kept";
            // The share is named first, not its files one by one, then the files it does not hold, up to the
            // list's length; the count holds them all.
            EXPECT_EQ(cut.outcome->unreadable.value(0).toStdString(), text(point).toStdString());
            EXPECT_EQ(cut.outcome->unreadableReasons.value(0).toStdString(),
                      ("The folder \u201C" + text(point) + "\u201D in the library is not available: nothing is mounted on it."
                       " Mount the drive or network share that holds it, then rescan the library.").toStdString());
            EXPECT_EQ(cut.outcome->unreadable.size(), std::min<qsizetype>(1 + c.misnamed, LibraryIndexer::unreadableLimit));
            EXPECT_EQ(cut.outcome->unreadableCount, unread.size() + 1 + c.misnamed)
                << "every file not read, the share and the files it cannot name";
            EXPECT_EQ(diagnostics.operations().back().result.toStdString(), "partial");
        } else {
            EXPECT_TRUE(failedUnavailable(cut)) << "the library's folder went with its share";
        }

        ASSERT_EQ(OwnMounts::bind(share, point), "");
        const ScanRun rescan = runScan(indexer, libraryOf(database, library.id));
        ASSERT_TRUE(rescan.outcome);
        EXPECT_EQ(rescan.outcome->scanned, shareFiles + localFiles);
        EXPECT_EQ(rescan.outcome->unreadableCount, c.misnamed);
        EXPECT_EQ(firstDifference(describedRows(database), reference), "");
        EXPECT_EQ(foundByText(database, QStringLiteral("thunderclap")), shareFiles + localFiles);
        ASSERT_EQ(OwnMounts::unmount(point), "");
    }
}

}  // namespace
}  // namespace lumeret
