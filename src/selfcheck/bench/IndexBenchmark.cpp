/*
 * Measures searches, index export and import, folder scans and a short render, and returns the
 * medians with raw samples, counts and fingerprints. Searches and exports run on a private copy of
 * the snapshot, imports go into new catalogues, and the scan has a catalogue of its own. Two
 * results carry over between stages: the count of the first query is the reference for each
 * import, and the scan fixture's first file is the source for rendering. A wrong count throws, so
 * no partial document is returned.
 */
#include "selfcheck/bench/IndexBenchmark.h"

#include "catalogue/exchange/IndexExchange.h"
#include "catalogue/exchange/IndexImport.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "selfcheck/bench/BenchmarkSupport.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "transfer/render/TransferRenderer.h"

#include <QDir>
#include <QFileInfo>

#include <array>
#include <filesystem>
#include <optional>
#include <vector>

namespace lumeret::RegressionBenchmark {

namespace {

using namespace BenchmarkSupport;

// The scan timing keys and the closing note contain such numbers as plain text, so changing one of
// these constants means changing the matching text as well.
constexpr int scanFiles = 5000;
constexpr int searchRepetitions = 7;
constexpr int exchangeRepetitions = 3;
constexpr int rescans = 3;
constexpr int renders = 15;
constexpr qint64 windowRows = 200;

// The position gives the result key, so query_6 is "rain -wind" and reordering renames the
// figures. The empty text must stay first: query_0 stands for the whole catalogue in the import
// check and in indexed_rows.
const std::array<QString, 8> searchTexts {
    QString(), QStringLiteral("rain"), QStringLiteral("agua"), QStringLiteral("door"), QStringLiteral("perro"),
    QStringLiteral("\"tin\""), QStringLiteral("rain -wind"), QStringLiteral("door/water"),
};

SearchQuery emptyQuery() { return SearchQuery {}; }

// Covers identity, location and channel names, in result order. A different ranking of the same
// rows therefore gives a different fingerprint, while a change in duration or use count does not.
QString fingerprint(const std::vector<AudioRecord>& rows) {
    QStringList lines;
    for (const AudioRecord& row : rows) {
        lines << QString::number(row.id) + QLatin1Char('|') + QString::number(row.libraryID) + QLatin1Char('|') + row.path +
                     QLatin1Char('|') + row.filename + QLatin1Char('|') + channelNamesText(row.channelNames);
    }
    return sha256(lines.join(QLatin1Char('\n')).toUtf8());
}

// Stores the samples in run order under the same key as their median, so a figure can be traced
// back to its measurements.
void record(nlohmann::json& timings, nlohmann::json& raw, const char* key, const std::vector<double>& samples) {
    raw[key] = samples;
    timings[key] = median(samples);
}

double timedScan(LibraryIndexer& indexer, const LibraryRoot& library) {
    const uint64_t start = uptime();
    const ScanResult result =
        scanOnMainLoop(indexer, library, 120, QStringLiteral("benchmark scan timed out"));
    // The count is compared with the fixture size, so this helper fits only a library made of
    // those 5,000 files.
    if (succeeded(result).scanned != scanFiles) {
        throw SelfCheckError::assertion(QStringLiteral("benchmark scan progress count"));
    }
    return milliseconds(start, uptime());
}

}  // namespace

nlohmann::json run(const QString& snapshot) {
    // First, so every catalogue, indexer and renderer below is closed before the folder goes.
    const TemporaryFolder work(QStringLiteral("lumeret-benchmark-"));
    const QString workingPath = work.filePath(QStringLiteral("working.sqlite"));
    copySnapshot(snapshot, workingPath);
    Database working(workingPath);
    SearchReader search(working);
    FavoriteListStore lists(working);

    nlohmann::json timings = nlohmann::json::object();
    nlohmann::json raw = nlohmann::json::object();
    nlohmann::json counts = nlohmann::json::object();
    nlohmann::json fingerprints = nlohmann::json::object();

    for (size_t i = 0; i < searchTexts.size(); ++i) {
        const std::string key = "query_" + std::to_string(i);
        SearchQuery query;
        query.text = searchTexts[i];
        // Takes the first favourite list if there is one, otherwise the id stays unset. The import
        // check later compares query_0 with a query that has no list id, so the id must not narrow
        // the count.
        if (const std::vector<FavoriteList> favorites = lists.favoriteLists(); !favorites.empty()) {
            query.favoriteListID = favorites.front().id;
        }
        // An untimed count supplies the reported figure; the timed calls below discard their
        // results.
        counts[key] = search.resultCount(query);
        std::vector<double> countSamples;
        std::vector<double> windowSamples;
        for (int repetition = 0; repetition < searchRepetitions; ++repetition) {
            uint64_t t0 = uptime();
            search.resultCount(query);
            countSamples.push_back(milliseconds(t0, uptime()));
            t0 = uptime();
            search.results(query, 0, windowRows);
            windowSamples.push_back(milliseconds(t0, uptime()));
        }
        // The joined key is a temporary that lives until the call returns, which is long enough
        // because the JSON objects copy it.
        record(timings, raw, (key + "_count_ms").c_str(), countSamples);
        record(timings, raw, (key + "_window_ms").c_str(), windowSamples);
        fingerprints[key] = fingerprint(search.results(query, 0, windowRows)).toStdString();
    }

    std::vector<double> exports;
    std::vector<double> imports;
    qint64 exportBytes = 0;
    for (int i = 0; i < exchangeRepetitions; ++i) {
        const QString exchange = work.filePath(QStringLiteral("exchange-%1.lumeretindex").arg(i));
        uint64_t t0 = uptime();
        IndexExchange::exportIndex(working, exchange);
        exports.push_back(milliseconds(t0, uptime()));
        const qint64 size = static_cast<qint64>(std::filesystem::file_size(localPath(exchange)));
        // The size of the first export alone goes into the result; the later ones are read and
        // dropped.
        if (i == 0) {
            exportBytes = size;
        }
        // Opened before the clock restarts, so creating the database is not part of the import
        // time. The new name in each round means no import finds rows from the one before.
        Database imported(work.filePath(QStringLiteral("imported-%1.sqlite").arg(i)));
        t0 = uptime();
        // Preparing and importing are timed as one step.
        IndexImport::importIndex(imported, IndexImport::prepareIndex(imported, exchange), false);
        imports.push_back(milliseconds(t0, uptime()));
        // The key is tested first because the lookup with [] on a non-const JSON object would
        // insert a null for a missing key. The imported catalogue must then hold as many rows as
        // query_0 counted.
        if (!counts.contains("query_0") ||
            SearchReader(imported).resultCount(emptyQuery()) != counts["query_0"].get<qint64>()) {
            throw SelfCheckError::assertion(QStringLiteral("benchmark portability row count"));
        }
    }
    record(timings, raw, "export_ms", exports);
    record(timings, raw, "import_ms", imports);

    const QString scanFolder = work.filePath(QStringLiteral("scan"));
    writeScanFixture(scanFolder, scanFiles, [](int i) { return QStringLiteral("sound-%1.wav").arg(i); });
    {
        Database scanCatalogue(work.filePath(QStringLiteral("scan.sqlite")));
        const LibraryRoot library =
            LibraryStore(scanCatalogue).addLibrary(QStringLiteral("Benchmark local files"), scanFolder, std::nullopt);
        // Declared after its catalogue, so at the end of the block the indexer is destroyed while
        // the catalogue is still open.
        LibraryIndexer indexer(scanCatalogue);
        // A first scan can happen once per catalogue, so this is a single figure with no entry
        // among the raw samples.
        timings["initial_scan_5000_ms"] = timedScan(indexer, library);
        std::vector<double> unchanged;
        for (int i = 0; i < rescans; ++i) {
            unchanged.push_back(timedScan(indexer, library));
        }
        record(timings, raw, "unchanged_rescan_5000_ms", unchanged);
        if (SearchReader(scanCatalogue).resultCount(emptyQuery()) != scanFiles) {
            throw SelfCheckError::assertion(QStringLiteral("benchmark scan row count"));
        }
    }

    {
        TransferRenderer renderer(localPath(work.filePath(QStringLiteral("renders"))));
        // Reads a file from the scan fixture, so this block has to come after writeScanFixture().
        // The range spans 0.008, from 0.001 to 0.009.
        const TransferRequest request(localPath(QDir(scanFolder).filePath(QStringLiteral("sound-0.wav"))),
                                      TransferRequest::Range {0.001, 0.009}, {1}, 24, 0, true);
        std::vector<double> samples;
        for (int i = 0; i < renders; ++i) {
            const uint64_t t0 = uptime();
            // Targets run from render-0 to render-14, so each pass writes to a name of its own.
            renderer.renderSynchronously(request, localPath(work.filePath(QStringLiteral("render-%1").arg(i))));
            samples.push_back(milliseconds(t0, uptime()));
        }
        record(timings, raw, "render_selection_ms", samples);
    }

    nlohmann::json result = nlohmann::json::object();
    // Falls back to 0 if the first query left no count, instead of throwing on a missing key.
    result["indexed_rows"] = counts.value("query_0", qint64 {0});
    result["library_count"] = static_cast<qint64>(LibraryStore(working).libraries().size());
    result["timings"] = timings;
    result["raw_samples"] = raw;
    result["search_counts"] = counts;
    result["search_fingerprints"] = fingerprints;
    result["export_bytes"] = exportBytes;
    result["scan_fixture_files"] = scanFiles;
    result["note"] =
        "Medians; searches 7 repetitions, exchange 3, unchanged scan 3, render 15. Local fixtures, not a network scan.";
    return result;
}

}  // namespace lumeret::RegressionBenchmark
