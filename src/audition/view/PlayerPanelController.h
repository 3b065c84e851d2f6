#pragma once

#include "audition/view/PlayerPanelRules.h"
#include "catalogue/model/AudioRecord.h"
#include "catalogue/model/LibraryRoot.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialQueue.h"
#include "platform/ui/Theme.h"
#include "transfer/render/TransferRequest.h"

#include <QDateTime>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class QCheckBox;
class QLabel;
class QSlider;
class QShortcut;
class QTimer;

namespace lumeret {

class AudioPlaybackController;
class BrandButton;
class ChannelTabsView;
class PitchSlider;
class Preferences;
class TransferButton;
class WaveformCache;
class WaveformPrebuilder;
class WaveformView;

// What the panel uses of the application; the main window fills it in once.
struct PlayerPanelServices {
    AudioPlaybackController* playback = nullptr;   // required
    WaveformCache* waveformCache = nullptr;        // required
    Preferences* preferences = nullptr;            // the panel's keys; default: the standard store
    Preferences* waveformPreferences = nullptr;    // default: the waveform preferences' standard store
    std::function<QList<LibraryRoot>()> libraries;
    // The transfer renderer: a speculative render, skipping a queued one (advancing its speculative
    // generation), and a render into its cache with a completion on the main thread.
    using RenderCompletion = std::function<void(const std::optional<std::filesystem::path>& file, std::exception_ptr error)>;
    std::function<void(const TransferRequest&)> prerender;
    std::function<void()> skipSpeculativeRender;
    std::function<void(const TransferRequest&, RenderCompletion)> render;
    // The idle cache builder the panel owns; none when not given.
    std::function<std::unique_ptr<WaveformPrebuilder>()> makePrebuilder;
};

// The audition area: file name, waveform with its vertical zoom, transport (play, time, gain, loop,
// autoplay, channel tabs), pitch, and the Spot, Spot New and Drag & Drop buttons. Drives the shared
// playback engine and waveform cache and reports to its owner through callbacks. Main thread only.
class PlayerPanelController : public QWidget {
    Q_OBJECT
public:
    using SpotCompletion = std::function<void(bool)>;
    using SpotHandler = std::function<void(const TransferRequest&, SpotCompletion)>;

    static inline const QString pitchPreservesDurationKey = QStringLiteral("Lumeret.PitchPreservesDuration");
    static inline const QString verticalZoomKey = QStringLiteral("Lumeret.WaveformVerticalZoom");
    static inline const QString autoplayKey = QStringLiteral("Lumeret.Autoplay");
    static inline const QString pitchSemitonesKey = QStringLiteral("Lumeret.PitchSemitones");
    static constexpr int transportRowHeight = 34;
    // Each line of the transport; a narrow panel takes more than one.
    static constexpr int transportLineHeight = 38;
    static constexpr int minimumWaveformHeight = 70;

    explicit PlayerPanelController(PlayerPanelServices services, QWidget* parent = nullptr);
    ~PlayerPanelController() override;

    std::function<void(const TransferRequest&)> onPrepareDrag;
    std::function<void(const TransferRequest&)> onSpot;
    std::function<void(const TransferRequest&)> onSpotNewTrack;
    SpotHandler onSpotWithCompletion;
    SpotHandler onSpotNewTrackWithCompletion;
    std::function<void()> onCancelSpot;
    std::function<void(const AudioRecord&)> onListened;
    std::function<void(const QString&)> onStatus;
    std::function<void(std::exception_ptr, const QString& context)> onError;

    void load(const AudioRecord& record);
    void loadWaveform(const std::filesystem::path& url, const AudioRecord& record);

    std::optional<TransferRequest> transferRequest(bool includeRange, bool includePitch) const;
    void channelSelectionChanged(const std::set<int>& channels);
    void scheduleSpeculativeRender();
    void cancelSpeculativeRender();
    void prepareChannelPreview();
    void restorePlayback(const std::filesystem::path& url);
    void requestSpotCancel();

    // Control actions, as the controls send them.
    void togglePlayback();
    void changeGain();
    void changeWaveformZoom();
    void changePitch();
    void changePitchMode();
    void changeLoop();
    void changeAutoplay();
    // fromMouse: sent by a click (a second click right after a spot started does not cancel it).
    void spotAction(bool fromMouse = false);
    void spotNewTrackAction(bool fromMouse = false);
    void dragAction();

    const std::optional<AudioRecord>& record() const { return record_; }
    bool transferAvailable() const { return transferAvailable_; }
    const QUuid& selectionGeneration() const { return selectionGeneration_; }
    const std::set<int>& selectedChannels() const { return selectedChannels_; }
    WaveformView* waveform() const { return waveform_; }
    ChannelTabsView* channelTabs() const { return channelTabs_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* timeLabel() const { return timeLabel_; }
    QLabel* pitchValueLabel() const { return pitchValueLabel_; }
    BrandButton* playButton() const { return playButton_; }
    QSlider* gainSlider() const { return gainSlider_; }
    QSlider* waveformZoomSlider() const { return waveformZoomSlider_; }
    PitchSlider* pitchSlider() const { return pitchSlider_; }
    QCheckBox* preservePitchDurationButton() const { return preservePitchDurationButton_; }
    QCheckBox* loopButton() const { return loopButton_; }
    QCheckBox* autoplayButton() const { return autoplayButton_; }
    TransferButton* spotButton() const { return spotButton_; }
    TransferButton* spotNewButton() const { return spotNewButton_; }
    TransferButton* dragButton() const { return dragButton_; }
    bool speculativeRenderPending() const;

    QSize sizeHint() const override;
    // One line of transport; heightForWidth gives the least height at a width, whatever lines it takes.
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // Tests: a click on a running spot button counts as the second click of a double click when it
    // comes this soon after the spot started.
    static constexpr int doubleClickGuardMs = 300;
    static constexpr int speculativeDelayMs = 300;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void loadView();
    void layoutChildren();
    std::vector<PlayerPanelRules::TransportPlace> transportPlaces(int width) const;
    QList<QWidget*> transportGroups() const;
    void applyColors();
    void applyGainTrackColor();
    void updatePitchLabel();
    void updateTransferActions();
    void playbackLoaded(const QUuid& generation, const AudioRecord& record, bool autoplay, std::exception_ptr error);
    void checkOffline(const AudioRecord& record, std::function<void()> otherwise);
    void showOfflineState(const AudioRecord& record, bool libraryMissing);
    void waveformFailed(const std::filesystem::path& url, const AudioRecord& record);
    void waveformPreferencesChanged(const QString& object);
    void runSpot(TransferButton* button, const QString& idleLabel, const SpotHandler& completing,
                 const std::function<void(const TransferRequest&)>& fallback, bool fromMouse);
    Preferences& preferences() const;
    Preferences& waveformPreferences() const;
    std::optional<LibraryRoot> libraryFor(const AudioRecord& record) const;

    PlayerPanelServices services_;
    WaveformView* waveform_;
    QLabel* titleLabel_;
    QLabel* timeLabel_;
    BrandButton* playButton_;
    QSlider* gainSlider_;
    QSlider* waveformZoomSlider_;
    PitchSlider* pitchSlider_;
    QLabel* pitchValueLabel_;
    QCheckBox* preservePitchDurationButton_;
    QCheckBox* loopButton_;
    QCheckBox* autoplayButton_;
    ChannelTabsView* channelTabs_;
    TransferButton* spotButton_;
    TransferButton* spotNewButton_;
    TransferButton* dragButton_;
    QWidget* pitchRow_ = nullptr;
    QWidget* actionRow_ = nullptr;
    QWidget* transportRow_ = nullptr;
    QWidget* channelsRow_ = nullptr;
    QList<QLabel*> sectionLabels_;
    std::optional<Appearance> appliedAppearance_;

    std::optional<AudioRecord> record_;
    bool transferAvailable_ = false;
    QUuid selectionGeneration_ = QUuid::createUuid();
    std::set<int> selectedChannels_;
    QUuid previewGeneration_ = QUuid::createUuid();
    QUuid waveformGeneration_ = QUuid::createUuid();
    std::unique_ptr<WaveformPrebuilder> waveformPrebuilder_;
    QTimer* speculativeRenderWork_;
    QShortcut* escapeShortcut_;
    TransferButton* runningSpotButton_ = nullptr;
    bool spotCancelRequested_ = false;
    QDateTime spotStartedAt_ = QDateTime::fromMSecsSinceEpoch(0);
    NotificationCenter::Token preferencesObserver_;
    std::shared_ptr<SerialQueue> fileChecks_;
};

}  // namespace lumeret
