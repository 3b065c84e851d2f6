/*
 * Takes one library of generated files through its life in a catalogue separate from the snapshot
 * copy: first scan, unchanged rescans, touched files, a cancelled scan, deletions, and the folder
 * moving away and back. The steps build on each other, since each expected count assumes the state
 * the previous step left behind. Wrong scan totals throw, while the outcomes of cancelling and
 * going offline are stored as checks.
 */
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "platform/CancellationError.h"
#include "platform/SerialQueue.h"
#include "selfcheck/bench/BenchmarkSupport.h"
#include "selfcheck/bench/ExtendedPhases.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"

#include <QCryptographicHash>
#include <QDir>

#include <filesystem>
#include <set>
#include <vector>

namespace lumeret::ExtendedRegressionBenchmark {

namespace {

using BenchmarkSupport::milliseconds;
using BenchmarkSupport::uptime;

// Files 0 to 99 are touched and files 100 to 199 are deleted, so the two groups do not overlap.
constexpr int changedFiles = 100;
constexpr int firstDeleted = 100;
constexpr int deletedFiles = 100;
constexpr int unchangedRescans = 3;
constexpr qint64 digestPage = 1000;
constexpr auto cancelDelay = std::chrono::milliseconds(10);

// Five padded digits make the order by name equal to the order by number: sound-00002.wav sorts
// before sound-00010.wav.
QString fixtureName(int k) { return QString::asprintf("sound-%05d.wav", k); }

// One scan that must report `expected` files, and only that total in its progress.
double timedScan(LibraryIndexer& indexer, const LibraryRoot& library, qint64 expected) {
    // Collects the distinct totals reported during the scan. The set must end up as exactly the
    // expected number, so a scan that reports no progress fails, and so does one that reports a
    // different total along the way.
    std::set<qint64> totals;
    const uint64_t start = uptime();
    const BenchmarkSupport::ScanResult result =
        BenchmarkSupport::scanOnMainLoop(indexer, library, waitSeconds, timedOut(), &totals);
    if (BenchmarkSupport::succeeded(result).scanned != expected || totals != std::set<qint64> {expected}) {
        throw SelfCheckError::assertion(QStringLiteral("scan count/progress mismatch"));
    }
    return milliseconds(start, uptime());
}

// Leaves out ids, paths and modification times, so the digest does not depend on the temporary
// folder's location or on when the files were touched.
QString metadataLine(const AudioRecord& row) {
    const QChar bar = QLatin1Char('|');
    return row.filename + bar + QString::number(row.fileSize) + bar +
           numberText(row.duration) + bar + numberText(row.sampleRate) + bar +
           QString::number(row.bitDepth.value_or(-1)) + bar + QString::number(row.channels.value_or(-1));
}

// Twelve pages by file name, fed one after another with nothing between them.
QString metadataDigest(SearchReader& search) {
    SearchQuery byName;
    byName.sort = SearchQuery::Sort::filename;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Offsets run from 0 to 11000 in steps of 1,000. The sort by file name is what makes the
    // pages, and so the digest, repeatable.
    for (qint64 offset = 0; offset < scanFiles; offset += digestPage) {
        QStringList lines;
        for (const AudioRecord& row : search.results(byName, offset, digestPage)) {
            lines << metadataLine(row);
        }
        hash.addData(lines.join(QLatin1Char('\n')).toUtf8());
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Returns a copy, because the vector it comes from ends with this function. The scan catalogue
// holds a single library, so the first one is the fixture.
std::optional<LibraryRoot> firstLibrary(Database& catalogue) {
    const std::vector<LibraryRoot> libraries = LibraryStore(catalogue).libraries();
    return libraries.empty() ? std::nullopt : std::optional(libraries.front());
}

void rename(const QString& from, const QString& to) { std::filesystem::rename(localPath(from), localPath(to)); }

}  // namespace

void scanFixturePhase(Run& run) {
    const QString folder = run.work.filePath(QStringLiteral("scan-12000"));
    BenchmarkSupport::writeScanFixture(folder, scanFiles, fixtureName);
    const QDir fixture(folder);

    Database catalogue(run.work.filePath(QStringLiteral("scan.sqlite")));
    const LibraryRoot library =
        LibraryStore(catalogue).addLibrary(QStringLiteral("Large scan fixture"), folder, std::nullopt);
    SearchReader search(catalogue);
    // Declared after the catalogue, so its scans end before the catalogue closes.
    LibraryIndexer indexer(catalogue);

    run.timings["initial_scan_12000_ms"] = timedScan(indexer, library, scanFiles);
    std::vector<double> unchanged;
    for (int i = 0; i < unchangedRescans; ++i) {
        unchanged.push_back(timedScan(indexer, library, scanFiles));
    }
    run.timings["unchanged_rescan_12000_ms"] = BenchmarkSupport::median(unchanged);

    for (int k = 0; k < changedFiles; ++k) {
        // Only the time stamp changes, not the content. Ten seconds ahead of the clock keeps it
        // apart from the time the file was written, even where the file system stores times
        // coarsely.
        std::filesystem::last_write_time(localPath(fixture.filePath(fixtureName(k))),
                                         std::filesystem::file_time_type::clock::now() + std::chrono::seconds(10));
    }
    run.timings["changed_100_rescan_12000_ms"] = timedScan(indexer, library, scanFiles);
    run.checks["scan_12000_metadata_sha256"] = metadataDigest(search).toStdString();

    {
        // The stop command from another thread, as the window's would come, 10 ms into the scan.
        SerialQueue canceller("lumeret.extended-benchmark.cancel");
        // The clock starts before the scan and before the stop command is scheduled, so the
        // elapsed time includes the 10 ms delay, which is subtracted below.
        const uint64_t start = uptime();
        const BenchmarkSupport::ScanResult result =
            BenchmarkSupport::scanOnMainLoop(indexer, library, waitSeconds, timedOut(), nullptr, [&] {
                canceller.asyncAfter(cancelDelay, [&indexer] { indexer.cancelAll(); });
            });
        const double elapsed = milliseconds(start, uptime());
        // An elapsed 34.5 ms is recorded as 24.5, and a scan that ends within the delay as 0. The
        // 10.0 repeats cancelDelay and has to follow it.
        run.timings["cancel_completion_after_request_ms"] = std::max(0.0, elapsed - 10.0);
        bool interrupted = false;
        // Only a CancellationError counts as interrupted. A scan that finished before the stop
        // took effect, or failed for another reason, leaves the check false and the run goes on.
        if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
            try {
                std::rethrow_exception(*error);
            } catch (const CancellationError&) {
                interrupted = true;
            } catch (...) {
            }
        }
        run.checks["cancel_interrupts_scan"] = interrupted;
        run.checks["cancel_preserves_index"] = search.resultCount(SearchQuery {}) == scanFiles;
    }

    for (int k = firstDeleted; k < firstDeleted + deletedFiles; ++k) {
        std::filesystem::remove(localPath(fixture.filePath(fixtureName(k))));
    }
    const qint64 remaining = scanFiles - deletedFiles;
    run.timings["deleted_100_rescan_ms"] = timedScan(indexer, library, remaining);
    // The scan has already reported 11,900 files; this confirms that the rows of the 100 deleted
    // ones have left the catalogue as well.
    if (search.resultCount(SearchQuery {}) != remaining) {
        throw SelfCheckError::assertion(QStringLiteral("deleted sounds reconciliation"));
    }

    const QString away = run.work.filePath(QStringLiteral("temporarily-offline"));
    // Moving the folder keeps the files intact but leaves nothing at the library's path. The
    // refresh has to follow, as the online state is read from the catalogue afterwards.
    rename(folder, away);
    LibraryStore(catalogue).refreshLibraryAvailability();
    const std::optional<LibraryRoot> offline = firstLibrary(catalogue);
    run.checks["offline_preserves_index"] =
        search.resultCount(SearchQuery {}) == remaining && offline && !offline->isOnline;

    rename(away, folder);
    LibraryStore(catalogue).refreshLibraryAvailability();
    const std::optional<LibraryRoot> back = firstLibrary(catalogue);
    run.checks["reconnect_same_instance"] = back && back->isOnline;
}

}  // namespace lumeret::ExtendedRegressionBenchmark
