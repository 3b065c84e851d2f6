#include "mainwindow/results/ResultsSource.h"

#include "catalogue/search/ContinuousResultsModel.h"

namespace lumeret {

qint64 ModelResultsSource::count() const { return model_.count(); }
bool ModelResultsSource::isSearching() const { return model_.isSearching(); }
bool ModelResultsSource::isShowingPreviousResults() const { return model_.isShowingPreviousResults(); }
const SearchQuery& ModelResultsSource::query() const { return model_.query(); }
std::optional<AudioRecord> ModelResultsSource::record(qint64 row) { return model_.record(row); }
std::optional<AudioRecord> ModelResultsSource::cachedRecord(qint64 row) const { return model_.cachedRecord(row); }
void ModelResultsSource::preload(qint64 lower, qint64 upper) { model_.preload(lower, upper); }

}  // namespace lumeret
