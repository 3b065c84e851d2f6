// A scan killed at any moment leaves a sound catalogue: every batch is whole or absent, and the end of
// a scan (deleting what it did not see) is whole or absent.
#include "CatalogueFixture.h"
#include "ScanTestSupport.h"

#include "catalogue/store/Database.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/TempDir.h"
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

namespace lumeret {
namespace {

using namespace lumeret::testing;
namespace fs = std::filesystem;

// Batches of 100 are written up to 20 to a transaction: enough files for several transactions.
constexpr int fileCount = 5000;

// A scan in the child program, read a progress line at a time.
class ScanChild {
public:
    ScanChild(const fs::path& catalogue, const fs::path& folder)
        : process_({QStringLiteral(LUMERET_SCAN_CHILD), text(catalogue), text(folder)}) {}

    // Reads lines until one is a progress step (scanned, total; total -1 while the folder is walked) for
    // which `wanted` holds; false when the scan ended (or 120 s passed) first.
    bool waitFor(const std::function<bool(qint64 scanned, qint64 total)>& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
                const QList<QByteArray> words = pending_.left(end).split(' ');
                pending_.remove(0, end + 1);
                if (words.size() == 3 && words[0] == "progress" && wanted(words[1].toLongLong(), words[2].toLongLong())) {
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            const ChildProcess::Chunk chunk = process_.read(ChildProcess::Stream::standardOutput, std::chrono::milliseconds(200));
            if (chunk.endOfFile) {
                return false;
            }
            pending_ += chunk.data;
        }
    }

    // Freezes the child where it is, so that what the catalogue shows now is what the kill meets.
    // Returns once every thread of it has stopped (or it has ended), the signal being asynchronous.
    void stop() {
        process_.sendSignal(SIGSTOP);
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(process_.pid()), &info, WSTOPPED | WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
    }
    void kill() {
        process_.kill();
        process_.waitForExit();
    }

private:
    ChildProcess process_;
    QByteArray pending_;
};

// Runs the child to its end; true when its scan succeeded.
bool scanToEnd(const fs::path& catalogue, const fs::path& folder) {
    const ChildProcess::Result result = ChildProcess::run({QStringLiteral(LUMERET_SCAN_CHILD), text(catalogue), text(folder)},
                                                          {}, std::chrono::seconds(120));
    return result.exitCode == 0;
}

// The committed rows, read beside a writer that may hold the catalogue's write lock (the child, stopped).
qint64 committedRows(const fs::path& catalogue) {
    sqlite3* connection = nullptr;
    qint64 rows = -1;
    if (sqlite3_open_v2(catalogue.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection, "SELECT COUNT(*) FROM audio_files;", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            rows = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(connection);
    return rows;
}

// Checks the file is whole and returns the number of catalogue rows.
qint64 checkedRowCount(const fs::path& catalogue) {
    Database database(text(catalogue));
    EXPECT_EQ(scalar(database, "PRAGMA integrity_check;"), QStringLiteral("ok"));
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files WHERE filename='' OR file_size<=0 OR seen_scan IS NULL;"), 0);
    // The full-text index holds exactly the rows.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_fts WHERE audio_fts MATCH 'sound';"),
              scalarInt(database, "SELECT COUNT(*) FROM audio_files;"));
    return scalarInt(database, "SELECT COUNT(*) FROM audio_files;");
}

TEST(ScanKillTest, AKilledScanLeavesWholeBatchesAndAWholeEnd) {
    fixtures::TempDir dir("scan-kill");
    const fs::path folder = dir / "Library";
    fs::create_directories(folder);
    const std::vector<uint8_t> bytes = fixtures::WavBuilder()
                                           .format(fixtures::SampleFormat::int16, 2, 48000)
                                           .chunk("bext", fixtures::bextChunk("sound", "", "", "", "", 0))
                                           .build();
    for (int i = 0; i < fileCount; ++i) {
        fixtures::writeFileBytes(folder / ("sound-" + std::to_string(i) + ".wav"), bytes);
    }

    // First scans, killed while they write: each kill lands once a batch is committed and before the
    // last, as the catalogue shows it with the child frozen, and leaves exactly the batches committed.
    // A child quicker than the test is tried again; it must not be every time.
    QRandomGenerator random(QRandomGenerator::system()->generate());
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        bool killedMidway = false;
        for (int attempt = 0; attempt < 5 && !killedMidway; ++attempt) {
            const fs::path catalogue = dir / ("first-" + std::to_string(round) + "-" + std::to_string(attempt) + ".sqlite");
            ScanChild child(catalogue, folder);
            const bool writing = child.waitFor([](qint64 scanned, qint64 total) { return total > 0 && scanned < total; });
            // Somewhere in the rest of the writes: between two transactions, or inside one.
            std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(30000u)));
            child.stop();
            const qint64 seen = committedRows(catalogue);
            child.kill();
            if (!writing || seen >= fileCount) {
                continue;
            }
            killedMidway = true;
            EXPECT_GT(seen, 0);
            EXPECT_EQ(seen % 100, 0) << seen;
            EXPECT_EQ(checkedRowCount(catalogue), seen);
        }
        EXPECT_TRUE(killedMidway) << "every scan ended before the test could stop it";
    }

    // Rescans of a complete catalogue after 300 files went, killed once their last batch is written,
    // while the end runs or about it: all of them still there, or none.
    const fs::path complete = dir / "complete.sqlite";
    ASSERT_TRUE(scanToEnd(complete, folder));
    ASSERT_EQ(checkedRowCount(complete), fileCount);
    for (int i = 0; i < 300; ++i) {
        fs::remove(folder / ("sound-" + std::to_string(i) + ".wav"));
    }
    for (int round = 0; round < 4; ++round) {
        const fs::path catalogue = dir / ("rescan-" + std::to_string(round) + ".sqlite");
        fs::copy_file(complete, catalogue);
        ScanChild child(catalogue, folder);
        child.waitFor([](qint64 scanned, qint64 total) { return total > 0 && scanned == total; });
        std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(5000u)));
        child.kill();
        const qint64 rows = checkedRowCount(catalogue);
        EXPECT_TRUE(rows == fileCount || rows == fileCount - 300) << rows;
    }

    // A scan that runs to its end afterwards gives exactly the files there are.
    ASSERT_TRUE(scanToEnd(complete, folder));
    EXPECT_EQ(checkedRowCount(complete), fileCount - 300);
}

}  // namespace
}  // namespace lumeret
