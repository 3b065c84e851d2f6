// Results list benchmark, offscreen: time from setting a query to the first painted rows, paint time
// of a 1180 x 760 list while scrolling 2,000 steps of 3 rows, and memory growth after scrolling the
// whole result from top to bottom. Prints one JSON object.
//   bench_results_list [--rows N] [--steps N] [--jumps N]
#include "../common/SearchCatalogue.h"
#include "catalogue/search/ContinuousResultsModel.h"
#include "catalogue/store/Database.h"
#include "catalogue/model/LibraryRoot.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "catalogue/store/Statement.h"
#include "mainwindow/results/ResultsListView.h"
#include "mainwindow/results/VisibleColumns.h"
#include "platform/Preferences.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QWheelEvent>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

using namespace lumeret;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }
// Keeps three decimals, so 1.23456 becomes 1.235; also used for seconds and megabytes.
double rounded(double ms) { return std::round(ms * 1000.0) / 1000.0; }
// Takes a copy, so sorting leaves the caller's samples in the order they were measured. The index
// is cut down, not rounded: with 4,000 values p99 is 0.99 * 3999 = 3959.01, index 3959. values
// must not be empty.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// Resident memory of this process in KiB, or -1 when /proc cannot be read or has no VmRSS line.
long rssKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}


// Runs the event loop on this thread until done() holds or ms have passed. The condition is tested
// once more at the end, so false means it was still unmet at the deadline. A condition that
// already holds returns without handling any event.
bool pumpUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Sleeping briefly avoids a busy loop; the check before it keeps the sleep out of a wait
        // that has just ended.
        if (!done()) QThread::usleep(200);
    }
    return done();
}

// end is exclusive, so for rows 100 to 126 the range is 100, 127 and the records tested are 100
// and 126. The rows between are not looked at, and an empty range counts as loaded.
bool visibleLoaded(ContinuousResultsModel& model, ResultsListView& view) {
    const auto [first, end] = view.state().visibleRows();
    return end <= first || (model.cachedRecord(first).has_value() && model.cachedRecord(end - 1).has_value());
}

// One paint of the whole list into an image, as the window would.
double paint(ResultsListView& view, QImage& image) {
    const auto start = Clock::now();
    // Clears the previous paint, which would otherwise show through wherever the view leaves
    // pixels untouched. The fill is part of the measured time.
    image.fill(Qt::transparent);
    view.render(&image);
    return msSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when constructed. A platform
    // set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rows = 1000000;
    int steps = 2000;
    int jumps = 200;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            rows = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--steps") == 0 && i + 1 < argc) {
            steps = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--jumps") == 0 && i + 1 < argc) {
            // At least 1, because the sweep divides the scroll range by it.
            jumps = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--rows N] [--steps N] [--jumps N]\n", argv[0]);
            return 2;
        }
    }
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/lumeret-bench-results-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    Json result;
    result["benchmark"] = "results_list";
    result["rows"] = rows;
    result["size"] = "1180x760";
    try {
        // Lives inside the try block, so the database is closed before folder removes its files.
        Database database(folder.path() + QStringLiteral("/catalogue.sqlite"));
        const auto buildStart = Clock::now();
        bench::buildSearchCatalogue(database, rows, true);
        result["build_s"] = rounded(msSince(buildStart) / 1000.0);
        // Progress goes to stderr so that stdout carries the JSON alone.
        std::fprintf(stderr, "built %d rows\n", rows);
        // The search index is read once, as the application does when it opens the catalogue.
        const auto indexStart = Clock::now();
        const SearchReader::IndexSize index = SearchReader(database).indexSize();
        result["search_index"] = Json{{"read_ms", rounded(msSince(indexStart))},
                                      {"mb", rounded(static_cast<double>(index.bytes) / 1e6)}};

        Preferences preferences{QString()};
        preferences.set(ResultsListView::sensitivityKey, 1.0);
        // The declaration order matters: the view is destroyed before the model, and the model
        // before the database it reads.
        ContinuousResultsModel model(database);
        ResultsListView view(model, preferences);
        // Both callbacks are in place before the first update(), so the view is told of the first
        // reset and the first loaded rows.
        model.onReset = [&] { view.reloadContent(); };
        model.onRowsLoaded = [&](const ContinuousResultsModel::RowIndexes& r) { view.reload(r); };
        view.resize(1180, 760);
        view.setHasLibraries(true);
        view.setColumns(VisibleColumns::load(std::nullopt));
        // Same size as the view and as the "size" field above; change the three together.
        QImage image(1180, 760, QImage::Format_ARGB32_Premultiplied);

        // One paint ahead of the measurements: fonts and styles load once per process.
        paint(view, image);
        // First painted rows after setting a query: the first window arrives and is painted.
        Json first = Json::object();
        // The second query, reported as "all", stays in force afterwards: the scrolling and the
        // sweep below run over its result, so the order of the two matters.
        for (const QString& text : {QStringLiteral("rain"), QString()}) {
            SearchQuery query;
            query.text = text;
            const auto start = Clock::now();
            model.update(query, false);
            if (!pumpUntil([&] { return model.cachedRecord(0).has_value(); }, 60000)) {
                throw std::runtime_error("no first rows");
            }
            paint(view, image);
            // Covers update(), the wait for row 0 and the paint. count_done_ms runs from the same
            // start, so it includes this paint too.
            const double firstPaint = msSince(start);
            pumpUntil([&] { return !model.isSearching(); }, 600000);
            first[text.isEmpty() ? "all" : text.toStdString()] =
                Json{{"first_painted_rows_ms", rounded(firstPaint)}, {"count_done_ms", rounded(msSince(start))},
                     {"count", model.count()}};
        }
        result["first_rows"] = first;
        std::fprintf(stderr, "first rows measured\n");

        // Scrolling: wheel steps of 3 rows; each step is painted as the user sees it during fast
        // scrolling (loaded windows only), then once more after the settle has loaded its rows.
        std::vector<double> rapid;
        std::vector<double> settled;
        int placeholderSteps = 0;
        const QPointF at(400, 300);
        for (int i = 0; i < steps; ++i) {
            // Qt counts 120 units of angle per wheel notch, so -360 is three notches down; the
            // pixel delta of -84 is three rows of 28.
            QWheelEvent wheel(at, view.mapToGlobal(at), QPoint(0, -84), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(view.viewport(), &wheel);
            // Tested before events are pumped again, so it describes the rows that the rapid paint
            // on the next line will find.
            if (!visibleLoaded(model, view)) ++placeholderSteps;
            rapid.push_back(paint(view, image));
            view.finishRapidNavigation();
            // A step that times out here is still painted and counted as settled.
            pumpUntil([&] { return visibleLoaded(model, view); }, 10000);
            settled.push_back(paint(view, image));
        }
        // Joins both kinds, so 2,000 steps give 4,000 paints for the overall median, p99 and
        // worst; the separate medians still use the two originals.
        std::vector<double> all = rapid;
        all.insert(all.end(), settled.begin(), settled.end());
        result["scroll"] = Json{{"steps", steps},
                                {"rows_per_step", 3},
                                {"paint_ms_median", rounded(percentile(all, 0.5))},
                                {"paint_ms_worst", rounded(*std::max_element(all.begin(), all.end()))},
                                {"paint_ms_p99", rounded(percentile(all, 0.99))},
                                {"rapid_paint_ms_median", rounded(percentile(rapid, 0.5))},
                                {"settled_paint_ms_median", rounded(percentile(settled, 0.5))},
                                {"steps_with_placeholders", placeholderSteps},
                                {"offset_rows_at_end", static_cast<qint64>(view.state().verticalOffset / 28)}};

        std::fprintf(stderr, "scrolling measured\n");
        // Top to bottom: one screen per step, each settled and painted; memory before and after.
        view.state().verticalOffset = 0;
        view.finishRapidNavigation();
        pumpUntil([&] { return visibleLoaded(model, view); }, 10000);
        // Taken once the top rows are loaded again, so the growth reported is that of the sweep
        // and not of the scrolling before it.
        const long rssBefore = rssKiB();
        const double screen = 26 * 28.0;
        const auto sweepStart = Clock::now();
        int screens = 0;
        // The offset at which the last row touches the bottom of the row area. For 1,000,000 rows
        // it is just under 28,000,000, so 200 jumps give a stride of about 5,000 rows. For 1,000
        // rows a 200th would be under 140, and the 728 of one screen is used instead.
        const double maxOffset = static_cast<double>(model.count()) * 28 - view.state().rowAreaHeight();
        // Deep windows cost the catalogue an offset walk each, so the sweep lands on a bounded number
        // of evenly spaced screens, each on fresh windows, down to the last row.
        const double stride = std::max(screen, maxOffset / jumps);
        std::vector<double> settle;
        while (view.state().verticalOffset < maxOffset) {
            // The clamp makes the last jump land exactly on maxOffset, which ends the loop.
            view.state().verticalOffset = std::min(maxOffset, view.state().verticalOffset + stride);
            const auto jumpStart = Clock::now();
            view.finishRapidNavigation();
            pumpUntil([&] { return visibleLoaded(model, view); }, 60000);
            // Stops before the paint, so the jump figures hold loading alone, while "seconds"
            // covers the paints as well.
            settle.push_back(msSince(jumpStart));
            paint(view, image);
            ++screens;
        }
        const long rssAfter = rssKiB();
        result["top_to_bottom"] = Json{{"jumps", screens},
                                       {"stride_rows", static_cast<qint64>(stride / 28)},
                                       {"seconds", rounded(msSince(sweepStart) / 1000.0)},
                                       {"jump_to_rows_loaded_ms_median", rounded(percentile(settle, 0.5))},
                                       {"jump_to_rows_loaded_ms_worst", rounded(*std::max_element(settle.begin(), settle.end()))},
                                       {"rss_kib_before", rssBefore},
                                       {"rss_kib_after", rssAfter},
                                       {"rss_growth_kib", rssAfter - rssBefore},
                                       {"loaded_windows_at_end", model.loadedWindowStarts().size()},
                                       {"file_checks_cached", view.fileAvailability().cachedCount()}};
    } catch (const std::exception& error) {
        // Figures gathered before the failure stay in the result and are still printed; the error
        // key turns the exit code to 1.
        result["error"] = error.what();
    }
    std::cout << result.dump(2) << std::endl;
    return result.contains("error") ? 1 : 0;
}
