// The Settings window: what each control shows and stores, and a picture of each tab.
#include "app/MainWindowShell.h"
#include "fixtures/Snapshots.h"
#include "app/settings/SegmentedControl.h"
#include "spot/planner/TrackLayoutPreferences.h"
#include "app/settings/TransferSettingsController.h"
#include "audition/waveform/WaveformPreferences.h"
#include "catalogue/search/ScrollPreferences.h"
#include "fixtures/TempDir.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/ui/FilePanelPresenter.h"
#include "platform/ui/Theme.h"
#include "support/ScriptedAppleEvents.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace lumeret {
namespace {

// Gives each test its own preferences, scripted file panels and a record of waveform notices. The
// window is built at the first call of window(), so a test that wants stored values shown must
// store them before that call. The panel presenter and the notification center are shared by the
// whole process, so the destructor has to undo both registrations.
class SettingsTest : public ::testing::Test {
protected:
    SettingsTest() {
        FilePanelPresenter::setShared(&panels);
        // Keeps what each waveform notice says was changed, in order of arrival, so that tests can
        // compare both the number of notices and their content.
        token = NotificationCenter::defaultCenter().addObserver(WaveformPreferences::didChange, [this](const auto& n) {
            posted << WaveformPreferences::changedObject(n.userInfo);
        });
    }
    // Runs before the members are destroyed. The observer captures this and the presenter is held
    // by address, so either would be left pointing at a dead fixture if it stayed registered.
    ~SettingsTest() override {
        NotificationCenter::defaultCenter().removeObserver(token);
        FilePanelPresenter::setShared(nullptr);
    }

    TransferSettingsController& window() {
        // Later calls return the same window, so a reference taken at the start of a test stays
        // good to its end.
        if (!window_) {
            window_ = std::make_unique<TransferSettingsController>(destination, defaults);
        }
        return *window_;
    }
    // Picks an entry as a user does. QComboBox emits activated only for a user's choice, not for
    // setCurrentIndex, so it is emitted by hand; this also happens when the index is the one
    // already shown.
    static void choose(QComboBox* popup, int index) {
        popup->setCurrentIndex(index);
        emit popup->activated(index);
    }
    QStringList layoutShown() {
        QStringList shown;
        for (QComboBox* popup : window().layoutPopups) {
            shown << popup->currentText();
        }
        return shown;
    }
    QString text(const QString& key) { return defaults.string(key).value_or(QString("<unset>")); }

    // The order of these members matters: destination is built from defaults, and window_, which
    // is given both, comes last so that it is destroyed first.
    Preferences defaults {QString()};
    TransferDestinationPreferences destination {defaults};
    ScriptedFilePanelPresenter panels;
    QStringList posted;
    NotificationCenter::Token token;
    std::unique_ptr<TransferSettingsController> window_;
};

TEST_F(SettingsTest, DefaultsShownWithNothingStored) {
    TransferSettingsController& w = window();
    EXPECT_EQ(w.windowTitle(), "Settings");
    EXPECT_EQ(w.size(), QSize(640, 690));
    EXPECT_EQ(w.settingsTabs->selectedSegment(), 0);
    EXPECT_EQ(w.modeControl->selectedSegment(), 0);
    EXPECT_EQ(w.destinationLabel->text(),
              "Original file when possible · temporary cache only when processing is required");
    EXPECT_FALSE(w.chooseButton->isEnabled());
    EXPECT_DOUBLE_EQ(w.scrollSensitivity(), 1.8);
    EXPECT_EQ(w.scrollValueLabel->text(), "1.8x");
    EXPECT_EQ(w.scrollSideControl->selectedSegment(), 1);
    EXPECT_TRUE(w.searchOnSpaceButton->isChecked());
    // PTSL: Apple Events reach no host here.
    EXPECT_EQ(w.legacySpotControl->selectedSegment(), 0);
    // The popups are in slot order, which differs from the order of their entries: the fifth slot
    // shows C, though C is the third entry of each menu.
    EXPECT_EQ(layoutShown(), (QStringList {"L", "R", "Ls", "Rs", "C"}));
    EXPECT_EQ(w.waveformPopups["accuracy"]->currentText(), "Exact peaks");
    EXPECT_EQ(w.waveformPopups["resolution"]->currentText(), "High");
    EXPECT_EQ(w.waveformPopups["display"]->currentText(), "Peak");
    EXPECT_EQ(w.waveformPopups["scale"]->currentText(), "Linear");
    EXPECT_EQ(w.waveformPopups["cache"]->currentText(), "1 GB");
    EXPECT_EQ(w.waveformPopups["cache"]->count(), 3);
    EXPECT_EQ(w.waveformPopups["cache"]->itemText(0), "256 MB");
    EXPECT_FALSE(w.prebuildButton->isChecked());
    EXPECT_EQ(w.layoutPopups[4]->accessibleName(), "Mono speaker");
    // Nothing is written by showing the window.
    EXPECT_FALSE(defaults.object(TransferSettingsController::scrollSensitivityKey));
    // Nor is any waveform notice sent while the window fills its controls.
    EXPECT_TRUE(posted.isEmpty());
}

TEST_F(SettingsTest, OddStoredValuesReadAsTheirDefaults) {
    // Each value misses in its own way: a negative sensitivity, a side in capitals where "left" is
    // the stored form, a cache size that is not on the menu, a layout that names speaker 3 twice
    // and speaker 4 not at all, and a method in capitals where "ptsl" is stored.
    defaults.set(TransferSettingsController::scrollSensitivityKey, -2.0);
    defaults.set(ScrollPreferences::key, QString("LEFT"));
    defaults.set(WaveformPreferences::cacheLimitKey, qint64(512));
    defaults.set(TrackLayoutPreferences::key, QVariantList {qint64(0), qint64(1), qint64(2), qint64(3), qint64(3)});
    defaults.set(TransferSettingsController::legacySpotMethodKey, QString("PTSL"));
    TransferSettingsController& w = window();
    EXPECT_DOUBLE_EQ(w.scrollSensitivity(), 1.8);
    EXPECT_EQ(w.scrollSideControl->selectedSegment(), 1);
    EXPECT_EQ(w.waveformPopups["cache"]->currentText(), "1 GB");
    EXPECT_EQ(layoutShown(), (QStringList {"L", "R", "Ls", "Rs", "C"}));
    EXPECT_EQ(w.legacySpotControl->selectedSegment(), 0);
}

// Linux has no Apple Events: the choice is shown unavailable with the reason, the control shows the
// PTSL that spots take, and a stored Apple Events choice is neither shown as in use nor rewritten.
TEST_F(SettingsTest, AppleEventsAreUnavailableAndAStoredChoiceIsKeptAsItWas) {
    const QString reason = "Apple Events is not available on Linux: Spot to Current Track reaches Pro Tools versions "
                           "before 2025.6 through PTSL.";
    // Added to the reason only when "appleEvents" is what is stored; with "ptsl" or nothing stored
    // there is no earlier choice to speak of.
    const QString kept = " Your earlier choice of Apple Events stays saved.";
    struct Case {
        const char* stored;
        QString note;
    };
    for (const Case& c : {Case {nullptr, reason}, Case {"ptsl", reason}, Case {"appleEvents", reason + kept}}) {
        SCOPED_TRACE(c.stored ? c.stored : "nothing stored");
        fixtures::TempDir folder("lumeret-settings-prefs");
        const QString file = QString::fromStdString((folder / "preferences.json").string());
        {
            // Lives only in this block, so the writing object is gone before the file is read and
            // before the window's own Preferences opens it.
            Preferences stored(file);
            // An unrelated setting is stored in each case, so the file has something to preserve
            // even where no method is stored.
            stored.set(ScrollPreferences::key, QString("left"));
            if (c.stored) stored.set(TransferSettingsController::legacySpotMethodKey, QString(c.stored));
        }
        const auto bytes = [&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
        };
        // Taken before the window exists. The comparison after closing then covers building,
        // showing, clicking, tabbing and closing, and it is by bytes, so even a rewrite with the
        // same settings in another form would show.
        const QByteArray before = bytes();
        Preferences own(file);
        TransferDestinationPreferences ownDestination(own);
        TransferSettingsController w(ownDestination, own);
        w.show();
        w.activateWindow();
        // Keyboard focus is given only in an active window; without this wait the Tab check below
        // could pass merely because nothing had focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        QPushButton* appleEvents = w.legacySpotControl->segment(1);
        EXPECT_FALSE(appleEvents->isEnabled());
        EXPECT_EQ(appleEvents->toolTip().toStdString(), reason.toStdString());
        EXPECT_EQ(w.legacySpotControl->selectedSegment(), 0);
        EXPECT_EQ(w.legacySpotNote->text().toStdString(), c.note.toStdString());
        // The mouse and the keyboard cannot pick it: a click on it is ignored, and Tab passes it by.
        QTest::mouseClick(appleEvents, Qt::LeftButton);
        // Focus starts on the segment just before the unavailable one, where Tab would land next
        // if it could take focus.
        w.legacySpotControl->segment(0)->setFocus();
        QTest::keyClick(w.legacySpotControl->segment(0), Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), appleEvents);
        EXPECT_EQ(w.legacySpotControl->selectedSegment(), 0);
        w.close();
        EXPECT_EQ(bytes(), before);
    }
}

// Where Apple Events reach a host, both methods can be chosen and the stored one is shown.
TEST_F(SettingsTest, WhereAppleEventsReachAHostEitherMethodIsChosen) {
    // Installed and stored before window() is first called, so the window is built with a host in
    // reach and a choice to show.
    testsupport::ScriptedAppleEvents apple;
    const auto installed = apple.install();
    defaults.set(TransferSettingsController::legacySpotMethodKey, QString("appleEvents"));
    TransferSettingsController& w = window();
    EXPECT_TRUE(w.legacySpotControl->segment(1)->isEnabled());
    EXPECT_EQ(w.legacySpotControl->selectedSegment(), 1);
    EXPECT_EQ(w.legacySpotNote->text().toStdString(), "For Pro Tools versions before 2025.6, choose how Spot to Current Track "
                                        "communicates with Pro Tools. PTSL is the default.");
    w.legacySpotControl->segment(0)->click();
    EXPECT_EQ(text(TransferSettingsController::legacySpotMethodKey), "ptsl");
}

TEST_F(SettingsTest, EachGeneralControlStoresItsKeyAndType) {
    TransferSettingsController& w = window();
    // The counter is a local captured by reference, so its observer is removed below, before the
    // test returns.
    int sideNotices = 0;
    const auto sideToken = NotificationCenter::defaultCenter().addObserver(ScrollPreferences::didChangeSide,
                                                                           [&](const auto&) { ++sideNotices; });
    // The slider counts in hundredths: 300 is stored as 3.0 and shown as "3.0x".
    w.scrollSlider->setValue(300);
    const auto sensitivity = defaults.object(TransferSettingsController::scrollSensitivityKey);
    ASSERT_TRUE(sensitivity);
    EXPECT_EQ(sensitivity->typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(sensitivity->toDouble(), 3.0);
    EXPECT_EQ(w.scrollValueLabel->text(), "3.0x");

    // The side starts at right, so going left and then back makes two real changes and two
    // notices.
    w.scrollSideControl->segment(0)->click();
    EXPECT_EQ(text(ScrollPreferences::key), "left");
    w.scrollSideControl->segment(1)->click();
    EXPECT_EQ(text(ScrollPreferences::key), "right");
    EXPECT_EQ(sideNotices, 2);
    NotificationCenter::defaultCenter().removeObserver(sideToken);

    w.searchOnSpaceButton->click();
    // The key must be present before its value is read, so that a false below is a stored false
    // and not a missing key. The box starts checked, so one click turns it off.
    ASSERT_TRUE(defaults.object("Lumeret.SearchOnSpace"));
    EXPECT_EQ(defaults.object("Lumeret.SearchOnSpace")->typeId(), QMetaType::Bool);
    EXPECT_FALSE(defaults.boolValue("Lumeret.SearchOnSpace"));

    // PTSL is already the selected segment, yet clicking it stores the key: an explicit choice is
    // recorded even when it equals the default.
    w.legacySpotControl->segment(0)->click();
    EXPECT_EQ(text(TransferSettingsController::legacySpotMethodKey), "ptsl");

    w.clearCacheButton->click();
    EXPECT_EQ(w.clearCacheButton->text(), "Cache Cleared");

    // Shown first, since a window that was never shown is not visible anyway and the check after
    // OK would prove nothing.
    w.show();
    w.okButton->click();
    EXPECT_FALSE(w.isVisible());
}

TEST_F(SettingsTest, DestinationModeAndCustomFolder) {
    fixtures::TempDir folder("lumeret-transfer");
    const QString path = QString::fromStdString(folder.path().string());
    TransferSettingsController& w = window();

    // The panel's answer is queued before the click, because the panel is presented and answered
    // while click() runs.
    panels.enqueueCancel();
    w.modeControl->segment(1)->click();
    EXPECT_EQ(panels.presented().size(), 1u);
    // After a cancel the mode is stored as "normal", not left unset, and the control goes back to
    // its first segment although the second was clicked.
    EXPECT_EQ(text(TransferDestinationPreferences::modeKey), "normal");
    EXPECT_EQ(w.modeControl->selectedSegment(), 0);
    EXPECT_FALSE(defaults.object(TransferDestinationPreferences::customFolderKey));
    const auto& request = std::get<OpenPanelRequest>(panels.presented()[0].request);
    EXPECT_EQ(request.title, "Choose Transfer Folder");
    EXPECT_EQ(request.prompt, "Choose");
    EXPECT_TRUE(request.canChooseDirectories);
    EXPECT_FALSE(request.canChooseFiles);

    panels.enqueuePath(path);
    w.modeControl->segment(1)->click();
    EXPECT_EQ(text(TransferDestinationPreferences::modeKey), "customFolder");
    EXPECT_EQ(text(TransferDestinationPreferences::customFolderKey), path);
    EXPECT_EQ(w.destinationLabel->text(), path);
    EXPECT_TRUE(w.chooseButton->isEnabled());

    // Back to Auto and again to Custom Folder: the stored folder is used without a panel.
    w.modeControl->segment(0)->click();
    EXPECT_EQ(text(TransferDestinationPreferences::modeKey), "normal");
    w.modeControl->segment(1)->click();
    // Still the two panels from before: the cancelled one and the one that gave the folder.
    EXPECT_EQ(panels.presented().size(), 2u);
    EXPECT_EQ(w.destinationLabel->text(), path);

    // Choose Folder… then Cancel keeps the mode and the folder.
    panels.enqueueCancel();
    w.chooseButton->click();
    // The third panel opens at the folder in use, so the user starts from the present choice.
    EXPECT_EQ(std::get<OpenPanelRequest>(panels.presented()[2].request).directory, path);
    EXPECT_EQ(text(TransferDestinationPreferences::modeKey), "customFolder");
    EXPECT_EQ(text(TransferDestinationPreferences::customFolderKey), path);
}

TEST_F(SettingsTest, VanishedCustomFolderIsShownAndLeftAsStored) {
    std::filesystem::path gone;
    {
        // The folder is deleted at the end of this block, while its path and the custom mode stay
        // in the preferences.
        fixtures::TempDir folder("lumeret-gone");
        gone = folder.path();
        destination.setCustomFolderURL(gone);
        destination.setMode(TransferDestinationMode::customFolder);
    }
    ASSERT_FALSE(std::filesystem::exists(gone));
    const auto before = defaults.object(TransferDestinationPreferences::customFolderKey);
    // A new destination object and a window of its own, so what is shown comes from the stored
    // values and not from what the fixture's destination was just told.
    TransferDestinationPreferences fresh(defaults);
    TransferSettingsController w(fresh, defaults);
    EXPECT_EQ(w.modeControl->selectedSegment(), 1);
    EXPECT_EQ(w.destinationLabel->text(), QString::fromStdString(gone.string()));
    EXPECT_EQ(text(TransferDestinationPreferences::modeKey), "customFolder");
    EXPECT_EQ(defaults.object(TransferDestinationPreferences::customFolderKey), before);
    // A missing folder does not make the window ask for another when it opens.
    EXPECT_TRUE(panels.presented().empty());
}

TEST_F(SettingsTest, TrackLayoutSwapsAndRestores) {
    TransferSettingsController& w = window();
    // Speakers are numbered by menu entry: L 0, R 1, C 2, Ls 3, Rs 4, so the default slots are 0,
    // 1, 3, 4, 2. Giving C to the first slot takes it from the fifth, which gets the first slot's
    // L in exchange: 2, 1, 3, 4, 0. By swapping, the layout keeps each speaker exactly once.
    choose(w.layoutPopups[0], 2);  // C for "Stereo 1 · left"
    const auto stored = defaults.object(TrackLayoutPreferences::key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->toList(), (QVariantList {qint64(2), qint64(1), qint64(3), qint64(4), qint64(0)}));
    EXPECT_EQ(layoutShown(), (QStringList {"C", "R", "Ls", "Rs", "L"}));
    // The third slot already has Ls, entry 3, so there is nothing to swap and the order must stay.
    choose(w.layoutPopups[2], 3);  // the speaker it already has
    EXPECT_EQ(TrackLayoutPreferences::fiveZeroSlots(defaults), (std::array<int, 5> {2, 1, 3, 4, 0}));
    w.resetTrackLayout();
    EXPECT_EQ(TrackLayoutPreferences::fiveZeroSlots(defaults), (std::array<int, 5> {0, 1, 3, 4, 2}));
    EXPECT_EQ(layoutShown(), (QStringList {"L", "R", "Ls", "Rs", "C"}));
    // Only permutations are stored.
    TrackLayoutPreferences::setFiveZeroSlots({0, 0, 1, 2, 3}, defaults);
    EXPECT_EQ(TrackLayoutPreferences::fiveZeroSlots(defaults), (std::array<int, 5> {0, 1, 3, 4, 2}));
}

TEST_F(SettingsTest, WaveformMenusStoreRawValuesAndAnnounceTheKey) {
    namespace W = WaveformPreferences;
    TransferSettingsController& w = window();
    struct Case {
        const char* popup;
        int index;
        QString key;
        QVariant value;
    };
    // Each row picks an entry other than the one then showing. Resolution and cache start at their
    // middle entry, so they are moved to the last and then to the first. Cache sizes are stored in
    // megabytes, as "256 MB" is stored as 256.
    const Case cases[] = {
        {"accuracy", 1, W::accuracyKey, QString("fastPreview")},
        {"resolution", 2, W::resolutionKey, QString("maximum")},
        {"resolution", 0, W::resolutionKey, QString("standard")},
        {"display", 1, W::displayKey, QString("peakAndRMS")},
        {"scale", 1, W::scaleKey, QString("logarithmic")},
        {"cache", 2, W::cacheLimitKey, qint64(4096)},
        {"cache", 0, W::cacheLimitKey, qint64(256)},
    };
    for (const Case& c : cases) {
        // Emptied before each choice, so the comparison below demands exactly one notice, carrying
        // the key just changed.
        posted.clear();
        choose(w.waveformPopups[c.popup], c.index);
        EXPECT_EQ(defaults.object(c.key), c.value) << c.popup << " " << c.index;
        EXPECT_EQ(posted, QStringList {c.key}) << c.popup;
    }
    posted.clear();
    w.prebuildButton->click();
    EXPECT_EQ(defaults.object(W::prebuildWhenIdleKey), QVariant(true));
    EXPECT_EQ(posted, QStringList {W::prebuildWhenIdleKey});

    posted.clear();
    // The loop's last row left 256 here. Clearing the cache must announce "clearCache" in place of
    // a key and leave this limit alone.
    const QString stored = text(W::cacheLimitKey);
    w.clearWaveformCacheButton->click();
    EXPECT_EQ(posted, QStringList {"clearCache"});
    EXPECT_EQ(w.clearWaveformCacheButton->text(), "Cache Cleared");
    EXPECT_EQ(text(W::cacheLimitKey), stored);
}

TEST_F(SettingsTest, TabsSwitchAndEachIsPictured) {
    // Set before the window is built, and for the whole application rather than for this window.
    Theme::setApplicationAppearance(Appearance::dark);  // as the program starts
    TransferSettingsController& w = window();
    // The panels' isVisible is true only inside a shown window, so without this the selected tab's
    // check would fail.
    w.show();
    const char* names[] = {"general", "track-layout", "waveform"};
    for (int tab = 0; tab < 3; ++tab) {
        w.settingsTabs->setSelectedSegment(tab);
        // The handler is called directly after the segment is set, without a click. The names
        // above follow the segment order, so each picture is filed under its own tab.
        w.settingsTabChanged();
        EXPECT_EQ(w.generalPanel->isVisible(), tab == 0);
        EXPECT_EQ(w.layoutPanel->isVisible(), tab == 1);
        EXPECT_EQ(w.waveformPanel->isVisible(), tab == 2);
        const QString file = fixtures::snapshotPath(QStringLiteral("app-settings-%1.png").arg(names[tab]));
        writeWidgetSnapshot(w, file);
        const QImage image(file);
        ASSERT_FALSE(image.isNull());
        // A point three pixels in from the top right corner must have the ground colour, so the
        // window's background is painted under each tab. Comparing rgb() leaves out differences in
        // how the two QColor values are held.
        EXPECT_EQ(image.pixelColor(image.width() - 3, 3).rgb(), Theme::resolvedColor(Theme::ground(), &w).rgb());
    }
}

}  // namespace
}  // namespace lumeret
