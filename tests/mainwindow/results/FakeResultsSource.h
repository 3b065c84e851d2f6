#pragma once

#include "mainwindow/results/ResultsSource.h"

#include <QString>

#include <functional>

#include <set>
#include <utility>
#include <vector>

namespace lumeret::testing {

// A result set of any size whose 200-row windows are "loaded" on demand by the test: records are
// made from the row index, requests and preloads are logged.
class FakeResultsSource : public ResultsSource {
public:
    qint64 rows = 0;
    bool searching = false;
    bool showingPrevious = false;
    SearchQuery currentQuery;
    std::set<qint64> loaded;                  // window starts
    std::vector<qint64> requestedWindows;     // by record()
    std::vector<std::pair<qint64, qint64>> preloads;
    std::set<qint64> favorites;               // rows
    // Row -> catalogue id; the identity when empty.
    std::vector<qint64> ids;
    // Changes a made record further (names, descriptions), when set.
    std::function<void(qint64 row, AudioRecord&)> shape;

    static qint64 windowOf(qint64 row) { return row - row % 200; }
    void loadAll() {
        for (qint64 s = 0; s < rows; s += 200) loaded.insert(s);
    }

    AudioRecord make(qint64 row) const {
        AudioRecord r;
        r.id = row < static_cast<qint64>(ids.size()) ? ids[static_cast<size_t>(row)] : row + 1;
        r.filename = QStringLiteral("sound-%1.wav").arg(row);
        r.path = QStringLiteral("/library/sound-%1.wav").arg(row);
        r.fileExtension = QStringLiteral("wav");
        r.libraryName = QStringLiteral("Field");
        r.duration = 1.5 + static_cast<double>(row % 7);
        r.sampleRate = 48000;
        r.channels = 2;
        r.description = QStringLiteral("description of row %1").arg(row);
        r.isFavorite = favorites.count(row) > 0;
        if (shape) shape(row, r);
        return r;
    }

    qint64 count() const override { return rows; }
    bool isSearching() const override { return searching; }
    bool isShowingPreviousResults() const override { return showingPrevious; }
    const SearchQuery& query() const override { return currentQuery; }
    std::optional<AudioRecord> record(qint64 row) override {
        if (row < 0 || row >= rows) return std::nullopt;
        if (!loaded.count(windowOf(row))) {
            requestedWindows.push_back(windowOf(row));
            return std::nullopt;
        }
        return make(row);
    }
    std::optional<AudioRecord> cachedRecord(qint64 row) const override {
        if (row < 0 || row >= rows || !loaded.count(windowOf(row))) return std::nullopt;
        return make(row);
    }
    void preload(qint64 lower, qint64 upper) override { preloads.emplace_back(lower, upper); }
};

}  // namespace lumeret::testing
