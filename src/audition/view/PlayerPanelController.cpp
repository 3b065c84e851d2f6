/*
 * Builds the audition panel and ties its controls to the playback engine, the waveform cache and
 * the transfer callbacks. load() is the hub: it resets the panel for a record, then starts the
 * audio and the waveform separately, and both answer through callbacks. Generation ids for
 * selection, preview and waveform let a callback recognise that its request has been superseded.
 * transferAvailable_ gates the transfers: load() clears it, and a successful audio load, or a
 * failed one whose file still exists, sets it. Changes to range, channels or pitch restart one
 * timer, which prerenders the transfer they describe.
 */
#include "audition/view/PlayerPanelController.h"

#include "audition/AudioPlaybackController.h"
#include "audition/waveform/WaveformCache.h"
#include "audition/waveform/WaveformPrebuilder.h"
#include "audition/waveform/WaveformPreferences.h"
#include "audition/view/ChannelTabsView.h"
#include "audition/view/PitchSlider.h"
#include "audition/view/TransferButton.h"
#include "audition/view/WaveformView.h"
#include "catalogue/scan/LibraryFolder.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "platform/MainQueue.h"
#include "platform/Preferences.h"
#include "platform/text/Timestamp.h"
#include "platform/ui/AccessibleFace.h"
#include "platform/ui/BrandButton.h"
#include "platform/ui/FocusRing.h"
#include "platform/ui/TabularLabel.h"
#include "platform/ui/TextElision.h"
#include "platform/ui/Theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace lumeret {

namespace {

// Falls back to the system font of the same size and weight when the brand font cannot be had.
QFont brand(int size, QFont::Weight weight) {
    return Theme::brandFont(Theme::brandFamily, size, weight).value_or(Theme::systemFont(size, weight));
}

// Sets three roles because labels, checkboxes and the various styles do not all take their text
// colour from the same one. Starting from the widget's own palette keeps its other colours.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

std::filesystem::path fileURL(const AudioRecord& record) { return std::filesystem::path(record.path.toStdString()); }

void recordEvent(const QString& event, const QString& category, const DiagnosticDetails& details) {
    Diagnostics::store().record(event, category, details);
}

}  // namespace

// Sets ranges and start values before loadView() connects the controls, so these calls reach
// neither the engine nor the preferences. `services` has been moved from, so the later
// initialisers read services_. Widgets created here without a parent get one when a layout takes
// them in.
PlayerPanelController::PlayerPanelController(PlayerPanelServices services, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      waveform_(new WaveformView(this, services_.waveformPreferences)),
      titleLabel_(new QLabel(QStringLiteral("Select a sound to audition"), this)),
      timeLabel_(new TabularLabel(QStringLiteral("0:00.000"))),
      playButton_(new BrandButton(QString(), BrandButton::Kind::play)),
      gainSlider_(new QSlider(Qt::Horizontal)),
      waveformZoomSlider_(new QSlider(Qt::Vertical, this)),
      pitchSlider_(new PitchSlider()),
      pitchValueLabel_(new TabularLabel(QStringLiteral("0 st"))),
      preservePitchDurationButton_(new QCheckBox(QStringLiteral("Time Correction"))),
      loopButton_(new QCheckBox(QStringLiteral("Loop"))),
      autoplayButton_(new QCheckBox(QStringLiteral("Autoplay"))),
      channelTabs_(new ChannelTabsView()),
      spotButton_(new TransferButton(QStringLiteral("Spot"), BrandButton::Kind::primary)),
      spotNewButton_(new TransferButton(QStringLiteral("Spot New"), BrandButton::Kind::secondary)),
      dragButton_(new TransferButton(QStringLiteral("Drag & Drop"), BrandButton::Kind::blue)),
      speculativeRenderWork_(new QTimer(this)),
      escapeShortcut_(new QShortcut(QKeySequence(Qt::Key_Escape), this)),
      fileChecks_(std::make_shared<SerialQueue>("lumeret.player.offline")) {
    // Read as the panel shows them, not as the integer positions behind them.
    gainSlider_->setAccessibleName(QStringLiteral("Gain"));
    // The second function has to stay the inverse of gainDecibels(). It spreads -30 to +6 dB over
    // positions 0 to 1000: -12 dB gives 500 and 0 dB gives 833.
    AccessibleFace::setReading(
        gainSlider_, {[](int position) { return PlayerPanelRules::gainDecibels(position / 1000.0); },
                      [](double decibels) { return static_cast<int>(std::lround((decibels + 30.0) / 36.0 * 1000.0)); },
                      [](int position) { return PlayerPanelRules::gainText(position / 1000.0); }});
    pitchSlider_->setAccessibleName(QStringLiteral("Pitch"));
    // Positions are hundredths of a semitone, so 250 reads as 2.5 and a request for 2.5 lands on
    // 250.
    AccessibleFace::setReading(
        pitchSlider_, {[](int position) { return position / double(PitchSlider::stepsPerUnit); },
                       [](double semitones) { return static_cast<int>(std::lround(semitones * PitchSlider::stepsPerUnit)); },
                       [](int position) { return PlayerPanelRules::pitchLabelText(position / double(PitchSlider::stepsPerUnit)); }});
    waveformZoomSlider_->setAccessibleName(QStringLiteral("Vertical waveform zoom"));
    // Positions are hundredths of the zoom factor: 150 reads as "1.50x".
    AccessibleFace::setReading(waveformZoomSlider_,
                               {[](int position) { return position / 100.0; },
                                [](double zoom) { return static_cast<int>(std::lround(zoom * 100.0)); },
                                [](int position) { return QString::asprintf("%.2fx", position / 100.0); }, 0.01});
    gainSlider_->setRange(0, 1000);
    gainSlider_->setValue(500);
    waveformZoomSlider_->setRange(50, 400);
    waveformZoomSlider_->setValue(100);
    // Single-shot, and restarted by each change, so a burst of changes leads to one timeout after
    // the last of them.
    speculativeRenderWork_->setSingleShot(true);
    speculativeRenderWork_->setInterval(speculativeDelayMs);
    // Enabled only while a spot runs; otherwise the panel would take Escape away from the rest of
    // the window.
    escapeShortcut_->setEnabled(false);
    loadView();
}

// Detaches from the notification centre and the engine, so that neither keeps a callback for a
// panel that is gone.
PlayerPanelController::~PlayerPanelController() {
    NotificationCenter::defaultCenter().removeObserver(preferencesObserver_);
    if (services_.playback) {
        services_.playback->onStateChange = nullptr;
        services_.playback->onPositionChange = nullptr;
        services_.playback->onOutputNotice = nullptr;
    }
}

// A store passed in with the services wins over the standard one, here and in
// waveformPreferences().
Preferences& PlayerPanelController::preferences() const {
    return services_.preferences ? *services_.preferences : Preferences::standard();
}

Preferences& PlayerPanelController::waveformPreferences() const {
    return services_.waveformPreferences ? *services_.waveformPreferences : WaveformPreferences::standardStore();
}

// Runs once, from the constructor. Stored values go into the controls before the signals that save
// them are connected; the other way round, restoring a setting would write it straight back.
void PlayerPanelController::loadView() {
    setAutoFillBackground(false);
    titleLabel_->setFont(brand(13, QFont::DemiBold));
    titleLabel_->setTextFormat(Qt::PlainText);
    timeLabel_->setFont(Theme::counterFont());
    for (QCheckBox* box : {preservePitchDurationButton_, loopButton_, autoplayButton_}) {
        box->setFont(brand(12, QFont::Normal));
    }
    const auto sectionLabel = [this](const QString& text) {
        auto* label = new QLabel(text);
        label->setFont(Theme::labelFont());
        // Kept in a list because applyColors() has to recolour these labels when the appearance
        // changes.
        sectionLabels_ << label;
        return label;
    };
    pitchValueLabel_->setFont(Theme::mono(11, QFont::Medium));
    pitchValueLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Wide enough for the widest value it shows.
    pitchValueLabel_->setFixedWidth(
        std::max(36, static_cast<int>(std::ceil(Theme::figuresWidth(pitchValueLabel_->font(), QStringLiteral("-12.0 st"))))));

    // The transport in groups that flow onto a second line where the panel is narrow: the controls of
    // playback, the channels, and the transfer buttons.
    transportRow_ = new QWidget(this);
    auto* transport = new QHBoxLayout(transportRow_);
    // Room for the focus ring of the first control, which the strip would otherwise cut.
    transport->setContentsMargins(FocusRing::gap + FocusRing::lineWidth, 0, 0, 0);
    transport->setSpacing(8);
    gainSlider_->setFixedWidth(90);
    transport->addWidget(playButton_, 0, Qt::AlignVCenter);
    transport->addWidget(timeLabel_, 0, Qt::AlignVCenter);
    transport->addWidget(sectionLabel(QStringLiteral("Gain")), 0, Qt::AlignVCenter);
    transport->addWidget(gainSlider_, 0, Qt::AlignVCenter);
    transport->addWidget(loopButton_, 0, Qt::AlignVCenter);
    transport->addWidget(autoplayButton_, 0, Qt::AlignVCenter);
    // layoutChildren() centres each group within this height, so the groups on one line share a
    // middle.
    transportRow_->setFixedHeight(transportRowHeight);
    channelsRow_ = new QWidget(this);
    auto* channels = new QHBoxLayout(channelsRow_);
    channels->setContentsMargins(0, 0, 0, 0);
    channels->setSpacing(8);
    channels->addWidget(sectionLabel(QStringLiteral("Channels")), 0, Qt::AlignVCenter);
    channels->addWidget(channelTabs_, 0, Qt::AlignVCenter);
    channelsRow_->setFixedHeight(transportRowHeight);

    actionRow_ = new QWidget(this);
    auto* actions = new QHBoxLayout(actionRow_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    for (QWidget* button : {static_cast<QWidget*>(spotButton_), static_cast<QWidget*>(spotNewButton_),
                            static_cast<QWidget*>(dragButton_)}) {
        actions->addWidget(button, 0, Qt::AlignVCenter);
    }

    pitchRow_ = new QWidget(this);
    auto* pitch = new QHBoxLayout(pitchRow_);
    pitch->setContentsMargins(0, 0, 0, 0);
    pitch->setSpacing(6);
    pitchSlider_->setFixedWidth(112);
    pitch->addWidget(sectionLabel(QStringLiteral("Pitch")), 0, Qt::AlignVCenter);
    pitch->addWidget(pitchSlider_, 0, Qt::AlignVCenter);
    pitch->addWidget(pitchValueLabel_, 0, Qt::AlignVCenter);
    pitch->addWidget(preservePitchDurationButton_, 0, Qt::AlignVCenter);

    // Stored states and initial settings.
    gainSlider_->setToolTip(QStringLiteral("Audition gain"));
    connect(gainSlider_, &QSlider::valueChanged, this, [this] { changeGain(); });
    applyGainTrackColor();
    connect(&ThemeEvents::shared(), &ThemeEvents::effectiveAppearanceChanged, this, [this] {
        applyColors();
        applyGainTrackColor();
    });
    playButton_->setPlaying(false);
    Preferences& prefs = preferences();
    // The default is on, so a key that was never stored must be told apart from a stored false;
    // object() does that.
    preservePitchDurationButton_->setChecked(prefs.object(pitchPreservesDurationKey) ? prefs.boolValue(pitchPreservesDurationKey)
                                                                                     : true);
    // Pitch is not carried over between runs: any stored value is dropped and the slider starts at
    // 0.
    prefs.remove(pitchSemitonesKey);
    pitchSlider_->setSemitones(0);
    pitchSlider_->setToolTip(QStringLiteral("Pitch \u00B7 \u221212 to +12 semitones\nDouble-click or press %1 to reset")
                                 .arg(QKeySequence(PitchSlider::resetKey).toString(QKeySequence::NativeText)));
    preservePitchDurationButton_->setToolTip(
        QStringLiteral("Keeps duration constant when changing pitch. Turn it off for tape-style speed changes."));
    // Dereferenced without a check, so the panel cannot be built without an engine.
    AudioPlaybackController& playback = *services_.playback;
    // The controls were set before their signals were connected, so the engine has heard nothing
    // yet and is told the starting state here.
    playback.setPitchSemitones(static_cast<float>(pitchSlider_->semitones()));
    playback.setCompensatesPitchDuration(preservePitchDurationButton_->isChecked());
    // The engine starts at the gain the slider shows, not at unity.
    playback.setGain(PlayerPanelRules::gainForSliderValue(gainSlider_->value() / 1000.0));
    updatePitchLabel();
    // Stays empty when nothing was stored, so initialVerticalZoom() can tell that from a stored
    // number.
    std::optional<double> storedZoom;
    if (prefs.object(verticalZoomKey)) {
        storedZoom = prefs.doubleValue(verticalZoomKey);
    }
    const double zoom = PlayerPanelRules::initialVerticalZoom(storedZoom);
    waveformZoomSlider_->setValue(static_cast<int>(std::lround(zoom * 100)));
    waveformZoomSlider_->setToolTip(QStringLiteral("Vertical waveform zoom"));
    // Read back from the slider, which limits positions to 50 to 400, so that the drawing and the
    // slider agree. A zoom of 1.5 becomes position 150 and comes back as 1.5.
    waveform_->setVerticalZoom(PlayerPanelRules::clampedVerticalZoom(waveformZoomSlider_->value() / 100.0));
    autoplayButton_->setChecked(prefs.boolValue(autoplayKey));
    // A button click passes true, which turns on the double-click guard in runSpot(). Escape
    // passes false and cancels at once.
    connect(spotButton_, &QAbstractButton::clicked, this, [this] { spotAction(true); });
    connect(spotNewButton_, &QAbstractButton::clicked, this, [this] { spotNewTrackAction(true); });
    connect(dragButton_, &QAbstractButton::clicked, this, [this] { dragAction(); });
    updateTransferActions();

    // Connections.
    connect(playButton_, &QAbstractButton::clicked, this, [this] { togglePlayback(); });
    connect(waveformZoomSlider_, &QSlider::valueChanged, this, [this] { changeWaveformZoom(); });
    connect(pitchSlider_, &PitchSlider::pitchChanged, this, [this] { changePitch(); });
    // The boxes' state, however it changed (a click, Space, an assistive tool's Toggle).
    connect(preservePitchDurationButton_, &QCheckBox::toggled, this, [this] { changePitchMode(); });
    connect(loopButton_, &QCheckBox::toggled, this, [this] { changeLoop(); });
    connect(autoplayButton_, &QCheckBox::toggled, this, [this] { changeAutoplay(); });
    // With a spot running, runSpot() returns from its cancel branch before it looks at the label
    // or the handlers, so empty ones will do here.
    connect(escapeShortcut_, &QShortcut::activated, this, [this] {
        if (runningSpotButton_) {
            runSpot(runningSpotButton_, {}, {}, {}, false);
        }
    });
    // The callbacks below are stored in other objects. The QPointer turns null when the panel is
    // destroyed, and each callback tests it before touching a member.
    QPointer<PlayerPanelController> self(this);
    channelTabs_->onChange = [self](const std::set<int>& channels) {
        if (self) {
            self->channelSelectionChanged(channels);
        }
    };
    waveform_->onSeek = [self](double seconds) {
        if (self) {
            self->services_.playback->seek(seconds);
        }
    };
    waveform_->onSelection = [self](std::optional<WaveformView::Selection> range) {
        if (!self) {
            return;
        }
        // The engine gets the range at once, while the render waits for the timer because a
        // selection drag can send many ranges.
        self->services_.playback->setSelection(range);
        self->scheduleSpeculativeRender();
    };
    playback.onStateChange = [self](bool playing) {
        if (!self) {
            return;
        }
        self->playButton_->setPlaying(playing);
        self->waveform_->setPlaybackActive(playing);
        // Runs on each report that playback is on while a record is set, so a resumed sound is
        // reported as listened to again.
        if (playing && self->record_ && self->onListened) {
            self->onListened(*self->record_);
        }
    };
    playback.onPositionChange = [self](double seconds) {
        if (!self) {
            return;
        }
        self->timeLabel_->setText(lumeretTimestamp(seconds));
        // With the display link active the view has livePlayhead to follow, so the position is
        // pushed from here only when the link is off. The time label is updated either way.
        if (!self->waveform_->displayLinkActive()) {
            self->waveform_->setPlayhead(seconds);
        }
    };
    playback.onOutputNotice = [self](const QString& text) {
        if (self && self->onStatus) {
            self->onStatus(text);
        }
    };
    waveform_->livePlayhead = [self]() -> std::optional<double> {
        if (!self || !self->services_.playback->isPlaying()) {
            return std::nullopt;
        }
        return self->services_.playback->livePosition();
    };
    // The token is kept because the destructor needs it to remove this observer.
    preferencesObserver_ = NotificationCenter::defaultCenter().addObserver(
        WaveformPreferences::didChange, [self](const NotificationCenter::Notification& notification) {
            if (self) {
                self->waveformPreferencesChanged(WaveformPreferences::changedObject(notification.userInfo));
            }
        });
    // The request is built when the timer fires, so it holds the latest range, channels and pitch.
    // If the sound is unavailable or the request needs no render, the service is told to skip
    // instead.
    connect(speculativeRenderWork_, &QTimer::timeout, this, [this] {
        const auto request = transferRequest(true, true);
        if (transferAvailable_ && request && request->needsRender()) {
            if (services_.prerender) {
                services_.prerender(*request);
            }
        } else if (services_.skipSpeculativeRender) {
            services_.skipSpeculativeRender();
        }
    });
    if (services_.makePrebuilder) {
        waveformPrebuilder_ = services_.makePrebuilder();
    }
    applyColors();
    // Has to come after the rows are built, since minimumSizeHint() measures the pitch row.
    setMinimumSize(minimumSizeHint());
}

void PlayerPanelController::paintEvent(QPaintEvent* event) {
    // Labels keep their colours in palettes; an appearance set on the panel or an ancestor shows up here.
    if (appliedAppearance_ != Theme::effectiveAppearance(this)) {
        applyColors();
        applyGainTrackColor();
    }
    QWidget::paintEvent(event);
}

// Resolves the theme colours for the current appearance and writes them into the palettes.
// Recording the appearance is what lets paintEvent() see that nothing is left to do; without it,
// each paint would set the palettes again.
void PlayerPanelController::applyColors() {
    appliedAppearance_ = Theme::effectiveAppearance(this);
    setTextColor(titleLabel_, Theme::resolvedColor(Theme::text(), this));
    setTextColor(timeLabel_, Theme::resolvedColor(Theme::secondary(), this));
    setTextColor(pitchValueLabel_, Theme::resolvedColor(Theme::secondary(), this));
    for (QLabel* label : sectionLabels_) {
        setTextColor(label, Theme::resolvedColor(Theme::secondary(), this));
    }
    for (QCheckBox* box : {preservePitchDurationButton_, loopButton_, autoplayButton_}) {
        setTextColor(box, Theme::resolvedColor(Theme::text(), this));
    }
}

// Changes only the Highlight role in the slider's own palette. It is kept apart from
// applyColors(), so code that reacts to a new appearance has to call both.
void PlayerPanelController::applyGainTrackColor() {
    QPalette palette = gainSlider_->palette();
    palette.setColor(QPalette::Highlight, Theme::resolvedColor(Theme::blueText(), gainSlider_));
    gainSlider_->setPalette(palette);
}

// By now the panel has been placed in its window, whose appearance may differ from the one it was
// built under.
void PlayerPanelController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyGainTrackColor();
}

// Adds up the same parts and 5-pixel gaps that layoutChildren() places, with one transport line.
// The 22 stands in for the pitch row's height if a hint is asked for before the row exists.
QSize PlayerPanelController::minimumSizeHint() const {
    const int pitchHeight = pitchRow_ ? pitchRow_->sizeHint().height() : 22;
    return QSize(320, 5 + pitchHeight + 5 + minimumWaveformHeight + 5 + transportLineHeight + 5);
}

// The minimum already contains one transport line, so three lines add two line heights.
int PlayerPanelController::heightForWidth(int width) const {
    const int lines = PlayerPanelRules::transportLines(transportPlaces(width));
    return minimumSizeHint().height() + (lines - 1) * transportLineHeight;
}

// The order matters: transportPlaces() measures the groups in this order and layoutChildren()
// pairs them with the places by index.
QList<QWidget*> PlayerPanelController::transportGroups() const { return {transportRow_, channelsRow_, actionRow_}; }

// Leaves 8 pixels at each side, so a panel 900 wide offers 884 to the flow. layoutChildren() adds
// the left 8 back when it positions the groups.
std::vector<PlayerPanelRules::TransportPlace> PlayerPanelController::transportPlaces(int width) const {
    std::vector<int> widths;
    for (const QWidget* group : transportGroups()) {
        widths.push_back(group->sizeHint().width());
    }
    return PlayerPanelRules::transportFlow(widths, width - 8 - 8, 8);
}

QSize PlayerPanelController::sizeHint() const { return QSize(900, 230); }

void PlayerPanelController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

// Places the children by hand: the pitch row at the top right with the title to its left, the
// transport lines up from the bottom, and the waveform with its zoom slider in between. The title
// and the transport lines depend on the record, so load() calls this as well as resizeEvent().
void PlayerPanelController::layoutChildren() {
    const int W = width();
    const int H = height();
    const QSize pitchSize = pitchRow_->sizeHint();
    const QRect pitch(W - 12 - pitchSize.width(), 5, pitchSize.width(), pitchSize.height());
    pitchRow_->setGeometry(pitch);
    const int titleHeight = titleLabel_->sizeHint().height();
    // The title starts at 12 and stops 10 short of the pitch row. With W = 900 and a pitch row 300
    // wide, the row starts at 588 and the title gets 566. A narrow panel gives 0, not a negative
    // width.
    const int titleWidth = std::max(pitch.left() - 10 - 12, 0);
    // QRect::center() rounds down, so an even height needs one pixel more. A pitch row at 5 with
    // height 22 reports 15 though its middle is 16; a title 16 high then goes to 15 - 8 + 1 = 8
    // and is centred on 16.
    titleLabel_->setGeometry(12, pitch.center().y() - titleHeight / 2 + ((pitch.height() % 2) ? 0 : 1) - 0, titleWidth,
                             titleHeight);
    // Shortened afresh from the full file name at each layout, so a panel that grows shows more of
    // the name again.
    titleLabel_->setText(record_ ? elidedFileNameToFit(record_->filename, titleLabel_->font(), titleWidth)
                                 : titleLabel_->fontMetrics().elidedText(QStringLiteral("Select a sound to audition"),
                                                                         Qt::ElideMiddle, titleWidth));
    const std::vector<PlayerPanelRules::TransportPlace> places = transportPlaces(W);
    // Counted up from the bottom edge, so an extra line takes its room from the waveform.
    const int transportTop = H - 5 - PlayerPanelRules::transportLines(places) * transportLineHeight;
    const QList<QWidget*> groups = transportGroups();
    for (qsizetype i = 0; i < groups.size(); ++i) {
        // A size hint ignores the fixed height set on the rows, so the widget's minimum size is
        // applied on top of it.
        const QSize size = groups[i]->sizeHint().expandedTo(groups[i]->minimumSize());
        const int lineTop = transportTop + places[i].line * transportLineHeight;
        groups[i]->setGeometry(8 + places[i].x, lineTop + (transportRowHeight - size.height()) / 2, size.width(),
                               size.height());
    }
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: a pitch row at 5 with
    // height 22 ends at 26 and the waveform starts at 32.
    const int waveTop = pitch.bottom() + 1 + 5;
    const int waveBottom = transportTop - 5;
    const int zoomLeft = W - 10 - 18;
    // The width stops at 0 in a narrow panel, and the height stays at minimumWaveformHeight even
    // when the transport lines leave less.
    const QRect wave(12, waveTop, std::max(zoomLeft - 7 - 12, 0), std::max(waveBottom - waveTop, minimumWaveformHeight));
    waveform_->setGeometry(wave);
    // The slider takes 72% of the waveform's height and is centred on it: 72 of 100, with 14 above
    // and below.
    const int zoomHeight = static_cast<int>(std::lround(0.72 * wave.height()));
    waveformZoomSlider_->setGeometry(zoomLeft, wave.top() + (wave.height() - zoomHeight) / 2, 18, zoomHeight);
}

void PlayerPanelController::updatePitchLabel() {
    pitchValueLabel_->setText(PlayerPanelRules::pitchLabelText(pitchSlider_->semitones()));
}

// Derives the button states from transferAvailable_, runningSpotButton_ and the focus. It has to
// be called after a change to either member, since nothing else brings the buttons up to date.
void PlayerPanelController::updateTransferActions() {
    // A transfer button that holds its window's keyboard focus stays enabled while the next sound
    // loads: disabling it would hand the focus to another control in the middle of moving through the
    // results from it. Its action does nothing until the sound is available.
    const auto availableOrFocused = [this](QWidget* button) {
        return transferAvailable_ || button->window()->focusWidget() == button;
    };
    playButton_->setEnabled(transferAvailable_);
    dragButton_->setEnabled(availableOrFocused(dragButton_));
    const QString unavailable = transferAvailable_ ? QString() : QStringLiteral("Select an available sound to transfer");
    dragButton_->setToolTip(unavailable);
    for (TransferButton* button : {spotButton_, spotNewButton_}) {
        // While a spot runs, runSpot() has set one button to cancel and disabled the other. A
        // sound loaded meanwhile also comes through here and must not undo that.
        if (!runningSpotButton_) {
            button->setEnabled(availableOrFocused(button));
        }
        // The running button's tooltip tells how to cancel, so it is left alone.
        if (button != runningSpotButton_) {
            button->setToolTip(unavailable);
        }
    }
}

// MARK: control actions

void PlayerPanelController::togglePlayback() {
    QStringList selection;
    if (record_) {
        selection << record_->path;
    }
    // The returned operation goes on to the engine along with the selection generation, so the
    // playback can be matched to the command that asked for it.
    const QString operation = Diagnostics::commandIntent(QStringLiteral("play_pause"), QStringLiteral("player"),
                                                         QStringLiteral("player"), selection, std::nullopt);
    services_.playback->toggle(operation, QStringLiteral("player"), selectionGeneration_.toString(QUuid::WithoutBraces));
}

// Positions run from 0 to 1000 and gainForSliderValue() takes a fraction, so position 500 is
// passed as 0.5.
void PlayerPanelController::changeGain() {
    services_.playback->setGain(PlayerPanelRules::gainForSliderValue(gainSlider_->value() / 1000.0));
}

void PlayerPanelController::changeWaveformZoom() {
    const double value = waveformZoomSlider_->value() / 100.0;
    waveform_->setVerticalZoom(PlayerPanelRules::clampedVerticalZoom(value));
    // Stores the slider's own value; the next start passes it through initialVerticalZoom() before
    // use.
    preferences().set(verticalZoomKey, value);
}

// Runs for every step of a drag. The engine and the label follow at once, but the render is only
// scheduled. Unlike the time correction setting, the pitch is not saved.
void PlayerPanelController::changePitch() {
    const double value = pitchSlider_->semitones();
    services_.playback->setPitchSemitones(static_cast<float>(value));
    recordEvent(QStringLiteral("pitch_changed"), QStringLiteral("playback"),
           {{QStringLiteral("semitones"), QString::number(value)}});
    updatePitchLabel();
    scheduleSpeculativeRender();
}

void PlayerPanelController::changePitchMode() {
    const bool on = preservePitchDurationButton_->isChecked();
    services_.playback->setCompensatesPitchDuration(on);
    preferences().set(pitchPreservesDurationKey, on);
    // The setting is part of the transfer request, so a render made under the old one no longer
    // fits.
    scheduleSpeculativeRender();
}

void PlayerPanelController::changeLoop() { services_.playback->setLoopsSelection(loopButton_->isChecked()); }

// Only stores the choice. load() reads the box itself, so ticking it does not start the sound
// already loaded.
void PlayerPanelController::changeAutoplay() { preferences().set(autoplayKey, autoplayButton_->isChecked()); }

// MARK: loading

void PlayerPanelController::load(const AudioRecord& next) {
    // Selecting the same record again does nothing only if it is available. One that is offline or
    // still loading starts over, which lets the user try again.
    if (record_ && record_->id == next.id && transferAvailable_) {
        return;
    }
    // The new selection id makes pending audio loads and offline checks for the previous sound
    // void; the new preview id does the same for a channel render still under way.
    selectionGeneration_ = QUuid::createUuid();
    previewGeneration_ = QUuid::createUuid();
    const QUuid generation = selectionGeneration_;
    recordEvent(QStringLiteral("sound_selected"), QStringLiteral("selection"),
           {{QStringLiteral("id"), QString::number(next.id)},
            {QStringLiteral("path"), next.path},
            {QStringLiteral("filename"), next.filename},
            {QStringLiteral("channels"), QString::number(next.channels.value_or(0))},
            {QStringLiteral("sample_rate"), QString::number(next.sampleRate.value_or(0.0), 'f', 1)},
            {QStringLiteral("selection_generation"), generation.toString(QUuid::WithoutBraces)}});
    AudioPlaybackController& playback = *services_.playback;
    // The pitch starts at 0 for each sound. setSemitones() emits no pitchChanged, so the engine
    // and the label have to be updated here.
    pitchSlider_->setSemitones(0);
    playback.setPitchSemitones(0);
    updatePitchLabel();
    // Set before layoutChildren(), which takes the title text from record_.
    record_ = next;
    layoutChildren();
    // Clears what belongs to the previous sound before anything is requested, so its waveform,
    // range, error and retry action do not appear under the new name.
    waveform_->setData(std::nullopt);
    waveform_->setSelection(std::nullopt);
    waveform_->setPlayhead(0);
    waveform_->setErrorMessage(std::nullopt);
    waveform_->onRetry = nullptr;
    // Withdrawn until the engine has answered, so no transfer can start from a file that may not
    // open.
    transferAvailable_ = false;
    updateTransferActions();
    // A timer still running from the previous sound would otherwise fire during this load.
    cancelSpeculativeRender();
    playback.setSelection(std::nullopt);
    // All channels start selected: two channels give {0, 1}. The waveform, the tabs and
    // selectedChannels_ receive the same set, and as configure() does not call onChange, no
    // channel preview is rendered here.
    const int n = PlayerPanelRules::channelCount(next.channels);
    selectedChannels_.clear();
    for (int i = 0; i < n; ++i) {
        selectedChannels_.insert(i);
    }
    waveform_->setActiveChannels(selectedChannels_);
    channelTabs_->configure(PlayerPanelRules::channelLabels(next.channelNames, n), selectedChannels_);
    // A second pass, because the new tabs have changed the width of the channels group.
    layoutChildren();
    updateGeometry();  // the channels may take another line
    const std::filesystem::path url = fileURL(next);
    waveform_->setEmptyMessage(std::nullopt);
    if (next.fileSize != 0) {
        // Read now and carried along, so a change to the box while the file loads does not affect
        // this sound.
        const bool autoplay = autoplayButton_->isChecked();
        // The engine plays at the gain the slider shows from the first sound on.
        playback.setGain(PlayerPanelRules::gainForSliderValue(gainSlider_->value() / 1000.0));
        QPointer<PlayerPanelController> self(this);
        playback.load(url, [self, generation, next, autoplay](std::exception_ptr error) {
            if (self) {
                self->playbackLoaded(generation, next, autoplay, error);
            }
        });
        WaveformCache* cache = services_.waveformCache;
        // Captures the cache pointer and the path but not the panel, so the cache has to live as
        // long as the view can ask for segments. Setting it for each sound ties the requests to
        // the current file.
        waveform_->onSegmentRequest = [cache, url](int64_t start, int64_t count, WaveformView::SegmentCompletion done) {
            cache->loadSegment(url, start, count, std::move(done));
        };
        // Independent of the audio load; either may finish first.
        loadWaveform(url, next);
    } else {
        // An empty file cannot play: what was playing stops rather than carrying on under its name.
        playback.stop();
        waveform_->setErrorMessage(QStringLiteral("The file is empty (0 bytes)."));
        waveform_->onRetry = nullptr;
        if (onStatus) {
            onStatus(QStringLiteral("Cannot audition: the audio file is empty (0 bytes)."));
        }
        Diagnostics::library(QStringLiteral("empty_audio_rejected"), {{QStringLiteral("path"), pathText(url)}});
    }
}

// Finishes the audio part of load(). Success opens the transfers and may start playback. A failure
// is first checked against the disk, because a missing file is shown as offline and not reported
// as a playback error.
void PlayerPanelController::playbackLoaded(const QUuid& generation, const AudioRecord& loaded, bool autoplay,
                                           std::exception_ptr error) {
    // Another sound has been selected since this load began, so its result no longer concerns the
    // panel.
    if (selectionGeneration_ != generation) {
        return;
    }
    if (!error) {
        transferAvailable_ = true;
        updateTransferActions();
        if (onStatus) {
            onStatus(loaded.path);
        }
        if (autoplay) {
            services_.playback->play(std::nullopt, std::nullopt, QStringLiteral("autoplay"),
                                     generation.toString(QUuid::WithoutBraces));
        }
        return;
    }
    QPointer<PlayerPanelController> self(this);
    // This callback runs only if the file exists, so transfers are allowed even though the engine
    // could not play it. checkOffline() has compared the generation by then, which leaves only the
    // panel itself to test.
    checkOffline(loaded, [self, error] {
        if (!self) {
            return;
        }
        self->transferAvailable_ = true;
        self->updateTransferActions();
        if (self->onStatus) {
            self->onStatus(QStringLiteral("Could not play this sound (AU-201)."));
        }
        if (self->onError) {
            self->onError(error, QStringLiteral("Audition"));
        }
    });
}

// Returns nothing when no library source was supplied or when the record's library is no longer
// listed; callers have to handle both.
std::optional<LibraryRoot> PlayerPanelController::libraryFor(const AudioRecord& r) const {
    if (!services_.libraries) {
        return std::nullopt;
    }
    for (const LibraryRoot& library : services_.libraries()) {
        if (library.id == r.libraryID) {
            return library;
        }
    }
    return std::nullopt;
}

// Looks at the disk on a serial queue, since a sleeping or disconnected drive can block for a long
// time, and brings the answer back to the main queue. `otherwise` runs only if the file exists and
// the same sound is still selected.
void PlayerPanelController::checkOffline(const AudioRecord& r, std::function<void()> otherwise) {
    const QUuid generation = selectionGeneration_;
    const std::optional<LibraryRoot> library = libraryFor(r);
    QPointer<PlayerPanelController> self(this);
    const std::filesystem::path file = fileURL(r);
    // The path is copied out here so that the work on the queue reads no member of the panel.
    const std::optional<QString> libraryPath = library ? std::optional(library->path) : std::nullopt;
    fileChecks_->async([self, generation, r, file, libraryPath, otherwise = std::move(otherwise)] {
        // With an error code, exists() does not throw; a path that cannot be examined counts as
        // missing.
        std::error_code ec;
        const bool exists = std::filesystem::exists(file, ec);
        // Stays false when the file exists or no library is known, so the library is blamed only
        // after it was checked itself.
        bool libraryMissing = false;
        if (!exists && libraryPath) {
            // The sound shown is one of the library's rows.
            libraryMissing = !LibraryFolder::check(*libraryPath, [] { return true; }).available();
        }
        MainQueue::post([self, generation, r, exists, libraryMissing, otherwise] {
            // The selection may have changed while the disk was being read, so the generation is
            // compared again here, on the main queue.
            if (!self || self->selectionGeneration_ != generation) {
                return;
            }
            if (exists) {
                otherwise();
            } else {
                self->showOfflineState(r, libraryMissing);
            }
        });
    });
}

void PlayerPanelController::showOfflineState(const AudioRecord& r, bool libraryMissing) {
    recordEvent(QStringLiteral("sound_offline"), QStringLiteral("playback"),
           {{QStringLiteral("path"), r.path}, {QStringLiteral("library"), r.libraryName}});
    // Playback is stopped so that nothing is heard while the panel says the sound is offline.
    services_.playback->stop();
    waveform_->setData(std::nullopt);
    waveform_->setSelection(std::nullopt);
    const std::optional<LibraryRoot> library = libraryFor(r);
    // The library counts as the cause only if it was found missing and is still listed; its name
    // is passed along whenever it is known.
    const QString reason =
        PlayerPanelRules::offlineReason(libraryMissing && library.has_value(),
                                        library ? std::optional(library->name) : std::nullopt);
    waveform_->setEmptyMessage(QStringLiteral("This file is offline: ") + reason);
    // This also lets load() accept the same record again, so selecting it once more repeats the
    // attempt.
    transferAvailable_ = false;
    updateTransferActions();
    if (onStatus) {
        onStatus(QStringLiteral("Offline \u00B7 ") + r.filename);
    }
}

// Asks the cache for the waveform and shows it in the stages in which it arrives. Used for a new
// sound, for a retry and after a change of waveform settings.
void PlayerPanelController::loadWaveform(const std::filesystem::path& url, const AudioRecord& r) {
    const bool fast = WaveformPreferences::accuracy(waveformPreferences()) == WaveformPreferences::Accuracy::fastPreview;
    recordEvent(QStringLiteral("waveform_requested"), QStringLiteral("waveform"),
           {{QStringLiteral("path"), pathText(url)},
            {QStringLiteral("accuracy"), fast ? QStringLiteral("fastPreview") : QStringLiteral("exact")}});
    waveform_->setErrorMessage(std::nullopt);
    waveform_->setData(std::nullopt);
    waveform_->setStatusText(std::nullopt);
    // Set before the request is made, so that even an immediate answer replaces this message and
    // not the other way round.
    waveform_->setEmptyMessage(QStringLiteral("Building waveform\u2026"));
    // Has its own id because a retry or a settings change requests the waveform again for the same
    // selection; updates from the earlier request are then ignored.
    waveformGeneration_ = QUuid::createUuid();
    const QUuid generation = waveformGeneration_;
    QPointer<PlayerPanelController> self(this);
    services_.waveformCache->load(url, [self, generation, url, r](const WaveformUpdate& update) {
        if (!self || self->waveformGeneration_ != generation) {
            return;
        }
        WaveformView* view = self->waveform_;
        switch (update.kind) {
        // A provisional update carries plain data and a partial one a pyramid. Both keep the
        // "Refining…" status, which a complete update removes.
        case WaveformUpdate::Kind::provisional:
            view->setEmptyMessage(std::nullopt);
            view->showProvisional(update.data);
            view->setStatusText(QStringLiteral("Refining\u2026"));
            break;
        case WaveformUpdate::Kind::partial:
            view->setEmptyMessage(std::nullopt);
            view->showPyramid(update.pyramid);
            view->setStatusText(QStringLiteral("Refining\u2026"));
            break;
        case WaveformUpdate::Kind::complete:
            // The pyramid may be null, in which case the record shows 0 channels.
            recordEvent(QStringLiteral("waveform_ready"), QStringLiteral("waveform"),
                   {{QStringLiteral("path"), pathText(url)},
                    {QStringLiteral("channels"), QString::number(update.pyramid ? update.pyramid->channels() : 0)},
                    {QStringLiteral("cache"), update.fromCache ? QStringLiteral("hit") : QStringLiteral("miss")}});
            view->setEmptyMessage(std::nullopt);
            view->onRetry = nullptr;
            view->showPyramid(update.pyramid);
            view->setStatusText(std::nullopt);
            break;
        case WaveformUpdate::Kind::approximate:
            recordEvent(QStringLiteral("waveform_ready"), QStringLiteral("waveform"),
                   {{QStringLiteral("path"), pathText(url)},
                    {QStringLiteral("channels"), QString::number(update.data.channels)},
                    {QStringLiteral("accuracy"), QStringLiteral("fast")}});
            view->setEmptyMessage(std::nullopt);
            view->onRetry = nullptr;
            view->setData(update.data);
            // The status stays on the view, so the user can tell this drawing from an exact one.
            view->setStatusText(QStringLiteral("Approximate preview"));
            break;
        case WaveformUpdate::Kind::failed:
            Diagnostics::failure(QStringLiteral("waveform_failed"), update.error, QStringLiteral("Waveform"),
                                 {{QStringLiteral("path"), pathText(url)}});
            // A missing file leads to the offline state here too; the retry message appears only
            // if the file is there.
            self->checkOffline(r, [self, url, r] {
                if (self) {
                    self->waveformFailed(url, r);
                }
            });
            break;
        }
    });
}

void PlayerPanelController::waveformFailed(const std::filesystem::path& url, const AudioRecord& r) {
    waveform_->setData(std::nullopt);
    waveform_->setEmptyMessage(std::nullopt);
    waveform_->setStatusText(std::nullopt);
    waveform_->setErrorMessage(QStringLiteral("Could not draw waveform. Retry."));
    QPointer<PlayerPanelController> self(this);
    // Holds its own copies of the path and the record, so a retry reloads the sound that failed.
    // load() removes the action when another sound is selected.
    waveform_->onRetry = [self, url, r] {
        if (self) {
            self->loadWaveform(url, r);
        }
    };
    if (onStatus) {
        onStatus(QStringLiteral("Could not draw waveform (AU-202)."));
    }
}

void PlayerPanelController::waveformPreferencesChanged(const QString& object) {
    if (object.isEmpty()) {
        return;
    }
    if (object == WaveformPreferences::clearCacheObject) {
        // Only the cache is emptied; this branch does not redraw the waveform on screen.
        services_.waveformCache->clearCache();
    } else if (object == WaveformPreferences::cacheLimitKey) {
        services_.waveformCache->trimToLimit();
    } else if (object == WaveformPreferences::accuracyKey || object == WaveformPreferences::resolutionKey) {
        // Reloads for a sound that is available or whose view shows an error. An offline sound
        // meets neither condition and keeps its message.
        if (record_ && (transferAvailable_ || waveform_->errorMessage())) {
            loadWaveform(fileURL(*record_), *record_);
        }
    }
}

// MARK: transfer requests

std::optional<TransferRequest> PlayerPanelController::transferRequest(bool includeRange, bool includePitch) const {
    // With no sound loaded there is nothing to transfer, and callers test for the empty result.
    if (!record_) {
        return std::nullopt;
    }
    // Collects the state of the controls at the moment of the call. Spot, drag and the prerender
    // ask for range and pitch. The channel preview asks for neither, because the engine is given
    // both separately and would otherwise apply them a second time.
    PlayerPanelRules::RequestInputs inputs;
    inputs.source = fileURL(*record_);
    inputs.selection = waveform_->selection();
    inputs.selectedChannels = selectedChannels_;
    inputs.channelCount = PlayerPanelRules::channelCount(record_->channels);
    inputs.pitch = pitchSlider_->semitones();
    inputs.preservesDuration = preservePitchDurationButton_->isChecked();
    return PlayerPanelRules::transferRequest(inputs, includeRange, includePitch);
}

void PlayerPanelController::channelSelectionChanged(const std::set<int>& channels) {
    // Has to be stored first: prepareChannelPreview() builds its request from this member.
    selectedChannels_ = channels;
    recordEvent(QStringLiteral("channels_changed"), QStringLiteral("playback"),
           {{QStringLiteral("channels"), PlayerPanelRules::joinedChannels(channels)}});
    waveform_->setActiveChannels(selectedChannels_);
    prepareChannelPreview();
    scheduleSpeculativeRender();
}

// start() restarts a running timer, so the render waits until nothing has changed for
// speculativeDelayMs.
void PlayerPanelController::scheduleSpeculativeRender() { speculativeRenderWork_->start(); }

bool PlayerPanelController::speculativeRenderPending() const { return speculativeRenderWork_->isActive(); }

// Stops the waiting timer and also tells the service to skip, which covers a request the timer has
// already passed on.
void PlayerPanelController::cancelSpeculativeRender() {
    speculativeRenderWork_->stop();
    if (services_.skipSpeculativeRender) {
        services_.skipSpeculativeRender();
    }
}

void PlayerPanelController::prepareChannelPreview() {
    const auto request = transferRequest(false, false);
    if (!request || !record_) {
        return;
    }
    const int n = PlayerPanelRules::channelCount(record_->channels);
    // Renewed before the branches below, so a render still under way for an earlier choice cannot
    // replace what is loaded now.
    previewGeneration_ = QUuid::createUuid();
    // With all channels chosen the source file itself will do: for two channels {0, 1} goes back
    // to the source, while {0} needs a render.
    if (static_cast<int>(selectedChannels_.size()) == n) {
        restorePlayback(request->sourceURL);
        return;
    }
    if (onStatus) {
        onStatus(QStringLiteral("Preparing channel preview\u2026"));
    }
    if (!services_.render) {
        return;
    }
    const QUuid generation = previewGeneration_;
    QPointer<PlayerPanelController> self(this);
    services_.render(*request, [self, generation](const std::optional<std::filesystem::path>& file, std::exception_ptr error) {
        if (!self || self->previewGeneration_ != generation) {
            return;
        }
        // No file counts as a failure even without an error, so onError may be handed a null
        // exception pointer.
        if (error || !file) {
            if (self->onStatus) {
                self->onStatus(QStringLiteral("Could not prepare channel preview (AU-201)."));
            }
            if (self->onError) {
                self->onError(error, QStringLiteral("Prepare channel preview"));
            }
            return;
        }
        self->restorePlayback(*file);
        if (self->onStatus) {
            self->onStatus(QStringLiteral("Auditioning selected channels"));
        }
    });
}

// Swaps the file under the playhead. The state and position are read before load(), since loading
// another file can change both. The preview is rendered without a range, so the old position marks
// the same place in it.
void PlayerPanelController::restorePlayback(const std::filesystem::path& url) {
    AudioPlaybackController& playback = *services_.playback;
    const bool wasPlaying = playback.isPlaying();
    const double position = playback.position();
    QPointer<PlayerPanelController> self(this);
    playback.load(url, [self, wasPlaying, position](std::exception_ptr error) {
        if (!self) {
            return;
        }
        if (error) {
            if (self->onStatus) {
                self->onStatus(QStringLiteral("Could not play this sound (AU-201)."));
            }
            if (self->onError) {
                self->onError(error, QStringLiteral("Audition"));
            }
            return;
        }
        // A sound that was paused stays paused.
        if (wasPlaying) {
            self->services_.playback->play(position, std::nullopt, QStringLiteral("preview"),
                                           self->selectionGeneration_.toString(QUuid::WithoutBraces));
        }
    });
}

// MARK: spot and drag

void PlayerPanelController::runSpot(TransferButton* button, const QString& idleLabel, const SpotHandler& completing,
                                    const std::function<void(const TransferRequest&)>& fallback, bool fromMouse) {
    // One spot runs at a time. During it, a press or Escape means cancel, whatever the other
    // arguments say.
    if (runningSpotButton_) {
        // The second click of a double click lands on the button that now reads "Cancel". Within
        // doubleClickGuardMs it is dropped, so the spot does not cancel itself.
        if (fromMouse && spotStartedAt_.msecsTo(QDateTime::currentDateTimeUtc()) < doubleClickGuardMs) {
            return;
        }
        requestSpotCancel();
        return;
    }
    // A button that holds the focus stays enabled while no sound is available, so the press has to
    // be checked here.
    if (!transferAvailable_) {
        return;
    }
    const auto request = transferRequest(true, true);
    if (!request) {
        return;
    }
    // Without a handler that reports completion there is no moment to leave the running state, so
    // the plain callback is used and the button keeps its label.
    if (!completing) {
        if (fallback) {
            fallback(*request);
        }
        return;
    }
    TransferButton* other = button == spotButton_ ? spotNewButton_ : spotButton_;
    // The running state is set up before the handler is called, so that a cancel or a call to
    // updateTransferActions() in the meantime finds it.
    runningSpotButton_ = button;
    spotCancelRequested_ = false;
    spotStartedAt_ = QDateTime::currentDateTimeUtc();
    button->setTitle(QStringLiteral("Cancel"));
    button->setEnabled(true);
    button->setToolTip(QStringLiteral("Cancel Spot (Esc)"));
    escapeShortcut_->setEnabled(true);
    other->setEnabled(false);
    QPointer<PlayerPanelController> self(this);
    QPointer<TransferButton> pressed(button);
    // Shared by all copies of the completion. A second report would otherwise reset the buttons of
    // a spot started later.
    auto once = std::make_shared<bool>(false);
    completing(*request, [self, pressed, idleLabel, once](bool) {
        // Posted to the main queue because the buttons may be touched only there, whichever thread
        // reports the end.
        MainQueue::post([self, pressed, idleLabel, once] {
            if (*once) {
                return;
            }
            *once = true;
            if (pressed) {
                pressed->setTitle(idleLabel);
                pressed->setToolTip(QString());
            }
            if (self) {
                self->escapeShortcut_->setEnabled(false);
                // Cleared before updateTransferActions(), which leaves the spot buttons' enabled
                // state alone as long as this is set.
                self->runningSpotButton_ = nullptr;
                self->spotCancelRequested_ = false;
                self->updateTransferActions();
            }
        });
    });
}

// Only asks for the cancel. The button stays at "Cancelling…" until the completion in runSpot()
// restores its label, so the handler has to report a cancelled spot as well.
void PlayerPanelController::requestSpotCancel() {
    // A second request while the first is pending is ignored, so onCancelSpot is called once per
    // spot.
    if (!runningSpotButton_ || spotCancelRequested_) {
        return;
    }
    spotCancelRequested_ = true;
    runningSpotButton_->setTitle(QStringLiteral("Cancelling\u2026"));
    runningSpotButton_->setEnabled(false);
    if (onCancelSpot) {
        onCancelSpot();
    }
}

void PlayerPanelController::spotAction(bool fromMouse) {
    // This label is put back after the spot and has to match the one given to the button in the
    // constructor.
    runSpot(spotButton_, QStringLiteral("Spot"), onSpotWithCompletion, onSpot, fromMouse);
}

void PlayerPanelController::spotNewTrackAction(bool fromMouse) {
    runSpot(spotNewButton_, QStringLiteral("Spot New"), onSpotNewTrackWithCompletion, onSpotNewTrack, fromMouse);
}

void PlayerPanelController::dragAction() {
    // The drag button also stays enabled while it has the focus, so availability is checked again
    // here.
    if (!transferAvailable_) {
        return;
    }
    // Built at the press, so the drag uses the range, channels and pitch shown at that moment.
    if (const auto request = transferRequest(true, true); request && onPrepareDrag) {
        onPrepareDrag(*request);
    }
}

}  // namespace lumeret
