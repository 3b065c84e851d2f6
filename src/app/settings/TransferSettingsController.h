#pragma once

#include "spot/legacy/LegacySpotPreferences.h"
#include "transfer/destination/TransferDestinationPreferences.h"

#include <QMap>
#include <QString>
#include <QVector>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QVBoxLayout;

namespace lumeret {

class Preferences;
class SegmentedControl;

// The Settings window: General, Track layout and Waveform tabs. Every control stores its preference
// the moment it changes; OK only closes the window.
class TransferSettingsController : public QWidget {
public:
    static constexpr int width = 640;
    static constexpr int height = 690;
    static inline const QString scrollSensitivityKey = QStringLiteral("Lumeret.ScrollSensitivity");
    static inline const QString& legacySpotMethodKey = LegacySpotPreferences::methodKey;

    // `defaults` is the store the preferences of this window live in (the transfer preferences' own).
    TransferSettingsController(TransferDestinationPreferences& preferences, Preferences& defaults,
                               QWidget* parent = nullptr);

    SegmentedControl* settingsTabs;
    void settingsTabChanged();

    // General.
    void modeChanged();
    void chooseFolder();
    void confirmSettings();
    void clearTemporaryCache();
    void scrollSensitivityChanged();
    void scrollSideChanged();
    void searchOnSpaceChanged();
    void legacySpotMethodChanged();
    // Track layout.
    void trackLayoutChanged(QComboBox* sender);
    void resetTrackLayout();
    // Waveform.
    void waveformChanged(const QString& name);
    void waveformPrebuildChanged();
    void clearWaveformCache(QPushButton* sender);

    QWidget* generalPanel = nullptr;
    QWidget* layoutPanel = nullptr;
    QWidget* waveformPanel = nullptr;
    QVector<QComboBox*> layoutPopups;
    QMap<QString, QComboBox*> waveformPopups;
    QCheckBox* prebuildButton = nullptr;
    SegmentedControl* modeControl = nullptr;
    QLabel* destinationLabel = nullptr;
    QPushButton* chooseButton = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* clearCacheButton = nullptr;
    QSlider* scrollSlider = nullptr;
    QLabel* scrollValueLabel = nullptr;
    SegmentedControl* scrollSideControl = nullptr;
    QCheckBox* searchOnSpaceButton = nullptr;
    SegmentedControl* legacySpotControl = nullptr;
    QLabel* legacySpotNote = nullptr;
    QPushButton* clearWaveformCacheButton = nullptr;

    // The slider's value (0.5 to 4.0).
    double scrollSensitivity() const;
    void setScrollSensitivity(double value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildUI();
    QWidget* buildGeneralPanel();
    QWidget* buildTrackLayoutPanel();
    QWidget* buildWaveformPanel();
    void refresh();
    void showTrackLayout();
    void chooseCustomFolder(TransferDestinationMode restoreModeOnCancel);

    // Fits the window in the room its screen leaves it: in less height than the page's, the page scrolls.
    void fitToScreen(QSize room);

    TransferDestinationPreferences& preferences_;
    Preferences& defaults_;
    // The window's content, `width` × `height`, in a scroll area that scrolls only on a small screen.
    QScrollArea* scroll_ = nullptr;
    QWidget* page_ = nullptr;
};

}  // namespace lumeret
