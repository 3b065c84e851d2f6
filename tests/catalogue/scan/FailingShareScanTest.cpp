// Scans of a library on a share that fails: files it cannot open or read, part way or from the start, a
// share that answers EIO for everything or is lost at a chosen open. What the scan could not read is
// listed, never written with facts it did not read, and read again by the next scan, which then leaves
// the catalogue as a first scan of the same files would. A real file system (FUSE), in a mount namespace
// of the test's own.
#include "CatalogueFixture.h"
#include "ScanTestSupport.h"

#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "fixtures/EncodedFixtures.h"
#include "fixtures/FaultyShare.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumeret {
namespace {

using namespace lumeret::testing;
using fixtures::FaultyShare;
using Step = FaultyShare::Step;
namespace fs = std::filesystem;

class FailingShareScanTest : public ::testing::Test {
protected:
    fixtures::TempDir dir{"failing-share"};
    const fs::path backing = dir / "backing";
    const fs::path point = dir / "Storms";
    DiagnosticsRecorder diagnostics;
    std::unique_ptr<FaultyShare> share;

    void SetUp() override {
        fs::create_directories(backing);
        fs::create_directories(point);
    }
    void TearDown() override { share.reset(); }
    // An empty text, or what went wrong.
    std::string serve() {
        share.reset();
        share = std::make_unique<FaultyShare>(backing, point);
        return share->error();
    }
    // What a first scan of the share's files, as they are now, writes.
    DescribedRows firstScan() {
        Database fresh(QStringLiteral(":memory:"));
        LibraryIndexer indexer(fresh);
        const ScanRun scan = runScan(indexer, LibraryStore(fresh).addLibrary("Storms", text(point), std::nullopt));
        EXPECT_TRUE(scan.outcome && scan.outcome->unreadable.isEmpty());
        return describedRows(fresh);
    }
};

#define LUMERET_SERVE_SHARE()                                                                   \
    LUMERET_IN_OWN_MOUNTS();                                                                    \
    if (const std::string why = FaultyShare::refusal(); !why.empty()) GTEST_SKIP() << why;     \
    ASSERT_EQ(serve(), "")

TEST_F(FailingShareScanTest, FilesTheShareFailsAreListedKeptOrLeftOutAndReadOnceItHeals) {
    LUMERET_SERVE_SHARE();
    constexpr int stored = 300;
    for (int i = 0; i < stored; ++i) writeThunderclap(backing / soundName(i), i);
    Database database(QStringLiteral(":memory:"));
    LibraryIndexer indexer(database);
    const LibraryRoot library = LibraryStore(database).addLibrary("Storms", text(point), std::nullopt);
    ASSERT_TRUE(runScan(indexer, library).outcome);

    // New files, among them large ones whose last chunk lies far beyond their first bytes; stored files
    // whose time changed; stored files that keep their time but have no metadata, which a scan reads
    // again for their texts; files stored by another library.
    constexpr int all = 500;
    for (int i = stored; i < all; ++i) writeThunderclap(backing / soundName(i), i, i >= 400 && i < 420 ? 100000 : 0);
    const bool withMp3 = fixtures::ffmpegAvailable();
    if (withMp3) {
        for (int i = 0; i < 2; ++i) fixtures::makeMp3(backing / ("rain-" + std::to_string(all + i) + ".mp3"), 2, 44100, 8.0);
    }
    for (int i = 0; i < 100; ++i) setModified(backing / soundName(i), 1'760'000'000 + i, 5);
    const auto sharePath = [&](const std::string& name) { return (point / name).string(); };
    for (int i = 100; i < 120; ++i) {
        run(database, ("UPDATE audio_files SET metadata_json=NULL,description='imported' WHERE path='" +
                       sharePath(soundName(i)) + "';").c_str());
    }
    const qint64 elsewhere = addLibrary(database, "Elsewhere", text(dir / "Elsewhere"));
    for (int i = 90; i < 100; ++i) {
        run(database, ("UPDATE audio_files SET library_id=" + std::to_string(elsewhere) + " WHERE path='" +
                       sharePath(soundName(i)) + "';").c_str());
    }
    const DescribedRows reference = firstScan();
    const DescribedRows before = describedRows(database);

    // What fails, by file.
    std::map<std::string, std::string> faults;
    const auto failOpen = [&](int from, int to, int error) {
        for (int i = from; i < to; ++i) {
            share->fail(Step::open, soundName(i), error);
            faults[sharePath(soundName(i))] = "open";
        }
    };
    failOpen(0, 10, ESTALE);     // time changed
    failOpen(90, 95, ENOTCONN);  // another library's
    failOpen(100, 110, ENXIO);   // texts read again
    failOpen(300, 320, EIO);     // new
    failOpen(320, 325, EACCES);  // new
    for (int i = 330; i < 340; ++i) {
        share->fail(Step::read, soundName(i), EIO);  // from the first byte
        faults[sharePath(soundName(i))] = "read";
    }
    for (int i = 400; i < 410; ++i) {
        // In the body of the last chunk, far beyond the first bytes: only the metadata reader reads there.
        share->fail(Step::read, soundName(i), EIO, fs::file_size(backing / soundName(i)) - 4);
        faults[sharePath(soundName(i))] = "part way";
    }
    // 8-bit files and MP3s are described by the audio layer, which opens them after the header reader:
    // their reads fail from that open on, part way through an MP3.
    std::vector<std::string> laterOpen;
    for (int i = 350; i < 380; i += 3) laterOpen.push_back(soundName(i));  // 8-bit: i % 3 == 2
    if (withMp3) laterOpen.insert(laterOpen.end(), {"rain-" + std::to_string(all) + ".mp3", "rain-" + std::to_string(all + 1) + ".mp3"});
    std::mutex opensLock;
    std::map<std::string, int> opens;
    share->onRequest(Step::open, [&](std::uint64_t, const std::string& path) {
        if (std::find(laterOpen.begin(), laterOpen.end(), path) == laterOpen.end()) return;
        std::lock_guard guard(opensLock);
        const bool mp3 = path.ends_with(".mp3");
        if (++opens[path] == (mp3 ? 1 : 2)) {
            share->fail(Step::read, path, EIO, mp3 ? fs::file_size(backing / path) * 3 / 4 : 12);
        }
    });
    for (const std::string& name : laterOpen) faults[sharePath(name)] = "audio layer";

    const ScanRun scan = runScan(indexer, libraryOf(database, library.id));
    share->onRequest(Step::open, {});
    ASSERT_TRUE(scan.outcome);
    QStringList unreadable;
    for (const auto& [path, fault] : faults) unreadable << QString::fromStdString(path);
    const qint64 files = qint64(reference.size());
    EXPECT_EQ(scan.outcome->unreadable.join('\n').toStdString(), unreadable.join('\n').toStdString());
    EXPECT_EQ(scan.outcome->scanned, files - unreadable.size()) << "files written or kept";
    EXPECT_EQ(diagnostics.operations().back().result.toStdString(), "partial");
    const DescribedRows after = describedRows(database);
    EXPECT_EQ(neitherReadNorKnown(after, reference, before), "");
    // A stored row stays as the catalogue knew it; a new file has no row before it is read.
    QStringList changed;
    for (const auto& [path, fault] : faults) {
        const QString key = QString::fromStdString(path);
        const bool asBefore = before.count(key) ? after.count(key) && after.at(key) == before.at(key) : !after.count(key);
        if (!asBefore) changed << key + QStringLiteral(" (failing at ") + QString::fromStdString(fault) + QStringLiteral(")");
    }
    EXPECT_EQ(changed.join(", ").toStdString(), "") << "what could not be read is left as it was";
    QStringList readNow;
    for (const auto& [path, values] : reference) {
        if (!faults.count(path.toStdString()) && (!after.count(path) || after.at(path) != values)) readNow << path;
    }
    EXPECT_EQ(readNow.join(", ").toStdString(), "") << "what could be read is written";

    share->heal();
    const ScanRun healed = runScan(indexer, libraryOf(database, library.id));
    ASSERT_TRUE(healed.outcome);
    EXPECT_EQ(healed.outcome->scanned, files);
    EXPECT_TRUE(healed.outcome->unreadable.isEmpty());
    EXPECT_EQ(firstDifference(describedRows(database), reference), "");
    EXPECT_EQ(foundByText(database, QStringLiteral("thunderclap")), all);
}

TEST_F(FailingShareScanTest, AShareLostOrFailingWholeInsideABatchLeavesNoRowWithoutItsFacts) {
    LUMERET_SERVE_SHARE();
    constexpr int files = 500;
    for (int i = 0; i < files; ++i) writeThunderclap(backing / soundName(i), i);
    struct Case {
        const char* name;
        bool rescan;  // the library was scanned whole, then every file's time changed
        bool lost;    // else every request answers EIO from then on
    };
    const Case cases[] = {
        {"first scan, the share lost", false, true},
        {"first scan, the share answering EIO", false, false},
        {"rescan after every time changed, the share lost", true, true},
        {"rescan after every time changed, the share answering EIO", true, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        Database database(QStringLiteral(":memory:"));
        LibraryIndexer indexer(database);
        const LibraryRoot library = LibraryStore(database).addLibrary("Storms", text(point), std::nullopt);
        if (c.rescan) {
            ASSERT_TRUE(runScan(indexer, library).outcome);
            for (int i = 0; i < files; ++i) setModified(backing / soundName(i), 1'760'000'000 + 1000 * round + i, 5);
        }
        const DescribedRows reference = firstScan();
        const DescribedRows before = describedRows(database);

        // At the 170th open of the scan: in its second batch, past the walk, which opens no file.
        const std::uint64_t opened = share->count(Step::open);
        FaultyShare* failing = share.get();
        share->onRequest(Step::open, [failing, opened, lost = c.lost](std::uint64_t count, const std::string&) {
            if (count != opened + 170) return;
            if (lost) {
                failing->lose();
            } else {
                failing->failEverything(EIO);
            }
        });
        const ScanRun scan = runScan(indexer, libraryOf(database, library.id));
        share->onRequest(Step::open, {});
        EXPECT_TRUE(failedUnavailable(scan)) << "the library's folder went with its share";
        const DescribedRows after = describedRows(database);
        EXPECT_EQ(neitherReadNorKnown(after, reference, before), "");
        int unread = 0;
        for (const auto& [path, values] : reference) unread += !after.count(path) || after.at(path) != values;
        EXPECT_GE(unread, files - 200) << "the share failed before the scan read most files";
        for (const auto& [path, values] : before) EXPECT_TRUE(after.count(path)) << path.toStdString() << " was deleted";

        if (c.lost) {
            ASSERT_EQ(serve(), "");
        } else {
            share->heal();
        }
        const ScanRun rescan = runScan(indexer, libraryOf(database, library.id));
        ASSERT_TRUE(rescan.outcome);
        EXPECT_EQ(rescan.outcome->scanned, files);
        EXPECT_EQ(firstDifference(describedRows(database), reference), "");
        EXPECT_EQ(foundByText(database, QStringLiteral("thunderclap")), files);
    }
}

// A refresh or relink must not take a file it could not read for one without audio or texts, whichever
// of its reads fails.
TEST_F(FailingShareScanTest, DescribingAFileTheShareFailsGivesNothing) {
    LUMERET_SERVE_SHARE();
    writeThunderclap(backing / soundName(0), 0, 100000);
    const fs::path path = point / soundName(0);
    ASSERT_TRUE(LibraryIndexer::describe(path, 1).has_value());
    struct Case {
        const char* name;
        Step step;
        std::uint64_t atOpen;  // the fault begins at this open of the file: 1 for the audio layer's, 2 for the texts'
        std::uint64_t from;
        int error;
    };
    const Case cases[] = {
        {"the audio layer's open", Step::open, 1, 0, EIO},
        {"the audio layer's reads", Step::read, 1, 12, ESTALE},
        {"the texts' open", Step::open, 2, 0, ENOTCONN},
        {"the texts' reads, part way", Step::read, 2, 70000, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t opened = share->count(Step::open);
        FaultyShare* failing = share.get();
        share->onRequest(Step::open, [failing, opened, c](std::uint64_t count, const std::string& name) {
            if (count == opened + c.atOpen) failing->fail(c.step, name, c.error, c.from);
        });
        EXPECT_FALSE(LibraryIndexer::describe(path, 1).has_value());
        share->onRequest(Step::open, {});
        share->heal();
        ASSERT_TRUE(LibraryIndexer::describe(path, 1).has_value());
    }
}

}  // namespace
}  // namespace lumeret
