// A sub-folder a rescan cannot read must keep its rows: the scan ends partial and names the folder once.
// A sub-folder the user removed or emptied still loses them.
#include "CatalogueFixture.h"
#include "ScanTestSupport.h"

#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "fixtures/FaultyShare.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace lumeret {
namespace {

using namespace lumeret::testing;
namespace fs = std::filesystem;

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

// A library on a share that fails on demand (a damaged disk, a NAS that breaks off): what the share
// does not serve keeps its rows, named once; a root none of whose entries it serves fails the scan.
TEST(UnreadableFoldersTest, WhatTheShareCannotServeKeepsItsRows) {
    LUMERET_IN_OWN_MOUNTS();
    if (const std::string why = fixtures::FaultyShare::refusal(); !why.empty()) GTEST_SKIP() << why;
    using Step = fixtures::FaultyShare::Step;
    struct Fault {
        Step step;
        const char* path;
        int error;
        std::uint64_t from = 0;
    };
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        const char* named;    // the unreadable list, relative to the root; nullptr: the scan fails
        const char* staying;  // the rows left, relative to the root
    };
    const std::string all = "Rain/Heavy/storm.wav Rain/drizzle.wav Rain/shower.wav gust.wav";
    const Case cases[] = {
        {"folder that cannot be opened (EIO)", {{Step::opendir, "Rain", EIO}}, "Rain", all.c_str()},
        {"damaged folder (EBADMSG)", {{Step::opendir, "Rain", EBADMSG}}, "Rain", all.c_str()},
        {"folder refused (EACCES)", {{Step::opendir, "Rain", EACCES}}, "Rain", all.c_str()},
        {"listing that fails at once", {{Step::readdir, "Rain", EBADMSG, 0}}, "Rain", all.c_str()},
        {"listing that breaks off after two entries", {{Step::readdir, "Rain", EIO, 2}}, "Rain", all.c_str()},
        {"file whose properties cannot be read", {{Step::properties, "Rain/shower.wav", EIO}}, "Rain/shower.wav",
         all.c_str()},
        {"folder whose properties cannot be read", {{Step::properties, "Rain/Heavy", EIO}}, "Rain/Heavy", all.c_str()},
        {"the root's first entry, whose properties cannot be read", {{Step::properties, "Rain", EIO}}, "Rain",
         all.c_str()},
        {"no entry of a sub-folder answers",
         {{Step::properties, "Rain/Heavy", EIO}, {Step::properties, "Rain/drizzle.wav", EIO},
          {Step::properties, "Rain/shower.wav", EIO}},
         "Rain", all.c_str()},
        {"no entry of the root answers",
         {{Step::properties, "Rain", EIO}, {Step::properties, "gust.wav", EIO}, {Step::properties, "notes.txt", EIO}},
         nullptr, "Rain/Heavy/storm.wav Rain/drizzle.wav Rain/shower.wav wind.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticsRecorder diagnostics;
        fixtures::TempDir dir("faulty-share-library");
        const fs::path backing = dir / "disk";
        const fs::path root = dir / "Library";
        fs::create_directories(backing / "Rain" / "Heavy");
        fs::create_directories(root);
        writeWav(backing / "wind.wav");
        writeWav(backing / "Rain" / "drizzle.wav");
        writeWav(backing / "Rain" / "shower.wav");
        writeWav(backing / "Rain" / "Heavy" / "storm.wav");
        std::ofstream(backing / "notes.txt") << "field notes";
        fixtures::FaultyShare share(backing, root);
        ASSERT_EQ(share.error(), "");
        Database database(QStringLiteral(":memory:"));
        LibraryIndexer indexer(database);
        const LibraryRoot library = LibraryStore(database).addLibrary(QStringLiteral("Library"), text(root), std::nullopt);
        ASSERT_TRUE(runScan(indexer, library).outcome);
        const std::optional<QDateTime> lastScan = LibraryStore(database).libraries().at(0).lastScan;
        // A file gone, which a scan that ends well deletes, and a new one.
        fs::remove(backing / "wind.wav");
        writeWav(backing / "gust.wav");

        for (const Fault& fault : c.faults) share.fail(fault.step, fault.path, fault.error, fault.from);
        const ScanRun rescan = runScan(indexer, library);
        EXPECT_EQ(namesUnder(database, root), c.staying);
        const LibraryRoot after = LibraryStore(database).libraries().at(0);
        if (!c.named) {
            std::string failed = rescan.outcome ? "the rescan succeeded" : "another failure";
            try {
                if (rescan.error) std::rethrow_exception(rescan.error);
            } catch (const LibraryFolderUnavailable& failure) {
                failed = stateName(failure.state());
            } catch (...) {
            }
            EXPECT_EQ(failed, "unreadable");
            EXPECT_FALSE(after.isOnline);
            EXPECT_EQ(after.lastScan, lastScan);
            continue;
        }
        ASSERT_TRUE(rescan.outcome) << "the rescan failed";
        EXPECT_EQ(rescan.outcome->unreadable.join('|').toStdString(), (root / c.named).string());
        EXPECT_EQ(diagnostics.operations().back().result.toStdString(), "partial");
        EXPECT_TRUE(after.isOnline);
    }
}

}  // namespace
}  // namespace lumeret
