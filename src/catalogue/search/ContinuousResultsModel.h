#pragma once

#include "catalogue/model/AudioRecord.h"
#include "catalogue/search/SearchQuery.h"
#include "platform/SerialQueue.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace lumeret {

class DiagnosticOperation;
class Database;

// The current search's result set as one long list, holding only 200-row windows near the visible
// rows. Searches and window loads run on a search queue of their own; a newer search supersedes an
// older one at once, and late answers are dropped by generation. Every public operation is called
// on the main thread, and every callback runs there.
class ContinuousResultsModel {
public:
    static constexpr qint64 windowSize = 200;
    static constexpr qint64 keptDistance = 600;  // windows further from the visible centre are evicted

    using RowIndexes = std::vector<qint64>;  // ascending, each once

    // The database must outlive the model.
    explicit ContinuousResultsModel(Database& database);
    ~ContinuousResultsModel();
    ContinuousResultsModel(const ContinuousResultsModel&) = delete;
    ContinuousResultsModel& operator=(const ContinuousResultsModel&) = delete;

    std::function<void()> onReset;                          // redraw from count and the loaded rows
    std::function<void(qint64)> onPreview;                  // first window of a new search, its row count
    std::function<void(const RowIndexes&)> onRowsLoaded;    // a window arrived
    std::function<void(const RowIndexes&)> onRowsChanged;   // loaded rows changed in place
    std::function<void(std::exception_ptr)> onError;        // a search, window load or refresh failed

    // Starts a new search. With retainingContent and rows shown, they stay until the new rows arrive.
    void update(const SearchQuery& query, bool retainingContent);
    // From the loaded windows; a missing window is requested and the row answers nullopt.
    std::optional<AudioRecord> record(qint64 row);
    std::optional<AudioRecord> cachedRecord(qint64 row) const;
    // Visible rows [lower, upper): loads their windows and one on each side, evicts distant ones.
    void preload(qint64 lower, qint64 upper);
    // Sets isFavorite of every loaded row with that path; the database is not touched.
    void setFavorite(bool favorite, const QString& path);
    // Re-reads the count and the loaded windows of the current query, keeping rows until replaced.
    void refreshSilently();

    qint64 count() const { return count_; }
    bool isSearching() const { return isSearching_; }
    bool isShowingPreviousResults() const { return isShowingPreviousResults_; }
    const SearchQuery& query() const { return query_; }
    std::vector<qint64> loadedWindowStarts() const;
    std::set<qint64> loadingWindowStarts() const { return loading_; }
    std::set<qint64> relevantWindowStarts() const;

private:
    struct Link;
    struct SearchCancellation;
    using Windows = std::map<qint64, std::vector<AudioRecord>>;

    void loadWindow(qint64 start);
    void trim(qint64 centre);
    quint64 newGeneration();

    void applyPreview(const std::vector<AudioRecord>& firstWindow);
    void applyCompletion(const std::shared_ptr<DiagnosticOperation>& operation, qint64 total,
                         const std::vector<AudioRecord>& firstWindow);
    void applyFailure(std::exception_ptr failure);
    void applyWindow(qint64 start, const std::vector<AudioRecord>& rows);
    void applyWindowFailure(qint64 start, std::exception_ptr failure);
    void applyRefresh(qint64 total, Windows windows);
    void applyRefreshFailure(std::exception_ptr error);

    Database& database_;
    std::shared_ptr<Link> link_;  // what queued work may reach: the model while it lives, generation, relevance
    qint64 count_ = 0;
    bool isSearching_ = false;
    Windows windows_;
    std::set<qint64> loading_;
    std::shared_ptr<DiagnosticOperation> diagnosticSearch_;
    std::shared_ptr<SearchCancellation> activeSearch_;
    SearchQuery query_;
    bool isShowingPreviousResults_ = false;
    quint64 nextGeneration_ = 0;
    SerialQueue queue_;  // last: joined before the fields above go
};

}  // namespace lumeret
