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

#include <chrono>
#include <thread>

namespace lumeret {
namespace {

using namespace lumeret::testing;
namespace fs = std::filesystem;

constexpr int fileCount = 1250;

// Runs the child and kills it once it has printed `lines` progress lines and then `delay` has passed.
// Returns whether it was still running when killed.
bool scanAndKill(const fs::path& catalogue, const fs::path& folder, int lines, std::chrono::microseconds delay) {
    ChildProcess child({QStringLiteral(LUMERET_SCAN_CHILD), text(catalogue), text(folder)});
    QByteArray output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (output.count('\n') < lines && !output.contains("done") && std::chrono::steady_clock::now() < deadline) {
        const ChildProcess::Chunk chunk = child.read(ChildProcess::Stream::standardOutput, std::chrono::milliseconds(200));
        if (chunk.endOfFile) {
            break;
        }
        output += chunk.data;
    }
    std::this_thread::sleep_for(delay);
    const bool running = child.isRunning();
    child.kill();
    child.waitForExit();
    return running;
}

// Runs the child to its end; true when its scan succeeded.
bool scanToEnd(const fs::path& catalogue, const fs::path& folder) {
    const ChildProcess::Result result = ChildProcess::run({QStringLiteral(LUMERET_SCAN_CHILD), text(catalogue), text(folder)},
                                                          {}, std::chrono::seconds(120));
    return result.exitCode == 0;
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

    // First scans, killed during the batches: whole batches of 100 or the whole library.
    QRandomGenerator random(QRandomGenerator::system()->generate());
    int killedMidway = 0;
    for (int round = 0; round < 6; ++round) {
        const fs::path catalogue = dir / ("first-" + std::to_string(round) + ".sqlite");
        const int lines = 1 + static_cast<int>(random.bounded(10u));
        const bool killed = scanAndKill(catalogue, folder, lines, std::chrono::microseconds(random.bounded(20000u)));
        const qint64 rows = checkedRowCount(catalogue);
        EXPECT_TRUE(rows % 100 == 0 || rows == fileCount) << rows;
        killedMidway += killed && rows < fileCount ? 1 : 0;
    }
    EXPECT_GT(killedMidway, 0);

    // Rescans of a complete catalogue after 300 files went: all of them still there, or none.
    const fs::path complete = dir / "complete.sqlite";
    ASSERT_TRUE(scanToEnd(complete, folder));
    ASSERT_EQ(checkedRowCount(complete), fileCount);
    for (int i = 0; i < 300; ++i) {
        fs::remove(folder / ("sound-" + std::to_string(i) + ".wav"));
    }
    for (int round = 0; round < 4; ++round) {
        const fs::path catalogue = dir / ("rescan-" + std::to_string(round) + ".sqlite");
        fs::copy_file(complete, catalogue);
        const int lines = 8 + static_cast<int>(random.bounded(6u));
        scanAndKill(catalogue, folder, lines, std::chrono::microseconds(random.bounded(30000u)));
        const qint64 rows = checkedRowCount(catalogue);
        EXPECT_TRUE(rows == fileCount || rows == fileCount - 300) << rows;
    }

    // A scan that runs to its end afterwards gives exactly the files there are.
    ASSERT_TRUE(scanToEnd(complete, folder));
    EXPECT_EQ(checkedRowCount(complete), fileCount - 300);
}

}  // namespace
}  // namespace lumeret
