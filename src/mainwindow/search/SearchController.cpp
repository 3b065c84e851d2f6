#include "mainwindow/search/SearchController.h"

#include "catalogue/search/ContinuousResultsModel.h"
#include "catalogue/search/SearchPreferences.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "platform/MainQueue.h"
#include "platform/Preferences.h"

#include <QStringList>

#include <memory>

namespace lumeret {

namespace {

const QString searchCategory = QStringLiteral("search");

void recordSearchEvent(const QString& event, const DiagnosticDetails& details) {
    Diagnostics::store().record(event, searchCategory, details);
}

SearchController::Scheduler mainQueueScheduler() {
    return [](std::chrono::milliseconds delay, std::function<void()> block) -> SearchController::Cancel {
        MainQueue::Cancellable pending = MainQueue::postAfter(delay, std::move(block));
        return [pending]() mutable { pending.cancel(); };
    };
}

}  // namespace

SearchController::SearchController(Preferences& preferences, Scheduler scheduler)
    : preferences_(preferences),
      scheduler_(scheduler ? std::move(scheduler) : mainQueueScheduler()),
      alive_(std::make_shared<bool>(true)) {}

SearchController::~SearchController() {
    *alive_ = false;
    cancelTypingSearch();
}

bool SearchController::searchAsYouTypeEnabled(const Preferences& preferences) {
    const auto value = preferences.object(searchAsYouTypeKey);
    return !value || value->typeId() != QMetaType::Bool || value->toBool();
}

SearchQuery::Scope SearchController::scopeForSegment(int segment) {
    switch (segment) {
    case 1: return SearchQuery::Scope::favorites;
    case 2: return SearchQuery::Scope::recent;
    default: return SearchQuery::Scope::all;
    }
}

QString SearchController::countLabelText(qint64 count, bool searching) {
    if (searching && count == 0) {
        return QStringLiteral("Searching\u2026");
    }
    return QString::number(count) + (searching && count == 200 ? QStringLiteral("+") : QString()) +
           QStringLiteral(" sounds");
}

void SearchController::cancelTypingSearch() {
    if (typingSearch_) {
        Cancel cancel = std::move(typingSearch_);
        typingSearch_ = nullptr;
        cancel();
    }
}

SearchQuery SearchController::currentQuery() const {
    SearchQuery query;
    query.text = isFavoriteSearchSuspended_ && scope_ == SearchQuery::Scope::favorites ? QString() : committedSearchText_;
    query.libraryIDs = selectedLibraryIDs ? selectedLibraryIDs() : std::set<qint64>{};
    query.sort = SearchQuery::Sort::relevance;
    query.sortColumn = resultSortColumn_;
    query.sortAscending = resultSortAscending_;
    query.scope = scope_;
    query.favoriteListID = activeFavoriteListID ? activeFavoriteListID() : std::nullopt;
    return query;
}

void SearchController::performSearch(bool retainingContent) {
    const SearchQuery query = currentQuery();
    QStringList ids;
    for (qint64 id : query.libraryIDs) {  // a std::set is ascending already
        ids.append(QString::number(id));
    }
    recordSearchEvent(QStringLiteral("search_started"),
                      {{QStringLiteral("query"), query.text},
                       {QStringLiteral("scope"), SearchQuery::rawValue(query.scope)},
                       {QStringLiteral("library_ids"), ids.join(QLatin1Char(','))},
                       {QStringLiteral("sort_column"),
                        query.sortColumn ? query.sortColumn->rawValue() : QStringLiteral("default")},
                       {QStringLiteral("ascending"), query.sortAscending ? QStringLiteral("true") : QStringLiteral("false")}});
    if (onPrepareListened) onPrepareListened(query);
    if (retainingContent && onCaptureSelection) onCaptureSelection();
    if (onSearch) onSearch(query, retainingContent);
}

void SearchController::commitSearch(bool fromTyping) {
    cancelTypingSearch();
    const QString text = fieldText ? fieldText() : QString();
    if (text == committedSearchText_ && !isFavoriteSearchSuspended_) {
        return;
    }
    if (!fromTyping && onClearPinned) {
        onClearPinned();
    }
    committedSearchText_ = text;
    isFavoriteSearchSuspended_ = false;
    performSearch(fromTyping);
}

void SearchController::textDidChange() {
    if (onHeaderChanged) onHeaderChanged();
    const QString text = fieldText ? fieldText() : QString();
    cancelTypingSearch();
    if (text.isEmpty()) {
        // An erased field shows every sound again at once, as an empty search does; the pinned
        // sounds stay, as for any edit.
        commitSearch(true);
        return;
    }
    if (text == committedSearchText_ || !SearchPreferences::searchOnSpace(preferences_)) {
        return;
    }
    if (searchAsYouTypeEnabled(preferences_)) {
        if (fieldHasMarkedText && fieldHasMarkedText()) {
            return;  // an input method is composing; the edit that commits it schedules the search
        }
        std::weak_ptr<bool> alive = alive_;
        typingSearch_ = scheduler_(typingPause, [this, alive] {
            if (alive.expired() || !*alive.lock()) return;
            typingSearch_ = nullptr;
            commitSearch(true);
        });
        return;
    }
    if (!text.back().isSpace()) {
        return;
    }
    const QString remainder = text.chopped(1);
    if (!remainder.isEmpty() && remainder.back().isSpace()) {
        return;  // a run of spaces searches once
    }
    commitSearch(false);
}

bool SearchController::insertNewline() {
    commitSearch(false);
    return true;
}

void SearchController::scopeChanged(int segment) {
    const SearchQuery::Scope next = scopeForSegment(segment);
    isFavoriteSearchSuspended_ = scope_ == SearchQuery::Scope::all && next == SearchQuery::Scope::favorites &&
                                 !committedSearchText_.isEmpty();
    scope_ = next;
    performSearch(false);
}

void SearchController::clearSearch() {
    if (setFieldText) setFieldText(QString());
    if (onClearPinned) onClearPinned();
    committedSearchText_.clear();
    isFavoriteSearchSuspended_ = false;
    if (onHeaderChanged) onHeaderChanged();
    performSearch(false);
    if (focusField) focusField();
}

void SearchController::setSort(std::optional<ResultColumn> column, bool ascending) {
    resultSortColumn_ = column;
    resultSortAscending_ = ascending;
}

// The results model's callbacks.

void SearchController::bindResults(ContinuousResultsModel& model) {
    std::weak_ptr<bool> alive = alive_;
    auto live = [alive] { return !alive.expired() && *alive.lock(); };
    ContinuousResultsModel* source = &model;
    model.onReset = [this, live, source] {
        if (live()) resultsDidReset(source->count(), source->isSearching(), source->query().scope);
    };
    model.onRowsLoaded = [this, live](const ContinuousResultsModel::RowIndexes& rows) {
        if (live()) rowsDidLoad(rows);
    };
    model.onPreview = [this, live](qint64 rows) {
        if (live()) previewDidArrive(rows);
    };
    model.onRowsChanged = [this, live](const ContinuousResultsModel::RowIndexes& rows) {
        if (live()) rowsDidChange(rows);
    };
    model.onError = [this, live](std::exception_ptr error) {
        if (live() && onSearchError) onSearchError(error);
    };
}

void SearchController::resultsDidReset(qint64 count, bool searching, SearchQuery::Scope scope) {
    if (onCountText) onCountText(countLabelText(count, searching));
    if (!searching && onCountSettled) onCountSettled(countLabelText(count, false));
    if (onHeaderChanged) onHeaderChanged();
    if (onResultsReset) onResultsReset();
    recordSearchEvent(searching ? QStringLiteral("search_waiting") : QStringLiteral("search_completed"),
                      {{QStringLiteral("count"), QString::number(count)},
                       {QStringLiteral("scope"), SearchQuery::rawValue(scope)}});
}

void SearchController::rowsDidLoad(const std::vector<qint64>& rows) {
    if (!rows.empty() && onRowsLoaded) onRowsLoaded(rows);
}

void SearchController::previewDidArrive(qint64 rows) {
    recordSearchEvent(QStringLiteral("search_preview_ready"), {{QStringLiteral("count"), QString::number(rows)}});
}

void SearchController::rowsDidChange(const std::vector<qint64>& rows) {
    if (!rows.empty() && onRowsChanged) onRowsChanged();
}

}  // namespace lumeret
