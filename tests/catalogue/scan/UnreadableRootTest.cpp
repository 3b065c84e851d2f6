// A library folder that is there but cannot be listed must fail its scan, never read as an empty folder.
#include "CatalogueFixture.h"
#include "ScanTestSupport.h"

#include "catalogue/internal/CatalogueOperations.h"
#include "catalogue/scan/LibraryFolder.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/scan/internal/FolderWalk.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"

#include <gtest/gtest.h>

#include <fstream>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumeret {
namespace {

using namespace lumeret::testing;
namespace fs = std::filesystem;

TEST(UnreadableRootTest, ARootThatCannotBeListedFailsTheScanAndDeletesNothing) {
    DiagnosticsRecorder diagnostics;
    fixtures::TempDir dir("unreadable-root");
    const fs::path root = dir / "Library";
    fs::create_directories(root);
    for (int i = 1; i <= 3; ++i) writeWav(root / ("rain-" + std::to_string(i) + ".wav"));
    Database database(QStringLiteral(":memory:"));
    const QString path = QString::fromStdString(root.string());
    const LibraryRoot library = LibraryStore(database).addLibrary(QStringLiteral("Library"), path, std::nullopt);
    {
        LibraryIndexer indexer(database);
        ASSERT_TRUE(runScan(indexer, library).outcome);
    }
    const std::optional<QDateTime> lastScan = LibraryStore(database).libraries().at(0).lastScan;

    fs::permissions(root, fs::perms::none);
    ScanRun rescan;
    {
        fixtures::UnprivilegedFileAccess user({dir.path()});
        // Its queue starts here, so the scan reads as that user too.
        LibraryIndexer indexer(database);
        rescan = runScan(indexer, library);
    }
    ASSERT_TRUE(rescan.error) << "the rescan succeeded";
    try {
        std::rethrow_exception(rescan.error);
    } catch (const LibraryFolderUnavailable& failure) {
        EXPECT_EQ(stateName(failure.state()), "unreadable");
        EXPECT_EQ(failure.userMessage().toStdString(),
                  (QStringLiteral("The library folder \u201C") + path +
                   QStringLiteral("\u201D cannot be read (Permission denied). Check that its drive or network share "
                                  "is mounted and that you may read the folder, then rescan the library. To empty "
                                  "the library instead, remove it from the sidebar."))
                      .toStdString());
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
    }
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files;"), 3);
    EXPECT_FALSE(LibraryStore(database).libraries().at(0).isOnline);
    EXPECT_EQ(LibraryStore(database).libraries().at(0).lastScan, lastScan);
}

// chmod -R 644 on a library leaves its root listable but not enterable: every name shows, no file opens.
// Neither the scan nor the rule behind the sidebar, the player and the catalogue's flags may take it
// for a folder without sounds.
TEST(UnreadableRootTest, ARootThatListsButCannotBeEnteredIsUnreadable) {
    const fs::perms readWrite = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    struct Case {
        const char* name;
        fs::perms mode;
        bool hiddenOnly;  // no visible entry: nothing to look up, an empty folder
        LibraryFolder::State state;
    };
    const Case cases[] = {
        {"755", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec,
         false, LibraryFolder::State::available},
        {"644", readWrite, false, LibraryFolder::State::unreadable},
        {"444", readOnly, false, LibraryFolder::State::unreadable},
        {"644 holding only a hidden file", readWrite, true, LibraryFolder::State::emptied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticsRecorder diagnostics;
        fixtures::TempDir dir("unenterable-root");
        const fs::path root = dir / "Sounds";
        fs::create_directories(root / "Rain");
        if (c.hiddenOnly) {
            std::ofstream(root / ".directory") << "[Desktop Entry]";
            fs::remove(root / "Rain");
        } else {
            writeWav(root / "wind.wav");
            writeWav(root / "Rain" / "drizzle.wav");
            std::ofstream(root / "notes.txt") << "field notes";
        }
        Database database(QStringLiteral(":memory:"));
        const QString path = QString::fromStdString(root.string());
        const LibraryRoot library = LibraryStore(database).addLibrary(QStringLiteral("Sounds"), path, std::nullopt);
        if (!c.hiddenOnly) {
            LibraryIndexer indexer(database);
            ASSERT_TRUE(runScan(indexer, library).outcome);
        }
        // A row a scan that ends well would delete.
        addFile(database, fileRow(library.id, path + QStringLiteral("/gone.wav")));
        const qint64 rows = scalarInt(database, "SELECT COUNT(*) FROM audio_files;");
        const std::optional<QDateTime> lastScan = LibraryStore(database).libraries().at(0).lastScan;

        fs::permissions(root, c.mode);
        std::string checked;
        std::string walked = "the walk ended well";
        ScanRun rescan;
        {
            fixtures::UnprivilegedFileAccess user({dir.path()});
            checked = stateName(LibraryFolder::check(path, [] { return true; }).state);
            // The walk on its own, as when the root changes between the scan's check and its walk.
            scanwalk::UnreadableCollector unreadable(startCatalogueOperation(DiagnosticArea::scan, QStringLiteral("scan")), 200);
            scanwalk::FolderWalk walk(unreadable, [] { return false; });
            try {
                walk.run(path, [](ScanCandidate&&) {});
            } catch (const LibraryFolderUnavailable& failure) {
                walked = stateName(failure.state());
            }
            LibraryIndexer indexer(database);
            rescan = runScan(indexer, library);
        }
        fs::permissions(root, fs::perms::owner_all);
        EXPECT_EQ(checked, stateName(c.state));
        EXPECT_EQ(walked, c.state == LibraryFolder::State::unreadable ? "unreadable" : "the walk ended well");
        if (c.state == LibraryFolder::State::available) {
            EXPECT_TRUE(rescan.outcome);
            EXPECT_TRUE(LibraryStore(database).libraries().at(0).isOnline);
            continue;
        }
        std::string failed = "the rescan succeeded";
        try {
            if (rescan.error) std::rethrow_exception(rescan.error);
        } catch (const LibraryFolderUnavailable& failure) {
            failed = stateName(failure.state());
            if (c.state == LibraryFolder::State::unreadable) {
                EXPECT_EQ(failure.userMessage().toStdString(),
                          (QStringLiteral("The library folder \u201C") + path +
                           QStringLiteral("\u201D cannot be read (Permission denied). Check that its drive or network "
                                          "share is mounted and that you may read the folder, then rescan the library. "
                                          "To empty the library instead, remove it from the sidebar."))
                              .toStdString());
            }
        } catch (const std::exception& other) {
            failed = std::string("another error: ") + other.what();
        }
        EXPECT_EQ(failed, stateName(c.state));
        EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files;"), rows) << "nothing was deleted";
        EXPECT_FALSE(LibraryStore(database).libraries().at(0).isOnline);
        EXPECT_EQ(LibraryStore(database).libraries().at(0).lastScan, lastScan);
    }
}

// /proc/<pid>/net opens while its process lives; once the process is gone, reading a listing opened
// before fails (EINVAL), and the folder can no longer be opened: a root that goes away under the walk.
TEST(UnreadableRootTest, ARootWhoseListingFailsEndsTheWalk) {
    DiagnosticsRecorder diagnostics;
    struct Case {
        const char* name;
        bool endsFirst;  // the process ends before the walk opens the folder, else right after
        LibraryFolder::State state;
    };
    const Case cases[] = {
        {"listing breaks off", false, LibraryFolder::State::unreadable},
        {"folder gone before it is opened", true, LibraryFolder::State::missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::pause();
            ::_exit(0);
        }
        bool ended = false;
        const auto end = [&] {
            if (!ended) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
                ended = true;
            }
        };
        const QString root = QStringLiteral("/proc/%1/net").arg(child);
        if (c.endsFirst) end();
        scanwalk::UnreadableCollector unreadable(startCatalogueOperation(DiagnosticArea::scan, QStringLiteral("scan")), 200);
        // Asked first once the root is open, before its listing is read.
        scanwalk::FolderWalk walk(unreadable, [&] {
            end();
            return false;
        });
        std::string state = "no failure";
        try {
            walk.run(root, [](ScanCandidate&&) {});
        } catch (const LibraryFolderUnavailable& failure) {
            state = stateName(failure.state());
        } catch (const std::exception& other) {
            ADD_FAILURE() << "another error: " << other.what();
        }
        end();
        EXPECT_EQ(state, stateName(c.state));
        EXPECT_EQ(walk.unreadable().paths.join('|').toStdString(), "");
    }
}

}  // namespace
}  // namespace lumeret
