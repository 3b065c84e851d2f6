/*
 * Runs the search, list, scan and audio measurements in sequence and gathers them in one JSON
 * document. run() first prepares the working copy: it makes a favourite list from the first rows
 * and marks some of them used, because the search cases carry that list's id and the row digests
 * include favourite state and use count. The list and scan phases write their figures into the
 * shared Run, while search and audio entries are joined in at the end. A failed assertion throws
 * and no document comes back; softer results are stored as booleans under "checks".
 */
#include "selfcheck/bench/ExtendedBenchmark.h"

#include "catalogue/search/ContinuousResultsModel.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "selfcheck/bench/BenchmarkSupport.h"
#include "selfcheck/bench/ExtendedPhases.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/MainLoop.h"
#include "selfcheck/kit/NumberText.h"
#include "selfcheck/kit/SelfCheckError.h"

#include <algorithm>
#include <vector>

namespace lumeret::ExtendedRegressionBenchmark {

namespace {

using BenchmarkSupport::median;
using BenchmarkSupport::milliseconds;
using BenchmarkSupport::uptime;

// Serves twice: as the size of the benchmark list and as the upper bound of the second window
// offset in timeSearchCase().
constexpr qint64 baseRowLimit = 400;
constexpr qint64 windowRows = 200;
constexpr int searchRepetitions = 5;
// Exact hit counts for the texts rain and door; the checks that use them pass only on a snapshot
// that yields these numbers.
constexpr qint64 rainSounds = 1414;
constexpr qint64 doorSounds = 2262;

// Goes into the result as it stands. Its repetition counts, file numbers and cancel delay are
// typed out, so a change to the matching constants needs a change here too.
const char* const methodNote =
    "Serial baseline/test runs. Search median 5 samples; JSON/real audio/unchanged scans median 3. 12000 local WAVs, "
    "100 modified then 100 deleted. Real sounds read only. Scan cancellation requested after 10 ms; latency is "
    "approximate. Queries use the active favorite-list identifier like the UI. No DAW session modified.";

struct SearchCase {
    QString name;
    SearchQuery query;
};

SearchQuery listQuery(qint64 listID, const QString& text) {
    SearchQuery query;
    query.text = text;
    query.favoriteListID = listID;
    return query;
}

// Builds 22 fixed cases plus one per library, so a catalogue with three libraries gives 25. The
// names identify the entries in the result. A library case is named after its database id, so
// entries match between runs only where the library has the same id.
std::vector<SearchCase> searchCases(qint64 listID, const std::vector<LibraryRoot>& libraries) {
    const auto plain = [&](const char* name, const QString& text) { return SearchCase {QString::fromUtf8(name), listQuery(listID, text)}; };
    std::vector<SearchCase> cases {
        plain("all", QString()),
        plain("rain", QStringLiteral("rain")),
        plain("spanish_agua", QStringLiteral("agua")),
        plain("spanish_perro", QStringLiteral("perro")),
        plain("exact_tin", QStringLiteral("\"tin\"")),
        plain("exact_rain_ambience", QStringLiteral("\"rain ambience\"")),
        plain("exclude_wind", QStringLiteral("rain -wind")),
        plain("alternatives", QStringLiteral("door/water")),
        plain("no_results", QStringLiteral("lumeretzzznomatch20261001")),
        plain("quotes", QStringLiteral("K'Velmo")),
        plain("unicode", QStringLiteral("ba\u00f1o")),
    };
    for (const auto& [name, sort] : {std::pair {"sort_relevance", SearchQuery::Sort::relevance},
                                     std::pair {"sort_filename", SearchQuery::Sort::filename},
                                     std::pair {"sort_duration", SearchQuery::Sort::duration},
                                     std::pair {"sort_modified", SearchQuery::Sort::modified}}) {
        // The text stays empty, so no search words narrow the rows that have to be sorted.
        SearchCase sorted = plain(name, QString());
        sorted.query.sort = sort;
        cases.push_back(sorted);
    }
    for (const ResultColumn column : {ResultColumn::duration, ResultColumn::channels, ResultColumn::sampleRate,
                                      ResultColumn::ucsCategory, ResultColumn::useCount}) {
        SearchCase descending {QStringLiteral("column_") + column.rawValue() + QStringLiteral("_descending"),
                               listQuery(listID, QString())};
        descending.query.sortColumn = column;
        descending.query.sortAscending = false;
        cases.push_back(descending);
    }
    for (const LibraryRoot& library : libraries) {
        SearchCase one {QStringLiteral("library_") + QString::number(library.id), listQuery(listID, QStringLiteral("rain"))};
        one.query.libraryIDs = {library.id};
        cases.push_back(one);
    }
    SearchCase favorites = plain("favorites", QString());
    // Works together with the list id already in the query; run() has put up to 400 paths in that
    // list.
    favorites.query.scope = SearchQuery::Scope::favorites;
    cases.push_back(favorites);
    SearchCase recent = plain("recent", QString());
    recent.query.scope = SearchQuery::Scope::recent;
    cases.push_back(recent);
    return cases;
}

// Produces one line of digest input. Absent channels become -1 and an absent duration -1.0, so a
// missing value still leaves a visible field. Field order, separators and the spelled-out booleans
// all feed the hash: altering one of them changes the digest of each window that has rows, and
// results recorded earlier no longer compare.
QString rowLine(const AudioRecord& row) {
    const QChar bar = QLatin1Char('|');
    return QString::number(row.id) + bar + row.path + bar + row.filename + bar +
           numberText(row.duration) + bar +
           QString::number(row.channels.value_or(-1)) + bar + BenchmarkSupport::channelNamesText(row.channelNames) + bar +
           (row.isFavorite ? QStringLiteral("true") : QStringLiteral("false")) + bar + QString::number(row.useCount);
}

QString digest(const QString& text) { return BenchmarkSupport::sha256(text.toUtf8()); }

// Times the count and the first window together as one sample, then reads the windows again for
// the digests, outside the timing. With 1,414 hits the offsets are 0, 400 and 1214; with 300 hits
// they are 0, 100 and 299; with no hits all three collapse to 0, leaving a single window with zero
// rows.
nlohmann::json timeSearchCase(SearchReader& search, const SearchCase& searchCase) {
    std::vector<double> samples;
    qint64 count = 0;
    for (int repetition = 0; repetition < searchRepetitions; ++repetition) {
        const uint64_t start = uptime();
        count = search.resultCount(searchCase.query);
        search.results(searchCase.query, 0, windowRows);
        samples.push_back(milliseconds(start, uptime()));
    }
    // A set: the first, the 400th (or last) and the last full window, each once.
    std::vector<qint64> offsets {0, std::min(std::max(count - 1, qint64 {0}), baseRowLimit),
                                 std::max(count - windowRows, qint64 {0})};
    // std::unique drops only neighbouring duplicates, so the offsets are sorted first. For 600
    // hits, 0, 400 and 400 become 0 and 400.
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    nlohmann::json windows = nlohmann::json::array();
    for (const qint64 offset : offsets) {
        const std::vector<AudioRecord> rows = search.results(searchCase.query, offset, windowRows);
        QStringList lines;
        for (const AudioRecord& row : rows) {
            lines << rowLine(row);
        }
        windows.push_back({{"offset", offset},
                           {"rows", static_cast<qint64>(rows.size())},
                           {"sha256", digest(lines.join(QLatin1Char('\n'))).toStdString()}});
    }
    // Taking the slowest sample dereferences max_element, which needs at least one sample;
    // searchRepetitions must therefore stay above zero.
    return {{"name", searchCase.name.toStdString()},
            {"count", count},
            {"raw_samples", samples},
            {"median_ms", median(samples)},
            {"slowest_ms", *std::max_element(samples.begin(), samples.end())},
            {"windows", windows}};
}

// Five fresh searches for "rain", each timed until the model holds its count and first row.
std::vector<double> timeContinuousResults(ContinuousResultsModel& model, const SearchQuery& rain) {
    std::vector<double> samples;
    for (int repetition = 0; repetition < searchRepetitions; ++repetition) {
        const uint64_t start = uptime();
        model.update(rain, false);
        waitOnMainLoop([&] { return !model.isSearching(); }, waitSeconds, timedOut());
        // The end of the search is not enough: the total must match and row 0 must already be
        // cached, otherwise the run stops here instead of recording a time for an incomplete page.
        if (model.count() != rainSounds || !model.cachedRecord(0)) {
            throw SelfCheckError::assertion(QStringLiteral("continuous results first page"));
        }
        samples.push_back(milliseconds(start, uptime()));
    }
    return samples;
}

}  // namespace

QString numberText(const std::optional<double>& value) {
    return value ? shortest(*value) : QStringLiteral("-1.0");
}

QString timedOut() { return QStringLiteral("extended benchmark timed out"); }

nlohmann::json run(const QString& snapshot, const QString& realFixtures) {
    // First, so every catalogue, model and indexer below is closed before the folder goes.
    const TemporaryFolder work(QStringLiteral("lumeret-extended-"));
    const QString workingPath = work.filePath(QStringLiteral("index.sqlite"));
    BenchmarkSupport::copySnapshot(snapshot, workingPath);
    Database working(workingPath);
    Run state {work, working};
    SearchReader search(working);
    FavoriteListStore lists(working);

    SearchQuery allRows;
    // Read before the list exists and before anything is marked used, so the chosen paths do not
    // depend on the setup that follows.
    const std::vector<AudioRecord> baseRows = search.results(allRows, 0, baseRowLimit);
    QStringList basePaths;
    for (const AudioRecord& row : baseRows) {
        basePaths << row.path;
    }
    const qint64 listID = lists.createFavoriteList(QStringLiteral("Benchmark list"), basePaths).id;
    // The smaller of the two bounds keeps the loop inside the list when the snapshot has fewer
    // than 20 sounds.
    for (qsizetype i = 0; i < std::min<qsizetype>(20, basePaths.size()); ++i) {
        lists.markUsed(basePaths[i]);
    }
    const std::vector<SearchCase> cases = searchCases(listID, LibraryStore(working).libraries());

    // Only this exact value narrows the run.
    const bool scanOnly = qgetenv("LUMERET_BENCHMARK_FOCUS") == "scan";
    // In a scan-only run this array and the continuous samples stay empty, and the result still
    // contains both keys with empty arrays.
    nlohmann::json caseEntries = nlohmann::json::array();
    std::vector<double> continuousSamples;
    if (!scanOnly) {
        for (const SearchCase& searchCase : cases) {
            caseEntries.push_back(timeSearchCase(search, searchCase));
        }

        {
            // The enclosing block destroys the model before the favourite toggles are timed, so it
            // is not around to react to those writes.
            ContinuousResultsModel model(working);
            const SearchQuery rain = listQuery(listID, QStringLiteral("rain"));
            continuousSamples = timeContinuousResults(model, rain);
            state.timings["continuous_search_rain_ms"] = median(continuousSamples);

            // Three searches at once: only the last may land.
            model.update(listQuery(listID, QStringLiteral("\"tin\"")), false);
            model.update(rain, false);
            model.update(listQuery(listID, QStringLiteral("door")), false);
            waitOnMainLoop([&] { return !model.isSearching(); }, waitSeconds, timedOut());
            // Both the count and the query text are compared, because the text alone could already
            // say door while the rows belong to an earlier search. A late answer for rain would
            // show 1,414 instead of 2,262.
            const bool latestWins = model.count() == doorSounds && model.query().text == QLatin1String("door");
            state.checks["latest_rapid_search_wins"] = latestWins;
            if (!latestWins) {
                throw SelfCheckError::assertion(QStringLiteral("stale search response"));
            }
        }

        std::vector<double> toggles;
        for (qsizetype i = 0; i < std::min<qsizetype>(100, basePaths.size()); ++i) {
            const uint64_t start = uptime();
            // One sample covers two writes, off and then on. Ending with on puts the path back,
            // which the size check after the loop relies on.
            lists.setFavorite(false, basePaths[i], listID);
            lists.setFavorite(true, basePaths[i], listID);
            toggles.push_back(milliseconds(start, uptime()));
        }
        // Without any paths there are no samples to take a median of, and the timing key is left
        // out.
        if (!toggles.empty()) {
            state.timings["favorite_off_on_ms"] = median(toggles);
        }
        // Compares with the full 400, so it is true only if the snapshot supplied that many rows
        // and the toggles lost none. A false value is recorded and does not stop the run.
        state.checks["favorites_preserved"] = lists.favoritePaths(listID).size() == baseRowLimit;

        favoriteListPhase(state);
    }
    scanFixturePhase(state);
    const nlohmann::json realAudio = realFixturePhase(state, realFixtures, !scanOnly);

    return {{"focus", scanOnly ? "scan_only" : "all"},
            {"search_cases", caseEntries},
            {"continuous_search_samples", continuousSamples},
            {"timings", state.timings},
            {"checks", state.checks},
            {"real_audio", realAudio},
            {"scan_files", scanFiles},
            {"method", methodNote}};
}

}  // namespace lumeret::ExtendedRegressionBenchmark
