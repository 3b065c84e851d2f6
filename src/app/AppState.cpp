/*
 * Opens the catalogue database, builds the services that work on it, and loads the groups,
 * libraries and favourite lists. Construction order matters: the database comes first because the
 * indexer, the results model and the record reads take it by reference, and each trace mark is set
 * once its step has succeeded. Afterwards the reload and select methods keep the public lists and
 * the remembered active list in step. The remaining methods hand work to the services: where a
 * transfer renders, what to prefetch, and how the catalogue is read in pages.
 */
#include "app/AppState.h"

#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"

#include "audition/waveform/WaveformCache.h"
#include "catalogue/search/ContinuousResultsModel.h"
#include "catalogue/store/Database.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/search/SearchQuery.h"
#include "diagnostics/lifecycle/DiagnosticLifecycle.h"
#include "platform/Preferences.h"
#include "platform/StartupTrace.h"
#include "platform/Storage.h"
#include "transfer/destination/TransferDestinationPreferences.h"
#include "transfer/TransferErrors.h"
#include "transfer/render/TransferRenderer.h"

#include <QDir>
#include <QMetaType>

#include <algorithm>

namespace lumeret {

namespace {

// The remembered list id when the stored value is a number.
std::optional<qint64> rememberedListID() {
    // The number may come back as an integer or a double, so each is accepted; a value of another
    // type counts as nothing remembered. Whether the id still exists is not checked here but in
    // reloadFavoriteLists.
    const auto value = Preferences::standard().object(AppState::activeFavoriteListKey);
    if (!value) {
        return std::nullopt;
    }
    switch (value->metaType().id()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        return value->toLongLong();
    case QMetaType::Double:
        return static_cast<qint64>(value->toDouble());
    default:
        return std::nullopt;
    }
}

}  // namespace

AppState::AppState() : AppState(Options {}) {}

AppState::AppState(Options options) {
    const QString support = Storage::directory(Storage::Directory::applicationSupport);
    // Has to precede the services below, which keep or use a reference to this database.
    database_ = std::make_unique<Database>(QDir(support).filePath(databaseFileName), options.catalogueChange);
    StartupTrace::mark(QStringLiteral("databaseReady"));
    // The search index is left to the window's first search to set loading: a block of its load takes
    // a while in a large catalogue, and the reads below and the window's own would wait behind it.
    DiagnosticLifecycle::shared()->stage(QStringLiteral("services"));

    indexer_ = std::make_unique<LibraryIndexer>(*database_);
    results_ = std::make_unique<ContinuousResultsModel>(*database_);
    StartupTrace::mark(QStringLiteral("searchServicesReady"));

    // Only the playback part of the options is moved from; options.later is still needed further
    // down.
    playback_ = std::make_unique<AudioPlaybackController>(std::move(options.playback));
    StartupTrace::mark(QStringLiteral("playbackReady"));

    waveformCache_ = std::make_unique<WaveformCache>(std::nullopt, 2);
    StartupTrace::mark(QStringLiteral("waveformCacheReady"));

    // A fresh run folder; earlier run folders older than an hour are cleared in the background.
    transferRenderer_ = std::make_unique<TransferRenderer>(std::nullopt);
    StartupTrace::mark(QStringLiteral("transferRendererReady"));

    // A shared object that is not owned here, hence the plain pointer.
    transferPreferences_ = &TransferDestinationPreferences::shared();
    ptsl_ = options.later.makeProToolsScripting();
    reaper_ = options.later.makeReaperSpotting();
    spotTargetTracker_ = options.later.makeSpotTargetTracking();
    hostActivity_ = options.later.hostActivity;
    // The prewarmer's callback keeps this plain pointer. It stays valid because the tracker is
    // declared before the prewarmer in the class, so the prewarmer is destroyed first; keep that
    // order.
    SpotTargetTracking* tracker = spotTargetTracker_.get();
    ptslPrewarmer_ = options.later.makeProToolsPrewarming(
        *ptsl_, [tracker] { return tracker->currentTarget() == SpotTarget::proTools; });

    // The handler holds the cache by plain pointer, so a copy of it must not be called once this
    // state is gone.
    WaveformCache* cache = waveformCache_.get();
    waveformPrefetchHandler = [cache](const std::vector<std::filesystem::path>& urls) { cache->prefetch(urls); };

    reloadLibraries();
    reloadFavoriteLists(std::nullopt);
    StartupTrace::mark(QStringLiteral("stateRecordsReady"));
}

// Defined here, where the service types are complete, since the header only forward-declares
// several of them. Members go in reverse order of declaration, so the services are released before
// the database.
AppState::~AppState() = default;

void AppState::reloadLibraries() {
    LibraryStore store(*database_);
    libraryGroups = store.libraryGroups();
    libraries = store.libraries();
}

void AppState::reloadFavoriteLists(std::optional<qint64> preferredID) {
    favoriteLists = FavoriteListStore(*database_).favoriteLists();
    // A given preferred id replaces the remembered one even when it turns out unknown. With lists
    // 3, 5 and 8, 8 remembered and 4 preferred, the result is 3, and 3 is then stored.
    const std::optional<qint64> candidate = preferredID ? preferredID : rememberedListID();
    if (favoriteLists.empty()) {
        // Returns before the store below, so the remembered id survives and can be picked again
        // when its list is back.
        activeFavoriteListID.reset();
        return;
    }
    const bool known = candidate && std::any_of(favoriteLists.begin(), favoriteLists.end(),
                                                [&](const FavoriteList& list) { return list.id == *candidate; });
    activeFavoriteListID = known ? *candidate : favoriteLists.front().id;
    Preferences::standard().set(activeFavoriteListKey, QVariant::fromValue<qint64>(*activeFavoriteListID));
}

void AppState::selectFavoriteList(qint64 id) {
    // Looks at the lists in memory, not the database, so a newly created list must be reloaded
    // before it can be selected.
    const bool known = std::any_of(favoriteLists.begin(), favoriteLists.end(),
                                   [&](const FavoriteList& list) { return list.id == id; });
    if (!known) {
        return;
    }
    activeFavoriteListID = id;
    Preferences::standard().set(activeFavoriteListKey, QVariant::fromValue<qint64>(id));
}

void AppState::resolveTransferDestination(const std::optional<std::filesystem::path>&,
                                          const std::function<void(const DestinationResult&)>& completion) {
    if (transferPreferences_->mode() != TransferDestinationMode::customFolder) {
        completion(DestinationResult {std::optional<std::filesystem::path> {}});
        return;
    }
    if (const auto folder = transferPreferences_->customFolderURL()) {
        completion(DestinationResult {std::optional<std::filesystem::path> {*folder}});
        return;
    }
    // The failure is passed to the completion, not thrown, so the caller handles it there.
    completion(DestinationResult {std::make_exception_ptr(TransferDestinationError::customFolderMissing())});
}

void AppState::prefetchNeighbors(const std::vector<AudioRecord>& records) {
    std::vector<std::filesystem::path> urls;
    for (const AudioRecord& record : records) {
        if (record.fileSize != 0) {
            urls.emplace_back(record.path.toStdString());
        }
    }
    if (urls.empty()) {
        return;
    }
    playback_->prefetch(urls);
    if (waveformPrefetchHandler) {
        waveformPrefetchHandler(urls);
    }
}

WaveformPrebuilder::PageSource AppState::cataloguePages() {
    // The page source outlives this call and captures only the database pointer; it must not be
    // used after this state is destroyed.
    Database* database = database_.get();
    return [database](int64_t offset, int64_t limit) {
        std::vector<WaveformPrebuilder::Record> page;
        // Each call runs the default query afresh with its own reader, so no position is kept
        // between pages: offset 200 with limit 100 asks for the third hundred.
        for (const AudioRecord& record : SearchReader(*database).results(SearchQuery {}, offset, limit)) {
            page.push_back({std::filesystem::path(record.path.toStdString()), record.fileExtension});
        }
        return page;
    };
}

}  // namespace lumeret
