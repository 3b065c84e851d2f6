// What the window is told of scans whose library is being removed, over a real indexer and catalogue.
#include "../MainWindowTestSupport.h"
#include "RowGate.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "mainwindow/libraries/LibraryScans.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using mainwindowtest::pumpUntil;
using mainwindowtest::RowGate;

// Both folders hold 250 files, so the gate at row 100 lies well inside A's first scan, and B's
// outcome has to read "Indexed 250 sounds".
TEST(LibraryScansTest, AWithdrawnLibrarysScansEndWithoutAWordWhileTheOthersGoOn) {
    fixtures::TempDir dir{"library-scans"};
    for (const std::string name : {"a", "b"}) {
        fs::create_directories(dir / name);
        for (int i = 0; i < 250; ++i) {
            fixtures::WavBuilder()
                .format(fixtures::SampleFormat::int16, 1, 48000)
                .samples({fixtures::silence(48)})
                .write(dir / name / (name + "-" + std::to_string(i) + ".wav"));
        }
    }
    const QString a = QString::fromStdString((dir / "a").string());
    const QString b = QString::fromStdString((dir / "b").string());
    Database database(QStringLiteral(":memory:"));
    LibraryIndexer indexer(database);
    LibraryScans scans(indexer);
    const LibraryRoot removed = LibraryStore(database).addLibrary("A", a, std::nullopt);
    const LibraryRoot other = LibraryStore(database).addLibrary("B", b, std::nullopt);
    QStringList said;
    QStringList ended;
    scans.onStatus = [&](const QString& status) { said << status; };
    scans.onEnded = [&](const LibraryRoot& library, LibraryScans::Ending ending, const std::exception_ptr&) {
        // The ending's numeric value indexes this array, so the names must stand in the order of
        // the enumerators.
        const char* names[] = {"finished", "stopped", "failed"};
        ended << library.name + " " + names[static_cast<int>(ending)];
    };

    // The first scan of A stops in its first write; B and a second scan of A wait behind it.
    RowGate gate(database, a, 100);
    // A has to start first, since the gate counts A's rows and holds the thread the others need.
    // Its second scan is still waiting when A is withdrawn, so the withdrawal meets a running scan
    // and a waiting one.
    scans.start(removed);
    scans.start(other);
    scans.start(removed);
    // Without running the main loop, so that A's reports so far wait there, undelivered.
    QElapsedTimer waited;
    waited.start();
    while (!gate.reached() && waited.elapsed() < 20000) QThread::msleep(1);
    ASSERT_TRUE(gate.reached());
    // What was said up to here may rightly name A. From now on said holds what arrives after the
    // withdrawal, A's late reports included.
    said.clear();
    scans.withdraw(removed.id);
    // Released before the withdrawal, A's scan could run on and finish as an ordinary one.
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return !scans.isScanning(); }));

    for (const QString& status : said) {
        // A's files are named like a-7.wav, so " a-" finds a progress text such as "Indexing 40% ·
        // 100 of 250 · a-7.wav".
        EXPECT_FALSE(status.contains(" a-") || status == LibraryScans::stoppedText) << status.toStdString();
    }
    ASSERT_FALSE(said.isEmpty());
    EXPECT_EQ(said.back().toStdString(), "Indexed 250 sounds") << "a scan of A ending last leaves B's outcome";
    EXPECT_EQ(ended.join(", ").toStdString(), "B finished");
    EXPECT_FALSE(scans.display().shown);
    // Reads the catalogue again, because removed and other are copies taken before the scans. An
    // id that is not found also gives false.
    const auto lastScan = [&](qint64 id) {
        for (const LibraryRoot& library : LibraryStore(database).libraries()) {
            if (library.id == id) return library.lastScan.has_value();
        }
        return false;
    };
    EXPECT_FALSE(lastScan(removed.id)) << "A's scans were stopped";
    EXPECT_TRUE(lastScan(other.id));
}

}  // namespace
}  // namespace lumeret
