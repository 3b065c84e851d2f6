// A library on a drive or network share that is not mounted: its mount point stays behind as a folder,
// usually empty, which a scan must never take for the library. Real mounts, in a mount namespace of
// the test's own, where /etc/fstab is a fixture mounted over the system's.
#include "CatalogueFixture.h"
#include "ScanTestSupport.h"

#include "catalogue/scan/LibraryFolder.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "fixtures/FaultyShare.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>

namespace lumeret {
namespace {

using namespace lumeret::testing;
using fixtures::OwnMounts;
namespace fs = std::filesystem;
using State = LibraryFolder::State;

// The failure of a scan that found its folder not available; absent for any other ending.
std::optional<LibraryFolderUnavailable> unavailability(const ScanRun& run) {
    if (!run.error) return std::nullopt;
    try {
        std::rethrow_exception(run.error);
    } catch (const LibraryFolderUnavailable& failure) {
        return failure;
    } catch (...) {
        return std::nullopt;
    }
}

// How a scan ended: the state of a folder that was not available, or what happened instead.
std::string ending(const ScanRun& run) {
    const std::optional<LibraryFolderUnavailable> failure = unavailability(run);
    return failure ? stateName(failure->state()) : run.outcome ? "the scan succeeded" : "another failure";
}

// The failed scan left the library offline, with the time of its last scan that ended well.
void expectOfflineSince(Database& database, const std::optional<QDateTime>& lastScan) {
    const LibraryRoot after = LibraryStore(database).libraries().at(0);
    EXPECT_FALSE(after.isOnline);
    EXPECT_EQ(after.lastScan, lastScan);
}

class LibraryMountsTest : public ::testing::Test {
protected:
    fixtures::TempDir dir{"library-mounts"};
    DiagnosticsRecorder diagnostics;

    // A drive's or share's files: small WAVs named <prefix>-1.wav and on.
    static void fill(const fs::path& folder, int count, const std::string& prefix = "rain") {
        fs::create_directories(folder);
        for (int i = 1; i <= count; ++i) writeWav(folder / (prefix + "-" + std::to_string(i) + ".wav"));
    }
    // Three sounds in "<point> share", mounted on `point`, with an fstab that names the mount point or
    // not; a stray file makes the mount point hold a file of its own, hidden while the share is mounted.
    // An empty text, or what went wrong.
    std::string mountShare(const fs::path& point, bool inFstab, bool strayFile) {
        const fs::path share = point.string() + " share";
        fill(share, 3);
        fs::create_directories(point);
        if (strayFile) std::ofstream(point / "notes.txt") << "written before the share was mounted";
        const std::string replaced = OwnMounts::replaceFstab(dir.path(), OwnMounts::fstabNaming(inFstab ? std::vector{point} : std::vector<fs::path>{}));
        return replaced.empty() ? OwnMounts::bind(share, point) : replaced;
    }
    // `sounds` sounds in `share`, mounted on the library's sub-folder "NAS", which fstab names, or not when
    // it is mounted by hand; a stray sound on the bare mount point is hidden while the share is mounted. An
    // empty text, or what went wrong.
    std::string mountSubFolderShare(const fs::path& root, const fs::path& share, int sounds, bool strayFile,
                                    bool inFstab = true) {
        const fs::path point = root / "NAS";
        fill(share, sounds);
        fs::create_directories(point);
        if (strayFile) writeWav(point / "stray.wav");
        const std::string replaced = OwnMounts::replaceFstab(
            dir.path(), OwnMounts::fstabNaming(inFstab ? std::vector{point} : std::vector<fs::path>{}));
        return replaced.empty() ? OwnMounts::bind(share, point) : replaced;
    }
    // Why a scan kept a share inside the library, in its words.
    static std::string keptBecause(const QString& point, const char* why) {
        return ("The folder \u201C" + point + "\u201D in the library " + why +
                " Mount the drive or network share that holds it, then rescan the library.")
            .toStdString();
    }
    static qint64 rows(Database& database) { return scalarInt(database, "SELECT COUNT(*) FROM audio_files;"); }
    // Full-text matches.
    static qint64 found(Database& database, const QString& word) {
        SearchQuery query;
        query.text = word;
        return SearchReader(database).resultCount(query);
    }
    // Rescans the library, which must end well naming nothing, and compares the catalogue with a first
    // scan of the same folder: empty when every row is as that scan writes it, else the first difference.
    static std::string rescanAsAFirstScan(LibraryIndexer& indexer, Database& database, qint64 libraryID, const QString& path) {
        const ScanRun rescan = runScan(indexer, libraryOf(database, libraryID));
        if (!rescan.outcome) return "the rescan ended with " + ending(rescan);
        if (!rescan.outcome->unreadable.isEmpty()) return "the rescan named " + rescan.outcome->unreadable.join(", ").toStdString();
        Database fresh(QStringLiteral(":memory:"));
        LibraryIndexer freshIndexer(fresh);
        const ScanRun first = runScan(freshIndexer, LibraryStore(fresh).addLibrary("Sound Effects", path, std::nullopt));
        if (!first.outcome) return "the first scan ended with " + ending(first);
        return firstDifference(describedRows(database), describedRows(fresh));
    }
    static std::string onlineFlags(Database& database) {
        QStringList flags;
        for (const LibraryRoot& library : LibraryStore(database).libraries()) {
            flags << library.name + (library.isOnline ? QStringLiteral(" online") : QStringLiteral(" offline"));
        }
        return flags.join(QStringLiteral(", ")).toStdString();
    }
};

const QString whatToDo = QStringLiteral(
    " Mount the drive or network share that holds it, then rescan the library. To empty the library instead, remove it"
    " from the sidebar.");

// Scanned while its share was mounted, rescanned after it was unmounted.
TEST_F(LibraryMountsTest, ARescanOfAnUnmountedLibraryFolderFailsAtOnceAndKeepsEveryRow) {
    LUMERET_IN_OWN_MOUNTS();
    struct Case {
        const char* name;
        bool inFstab;
        bool strayFile;       // the mount point holds a file of its own, hidden while the share is mounted
        const char* written;  // the library's path: "" as it is, "/" with a trailing slash, "link" through a link
        State state;
    };
    const Case cases[] = {
        {"fstab mount point", true, false, "", State::unmounted},
        {"fstab mount point holding a file of its own", true, true, "", State::unmounted},
        {"written with a trailing slash", true, false, "/", State::unmounted},
        {"reached through a symbolic link", true, false, "link", State::unmounted},
        {"empty folder that fstab does not name", false, false, "", State::emptied},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string suffix = std::to_string(++index);
        const fs::path point = dir / ("Sound Effects " + suffix);
        ASSERT_EQ(mountShare(point, c.inFstab, c.strayFile), "");
        QString path = text(point);
        if (c.written == std::string("/")) path += QStringLiteral("/");
        if (c.written == std::string("link")) {
            fs::create_directory_symlink(point, dir / ("link " + suffix));
            path = text(dir / ("link " + suffix));
        }
        Database database(QStringLiteral(":memory:"));
        LibraryIndexer indexer(database);
        const ScanRun first = runScan(indexer, LibraryStore(database).addLibrary("Field Recordings", path, std::nullopt));
        ASSERT_TRUE(first.outcome);
        ASSERT_EQ(first.outcome->scanned, 3);
        const std::optional<QDateTime> lastScan = LibraryStore(database).libraries().at(0).lastScan;
        ASSERT_TRUE(lastScan);

        ASSERT_EQ(OwnMounts::unmount(point), "");
        const ScanRun rescan = runScan(indexer, LibraryStore(database).libraries().at(0));
        EXPECT_EQ(ending(rescan), stateName(c.state));
        const std::optional<LibraryFolderUnavailable> failure = unavailability(rescan);
        const QString said = c.state == State::unmounted
                                 ? QStringLiteral(" is not available: nothing is mounted on ") +
                                       (QDir::cleanPath(path) == text(point)
                                            ? QStringLiteral("it.")
                                            : QStringLiteral("\u201C") + text(point) + QStringLiteral("\u201D."))
                                 : QStringLiteral(" is empty, but the library holds sounds: its drive or network share "
                                                  "may not be mounted.");
        EXPECT_EQ(failure ? failure->userMessage().toStdString() : "",
                  (QStringLiteral("The library folder \u201C") + path + QStringLiteral("\u201D") + said + whatToDo).toStdString());
        EXPECT_EQ(diagnostics.operations().back().steps, QStringList{"enumerate"}) << "it failed at once";
        EXPECT_EQ(rows(database), 3);
        EXPECT_EQ(found(database, "rain"), 3) << "full-text search still finds them";
        expectOfflineSince(database, lastScan);
        ASSERT_EQ(OwnMounts::unmount("/etc/fstab"), "");
    }
}

// The share goes while the batches are written: the scan must not finish by deleting what it did not reach.
TEST_F(LibraryMountsTest, AShareUnmountedDuringTheScanFailsItAfterTheBatchesAndDeletesNothing) {
    LUMERET_IN_OWN_MOUNTS();
    struct Case {
        const char* name;
        bool inFstab;
        bool strayFile;
        State state;
    };
    const Case cases[] = {
        {"mount point left empty", false, false, State::replaced},
        {"mount point holding a file of its own", false, true, State::replaced},
        {"fstab mount point", true, false, State::unmounted},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path point = dir / ("Sound Effects " + std::to_string(++index));
        ASSERT_EQ(mountShare(point, c.inFstab, c.strayFile), "");
        const fs::path share = point.string() + " share";
        Database database(QStringLiteral(":memory:"));
        LibraryIndexer indexer(database);
        const ScanRun first = runScan(indexer, LibraryStore(database).addLibrary("Field Recordings", text(point), std::nullopt));
        ASSERT_TRUE(first.outcome);
        const std::optional<QDateTime> lastScan = LibraryStore(database).libraries().at(0).lastScan;

        // Two batches of new sounds; one of the three is gone, so a scan that ends well deletes its row.
        fill(share, 150, "wind");
        fs::remove(share / "rain-3.wav");
        std::string unmounted = "never";
        std::function<void()> unmount = [&] { unmounted = OwnMounts::unmount(point, true); };
        installHook(database, &unmount);
        run(database, "CREATE TEMP TRIGGER unmount_at AFTER INSERT ON audio_files "
                      "WHEN (SELECT COUNT(*) FROM audio_files)=5 BEGIN SELECT test_hook(); END;");
        const ScanRun rescan = runScan(indexer, LibraryStore(database).libraries().at(0));
        ASSERT_EQ(unmounted, "");
        EXPECT_EQ(ending(rescan), stateName(c.state));
        EXPECT_EQ(found(database, "wind"), 150) << "the batches ran";
        EXPECT_EQ(found(database, "rain"), 3) << "nothing was deleted";
        expectOfflineSince(database, lastScan);
        ASSERT_EQ(OwnMounts::unmount("/etc/fstab"), "");
    }
}

// A share mounted on a sub-folder of the library (the NAS inside the sound folder) and not mounted at a
// rescan: the rest of the library is scanned, the share's rows stay and the scan ends partial naming it.
TEST_F(LibraryMountsTest, ASubFolderMountPointWithNothingMountedKeepsItsRowsAndTheScanEndsPartial) {
    LUMERET_IN_OWN_MOUNTS();
    enum class Stands { folder, nothing, file, link };  // at the mount point once the share is away
    struct Case {
        const char* name;
        bool strayFile;       // the bare mount point holds a sound of its own, hidden while the share is mounted
        const char* written;  // the library's path: "" as it is, "/" with a trailing slash, "link" through a link
        Stands stands;
    };
    const Case cases[] = {
        {"empty mount point", false, "", Stands::folder},
        {"mount point holding a sound of its own", true, "", Stands::folder},
        {"library written with a trailing slash", false, "/", Stands::folder},
        {"library reached through a symbolic link", false, "link", Stands::folder},
        // The bare point cleaned away with other empty folders, or something put in its place.
        {"the bare mount point removed", false, "", Stands::nothing},
        {"a file in the mount point's place", false, "", Stands::file},
        {"a link to a folder of sounds in the mount point's place", false, "", Stands::link},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string suffix = std::to_string(++index);
        const fs::path root = dir / ("Sound Effects " + suffix);
        const fs::path point = root / "NAS";
        const fs::path share = dir / ("NAS share " + suffix);
        fill(root, 1, "loose");
        ASSERT_EQ(mountSubFolderShare(root, share, 3, c.strayFile), "");
        QString path = text(root);
        if (c.written == std::string("/")) path += QStringLiteral("/");
        if (c.written == std::string("link")) {
            fs::create_directory_symlink(root, dir / ("link " + suffix));
            path = text(dir / ("link " + suffix));
        }
        Database database(QStringLiteral(":memory:"));
        LibraryIndexer indexer(database);
        ASSERT_TRUE(runScan(indexer, LibraryStore(database).addLibrary("Sound Effects", path, std::nullopt)).outcome);
        ASSERT_EQ(rows(database), 4);

        ASSERT_EQ(OwnMounts::unmount(point), "");
        EXPECT_EQ(stateName(LibraryFolder::check(text(point), [] { return true; }).state), "unmounted");
        if (c.stands != Stands::folder) fs::remove_all(point);
        if (c.stands == Stands::file) writeWav(point);  // a file named like the point
        if (c.stands == Stands::link) {
            fill(dir / ("elsewhere " + suffix), 2, "stray");
            fs::create_directory_symlink(dir / ("elsewhere " + suffix), point);
        }
        fill(root, 2, "loose");  // something for the rescan to find
        const ScanRun rescan = runScan(indexer, LibraryStore(database).libraries().at(0));
        ASSERT_TRUE(rescan.outcome) << ending(rescan);
        EXPECT_EQ(rescan.outcome->scanned, 2) << "the rest of the library was scanned, the bare mount point not entered";
        const QString named = QDir::cleanPath(path) + QStringLiteral("/NAS");
        EXPECT_EQ(rescan.outcome->unreadable.join('|').toStdString(), named.toStdString());
        EXPECT_EQ(rescan.outcome->unreadableReasons.join('|').toStdString(),
                  keptBecause(named, "is not available: nothing is mounted on it."));
        EXPECT_EQ(rescan.outcome->unreadableCount, 1);
        EXPECT_EQ(diagnostics.operations().back().result.toStdString(), "partial");
        EXPECT_EQ(rows(database), 5);
        EXPECT_EQ(found(database, "rain"), 3) << "the share's rows stay, and search finds them";
        EXPECT_EQ(found(database, "stray"), 0);
        EXPECT_EQ(onlineFlags(database), "Sound Effects online");

        if (!fs::is_directory(fs::symlink_status(point))) fs::remove(point);  // what stood in its place
        fs::create_directories(point);
        ASSERT_EQ(OwnMounts::bind(share, point), "");
        EXPECT_EQ(rescanAsAFirstScan(indexer, database, LibraryStore(database).libraries().at(0).id, path), "")
            << "a rescan with the share back equals a first scan";
        ASSERT_EQ(OwnMounts::unmount(point), "");
        ASSERT_EQ(OwnMounts::unmount("/etc/fstab"), "");
    }
}

// A share mounted on a sub-folder of the library goes while a rescan runs, as a pulled one does (a lazy
// unmount): while the walk lists another folder of the library, before it reaches the share, or once
// it has passed the share, while the batches are written. Whether the share is back before the
// batches end or stays away, its rows stay and the scan ends partial naming it; a file on the bare
// mount point is never catalogued; once the share is back, a rescan leaves the catalogue as a first
// scan of the same files would. The other folder is a share that calls the test at its first listing,
// so that the share goes while the walk is there.
TEST_F(LibraryMountsTest, AShareInsideTheLibraryThatGoesDuringARescanKeepsItsRows) {
    LUMERET_IN_OWN_MOUNTS();
    if (const std::string why = fixtures::FaultyShare::refusal(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        bool inFstab;                  // else mounted by hand: only the mounted table tells, while it is mounted
        bool whileTheWalkIsElsewhere;  // else once the walk has passed it, at the first row written
        bool backBeforeTheBatchesEnd;  // mounted again at the first row written
        bool pointRemoved;             // the bare point removed as the share goes, as a desktop's mounts leave it
    };
    const Case cases[] = {
        {"gone while the walk lists another folder, back before the batches end", true, true, true, false},
        {"gone while the walk lists another folder, left away", true, true, false, false},
        {"gone once the walk passed it, while the batches run, left away", true, false, false, false},
        {"mounted by hand, gone while the walk lists another folder, back before the batches end", false, true, true, false},
        {"mounted by hand, gone while the walk lists another folder, left away", false, true, false, false},
        {"mounted by hand, gone while the walk lists another folder, its point removed", false, true, false, true},
        {"mounted by hand, gone once the walk passed it, while the batches run, left away", false, false, false, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string suffix = std::to_string(++index);
        const fs::path root = dir / ("Sound Effects " + suffix);
        const fs::path point = root / "NAS";
        const fs::path share = dir / ("NAS share " + suffix);
        const fs::path local = dir / ("local " + suffix);
        fill(local, 250, "loose");
        fs::create_directories(root / "Local");  // listed before "NAS"
        ASSERT_EQ(mountSubFolderShare(root, share, 150, true, c.inFstab), "");
        fixtures::FaultyShare localShare(local, root / "Local");
        ASSERT_EQ(localShare.error(), "");

        Database database(QStringLiteral(":memory:"));
        LibraryIndexer indexer(database);
        const LibraryRoot library = LibraryStore(database).addLibrary("Sound Effects", text(root), std::nullopt);
        ASSERT_TRUE(runScan(indexer, library).outcome);
        ASSERT_EQ(rows(database), 400);

        // New files, so that the rescan writes rows: the first of them is where the share goes or comes back.
        fill(local, 5, "fresh");
        std::string unmounted = "never";
        std::string remounted = c.backBeforeTheBatchesEnd ? "never" : "";
        std::atomic<bool> walkHook{c.whileTheWalkIsElsewhere};
        localShare.onRequest(fixtures::FaultyShare::Step::readdir, [&](std::uint64_t, const std::string&) {
            if (!walkHook.exchange(false)) return;
            unmounted = OwnMounts::unmount(point, true);
            if (c.pointRemoved && unmounted.empty()) fs::remove_all(point);
        });
        bool firstRow = true;
        std::function<void()> atFirstRow = [&] {
            if (!std::exchange(firstRow, false)) return;
            if (!c.whileTheWalkIsElsewhere) unmounted = OwnMounts::unmount(point, true);
            if (c.backBeforeTheBatchesEnd) remounted = OwnMounts::bind(share, point);
        };
        installHook(database, &atFirstRow);
        run(database, "CREATE TEMP TRIGGER share_at_first_row AFTER INSERT ON audio_files BEGIN SELECT test_hook(); END;");
        const ScanRun rescan = runScan(indexer, libraryOf(database, library.id));
        run(database, "DROP TRIGGER share_at_first_row;");
        localShare.onRequest(fixtures::FaultyShare::Step::readdir, {});
        ASSERT_EQ(unmounted, "");
        ASSERT_EQ(remounted, "");
        ASSERT_TRUE(rescan.outcome) << ending(rescan);
        EXPECT_EQ(rescan.outcome->unreadable.join('|').toStdString(), text(point).toStdString());
        EXPECT_EQ(rescan.outcome->unreadableReasons.join('|').toStdString(),
                  keptBecause(text(point), "is not available: nothing is mounted on it."));
        EXPECT_EQ(diagnostics.operations().back().result.toStdString(), "partial");
        EXPECT_EQ(rows(database), 405);
        EXPECT_EQ(found(database, "rain"), 150) << "the share's rows stay, and search finds them";
        EXPECT_EQ(found(database, "stray"), 0) << "the bare mount point's file is not the share's";
        EXPECT_EQ(onlineFlags(database), "Sound Effects online");

        fs::create_directories(point);
        if (!c.backBeforeTheBatchesEnd) ASSERT_EQ(OwnMounts::bind(share, point), "");
        EXPECT_EQ(rescanAsAFirstScan(indexer, database, library.id, text(root)), "")
            << "a rescan with the share back equals a first scan";
        EXPECT_EQ(rows(database), 405);
        ASSERT_EQ(OwnMounts::unmount(point), "");
        ASSERT_EQ(OwnMounts::unmount("/etc/fstab"), "");
    }
}

// A share inside the library that answers but lists nothing (a NAS whose volume is not ready, an empty
// file system mounted over the point) is judged as an empty library folder is: while the catalogue holds
// rows under it, they stay and the scan names it. A plain sub-folder whose files were deleted is no share:
// its rows go.
TEST_F(LibraryMountsTest, AnEmptyShareInsideTheLibraryKeepsItsRowsAsAnEmptyLibraryFolderDoes) {
    LUMERET_IN_OWN_MOUNTS();
    struct Case {
        const char* name;
        bool inFstab;    // else the share and the empty file system are mounted by hand
        bool lostFound;  // the empty file system holds its lost+found, as one freshly made does
    };
    const Case cases[] = {
        {"an fstab mount point", true, false},
        {"mounted by hand", false, false},
        {"a file system as it is made, holding only its lost+found", true, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string suffix = std::to_string(++index);
        const fs::path root = dir / ("Sound Effects " + suffix);
        const fs::path point = root / "NAS";
        const fs::path share = dir / ("NAS share " + suffix);
        fill(root, 1, "loose");
        fill(root / "Old", 2, "hail");  // a plain sub-folder
        ASSERT_EQ(mountSubFolderShare(root, share, 3, false, c.inFstab), "");
        Database database(QStringLiteral(":memory:"));
        LibraryIndexer indexer(database);
        const LibraryRoot library = LibraryStore(database).addLibrary("Sound Effects", text(root), std::nullopt);
        ASSERT_TRUE(runScan(indexer, library).outcome);
        ASSERT_EQ(rows(database), 6);

        ASSERT_EQ(OwnMounts::unmount(point), "");
        ASSERT_EQ(OwnMounts::mountEmpty(point), "");
        if (c.lostFound) fs::create_directory(point / "lost+found");
        for (const auto& file : fs::directory_iterator(root / "Old")) fs::remove(file.path());
        const ScanRun rescan = runScan(indexer, libraryOf(database, library.id));
        ASSERT_TRUE(rescan.outcome) << ending(rescan);
        EXPECT_EQ(rescan.outcome->unreadable.join('|').toStdString(), text(point).toStdString());
        EXPECT_EQ(rescan.outcome->unreadableReasons.join('|').toStdString(),
                  keptBecause(text(point), "is empty, but the library holds sounds: its drive or network share may not be "
                                           "mounted."));
        EXPECT_EQ(diagnostics.operations().back().result.toStdString(), "partial");
        EXPECT_EQ(found(database, "rain"), 3) << "the share's rows stay, and search finds them";
        EXPECT_EQ(found(database, "hail"), 0) << "the deleted files' rows go";
        EXPECT_EQ(rows(database), 4);
        EXPECT_EQ(onlineFlags(database), "Sound Effects online");

        ASSERT_EQ(OwnMounts::unmount(point), "");
        ASSERT_EQ(OwnMounts::bind(share, point), "");
        EXPECT_EQ(rescanAsAFirstScan(indexer, database, library.id, text(root)), "")
            << "a rescan with the share back equals a first scan";
        ASSERT_EQ(OwnMounts::unmount(point), "");
        ASSERT_EQ(OwnMounts::unmount("/etc/fstab"), "");
    }
}

// A share "NAS" that is empty and never held a sound, beside folders whose names begin as its does: their
// rows are not the share's, so it is an empty folder of the library, not an emptied one. Rows under it lie
// from "NAS/" up to "NAS0"; these names sort on either side of that range.
TEST_F(LibraryMountsTest, FoldersNamedLikeAnEmptyShareDoNotMakeItEmptied) {
    LUMERET_IN_OWN_MOUNTS();
    const char* siblings[] = {"NAS 2", "NAS-old", "NAS.bak", "NAS2", "NASA"};
    int index = 0;
    for (const char* sibling : siblings) {
        SCOPED_TRACE(sibling);
        const fs::path root = dir / ("Sound Effects " + std::to_string(++index));
        const fs::path point = root / "NAS";
        fill(root / sibling, 2, "hail");
        fs::create_directories(point);
        ASSERT_EQ(OwnMounts::mountEmpty(point), "");
        Database database(QStringLiteral(":memory:"));
        LibraryIndexer indexer(database);
        const LibraryRoot library = LibraryStore(database).addLibrary("Sound Effects", text(root), std::nullopt);
        ASSERT_TRUE(runScan(indexer, library).outcome);
        ASSERT_EQ(rows(database), 2);

        const ScanRun rescan = runScan(indexer, libraryOf(database, library.id));
        ASSERT_TRUE(rescan.outcome) << ending(rescan);
        EXPECT_EQ(rescan.outcome->unreadable.join('|').toStdString(), "");
        EXPECT_EQ(diagnostics.operations().back().result.toStdString(), "success");
        EXPECT_EQ(rows(database), 2);
        ASSERT_EQ(OwnMounts::unmount(point), "");
    }
}

// The walk never goes below a hidden folder, so what is mounted there, or named in fstab, is no share of
// the library: nothing of it is catalogued, kept or named.
TEST_F(LibraryMountsTest, AMountPointBelowAHiddenFolderIsLeftOutOfTheWalk) {
    LUMERET_IN_OWN_MOUNTS();
    struct Case {
        const char* name;
        const char* point;  // below the library's folder
        bool mounted;       // by hand, with sounds; else fstab names it and nothing is mounted
    };
    const Case cases[] = {
        {"a share mounted on a hidden folder", ".NAS", true},
        {"a share mounted below a hidden folder", ".snapshots/NAS", true},
        {"a share mounted below a hidden folder deeper in the library", "Archive/.Trash-0/NAS", true},
        {"an fstab mount point below a hidden folder, nothing mounted", ".snapshots/NAS", false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string suffix = std::to_string(++index);
        const fs::path root = dir / ("Sound Effects " + suffix);
        const fs::path point = root / c.point;
        fill(root, 2, "loose");
        fs::create_directories(point);
        ASSERT_EQ(OwnMounts::replaceFstab(dir.path(), OwnMounts::fstabNaming(c.mounted ? std::vector<fs::path>{}
                                                                                       : std::vector{point})),
                  "");
        if (c.mounted) {
            fill(dir / ("share " + suffix), 3);
            ASSERT_EQ(OwnMounts::bind(dir / ("share " + suffix), point), "");
        }
        Database database(QStringLiteral(":memory:"));
        LibraryIndexer indexer(database);
        const ScanRun scan = runScan(indexer, LibraryStore(database).addLibrary("Sound Effects", text(root), std::nullopt));
        ASSERT_TRUE(scan.outcome) << ending(scan);
        EXPECT_EQ(scan.outcome->unreadable.join('|').toStdString(), "");
        EXPECT_EQ(diagnostics.operations().back().result.toStdString(), "success");
        EXPECT_EQ(rows(database), 2);
        if (c.mounted) {
            ASSERT_EQ(OwnMounts::unmount(point), "");
        }
        ASSERT_EQ(OwnMounts::unmount("/etc/fstab"), "");
    }
}

// A share inside the library that fails for a while as the scan reads its files, then answers again: it
// is judged when the first of its files fails, and named once with the root's words, its files counted,
// not listed one by one.
TEST_F(LibraryMountsTest, AShareThatFailsWhileItsFilesAreReadIsNamedOnceAndItsFilesCounted) {
    LUMERET_IN_OWN_MOUNTS();
    if (const std::string why = fixtures::FaultyShare::refusal(); !why.empty()) GTEST_SKIP() << why;
    const fs::path root = dir / "Sound Effects";
    const fs::path point = root / "NAS";
    const fs::path backing = dir / "NAS share";
    fill(root, 1, "loose");
    fill(backing, 300);
    fs::create_directories(point);
    fixtures::FaultyShare share(backing, point);
    ASSERT_EQ(share.error(), "");
    // One file of the first batch fails while the share is well: once the share itself is named, that
    // file is not listed.
    share.fail(fixtures::FaultyShare::Step::open, "rain-1.wav", EIO);
    // From the 150th file opened on (in the second batch), every request fails as a share that lost its server does, for the
    // next 100 names looked up (a file that fails its lookup is never opened).
    std::atomic<std::uint64_t> healAt{0};
    share.onRequest(fixtures::FaultyShare::Step::open, [&](std::uint64_t count, const std::string&) {
        if (count != 150) return;
        healAt = share.count(fixtures::FaultyShare::Step::properties) + 100;
        share.failEverything(ENOTCONN);
    });
    share.onRequest(fixtures::FaultyShare::Step::properties, [&](std::uint64_t count, const std::string&) {
        if (healAt != 0 && count == healAt) share.failEverything(0);
    });
    Database database(QStringLiteral(":memory:"));
    LibraryIndexer indexer(database);
    const LibraryRoot library = LibraryStore(database).addLibrary("Sound Effects", text(root), std::nullopt);
    const ScanRun scan = runScan(indexer, library);
    share.onRequest(fixtures::FaultyShare::Step::open, {});
    share.onRequest(fixtures::FaultyShare::Step::properties, {});
    ASSERT_TRUE(scan.outcome) << ending(scan);
    const qint64 unread = 301 - rows(database);
    ASSERT_GT(unread, 0) << "the share failed while its files were read";
    ASSERT_GT(rows(database), 1) << "the share answered again";
    EXPECT_EQ(scan.outcome->unreadable.join('|').toStdString(), text(point).toStdString());
    EXPECT_EQ(scan.outcome->unreadableReasons.join('|').toStdString(),
              ("The folder \u201C" + text(point) + "\u201D in the library cannot be read (" +
               QString::fromLocal8Bit(std::strerror(ENOTCONN)) +
               "). Check that its drive or network share is mounted and that you may read the folder, then rescan the"
               " library.")
                  .toStdString());
    EXPECT_EQ(scan.outcome->unreadableCount, unread + 1) << "every file not read, and the share";
    EXPECT_EQ(scan.outcome->scanned, 301 - unread);

    share.heal();
    EXPECT_EQ(rescanAsAFirstScan(indexer, database, library.id, text(root)), "") << "a rescan equals a first scan";
}

TEST_F(LibraryMountsTest, AMountedShareScansAndAnEmptyNewLibraryScansToNoRows) {
    LUMERET_IN_OWN_MOUNTS();
    const fs::path point = dir / "Sound Effects";
    const fs::path emptyPoint = dir / "Empty Share";
    fill(dir / "share", 3);
    fs::create_directories(dir / "empty share");
    fs::create_directories(point);
    fs::create_directories(emptyPoint);
    fs::create_directories(dir / "New Library");
    ASSERT_EQ(OwnMounts::replaceFstab(dir.path(), OwnMounts::fstabNaming({point, emptyPoint})), "");
    ASSERT_EQ(OwnMounts::bind(dir / "share", point), "");
    ASSERT_EQ(OwnMounts::bind(dir / "empty share", emptyPoint), "");
    struct Case {
        fs::path folder;
        qint64 scanned;
    };
    const Case cases[] = {{point, 3}, {emptyPoint, 0}, {dir / "New Library", 0}};
    Database database(QStringLiteral(":memory:"));
    LibraryIndexer indexer(database);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        const LibraryRoot library = LibraryStore(database).addLibrary(text(c.folder.filename()), text(c.folder), std::nullopt);
        const ScanRun scan = runScan(indexer, library);
        ASSERT_TRUE(scan.outcome) << (unavailability(scan) ? unavailability(scan)->userMessage().toStdString() : "");
        EXPECT_EQ(scan.outcome->scanned, c.scanned);
        for (const LibraryRoot& stored : LibraryStore(database).libraries()) {
            if (stored.id != library.id) continue;
            EXPECT_TRUE(stored.isOnline);
            EXPECT_TRUE(stored.lastScan);
        }
    }
    EXPECT_EQ(rows(database), 3);
}

TEST_F(LibraryMountsTest, RefreshingAvailabilityMarksTheLibrariesOfUnmountedSharesOffline) {
    LUMERET_IN_OWN_MOUNTS();
    struct Library {
        const char* name;
        bool inFstab;
        int sounds;  // none: an empty folder, no mount
    };
    const Library libraries[] = {
        {"Sound Effects", true, 3},
        {"Field Recordings", false, 3},
        {"Ambiences", true, 3},
        {"New", false, 0},
    };
    std::vector<fs::path> configured;
    for (const Library& library : libraries) {
        fs::create_directories(dir / library.name);
        if (library.inFstab) {
            configured.push_back(dir / library.name);
            // Not empty once unmounted: only fstab tells.
            std::ofstream(dir / library.name / "notes.txt") << "written before the share was mounted";
        }
    }
    ASSERT_EQ(OwnMounts::replaceFstab(dir.path(), OwnMounts::fstabNaming(configured)), "");
    Database database(QStringLiteral(":memory:"));
    LibraryIndexer indexer(database);
    for (const Library& library : libraries) {
        const fs::path folder = dir / library.name;
        if (library.sounds > 0) {
            fill(dir / (std::string(library.name) + " share"), library.sounds);
            ASSERT_EQ(OwnMounts::bind(dir / (std::string(library.name) + " share"), folder), "");
        }
        ASSERT_TRUE(runScan(indexer, LibraryStore(database).addLibrary(library.name, text(folder), std::nullopt)).outcome);
    }
    LibraryStore(database).refreshLibraryAvailability();
    EXPECT_EQ(onlineFlags(database),
              "Sound Effects online, Field Recordings online, Ambiences online, New online");

    ASSERT_EQ(OwnMounts::unmount(dir / "Sound Effects"), "");
    ASSERT_EQ(OwnMounts::unmount(dir / "Field Recordings"), "");
    LibraryStore(database).refreshLibraryAvailability();
    EXPECT_EQ(onlineFlags(database),
              "Sound Effects offline, Field Recordings offline, Ambiences online, New online");
    EXPECT_EQ(rows(database), 9);

    ASSERT_EQ(OwnMounts::bind(dir / "Sound Effects share", dir / "Sound Effects"), "");
    LibraryStore(database).refreshLibraryAvailability();
    EXPECT_EQ(onlineFlags(database),
              "Sound Effects online, Field Recordings offline, Ambiences online, New online");
}

}  // namespace
}  // namespace lumeret
