#pragma once

#include "catalogue/model/ResultColumn.h"
#include "catalogue/search/SearchQuery.h"

#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace lumeret {

class ContinuousResultsModel;
class Preferences;

// When a search starts and what it asks for: typing with a 0.07-second pause (or on a typed
// space), erasing the field, Return and the field's action, scope changes and clearing; and what the results model's
// callbacks do to the count label and the list. Plain logic: the field, the shelf, the list and the
// model are reached through the callbacks the main window sets. Main thread only.
class SearchController {
public:
    static inline const QString searchAsYouTypeKey = QStringLiteral("Lumeret.Speed.SearchAsYouType");
    static constexpr std::chrono::milliseconds typingPause{70};

    // Runs the block after the delay unless the returned cancel function was called first.
    using Cancel = std::function<void()>;
    using Scheduler = std::function<Cancel(std::chrono::milliseconds, std::function<void()>)>;

    // An empty scheduler uses the main queue.
    explicit SearchController(Preferences& preferences, Scheduler scheduler = {});
    ~SearchController();
    SearchController(const SearchController&) = delete;
    SearchController& operator=(const SearchController&) = delete;

    // The field.
    std::function<QString()> fieldText;
    std::function<bool()> fieldHasMarkedText;
    std::function<void(const QString&)> setFieldText;
    std::function<void()> focusField;
    // The sidebar's libraries and the active favourite list.
    std::function<std::set<qint64>()> selectedLibraryIDs;
    std::function<std::optional<qint64>()> activeFavoriteListID;

    // What a search does elsewhere.
    std::function<void(const SearchQuery&, bool retainingContent)> onSearch;  // the results model's update
    std::function<void(const SearchQuery&)> onPrepareListened;               // the listened rows of a new query
    std::function<void()> onCaptureSelection;                                // the list remembers its selection
    std::function<void()> onClearPinned;                                     // the pinned shelf empties
    std::function<void()> onHeaderChanged;                                   // the search header redraws

    // What the results model's callbacks do (bindResults installs them).
    std::function<void(const QString&)> onCountText;
    std::function<void(const QString&)> onCountSettled;                       // the count a search ended with
    std::function<void()> onResultsReset;                                    // the list's reloadContent
    std::function<void(const std::vector<qint64>&)> onRowsLoaded;            // the list's reload(rows)
    std::function<void()> onRowsChanged;                                     // the list redraws
    std::function<void(std::exception_ptr)> onSearchError;                   // showError, context "Search"

    void performSearch(bool retainingContent);
    void commitSearch(bool fromTyping);
    // Every edit of the field; one that leaves it empty searches at once.
    void textDidChange();
    // Return in the field; always handled.
    bool insertNewline();
    void searchFieldAction() { commitSearch(false); }
    // 0 all, 1 favourites, 2 recent; anything else is all.
    void scopeChanged(int segment);
    void clearSearch();
    void setSort(std::optional<ResultColumn> column, bool ascending);

    // Installs the model's callbacks; once.
    void bindResults(ContinuousResultsModel& model);
    void resultsDidReset(qint64 count, bool searching, SearchQuery::Scope scope);
    void rowsDidLoad(const std::vector<qint64>& rows);
    void previewDidArrive(qint64 rows);
    void rowsDidChange(const std::vector<qint64>& rows);

    static QString countLabelText(qint64 count, bool searching);
    static bool searchAsYouTypeEnabled(const Preferences& preferences);
    static SearchQuery::Scope scopeForSegment(int segment);

    const QString& committedSearchText() const { return committedSearchText_; }
    SearchQuery::Scope scope() const { return scope_; }
    bool isFavoriteSearchSuspended() const { return isFavoriteSearchSuspended_; }
    std::optional<ResultColumn> resultSortColumn() const { return resultSortColumn_; }
    bool resultSortAscending() const { return resultSortAscending_; }
    bool hasPendingTypingSearch() const { return static_cast<bool>(typingSearch_); }
    // The query the current state gives.
    SearchQuery currentQuery() const;

private:
    void cancelTypingSearch();

    Preferences& preferences_;
    Scheduler scheduler_;
    QString committedSearchText_;
    Cancel typingSearch_;
    SearchQuery::Scope scope_ = SearchQuery::Scope::all;
    bool isFavoriteSearchSuspended_ = false;
    std::optional<ResultColumn> resultSortColumn_;
    bool resultSortAscending_ = true;
    std::shared_ptr<bool> alive_;
};

}  // namespace lumeret
