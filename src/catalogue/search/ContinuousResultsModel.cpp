#include "catalogue/search/ContinuousResultsModel.h"

#include "catalogue/internal/CatalogueOperations.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/SearchReader.h"
#include "platform/text/UnicodeText.h"
#include "platform/CancellationError.h"
#include "platform/MainQueue.h"

#include <QChar>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace lumeret {

// Shared between the model (main thread) and its queued work. The main thread writes every field
// under the lock; the search queue reads them under it.
struct ContinuousResultsModel::Link {
    mutable std::mutex lock;
    ContinuousResultsModel* model = nullptr;  // null once the model is gone
    quint64 generation = 0;
    std::set<qint64> relevantWindowStarts;

    bool isAlive() const {
        std::lock_guard guard(lock);
        return model != nullptr;
    }
    // The model when it still lives and the generation is still current (main thread).
    ContinuousResultsModel* current(quint64 captured) const {
        std::lock_guard guard(lock);
        return model && generation == captured ? model : nullptr;
    }
    ContinuousResultsModel* alive() const {
        std::lock_guard guard(lock);
        return model;
    }
};

struct ContinuousResultsModel::SearchCancellation {
    std::mutex lock;
    bool cancelled = false;

    void cancel() {
        std::lock_guard guard(lock);
        cancelled = true;
    }
    bool isCancelled() {
        std::lock_guard guard(lock);
        return cancelled;
    }
};

namespace {

qint64 windowStart(qint64 row) { return row - row % ContinuousResultsModel::windowSize; }

ContinuousResultsModel::RowIndexes rowRange(qint64 start, qint64 end) {
    ContinuousResultsModel::RowIndexes rows;
    for (qint64 row = start; row < end; ++row) {
        rows.push_back(row);
    }
    return rows;
}

qint64 wordCount(const QString& text) {
    qint64 words = 0;
    bool inWord = false;
    for (QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord) {
            ++words;
        }
        inWord = !space;
    }
    return words;
}

}  // namespace

ContinuousResultsModel::ContinuousResultsModel(Database& database)
    : database_(database), link_(std::make_shared<Link>()), queue_("lumeret.search") {
    link_->model = this;
    link_->generation = newGeneration();
}

ContinuousResultsModel::~ContinuousResultsModel() {
    // Queued work and posted answers find the model gone and stop; the queue then drains.
    std::lock_guard guard(link_->lock);
    link_->model = nullptr;
}

quint64 ContinuousResultsModel::newGeneration() { return ++nextGeneration_; }

void ContinuousResultsModel::update(const SearchQuery& query, bool retainingContent) {
    if (diagnosticSearch_) {
        diagnosticSearch_->finish(nullptr, QStringLiteral("superseded"));
    }
    auto operation = startCatalogueOperation(
        DiagnosticArea::search, QStringLiteral("search"),
        {{QStringLiteral("terms"), QString::number(wordCount(query.text))},
         {QStringLiteral("libraries"), QString::number(query.libraryIDs.size())}});
    diagnosticSearch_ = operation;
    if (activeSearch_) {
        activeSearch_->cancel();
    }
    auto cancellation = std::make_shared<SearchCancellation>();
    activeSearch_ = cancellation;

    query_ = query;
    const quint64 generation = newGeneration();
    {
        std::lock_guard guard(link_->lock);
        link_->generation = generation;
    }
    loading_.clear();
    isSearching_ = true;

    if (retainingContent && count_ > 0) {
        isShowingPreviousResults_ = true;
    } else {
        isShowingPreviousResults_ = false;
        windows_.clear();
        count_ = 0;
        if (onReset) {
            onReset();
        }
    }

    // From the moment the search is asked for until its count is read, the database queue's background
    // work (the search index's load) waits, so the window and the count never queue behind it.
    auto precedence = std::make_shared<SerialQueue::Precedence>(database_.queue().precede());
    queue_.async([link = link_, cancellation, operation, query, generation, database = &database_, precedence] {
        if (!link->isAlive() || cancellation->isCancelled()) {
            return;
        }
        auto fail = [&](std::exception_ptr error) {
            // A superseded search ends silently; its operation was finished as "superseded".
            if (CancellationError::isCancellation(error) || cancellation->isCancelled()) {
                return;
            }
            const std::exception_ptr failure = error;
            operation->finish(failure, QStringLiteral("success"));
            MainQueue::post([link, generation, failure] {
                if (auto* model = link->current(generation)) {
                    model->applyFailure(failure);
                }
            });
        };

        operation->step(DiagnosticStage::window);
        std::vector<AudioRecord> firstWindow;
        try {
            firstWindow = SearchReader(*database).results(query, 0, windowSize);
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        if (cancellation->isCancelled()) {
            return;
        }
        if (!firstWindow.empty()) {
            MainQueue::post([link, generation, firstWindow] {
                if (auto* model = link->current(generation)) {
                    model->applyPreview(firstWindow);
                }
            });
        }

        operation->step(DiagnosticStage::count);
        qint64 total = 0;
        try {
            total = SearchReader(*database).resultCount(query, [cancellation] { return cancellation->isCancelled(); });
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        if (cancellation->isCancelled()) {
            return;
        }
        MainQueue::post([link, generation, operation, total, firstWindow = std::move(firstWindow)] {
            if (auto* model = link->current(generation)) {
                model->applyCompletion(operation, total, firstWindow);
            }
        });
    });
}

void ContinuousResultsModel::applyPreview(const std::vector<AudioRecord>& firstWindow) {
    windows_[0] = firstWindow;
    count_ = static_cast<qint64>(firstWindow.size());
    if (onReset) {
        onReset();
    }
    if (onPreview) {
        onPreview(count_);
    }
}

void ContinuousResultsModel::applyCompletion(const std::shared_ptr<DiagnosticOperation>& operation, qint64 total,
                                             const std::vector<AudioRecord>& firstWindow) {
    if (isShowingPreviousResults_) {
        windows_.clear();
        isShowingPreviousResults_ = false;
    }
    count_ = total;
    if (!firstWindow.empty()) {
        windows_[0] = firstWindow;
    }
    operation->finish(nullptr, QStringLiteral("success"), {{QStringLiteral("count"), QString::number(total)}});
    isSearching_ = false;
    if (onReset) {
        onReset();
    }
}

void ContinuousResultsModel::applyFailure(std::exception_ptr failure) {
    if (isShowingPreviousResults_) {
        windows_.clear();
        count_ = 0;
        isShowingPreviousResults_ = false;
    }
    isSearching_ = false;
    if (onReset) {
        onReset();
    }
    if (onError) {
        onError(failure);
    }
}

std::optional<AudioRecord> ContinuousResultsModel::cachedRecord(qint64 row) const {
    if (row < 0 || row >= count_) {
        return std::nullopt;
    }
    const auto window = windows_.find(windowStart(row));
    const qint64 position = row % windowSize;
    if (window == windows_.end() || static_cast<qint64>(window->second.size()) <= position) {
        return std::nullopt;
    }
    return window->second[static_cast<size_t>(position)];
}

std::optional<AudioRecord> ContinuousResultsModel::record(qint64 row) {
    if (row < 0 || row >= count_) {
        return std::nullopt;
    }
    if (auto found = cachedRecord(row)) {
        return found;
    }
    loadWindow(windowStart(row));
    return std::nullopt;
}

void ContinuousResultsModel::loadWindow(qint64 start) {
    if (start < 0 || start >= count_ || isShowingPreviousResults_ || windows_.count(start) > 0 ||
        loading_.count(start) > 0) {
        return;
    }
    loading_.insert(start);
    quint64 generation = 0;
    {
        std::lock_guard guard(link_->lock);
        generation = link_->generation;
    }
    queue_.async([link = link_, generation, start, query = query_, database = &database_] {
        bool relevant = false;
        {
            std::lock_guard guard(link->lock);
            if (!link->model || link->generation != generation) {
                return;
            }
            relevant = link->relevantWindowStarts.count(start) > 0;
        }
        if (!relevant) {
            // Scrolled away since the request: not read.
            MainQueue::post([link, generation, start] {
                if (auto* model = link->current(generation)) {
                    model->loading_.erase(start);
                }
            });
            return;
        }
        auto operation = startCatalogueOperation(DiagnosticArea::search, QStringLiteral("search_window"),
                                                 {{QStringLiteral("offset"), QString::number(start)}});
        operation->step(DiagnosticStage::window);
        std::vector<AudioRecord> rows;
        try {
            rows = SearchReader(*database).results(query, start, windowSize);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            operation->finish(failure, QStringLiteral("success"));
            MainQueue::post([link, start, failure] {
                if (auto* model = link->alive()) {
                    model->applyWindowFailure(start, failure);
                }
            });
            return;
        }
        operation->finish(nullptr, QStringLiteral("success"),
                          {{QStringLiteral("count"), QString::number(rows.size())}});
        MainQueue::post([link, generation, start, rows = std::move(rows)] {
            if (auto* model = link->current(generation)) {
                model->applyWindow(start, rows);
            }
        });
    });
}

void ContinuousResultsModel::applyWindow(qint64 start, const std::vector<AudioRecord>& rows) {
    loading_.erase(start);
    windows_[start] = rows;
    if (onRowsLoaded) {
        onRowsLoaded(rowRange(start, start + static_cast<qint64>(rows.size())));
    }
}

void ContinuousResultsModel::applyWindowFailure(qint64 start, std::exception_ptr failure) {
    // The start leaves loading, so a later preload or record(at:) asks for the window again.
    loading_.erase(start);
    if (onError) {
        onError(failure);
    }
}

void ContinuousResultsModel::preload(qint64 lower, qint64 upper) {
    if (upper <= lower || count_ <= 0) {
        return;
    }
    const qint64 first = windowStart(std::max<qint64>(lower, 0));
    const qint64 last = windowStart(std::min<qint64>(upper - 1, count_ - 1));
    {
        std::set<qint64> relevant;
        for (qint64 start = first; start <= last; start += windowSize) {
            relevant.insert(start);
        }
        relevant.insert(first - windowSize);
        relevant.insert(last + windowSize);
        std::lock_guard guard(link_->lock);
        link_->relevantWindowStarts = std::move(relevant);
    }
    for (qint64 start = first; start <= last; start += windowSize) {
        loadWindow(start);
    }
    loadWindow(first - windowSize);
    loadWindow(last + windowSize);
    trim((lower + upper) / (2 * windowSize) * windowSize);
}

void ContinuousResultsModel::trim(qint64 centre) {
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (std::abs(it->first - centre) > keptDistance) {
            it = windows_.erase(it);
        } else {
            ++it;
        }
    }
}

void ContinuousResultsModel::setFavorite(bool favorite, const QString& path) {
    RowIndexes changed;
    for (auto& [start, rows] : windows_) {
        for (size_t i = 0; i < rows.size(); ++i) {
            if (unicodeEqual(rows[i].path, path)) {
                rows[i].isFavorite = favorite;
                changed.push_back(start + static_cast<qint64>(i));
            }
        }
    }
    if (!changed.empty() && onRowsChanged) {
        onRowsChanged(changed);
    }
}

void ContinuousResultsModel::refreshSilently() {
    if (activeSearch_) {
        activeSearch_->cancel();
        activeSearch_.reset();
    }
    isShowingPreviousResults_ = false;
    const quint64 generation = newGeneration();
    {
        std::lock_guard guard(link_->lock);
        link_->generation = generation;
    }
    loading_.clear();
    std::vector<qint64> starts = loadedWindowStarts();
    if (starts.empty()) {
        starts.push_back(0);
    }
    queue_.async([link = link_, query = query_, starts, generation, database = &database_] {
        if (!link->isAlive()) {
            return;
        }
        try {
            const qint64 total = SearchReader(*database).resultCount(query);
            Windows windows;
            for (qint64 start : starts) {
                if (start < total) {
                    windows[start] = SearchReader(*database).results(query, start, windowSize);
                }
            }
            MainQueue::post([link, generation, total, windows = std::move(windows)]() mutable {
                if (auto* model = link->current(generation)) {
                    model->applyRefresh(total, std::move(windows));
                }
            });
        } catch (...) {
            MainQueue::post([link, generation, error = std::current_exception()] {
                if (auto* model = link->current(generation)) {
                    model->applyRefreshFailure(error);
                }
            });
        }
    });
}

void ContinuousResultsModel::applyRefresh(qint64 total, Windows windows) {
    count_ = total;
    windows_ = std::move(windows);
    // The refresh replaced any search it cancelled; nothing is running for this result set now.
    isSearching_ = false;
    if (onReset) {
        onReset();
    }
}

void ContinuousResultsModel::applyRefreshFailure(std::exception_ptr error) {
    isSearching_ = false;
    if (onError) {
        onError(error);
    }
}

std::vector<qint64> ContinuousResultsModel::loadedWindowStarts() const {
    std::vector<qint64> starts;
    for (const auto& entry : windows_) {
        starts.push_back(entry.first);
    }
    return starts;
}

std::set<qint64> ContinuousResultsModel::relevantWindowStarts() const {
    std::lock_guard guard(link_->lock);
    return link_->relevantWindowStarts;
}

}  // namespace lumeret
