/*
 * Builds a fixed-size settings window with three tab panels and writes each change to the
 * preferences as soon as a control reports it, so there is no apply or cancel step. The
 * constructor builds the panels, loading most controls from the stored values, and then calls
 * refresh() for the transfer destination. After that, control signals run the small handlers at
 * the end, which store the new value and, where several controls depend on it, read the
 * preferences again to redraw them. The preferences are the shared state between handlers; the
 * widgets only mirror them.
 */
#include "app/settings/TransferSettingsController.h"

#include "app/settings/SegmentedControl.h"
#include "platform/ui/AccessibleFace.h"
#include "spot/legacy/LegacySpotPreferences.h"
#include "spot/planner/TrackLayoutPreferences.h"
#include "audition/waveform/WaveformPreferences.h"
#include "catalogue/search/ScrollPreferences.h"
#include "catalogue/search/SearchPreferences.h"
#include "diagnostics/Diagnostics.h"
#include "platform/Preferences.h"
#include "platform/appleevents/AppleEvents.h"
#include "platform/ui/Beep.h"
#include "platform/ui/FilePanelPresenter.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowKeys.h"
#include "platform/ui/WindowPlacement.h"
#include "transfer/render/TransferRenderer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace lumeret {

namespace {

// Falls back to the system font at the same size and weight when the brand family gives no font,
// so callers always get a usable one.
QFont brand(int size, QFont::Weight weight = QFont::Normal) {
    return Theme::brandFont(Theme::brandFamily, size, weight).value_or(Theme::systemFont(size, weight));
}

// The colour is resolved once, against the parent, and set in the label's own palette. The label
// keeps that colour until its palette is set again.
QLabel* label(const QString& text, const QFont& font, const ThemeColor& color, QWidget* parent, bool wraps = false) {
    auto* result = new QLabel(text, parent);
    result->setFont(font);
    result->setWordWrap(wraps);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, Theme::resolvedColor(color, parent));
    result->setPalette(palette);
    return result;
}

QLabel* title(const QString& text, int size, QWidget* parent) {
    return label(text, brand(size, QFont::DemiBold), Theme::text(), parent);
}

QLabel* note(const QString& text, QWidget* parent) { return label(text, brand(11), Theme::secondary(), parent, true); }

QLabel* footerNote(QWidget* parent) {
    QLabel* result = label(QStringLiteral("Changes are saved automatically."), brand(11), Theme::secondary(), parent);
    return result;
}

// Check box titles in the window's text colour.
QCheckBox* checkBox(const QString& text, QWidget* parent) {
    auto* result = new QCheckBox(text, parent);
    result->setFont(brand(12));
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, Theme::resolvedColor(Theme::text(), parent));
    palette.setColor(QPalette::ButtonText, Theme::resolvedColor(Theme::text(), parent));
    result->setPalette(palette);
    return result;
}

QPushButton* button(const QString& text, QWidget* parent) {
    auto* result = new QPushButton(text, parent);
    result->setFont(Theme::headerFont());
    result->setAutoDefault(false);
    return result;
}

// Moves the items into a new row widget, whatever parent they were made with. Layout indexes
// follow the list, and callers rely on this when they set a stretch on item 0 or insert at a
// position. With stretchAfterFirst the gap takes index 1 and pushes the remaining items to the
// right edge.
QWidget* row(QWidget* parent, int spacing, std::initializer_list<QWidget*> items, bool stretchAfterFirst = false) {
    auto* widget = new QWidget(parent);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    bool first = true;
    for (QWidget* item : items) {
        item->setParent(widget);
        layout->addWidget(item, 0, Qt::AlignVCenter);
        if (first && stretchAfterFirst) {
            layout->addStretch(1);
        }
        first = false;
    }
    return widget;
}

// Works in whole units: 512 gives "512 MB" and 2048 gives "2 GB".
QString megabytesTitle(int64_t megabytes) {
    return megabytes < 1024 ? QString::number(megabytes) + QStringLiteral(" MB")
                            : QString::number(megabytes / 1024) + QStringLiteral(" GB");
}

// The position in this list is the speaker number kept in the track layout, and also the item
// index in each layout menu. Reordering the titles would change what a stored map means on screen.
const QStringList speakerTitles {QStringLiteral("L"), QStringLiteral("R"), QStringLiteral("C"), QStringLiteral("Ls"),
                                 QStringLiteral("Rs")};
// Ordered by slot number, so entry 4, the mono track, shows speaker 2 (C) in the default layout.
const QStringList slotTitles {QStringLiteral("Stereo 1 · left"), QStringLiteral("Stereo 1 · right"),
                              QStringLiteral("Stereo 2 · left"), QStringLiteral("Stereo 2 · right"),
                              QStringLiteral("Mono")};

// The scroll sensitivity as its label shows it and a screen reader reads it: "1.8x".
QString sensitivityText(double value) { return QString::asprintf("%.1fx", value); }

// Decodes the native path bytes the way Qt does for file names; chooseCustomFolder() uses
// encodeName() for the way back.
QString pathText(const std::filesystem::path& path) { return QFile::decodeName(path.native().c_str()); }

}  // namespace

// The order matters: buildUI() must run before refresh(), which writes to the controls, and before
// the key handling, which is given okButton. Passing Qt::Window keeps this a separate window even
// when it has a parent.
TransferSettingsController::TransferSettingsController(TransferDestinationPreferences& preferences,
                                                       Preferences& defaults, QWidget* parent)
    : QWidget(parent, Qt::Window), preferences_(preferences), defaults_(defaults) {
    AccessibleFace::setRole(this, QAccessible::Dialog);
    setWindowTitle(QStringLiteral("Settings"));
    setFixedSize(width, height);
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    page_ = new QWidget();
    page_->setFixedSize(width, height);
    // setWidget() takes ownership of the page, which was made without a parent, and switches its
    // background fill on. That is why the fill is switched off after this call and not before it.
    scroll_->setWidget(page_);
    // The window paints the ground under the page, as it does without one.
    page_->setAutoFillBackground(false);
    scroll_->setGeometry(rect());
    buildUI();
    Theme::applyBrandFonts(this);
    refresh();
    WindowKeys::install(this, okButton);
    // The placement helper is handed fitToScreen() as its fit callback, so the window can be
    // resized to the room it is given.
    WindowPlacement::install(this, WindowPlacement::Anchor::centred)->fit = [this](QSize room) { fitToScreen(room); };
}

void TransferSettingsController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::resolvedColor(Theme::ground(), this));
}

// Keeps the page at full size and shrinks only the window around it, with a vertical scroll bar
// when the room is lower than the page. An empty size means the room is unknown and counts as
// enough.
void TransferSettingsController::fitToScreen(QSize space) {
    const int room = space.isEmpty() ? height : space.height();
    const bool scrolls = room < height;
    const int bar = scrolls ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_) : 0;
    scroll_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // The bar's width is added to the window, so the page is not covered and needs no sideways
    // scrolling. The height stops shrinking at 200: a room of 150 still gives a window 200 high.
    // Both sizes are set again on each call, so the window returns to its full height when the
    // room allows.
    setFixedSize(width + bar, scrolls ? std::max(room, 200) : height);
    scroll_->setGeometry(rect());
}

void TransferSettingsController::buildUI() {
    settingsTabs = new SegmentedControl({QStringLiteral("General"), QStringLiteral("Track layout"),
                                         QStringLiteral("Waveform")},
                                        page_);
    settingsTabs->setSelectedSegment(0);
    settingsTabs->onChange = [this] { settingsTabChanged(); };
    settingsTabs->move(24, 20);
    // The tabs take their final size before top is worked out from their height. Tabs 30 high put
    // the panels at 20 + 30 + 20 = 70.
    settingsTabs->resize(settingsTabs->sizeHint());

    const int top = 20 + settingsTabs->height() + 20;
    generalPanel = buildGeneralPanel();
    layoutPanel = buildTrackLayoutPanel();
    waveformPanel = buildWaveformPanel();
    // The three panels share one rectangle, with 24 at each side and 16 below, so changing tabs is
    // only a matter of showing one and hiding the others. The first stays visible to match the
    // segment selected above.
    for (QWidget* panel : {generalPanel, layoutPanel, waveformPanel}) {
        panel->setGeometry(24, top, width - 48, height - top - 16);
    }
    layoutPanel->hide();
    waveformPanel->hide();
}

// Creates the controls and loads their stored values first, then stacks them in reading order.
// Values are loaded before the signals are connected where a programmatic change would emit one,
// so that opening the window does not write preferences.
QWidget* TransferSettingsController::buildGeneralPanel() {
    auto* panel = new QWidget(page_);
    auto* stack = new QVBoxLayout(panel);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);

    // No segment is selected here and the destination label starts empty; refresh() fills both in
    // once the whole window is built.
    modeControl = new SegmentedControl({QStringLiteral("Auto"), QStringLiteral("Custom Folder")}, panel);
    modeControl->onChange = [this] { modeChanged(); };
    destinationLabel = label(QString(), Theme::mono(11, QFont::Normal), Theme::text(), panel, true);
    // Leaves room for two lines of text: a line spacing of 14 gives 14 * 2 + 2 = 30. The Ignored
    // width policy below keeps a long folder path from widening the row.
    destinationLabel->setMaximumHeight(QFontMetrics(destinationLabel->font()).lineSpacing() * 2 + 2);
    destinationLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    chooseButton = button(QStringLiteral("Choose Folder…"), panel);
    connect(chooseButton, &QPushButton::clicked, this, [this] { chooseFolder(); });

    scrollSlider = new QSlider(Qt::Horizontal, panel);
    scrollSlider->setAccessibleName(QStringLiteral("Results scroll sensitivity"));
    // The slider holds whole hundredths, so assistive tools are given conversions both ways:
    // position 180 reads as 1.8, and 1.8 is turned back into 180. Rounding is needed because a
    // product such as 1.15 * 100 can fall just under the whole number.
    AccessibleFace::setReading(scrollSlider, {[](int position) { return position / 100.0; },
                                              [](double value) { return static_cast<int>(std::lround(value * 100)); },
                                              [](int position) { return sensitivityText(position / 100.0); }});
    // The range, 0.5x to 4.0x, has to be set before the value. A new slider ends at 99 and would
    // cut the default position of 180 down to that.
    scrollSlider->setRange(50, 400);
    scrollValueLabel = label(QString(), Theme::mono(11, QFont::Normal), Theme::text(), panel);
    scrollValueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    scrollValueLabel->setFixedWidth(38);
    const double stored = defaults_.doubleValue(scrollSensitivityKey);
    // A stored value of zero or less counts as unset and gives 1.8. One above 4.0 is held at 400
    // by the slider's range.
    setScrollSensitivity(stored > 0 ? stored : 1.8);
    // Written by hand because valueChanged is not connected yet; from then on
    // scrollSensitivityChanged() keeps the label in step.
    scrollValueLabel->setText(sensitivityText(scrollSensitivity()));
    connect(scrollSlider, &QSlider::valueChanged, this, [this] { scrollSensitivityChanged(); });

    scrollSideControl = new SegmentedControl({QStringLiteral("Left"), QStringLiteral("Right")}, panel);
    scrollSideControl->setSelectedSegment(ScrollPreferences::side(defaults_) == ScrollPreferences::Side::left ? 0 : 1);
    scrollSideControl->onChange = [this] { scrollSideChanged(); };

    searchOnSpaceButton = checkBox(QStringLiteral("Search between words"), panel);
    searchOnSpaceButton->setToolTip(QStringLiteral("Search after typing a space. When off, press Enter to search."));
    searchOnSpaceButton->setChecked(SearchPreferences::searchOnSpace(defaults_));
    connect(searchOnSpaceButton, &QCheckBox::toggled, this, [this] { searchOnSpaceChanged(); });

    legacySpotControl = new SegmentedControl({QStringLiteral("PTSL"), QStringLiteral("Apple Events")}, panel);
    // Where Apple Events reach no host the control shows the method spots take, and a stored choice of
    // Apple Events stays stored.
    legacySpotControl->setSelectedSegment(LegacySpotPreferences::methodInUse(defaults_) == LegacySpotMethod::ptsl ? 0 : 1);
    legacySpotControl->onChange = [this] { legacySpotMethodChanged(); };
    QString legacyNote = QStringLiteral("For Pro Tools versions before 2025.6, choose how Spot to Current Track "
                                        "communicates with Pro Tools. PTSL is the default.");
    // Without Apple Events the second segment is disabled, and the reason appears both as its
    // tooltip and in the note. The test below reads method(), the stored choice, whereas the
    // selection above came from methodInUse(), the one that takes effect; the two can differ here.
    if (!AppleEvents::available()) {
        const QString reason = QStringLiteral("Apple Events is not available on Linux: Spot to Current Track reaches Pro "
                                              "Tools versions before 2025.6 through PTSL.");
        legacySpotControl->segment(1)->setEnabled(false);
        legacySpotControl->segment(1)->setToolTip(reason);
        legacyNote = reason;
        if (LegacySpotPreferences::method(defaults_) == LegacySpotMethod::appleEvents) {
            legacyNote += QStringLiteral(" Your earlier choice of Apple Events stays saved.");
        }
    }
    legacySpotNote = note(legacyNote, panel);

    clearCacheButton = button(QStringLiteral("Clear Temporary Cache"), panel);
    connect(clearCacheButton, &QPushButton::clicked, this, [this] { clearTemporaryCache(); });
    okButton = button(QStringLiteral("OK"), panel);
    // button() turns autoDefault off for each button it makes, so the default has to be named
    // explicitly for Enter to have a target.
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, [this] { confirmSettings(); });

    QLabel* cacheNote = note(QStringLiteral("Successful temporary Spot files are removed after transfer. Prepared files "
                                            "kept for Drag & Drop are removed when Lumeret closes and are capped at 2 GB "
                                            "while it is open."),
                             panel);
    // Lets the note take whatever width the button leaves and wrap inside it, instead of asking
    // for a width of its own.
    cacheNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    stack->addWidget(title(QStringLiteral("Transfer destination"), 17, panel));
    stack->addWidget(label(QStringLiteral("Choose where Lumeret materializes files used by Spot and Drag & Drop. Channel "
                                          "previews always remain in Lumeret’s private cache."),
                           Theme::labelFont(), Theme::secondary(), panel, true));
    stack->addWidget(modeControl);
    QWidget* destinationRow = row(panel, 12, {destinationLabel, chooseButton});
    // The cast holds because row() always gives its widget a QHBoxLayout. Item 0 is the
    // destination label, which takes the spare width and leaves the button at its natural size.
    static_cast<QHBoxLayout*>(destinationRow->layout())->setStretch(0, 1);
    stack->addWidget(destinationRow);
    stack->addWidget(note(QStringLiteral("For Spot to Track in Pro Tools before 2025.6, Auto keeps session audio in Audio "
                                         "Files. Custom Folder links audio from your chosen folder; keep it available when "
                                         "reopening the session. Spot to New Track may still copy audio into the session."),
                          panel));
    stack->addWidget(title(QStringLiteral("Results scroll sensitivity"), 13, panel));
    QWidget* sliderRow = row(panel, 10, {scrollSlider, scrollValueLabel});
    static_cast<QHBoxLayout*>(sliderRow->layout())->setStretch(0, 1);
    stack->addWidget(sliderRow);
    stack->addWidget(title(QStringLiteral("Manual scrollbar side"), 13, panel));
    stack->addWidget(scrollSideControl);
    stack->addWidget(title(QStringLiteral("Search behavior"), 13, panel));
    stack->addWidget(searchOnSpaceButton);
    stack->addWidget(title(QStringLiteral("Legacy Pro Tools Current Track"), 13, panel));
    stack->addWidget(legacySpotControl);
    stack->addWidget(legacySpotNote);
    QWidget* cacheRow = row(panel, 12, {cacheNote, clearCacheButton});
    static_cast<QHBoxLayout*>(cacheRow->layout())->setStretch(0, 1);
    stack->addWidget(cacheRow);
    stack->addStretch(1);
    stack->addWidget(row(panel, 12, {footerNote(panel), okButton}, true));
    return panel;
}

QWidget* TransferSettingsController::buildTrackLayoutPanel() {
    auto* panel = new QWidget(page_);
    auto* stack = new QVBoxLayout(panel);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(title(QStringLiteral("5.0 → two stereo tracks + one mono track"), 17, panel));
    stack->addWidget(label(QStringLiteral("Select the five speakers that fill the chosen Pro Tools tracks. Stereo 1 and "
                                          "Stereo 2 follow the selected tracks from top to bottom; C goes to the mono "
                                          "track by default, wherever that track appears."),
                           Theme::labelFont(), Theme::secondary(), panel, true));
    // Makes one menu for each slot. The slot number is stored in the "tag" property, where
    // trackLayoutChanged() reads it, and the menus are appended in slot order because
    // showTrackLayout() finds them by position.
    for (int slot = 0; slot < 5; ++slot) {
        QLabel* slotLabel = label(slotTitles[slot], brand(13), Theme::text(), panel);
        slotLabel->setFixedWidth(170);
        auto* popup = new QComboBox(panel);
        popup->addItems(speakerTitles);
        popup->setFixedWidth(120);
        popup->setProperty("tag", slot);
        popup->setAccessibleName(slotTitles[slot] + QStringLiteral(" speaker"));
        // Read with the slot it sets: on Linux a combo box is named by its choice and labelled by its label.
        slotLabel->setBuddy(popup);
        // activated is sent for a choice by the user and not for setCurrentIndex(), so redrawing
        // the menus after a swap does not start another swap.
        connect(popup, &QComboBox::activated, this, [this, popup] { trackLayoutChanged(popup); });
        layoutPopups.append(popup);
        QWidget* slotRow = row(panel, 14, {slotLabel, popup});
        static_cast<QHBoxLayout*>(slotRow->layout())->addStretch(1);
        stack->addWidget(slotRow);
    }
    // Runs after the loop because it fills in all the menus together from one stored map.
    showTrackLayout();
    stack->addWidget(note(QStringLiteral("Each speaker is used exactly once. Changing one assignment swaps it with its "
                                         "previous slot. Files with explicit speaker metadata follow that metadata; files "
                                         "without it use the standard L, R, C, Ls, Rs channel order."),
                          panel));
    stack->addStretch(1);
    QPushButton* restore = button(QStringLiteral("Restore Default"), panel);
    connect(restore, &QPushButton::clicked, this, [this] { resetTrackLayout(); });
    QPushButton* ok = button(QStringLiteral("OK"), panel);
    connect(ok, &QPushButton::clicked, this, [this] { confirmSettings(); });
    stack->addWidget(row(panel, 12, {restore, ok}, true));
    return panel;
}

QWidget* TransferSettingsController::buildWaveformPanel() {
    namespace W = WaveformPreferences;
    auto* panel = new QWidget(page_);
    auto* stack = new QVBoxLayout(panel);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    // Builds a labelled menu and registers it under key, the name that waveformChanged() later
    // uses to find the menu and pick the preference to store. The outer lambda captures by
    // reference and is called only within this method. The connected one outlives it, so it holds
    // its own copy of key.
    const auto menuRow = [&](const QString& name, const QString& key, const QStringList& items, int selected) {
        QLabel* rowLabel = label(name, brand(13), Theme::text(), panel);
        rowLabel->setFixedWidth(170);
        auto* popup = new QComboBox(panel);
        popup->addItems(items);
        popup->setFixedWidth(200);
        popup->setAccessibleName(name);
        rowLabel->setBuddy(popup);
        // A stored value that matches no entry arrives as -1 and shows the first item. This only
        // changes the display; nothing is stored until the user picks something.
        popup->setCurrentIndex(selected < 0 ? 0 : selected);
        connect(popup, &QComboBox::activated, this, [this, key] { waveformChanged(key); });
        waveformPopups.insert(key, popup);
        QWidget* result = row(panel, 14, {rowLabel, popup});
        static_cast<QHBoxLayout*>(result->layout())->addStretch(1);
        return result;
    };
    // Gives the position of a value in its list of cases, or -1. The menu titles below must keep
    // the order of those lists, because the same index selects the title here and the stored value
    // in waveformChanged().
    const auto indexOf = [](const auto& all, auto value) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i] == value) return int(i);
        }
        return -1;
    };
    stack->addWidget(title(QStringLiteral("Waveform"), 17, panel));
    stack->addWidget(label(QStringLiteral("Exact peaks read every sample once and keep a compact summary, so short sounds "
                                          "such as clicks and hits are never missed and zooming does not read the file "
                                          "again. Fast preview samples a few frames per slice instead: quicker to open on "
                                          "slow drives, but it can miss transients."),
                           Theme::labelFont(), Theme::secondary(), panel, true));
    stack->addWidget(menuRow(QStringLiteral("Accuracy"), QStringLiteral("accuracy"),
                             {QStringLiteral("Exact peaks"), QStringLiteral("Fast preview")},
                             indexOf(W::allAccuracies, W::accuracy(defaults_))));
    stack->addWidget(menuRow(QStringLiteral("Resolution"), QStringLiteral("resolution"),
                             {QStringLiteral("Draft"), QStringLiteral("High"), QStringLiteral("Studio")},
                             indexOf(W::allResolutions, W::resolution(defaults_))));
    stack->addWidget(menuRow(QStringLiteral("Display"), QStringLiteral("display"),
                             {QStringLiteral("Peak"), QStringLiteral("Peak + RMS")},
                             indexOf(W::allDisplays, W::display(defaults_))));
    stack->addWidget(menuRow(QStringLiteral("Scale"), QStringLiteral("scale"),
                             {QStringLiteral("Linear"), QStringLiteral("Logarithmic (dB)")},
                             indexOf(W::allScales, W::scale(defaults_))));
    stack->addWidget(note(QStringLiteral("Resolution: Draft draws one column every two pixels and zooms to 64x. High draws "
                                         "one column per pixel and zooms to 1,024x. Studio supersamples two columns per "
                                         "pixel and zooms down to individual samples. Display and Scale only redraw; "
                                         "Accuracy and Resolution reload the waveform."),
                          panel));
    prebuildButton = checkBox(QStringLiteral("Pre-build waveforms when idle"), panel);
    prebuildButton->setToolTip(QStringLiteral("Builds exact waveforms for your libraries in the background while the "
                                              "computer is on mains power and you are not using Lumeret."));
    prebuildButton->setChecked(W::prebuildWhenIdle(defaults_));
    connect(prebuildButton, &QCheckBox::toggled, this, [this] { waveformPrebuildChanged(); });
    stack->addWidget(prebuildButton);
    stack->addWidget(note(QStringLiteral("Builds waveforms for your libraries in the background, only while the computer "
                                         "is on mains power, not in power-saver mode, and Lumeret has had no keyboard or "
                                         "mouse input for 30 seconds; pauses when you return or a library is scanning. "
                                         "Off by default."),
                          panel));
    QStringList sizes;
    // The second choice is shown when the stored limit matches none of those offered. Limits are
    // compared in whole megabytes: 536870912 bytes / 1048576 = 512.
    int selectedSize = 1;
    for (std::size_t i = 0; i < W::cacheLimitChoicesMB.size(); ++i) {
        sizes << megabytesTitle(W::cacheLimitChoicesMB[i]);
        if (W::cacheLimitChoicesMB[i] == W::cacheLimitBytes(defaults_) / 1048576) {
            selectedSize = int(i);
        }
    }
    QWidget* cacheRow = menuRow(QStringLiteral("Cache size"), QStringLiteral("cache"), sizes, selectedSize);
    clearWaveformCacheButton = button(QStringLiteral("Clear Waveform Cache"), cacheRow);
    connect(clearWaveformCacheButton, &QPushButton::clicked, this,
            [this] { clearWaveformCache(clearWaveformCacheButton); });
    // The row already holds the label at 0, the menu at 1 and the stretch at 2. Inserting at 2
    // puts the button right after the menu and ahead of the stretch, which keeps the group at the
    // left.
    static_cast<QHBoxLayout*>(cacheRow->layout())->insertWidget(2, clearWaveformCacheButton);
    stack->addWidget(cacheRow);
    stack->addStretch(1);
    QPushButton* ok = button(QStringLiteral("OK"), panel);
    connect(ok, &QPushButton::clicked, this, [this] { confirmSettings(); });
    stack->addWidget(row(panel, 12, {footerNote(panel), ok}, true));
    return panel;
}

// Redraws the destination controls from the stored mode and folder. Selecting a segment from code
// does not send onChange, so modeChanged() can end with this call without being run again. A mode
// that is not among the listed cases shows the first segment.
void TransferSettingsController::refresh() {
    const auto& cases = transferDestinationSettingsCases();
    const TransferDestinationMode mode = preferences_.mode();
    const auto at = std::find(cases.begin(), cases.end(), mode);
    modeControl->setSelectedSegment(at == cases.end() ? 0 : int(at - cases.begin()));
    if (mode == TransferDestinationMode::customFolder) {
        const auto folder = preferences_.customFolderURL();
        destinationLabel->setText(folder ? pathText(*folder) : QStringLiteral("No custom folder selected"));
    } else {
        destinationLabel->setText(
            QStringLiteral("Original file when possible · temporary cache only when processing is required"));
    }
    chooseButton->setEnabled(mode == TransferDestinationMode::customFolder);
}

// Segments 0, 1 and 2 match the order of the titles given in buildUI(). A new tab needs its title
// there and its panel here at the same index.
void TransferSettingsController::settingsTabChanged() {
    const int segment = settingsTabs->selectedSegment();
    generalPanel->setVisible(segment == 0);
    layoutPanel->setVisible(segment == 1);
    waveformPanel->setVisible(segment == 2);
}

void TransferSettingsController::modeChanged() {
    const int segment = modeControl->selectedSegment();
    const auto& cases = transferDestinationSettingsCases();
    if (segment < 0 || segment >= int(cases.size())) {
        return;
    }
    const TransferDestinationMode mode = cases[segment];
    // Choosing the custom folder before any folder is known opens the panel instead of storing the
    // mode. The mode passed on is still the old one, so cancelling while on Auto brings the
    // control back to Auto.
    if (mode == TransferDestinationMode::customFolder && !preferences_.customFolderURL()) {
        chooseCustomFolder(preferences_.mode());
        return;
    }
    defaults_.set(TransferDestinationPreferences::modeKey, rawValue(mode));
    refresh();
}

// refresh() enables this button only in custom folder mode, so cancelling the panel from here
// normally keeps that mode and the folder already set.
void TransferSettingsController::chooseFolder() { chooseCustomFolder(preferences_.mode()); }

// Asks for a folder and finishes with refresh() either way. That call also matters after a cancel:
// the click has already moved the segment, and only reading the stored mode again moves it back.
void TransferSettingsController::chooseCustomFolder(TransferDestinationMode restoreModeOnCancel) {
    OpenPanelRequest request;
    request.title = QStringLiteral("Choose Transfer Folder");
    request.prompt = QStringLiteral("Choose");
    request.canChooseFiles = false;
    request.canChooseDirectories = true;
    request.canCreateDirectories = true;
    if (const auto folder = preferences_.customFolderURL()) {
        request.directory = pathText(*folder);
    }
    const auto chosen = FilePanelPresenter::shared().runOpenPanel(request);
    // An empty answer is treated like a cancel. On success the folder is stored before the mode,
    // so the mode set here does not come ahead of the folder it refers to.
    if (chosen && !chosen->isEmpty()) {
        preferences_.setCustomFolderURL(std::filesystem::path(QFile::encodeName(*chosen).toStdString()));
        defaults_.set(TransferDestinationPreferences::modeKey, rawValue(TransferDestinationMode::customFolder));
    } else {
        defaults_.set(TransferDestinationPreferences::modeKey, rawValue(restoreModeOnCancel));
    }
    refresh();
}

// Only closes the window, since each handler has already stored its change.
void TransferSettingsController::confirmSettings() { close(); }

// The outcome is shown on the button itself. An exception of any kind stops here: it is recorded,
// the button text changes and a beep sounds, so nothing escapes into Qt's event handling.
void TransferSettingsController::clearTemporaryCache() {
    try {
        TransferRenderer::clearApplicationCache();
        clearCacheButton->setText(QStringLiteral("Cache Cleared"));
    } catch (...) {
        Diagnostics::failure(QStringLiteral("cache_cleanup_failed"), std::current_exception(),
                             QStringLiteral("Clear temporary cache"), {});
        clearCacheButton->setText(QStringLiteral("Could Not Clear Cache"));
        Beep::play();
    }
}

double TransferSettingsController::scrollSensitivity() const { return scrollSlider->value() / 100.0; }

// Once the constructor has run, a call that moves the slider also emits valueChanged, so the new
// value is stored and the label updated. A value outside 0.5 to 4.0 is brought to the nearer end.
void TransferSettingsController::setScrollSensitivity(double value) {
    scrollSlider->setValue(int(std::lround(value * 100)));
}

void TransferSettingsController::scrollSensitivityChanged() {
    defaults_.set(scrollSensitivityKey, scrollSensitivity());
    scrollValueLabel->setText(sensitivityText(scrollSensitivity()));
}

void TransferSettingsController::scrollSideChanged() {
    // Segment 0 is the left side, and anything else is stored as right.
    ScrollPreferences::setSide(
        scrollSideControl->selectedSegment() == 0 ? ScrollPreferences::Side::left : ScrollPreferences::Side::right,
        defaults_);
}

void TransferSettingsController::searchOnSpaceChanged() {
    defaults_.set(SearchPreferences::key, searchOnSpaceButton->isChecked());
}

void TransferSettingsController::legacySpotMethodChanged() {
    const int segment = legacySpotControl->selectedSegment();
    // With no segment selected the index is -1 and the stored method is left alone.
    if (segment == 0 || segment == 1) {
        defaults_.set(legacySpotMethodKey,
                      rawValue(segment == 0 ? LegacySpotMethod::ptsl : LegacySpotMethod::appleEvents));
    }
}

// Sets each slot's menu to the speaker the stored map gives it. The map holds speaker numbers,
// which serve directly as item indexes: the default {0, 1, 3, 4, 2} shows L, R, Ls, Rs, C.
void TransferSettingsController::showTrackLayout() {
    const auto speakers = TrackLayoutPreferences::fiveZeroSlots(defaults_);
    for (int slot = 0; slot < layoutPopups.size(); ++slot) {
        layoutPopups[slot]->setCurrentIndex(speakers[slot]);
    }
}

void TransferSettingsController::trackLayoutChanged(QComboBox* sender) {
    const int slot = sender->property("tag").toInt();
    const int speaker = sender->currentIndex();
    if (slot < 0 || slot > 4 || speaker < 0 || speaker > 4) {
        return;
    }
    // Starts from the stored map and not from the menus, because the sender already shows the new
    // choice and two menus may now name the same speaker. The slot that held the chosen speaker
    // takes the sender's old one. With the default {0, 1, 3, 4, 2}, picking C (2) for slot 0 finds
    // it in slot 4 and gives {2, 1, 3, 4, 0}. Picking the speaker a slot already has changes
    // nothing.
    auto speakers = TrackLayoutPreferences::fiveZeroSlots(defaults_);
    const auto other = std::find(speakers.begin(), speakers.end(), speaker);
    if (other == speakers.end()) {
        return;
    }
    *other = speakers[slot];
    speakers[slot] = speaker;
    // A swap keeps the map a permutation, which setFiveZeroSlots() requires before it stores
    // anything. The menus are then redrawn so that the other slot shows its new speaker.
    TrackLayoutPreferences::setFiveZeroSlots(speakers, defaults_);
    showTrackLayout();
}

// Stores the default map as an explicit value and does not remove the key.
void TransferSettingsController::resetTrackLayout() {
    TrackLayoutPreferences::setFiveZeroSlots(TrackLayoutPreferences::defaultSlots, defaults_);
    showTrackLayout();
}

void TransferSettingsController::waveformChanged(const QString& name) {
    namespace W = WaveformPreferences;
    // A name with no registered menu gives a null pointer and so an index of -1, which fails the
    // range tests below and stores nothing.
    QComboBox* popup = waveformPopups.value(name);
    const int index = popup ? popup->currentIndex() : -1;
    // Generic because the lists of cases have different element types. The menu index is checked
    // against the list before its raw value is stored under the preference's own key, which is
    // separate from the short menu name.
    const auto store = [&](const auto& all, const QString& key) {
        if (index >= 0 && index < int(all.size())) {
            W::set(W::rawValue(all[index]), key, defaults_);
        }
    };
    if (name == QLatin1String("accuracy")) {
        store(W::allAccuracies, W::accuracyKey);
    } else if (name == QLatin1String("resolution")) {
        store(W::allResolutions, W::resolutionKey);
    } else if (name == QLatin1String("display")) {
        store(W::allDisplays, W::displayKey);
    } else if (name == QLatin1String("scale")) {
        store(W::allScales, W::scaleKey);
    } else if (name == QLatin1String("cache") && index >= 0 && index < int(W::cacheLimitChoicesMB.size())) {
        // The limit is passed on in megabytes, the unit of the choices, while buildWaveformPanel()
        // reads it back in bytes and divides.
        W::setCacheLimitMB(W::cacheLimitChoicesMB[index], defaults_);
    }
}

void TransferSettingsController::waveformPrebuildChanged() {
    WaveformPreferences::setPrebuildWhenIdle(prebuildButton->isChecked(), defaults_);
}

// Sends the request as a change notice carrying clearCacheObject and does no file work itself. The
// sender may be null, in which case no button text changes.
void TransferSettingsController::clearWaveformCache(QPushButton* sender) {
    WaveformPreferences::postDidChange(WaveformPreferences::clearCacheObject);
    if (sender) {
        sender->setText(QStringLiteral("Cache Cleared"));
    }
}

}  // namespace lumeret
