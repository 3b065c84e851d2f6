#pragma once

#include "app/PinnedSoundsStore.h"
#include "app/services/LaterServices.h"
#include "audition/AudioPlaybackController.h"
#include "audition/waveform/WaveformPrebuilder.h"
#include "catalogue/model/AudioRecord.h"
#include "catalogue/model/FavoriteList.h"
#include "catalogue/model/LibraryGroup.h"
#include "catalogue/model/LibraryRoot.h"

#include <QSet>
#include <QString>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace lumeret {

class ContinuousResultsModel;
class Database;
enum class CatalogueFileChange;
class LibraryIndexer;
class Preferences;
class TransferDestinationPreferences;
class TransferRenderer;
class WaveformCache;

// The application's long-lived services and the catalogue state its windows share. One per run,
// built at launch on the main thread; used from the main thread only.
class AppState {
public:
    static inline const QString activeFavoriteListKey = QStringLiteral("Lumeret.ActiveFavoriteListID");
    static inline const QString databaseFileName = QStringLiteral("lumeret.sqlite");

    // What the application's start never changes; checks build their own state with other services.
    struct Options {
        LaterServices later = LaterServices::standard();
        AudioPlaybackController::Options playback;
        // When given, follows what opening the catalogue wrote to it, also when construction fails.
        CatalogueFileChange* catalogueChange = nullptr;
    };

    // Opens the catalogue and creates every service in order. The first failure ends construction and
    // is rethrown unchanged; what was already made is released.
    AppState();
    explicit AppState(Options options);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    Database& database() { return *database_; }
    LibraryIndexer& indexer() { return *indexer_; }
    ContinuousResultsModel& results() { return *results_; }
    AudioPlaybackController& playback() { return *playback_; }
    WaveformCache& waveformCache() { return *waveformCache_; }
    TransferRenderer& transferRenderer() { return *transferRenderer_; }
    TransferDestinationPreferences& transferPreferences() { return *transferPreferences_; }
    ProToolsScripting& ptsl() { return *ptsl_; }
    ReaperSpotting& reaper() { return *reaper_; }
    SpotTargetTracking& spotTargetTracker() { return *spotTargetTracker_; }
    ProToolsPrewarming& ptslPrewarmer() { return *ptslPrewarmer_; }
    // The hosts' activations as the later services see them; may be null.
    const std::shared_ptr<HostActivity>& hostActivity() const { return hostActivity_; }
    PinnedSoundsStore& pinnedSounds() { return pinnedSounds_; }

    std::vector<LibraryRoot> libraries;
    std::vector<LibraryGroup> libraryGroups;
    std::vector<FavoriteList> favoriteLists;
    std::optional<qint64> activeFavoriteListID;
    QSet<qint64> selectedLibraryIDs;
    QString currentSearch;
    std::function<void(const std::vector<std::filesystem::path>&)> waveformPrefetchHandler;

    // Groups first, then libraries; a failure of the second read keeps the new groups.
    void reloadLibraries();
    // Reloads the lists and picks the active one: the preferred id, else the remembered one, else the
    // first list; the choice is remembered. Without lists nothing is remembered anew.
    void reloadFavoriteLists(std::optional<qint64> preferredID);
    // Makes a loaded list active and remembers it; an unknown id changes nothing.
    void selectFavoriteList(qint64 id);

    // The folder a spot or drag renders into: nothing for the renderer's own cache, or the custom
    // folder; the one failure is TransferDestinationError::customFolderMissing. Answers at once.
    using DestinationResult = std::variant<std::optional<std::filesystem::path>, std::exception_ptr>;
    void resolveTransferDestination(const std::optional<std::filesystem::path>& sessionAudioFilesDirectory,
                                    const std::function<void(const DestinationResult&)>& completion);

    // Warms up playback and waveforms for the neighbouring sounds that are not empty files.
    void prefetchNeighbors(const std::vector<AudioRecord>& records);

    // The whole catalogue page by page in a stable order, for the idle waveform prebuilder.
    WaveformPrebuilder::PageSource cataloguePages();

private:
    PinnedSoundsStore pinnedSounds_;
    std::unique_ptr<Database> database_;
    std::unique_ptr<LibraryIndexer> indexer_;
    std::unique_ptr<ContinuousResultsModel> results_;
    std::unique_ptr<AudioPlaybackController> playback_;
    std::unique_ptr<WaveformCache> waveformCache_;
    std::unique_ptr<TransferRenderer> transferRenderer_;
    TransferDestinationPreferences* transferPreferences_ = nullptr;
    std::unique_ptr<ProToolsScripting> ptsl_;
    std::unique_ptr<ReaperSpotting> reaper_;
    std::unique_ptr<SpotTargetTracking> spotTargetTracker_;
    std::shared_ptr<HostActivity> hostActivity_;
    std::unique_ptr<ProToolsPrewarming> ptslPrewarmer_;
};

}  // namespace lumeret
