// Search benchmark: first windows, later windows, exact counts, cancelled-count release and the
// typing burst on a 20,000-row catalogue (the performance-budget fixture) and a 1,000,000-row one,
// for the fast path (SearchReader) beside the reference statement run as it stands; the size of
// the trigram index. Prints one JSON object.
//   bench_search [--large-rows N] [--skip-large]
//   bench_search --differential ROWS [--queries N]   the differential check of the tests, at any size
//   bench_search --catalogue FILE [--rows N] [QUERY...]   first windows and counts of the fast path only, on a
//                                                       kept catalogue (built at FILE when missing), for profiling
#include "../common/SearchCatalogue.h"
#include "catalogue/search/ContinuousResultsModel.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/SearchReader.h"
#include "catalogue/store/SearchSQL.h"
#include "platform/CancellationError.h"

#include "SearchGenerator.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

using namespace lumeret;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

// Keeps the fraction of a millisecond by converting to double. A steady clock is not moved by
// changes to the system time.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy to sort and needs at least one value. Seven samples give index 3, three give index
// 1.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Also used for seconds and megabytes; whatever the unit, three decimals remain.
double rounded(double ms) { return std::round(ms * 1000.0) / 1000.0; }

// Sets the text alone, so the other criteria keep the defaults of SearchQuery.
SearchQuery textQuery(const QString& text) {
    SearchQuery query;
    query.text = text;
    return query;
}

// The reference statement as it stands: a page with OFFSET, or the count.
qint64 referenceRun(Database& database, const SearchQuery& query, bool counting, qint64 offset) {
    // The page form uses 200 rows, the size of the fast path's windows in measure, so the two
    // times compare like with like. The count form takes no offset.
    const auto built = counting ? SearchSQL::build(query, true) : SearchSQL::build(query, false, 200, offset);
    // The lambda uses the locals by reference and its result is returned here, so the work has to
    // be finished before this call comes back.
    return database.queue().syncResult([&] {
        Statement statement = database.prepare(built.sql);
        for (qsizetype i = 0; i < built.bindings.size(); ++i) {
            // SQLite numbers its parameters from 1, the list of bindings from 0.
            statement.bindText(static_cast<int>(i + 1), built.bindings[i]);
        }
        qint64 rows = 0;
        while (statement.step() == SQLITE_ROW) {
            // A count arrives as column 0 of a row; a page is counted row by row. Stepping to the
            // end makes SQLite produce the full page, but its columns are not read, so the
            // reference time leaves that cost out.
            rows = counting ? statement.int64(0) : rows + 1;
        }
        return rows;
    });
}

// Times one call. The work returns nothing, so callers that need a result, such as windowRows or
// total, assign it through a captured reference.
double timed(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return msSince(start);
}

// Bytes of the trigram index's shadow tables (null when SQLite lacks the dbstat table).
Json trigramBytes(Database& database) {
    return database.queue().syncResult([&]() -> Json {
        try {
            // dbstat describes the pages of each table, so the sum counts whole pages with the
            // free space in them. Without dbstat the exception is swallowed and the function falls
            // through to null.
            Statement statement =
                database.prepare("SELECT SUM(pgsize) FROM dbstat WHERE name LIKE 'audio_trigram%';");
            if (statement.step() == SQLITE_ROW) {
                return statement.int64(0);
            }
        } catch (const std::exception&) {
        }
        return nullptr;
    });
}

// Waits while still handling events, so callbacks queued for this thread can arrive; a plain sleep
// would hold them back. The precise timer matters because Qt's default timer may be off by some
// percent.
void runLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The typing burst: four keystrokes 15 ms apart, then the time from the last to its first rows.
Json typingBurst(Database& database) {
    std::vector<double> times;
    qint64 firstRows = 0;
    for (int run = 0; run < 7; ++run) {
        // A new model for each run, so no run starts with results shown by the one before.
        ContinuousResultsModel model(database);
        Clock::time_point previewAt{};
        bool waiting = true;
        model.onPreview = [&](qint64 rows) {
            // The time is taken inside the callback, so the 2 ms polling below does not add to the
            // measured delay.
            previewAt = Clock::now();
            waiting = false;
            firstRows = rows;
        };
        Clock::time_point keyTime{};
        for (const char* text : {"a", "am", "amb", "ambi"}) {
            // The clock is read before update, so the cost of update itself is part of the delay.
            // Clearing waiting on each key discards rows that an earlier key brought, and only
            // rows that arrive after the last one, "ambi", can end the wait.
            keyTime = Clock::now();
            previewAt = {};
            waiting = true;
            model.update(textQuery(QLatin1String(text)), true);
            runLoop(15);
        }
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (waiting && Clock::now() < deadline) {
            runLoop(2);
        }
        // Reported as the value of typing_burst. main looks for an error at the top level only, so
        // the rest of the report is still produced and the exit status stays as it was.
        if (waiting) {
            return Json{{"error", "typing burst delivered no first rows"}};
        }
        times.push_back(std::chrono::duration<double, std::milli>(previewAt - keyTime).count());
        // Let the burst's count finish before the model goes, so runs do not overlap.
        const auto settle = Clock::now() + std::chrono::seconds(30);
        while (model.isSearching() && Clock::now() < settle) {
            runLoop(5);
        }
    }
    Json result;
    result["last_key_to_first_rows_ms_median"] = rounded(median(times));
    result["last_key_to_first_rows_ms_max"] = rounded(*std::max_element(times.begin(), times.end()));
    result["first_rows"] = firstRows;
    return result;
}

Json measure(const QString& folder, int rows, bool varied) {
    Json report;
    const QString file = folder + QStringLiteral("/catalogue-%1.sqlite").arg(rows);
    Database database(file);
    // Started after the database is opened, so build_s covers filling the catalogue alone.
    const auto buildStart = Clock::now();
    bench::buildSearchCatalogue(database, rows, varied);
    report["rows"] = rows;
    report["varied_descriptions"] = varied;
    report["build_s"] = rounded(msSince(buildStart) / 1000.0);

    Json queries = Json::array();
    {
        // As the application opens a catalogue: the index loads in the background while the first
        // search (its first window and its count) answers from the statement.
        Database opened(file);
        // Works on a second Database for the same file, so that its loading index is met cold and
        // apart from the one used for the rest of the measurements.
        SearchReader reader(opened);
        const auto openedAt = Clock::now();
        reader.startIndexLoad();
        const SearchQuery first = textQuery(QString::fromUtf8(bench::queryTexts[0]));
        // The load has been started just before, so this search competes with it. The window here
        // has 100 rows, not the 200 used further down.
        report["first_search_after_open_ms"] = rounded(timed([&] {
            reader.results(first, 0, 100);
            reader.resultCount(first);
        }));
        // Checked every 20 ms and only after the first search is done, so the reported load time
        // is at least as long as that search and may be some 20 ms too long. After two minutes the
        // wait ends, and the time waited is reported instead.
        while (!reader.indexIsCurrent() && msSince(openedAt) < 120000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        report["background_index_load_ms"] = rounded(msSince(openedAt));
    }
    // Loads the index in the foreground for the main database before the timed queries, so that
    // none of them pays for the load.
    report["index_build_ms"] = rounded(timed([&] { SearchReader(database).loadIndex(); }));
    QStringList texts;
    for (int i = 0; i < bench::measuredQueryCount; ++i) {
        texts.append(QString::fromUtf8(bench::queryTexts[i]));
    }
    // Its count is run only to take the place of the measured query's remembered ids.
    const SearchQuery other = textQuery(QStringLiteral("zzqqxx"));
    // The reference statements take far longer on a large catalogue, hence fewer rounds. Both
    // numbers are odd, so the median is a true middle sample.
    const int repeats = rows > 100000 ? 3 : 7;
    for (const QString& text : texts) {
        const SearchQuery query = textQuery(text);
        SearchReader(database).results(query, 0, 200);  // warm-up
        std::vector<double> window, count, laterBeforeCount, window10k, window900k;
        std::vector<double> refWindow, refCount, refWindow10k, refWindow900k;
        size_t windowRows = 0;
        qint64 total = 0;
        for (int i = 0; i < repeats; ++i) {
            SearchReader(database).resultCount(other);  // another search's ids are remembered
            // The order of these steps decides what is measured. The first window runs while the
            // other search's ids are remembered, then the count, and the later windows follow the
            // count of their own query. Each call makes its own SearchReader, so what is
            // remembered has to live outside the reader.
            window.push_back(timed([&] { windowRows = SearchReader(database).results(query, 0, 200).size(); }));
            count.push_back(timed([&] { total = SearchReader(database).resultCount(query); }));
            // total comes from the count just above. Only a larger total has rows at offset
            // 10,000: with 10,001 matches the window holds one row.
            if (total > 10000) {
                window10k.push_back(timed([&] { SearchReader(database).results(query, 10000, 200); }));
            }
            if (total > 900000) {
                window900k.push_back(timed([&] { SearchReader(database).results(query, 900000, 200); }));
            }
            // Displaces this query's ids again, so the next window at 10,000 is timed as if its
            // count had not yet been made. The difference from window10k shows what the count
            // brings.
            SearchReader(database).resultCount(other);
            if (total > 10000) {
                laterBeforeCount.push_back(timed([&] { SearchReader(database).results(query, 10000, 200); }));
            }
            refWindow.push_back(timed([&] { referenceRun(database, query, false, 0); }));
            refCount.push_back(timed([&] { referenceRun(database, query, true, 0); }));
            if (total > 10000) {
                refWindow10k.push_back(timed([&] { referenceRun(database, query, false, 10000); }));
            }
            // Run in the first round only, because SQLite has to step through the 900,000 skipped
            // rows to honour OFFSET. The reported median is then this single sample.
            if (total > 900000 && i == 0) {
                refWindow900k.push_back(timed([&] { referenceRun(database, query, false, 900000); }));
            }
        }
        // Pages agree with the count: every row in one page, and the last 200-row window's size.
        const qint64 everything = static_cast<qint64>(SearchReader(database).results(query, 0, total + 1).size());
        // Start of the last page that holds rows. A total of 1,050 gives 1,050 - 50 = 1,000, with
        // 50 rows left; a total of 1,000 is an exact multiple and gives 1,000 - 0 - 200 = 800,
        // with a full page of 200. Zero matches give 0, and the window is not fetched.
        const qint64 lastStart = total - total % 200 - (total % 200 == 0 && total > 0 ? 200 : 0);
        const qint64 lastWindow = total > 0 ? static_cast<qint64>(SearchReader(database).results(query, lastStart, 200).size()) : 0;
        // Four checks: one large page holds the total, the first window has 200 rows or the total
        // if smaller, the last page ends at the total, and the reference counts the same. The
        // outcome goes into the report and does not stop the run.
        const bool agree = everything == total && windowRows == static_cast<size_t>(std::min<qint64>(total, 200)) &&
                           lastStart + lastWindow == total && referenceRun(database, query, true, 0) == total;
        // A window that was not measured, because the query has too few matches, has no samples.
        // It is reported as null, since median needs at least one.
        auto medianOrNull = [](const std::vector<double>& values) -> Json {
            return values.empty() ? Json(nullptr) : Json(rounded(median(values)));
        };
        Json entry;
        entry["text"] = text.toStdString();
        entry["count"] = total;
        entry["first_window_rows"] = windowRows;
        entry["fast"] = Json{{"first_window_ms", medianOrNull(window)},
                             {"count_ms", medianOrNull(count)},
                             {"window_10000_ms", medianOrNull(window10k)},
                             {"window_900000_ms", medianOrNull(window900k)},
                             {"window_10000_before_count_ms", medianOrNull(laterBeforeCount)}};
        entry["reference"] = Json{{"first_window_ms", medianOrNull(refWindow)},
                                  {"count_ms", medianOrNull(refCount)},
                                  {"window_10000_ms", medianOrNull(refWindow10k)},
                                  {"window_900000_ms", medianOrNull(refWindow900k)}};
        entry["pages_agree_with_count_and_reference"] = agree;
        queries.push_back(entry);
    }
    report["queries"] = queries;

    std::vector<double> release;
    bool interrupted = true;
    for (int i = 0; i < 7; ++i) {
        const auto start = Clock::now();
        try {
            // The callback asks for cancellation from its first call, so the time is how long a
            // count takes to notice and throw. One count that runs to its end is enough to set
            // interrupted to false.
            SearchReader(database).resultCount(textQuery(QStringLiteral("ambience")), [] { return true; });
            interrupted = false;
        } catch (const CancellationError&) {
        }
        release.push_back(msSince(start));
    }
    report["cancelled_count_release_ms_median"] = rounded(median(release));
    report["cancelled_count_interrupted"] = interrupted;
    report["typing_burst"] = typingBurst(database);

    // The same search once a sound list holds 1,000 members and no list is selected.
    {
        QStringList paths;
        for (int i = 0; i < 1000; ++i) {
            paths.append(QStringLiteral("/elsewhere/member-%1.wav").arg(i));
        }
        // Comes after the other timings because it changes the catalogue they ran on. The file
        // size taken below includes it.
        FavoriteListStore(database).createFavoriteList(QStringLiteral("Bench members"), paths);
        const SearchQuery query = textQuery(QStringLiteral("rain"));
        std::vector<double> window;
        std::vector<double> count;
        for (int i = 0; i < 3; ++i) {
            auto start = Clock::now();
            // No other search runs between the rounds, so the second and third window follow a
            // count of the same text, unlike the windows in the loop above.
            SearchReader(database).results(query, 0, 200);
            window.push_back(msSince(start));
            start = Clock::now();
            SearchReader(database).resultCount(query);
            count.push_back(msSince(start));
        }
        report["rain_with_1000_list_members"] = Json{{"first_window_ms_median_of_3", rounded(median(window))},
                                                     {"count_ms_median_of_3", rounded(median(count))}};
    }
    report["file_mb"] = rounded(static_cast<double>(QFileInfo(file).size()) / 1e6);
    const Json trigram = trigramBytes(database);
    // Null stays null rather than becoming 0 MB. Megabytes are decimal here, one million bytes
    // each.
    report["trigram_index_mb"] = trigram.is_null() ? trigram : Json(rounded(trigram.get<double>() / 1e6));
    // The in-memory index as the searches above left it (texts, fields, the orders they used and the
    // last search's rows), and scaled to a million rows.
    const SearchReader::IndexSize size = SearchReader(database).indexSize();
    // The scaling divides by the rows held: 5,000,000 bytes for 20,000 rows are 5 MB, or 250 MB
    // per million rows. The lower bound of 1 prevents a division by zero when the index holds no
    // rows.
    report["search_index"] = Json{{"rows", size.rows},
                                  {"mb", rounded(static_cast<double>(size.bytes) / 1e6)},
                                  {"mb_per_million_rows", rounded(static_cast<double>(size.bytes) / 1e6 * 1e6 /
                                                                  static_cast<double>(std::max<qint64>(1, size.rows)))}};
    return report;
}

}  // namespace

// The tests' differential check on a catalogue of any size: fast path against the reference statement.
int differential(const QString& folder, int rows, int queryCount) {
    Database database(folder + QStringLiteral("/differential.sqlite"));
    const auto start = Clock::now();
    // The numbers 17 here and 23 for the queries are fixed, so repeated runs with the same sizes
    // pass the same arguments.
    const testing::GeneratedCatalogue catalogue = testing::generateCatalogue(database, rows, 17);
    Json result;
    result["benchmark"] = "search_differential";
    result["rows"] = rows;
    result["build_s"] = rounded(msSince(start) / 1000.0);
    Json failures = Json::array();
    // Started before the queries are generated, so compare_s also includes that step and the
    // building of the second catalogue.
    const auto compareStart = Clock::now();
    const auto queries = testing::generateQueries(catalogue, queryCount, 23);
    for (size_t i = 0; i < queries.size(); ++i) {
        const QStringList differences = testing::differencesFromReference(database, queries[i], static_cast<int>(i));
        // An empty list means that both paths agreed; otherwise the query is stored in readable
        // form with its differences, and the check goes on to the next one.
        if (!differences.isEmpty()) {
            failures.push_back(Json{{"query", testing::describe(queries[i]).toStdString()},
                                    {"differences", differences.join(QStringLiteral("; ")).toStdString()}});
        }
    }
    // Every benchmark query on the benchmark's own catalogue of the same size.
    Database benchDatabase(folder + QStringLiteral("/differential-bench.sqlite"));
    bench::buildSearchCatalogue(benchDatabase, rows, true);
    int benchQueries = 0;
    // Goes through the full list of texts, not only the first measuredQueryCount that measure
    // times.
    for (const char* text : bench::queryTexts) {
        const SearchQuery query = textQuery(QString::fromUtf8(text));
        const QStringList differences = testing::differencesFromReference(benchDatabase, query, benchQueries++);
        if (!differences.isEmpty()) {
            failures.push_back(Json{{"query", testing::describe(query).toStdString()},
                                    {"differences", differences.join(QStringLiteral("; ")).toStdString()}});
        }
    }
    result["queries"] = queries.size() + static_cast<size_t>(benchQueries);
    result["compare_s"] = rounded(msSince(compareStart) / 1000.0);
    result["failures"] = failures;
    std::cout << result.dump(2) << std::endl;
    // A single difference gives status 1, so a script can rely on the exit status without reading
    // the JSON.
    return failures.empty() ? 0 : 1;
}

// First windows and counts on a catalogue kept between runs, so a profile sees the searches alone.
int keptCatalogue(const QString& file, int rows, QStringList texts) {
    // Has to be asked before the database is opened, because opening may create the file. For an
    // existing catalogue the rows argument has no effect.
    const bool fresh = !QFileInfo::exists(file);
    Database database(file);
    if (fresh) {
        bench::buildSearchCatalogue(database, rows, true);
    }
    // Without texts on the command line the measured benchmark queries are used, which also
    // provides the texts[0] needed below.
    if (texts.isEmpty()) {
        for (int i = 0; i < bench::measuredQueryCount; ++i) {
            texts.append(QString::fromUtf8(bench::queryTexts[i]));
        }
    }
    Json result;
    result["benchmark"] = "search_kept_catalogue";
    result["index_build_ms"] = rounded(timed([&] { SearchReader(database).loadIndex(); }));
    const SearchQuery other = textQuery(QStringLiteral("zzqqxx"));
    // A single sample, since only the first search after the load can show this cost; it must stay
    // ahead of the loop.
    result["first_window_after_load_ms"] = rounded(timed([&] { SearchReader(database).results(textQuery(texts[0]), 0, 200); }));
    Json queries = Json::array();
    for (const QString& text : texts) {
        const SearchQuery query = textQuery(text);
        std::vector<double> window, count;
        for (int i = 0; i < 15; ++i) {
            // Displaces the ids left by the previous round's count, so each of the 15 windows
            // starts from the same state.
            SearchReader(database).resultCount(other);
            window.push_back(timed([&] { SearchReader(database).results(query, 0, 200); }));
            count.push_back(timed([&] { SearchReader(database).resultCount(query); }));
        }
        queries.push_back(Json{{"text", text.toStdString()},
                               {"first_window_ms", rounded(median(window))},
                               {"count_ms", rounded(median(count))}});
    }
    result["queries"] = queries;
    std::cout << result.dump(2) << std::endl;
    return 0;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int largeRows = 1000000;
    bool skipLarge = false;
    int differentialRows = 0;
    int differentialQueries = 300;
    QString keptFile;
    QStringList keptTexts;
    for (int i = 1; i < argc; ++i) {
        // The increment consumes the value, so it is not read again as an option. An option whose
        // value is missing matches no branch for options and ends in the usage message.
        if (std::strcmp(argv[i], "--large-rows") == 0 && i + 1 < argc) {
            largeRows = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--skip-large") == 0) {
            skipLarge = true;
        } else if (std::strcmp(argv[i], "--differential") == 0 && i + 1 < argc) {
            differentialRows = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--queries") == 0 && i + 1 < argc) {
            differentialQueries = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--catalogue") == 0 && i + 1 < argc) {
            keptFile = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            // Shares its variable with --large-rows; if both are given, the later one counts.
            largeRows = std::atoi(argv[++i]);
        } else if (!keptFile.isEmpty() && argv[i][0] != '-') {
            // Query texts are accepted only after --catalogue has named a file. A text that starts
            // with a dash is taken for an unknown option.
            keptTexts.append(QString::fromLocal8Bit(argv[i]));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--large-rows N] [--skip-large] | --differential ROWS [--queries N] |"
                         " --catalogue FILE [--rows N] [QUERY...]\n",
                         argv[0]);
            return 2;
        }
    }
    // Checked first, so --catalogue wins over --differential. It works on the caller's file and
    // needs no temporary folder.
    if (!keptFile.isEmpty()) {
        return keptCatalogue(keptFile, largeRows, keptTexts);
    }
    // Qt replaces the X characters with a unique suffix and removes the folder with its databases
    // when this object goes out of scope at the end of main.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/lumeret-bench-search-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    // A row count that is zero or not a number leaves this at 0, and the full benchmark runs
    // instead.
    if (differentialRows > 0) {
        return differential(folder.path(), differentialRows, differentialQueries);
    }
    Json result;
    result["benchmark"] = "search";
    result["sqlite"] = sqlite3_libversion();
    Json catalogues = Json::array();
    try {
        // The small catalogue is built without varied descriptions, the large one with them, so
        // the two differ in more than size.
        catalogues.push_back(measure(folder.path(), 20000, false));
        if (!skipLarge) {
            catalogues.push_back(measure(folder.path(), largeRows, true));
        }
    } catch (const std::exception& error) {
        // Catalogues finished before the failure are kept and printed together with the message;
        // the error key then turns the exit status to 1.
        result["error"] = error.what();
    }
    result["catalogues"] = catalogues;
    std::cout << result.dump(2) << std::endl;
    return result.contains("error") ? 1 : 0;
}
