#pragma once

#include "catalogue/model/AudioRecord.h"
#include "catalogue/search/SearchQuery.h"

#include <optional>

namespace lumeret {

class ContinuousResultsModel;

// What the results list reads of the windowed results model. The list holds no rows of its own;
// tests stand a large result set in with a source of their own.
class ResultsSource {
public:
    virtual ~ResultsSource() = default;
    virtual qint64 count() const = 0;
    virtual bool isSearching() const = 0;
    virtual bool isShowingPreviousResults() const = 0;
    virtual const SearchQuery& query() const = 0;
    // Requests the row's window when it is not loaded, and answers nothing until it is.
    virtual std::optional<AudioRecord> record(qint64 row) = 0;
    // Loaded windows only; never requests anything.
    virtual std::optional<AudioRecord> cachedRecord(qint64 row) const = 0;
    // Visible rows [lower, upper).
    virtual void preload(qint64 lower, qint64 upper) = 0;
};

// The application's model as a source.
class ModelResultsSource final : public ResultsSource {
public:
    explicit ModelResultsSource(ContinuousResultsModel& model) : model_(model) {}
    qint64 count() const override;
    bool isSearching() const override;
    bool isShowingPreviousResults() const override;
    const SearchQuery& query() const override;
    std::optional<AudioRecord> record(qint64 row) override;
    std::optional<AudioRecord> cachedRecord(qint64 row) const override;
    void preload(qint64 lower, qint64 upper) override;

private:
    ContinuousResultsModel& model_;
};

}  // namespace lumeret
