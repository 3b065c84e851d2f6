// Where the keyboard is shows on every control of the real window, in both appearances: the pixels
// that change when a control takes the focus contrast at least 3:1 with what was there before, over at
// least the area of a 2-pixel outline of the control (the accessibility guidelines' focus figure).
#include "MainWindowTestSupport.h"
#include "WindowTestEnvironment.h"
#include "app/AppState.h"
#include "app/MainWindowShell.h"
#include "app/commands/ShortcutSettingsWindow.h"
#include "app/menus/MainMenu.h"
#include "app/settings/TransferSettingsController.h"
#include "audition/view/PitchSlider.h"
#include "audition/view/PlayerPanelController.h"
#include "audition/view/TransferButton.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/results/ResultsListView.h"
#include "mainwindow/search/SearchBar.h"
#include "mainwindow/search/SearchField.h"
#include "mainwindow/sidebar/LibrarySidebar.h"
#include "mainwindow/sidebar/SidebarView.h"
#include "platform/Preferences.h"
#include "platform/ui/ApplicationStyle.h"
#include "platform/ui/BrandButton.h"
#include "platform/ui/FocusRing.h"
#include "platform/ui/Theme.h"
#include "transfer/destination/TransferDestinationPreferences.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QImage>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using mainwindowtest::pumpFor;

// How far the focus ring reaches beyond a control's edge. A picture without this margin would cut
// the ring off and leave its pixels uncounted.
constexpr int ringMargin = FocusRing::gap + FocusRing::lineWidth;

// The area of a 2-pixel outline just inside a control of this size whose corners have this radius.
int outlineArea(const QSize& size, double radius = 0) {
    // Each rounded corner loses a square of side r but keeps a quarter circle, so the four
    // together take (4 - π)r² off the rectangle.
    const auto roundedRect = [](double w, double h, double r) { return w * h - (4 - M_PI) * r * r; };
    const double w = size.width();
    const double h = size.height();
    // Outer area minus the area left 2 pixels further in on every side. A square-cornered 100x20
    // control gives 2000 - 96*16 = 464; with a radius of 6 the inner radius is 4 and the result is
    // 446. The cast rounds down, and a radius under 2 leaves square inner corners.
    return static_cast<int>(roundedRect(w, h, radius) - roundedRect(w - 4, h - 4, std::max(0.0, radius - 2)));
}

// The outline of the control as drawn: brand buttons are rounded.
int outlineArea(const QWidget* control) {
    return outlineArea(control->size(), qobject_cast<const BrandButton*>(control) ? BrandButton::cornerRadius : 0);
}

// Pixels that changed between the two images with a contrast of at least 3:1 against what they were.
int contrastingChanges(const QImage& before, const QImage& after) {
    // Counts pixels wherever they lie, so a ring, a fill or a changed border can all meet the
    // figure. A faint change adds nothing, however large its area, because each pixel has to reach
    // 3:1 by itself.
    int count = 0;
    for (int y = 0; y < std::min(before.height(), after.height()); ++y) {
        for (int x = 0; x < std::min(before.width(), after.width()); ++x) {
            const QColor was = before.pixelColor(x, y);
            const QColor now = after.pixelColor(x, y);
            if (was != now && Theme::contrastRatio(was, now) >= 3.0) ++count;
        }
    }
    return count;
}

// The control and a ring's width around it, as its window draws them now.
QImage around(QWidget* control) {
    QWidget* window = control->window();
    // Lets a pending repaint happen, so that the picture shows the current focus and not the
    // previous one.
    pumpFor(30);
    // The window is grabbed, not the control, because the ring lies outside the control's own
    // rectangle. With a margin of 4, an 80x20 control at (10, 10) gives an area of 88x28 at (6,
    // 6).
    const QRect area(control->mapTo(window, QPoint(-ringMargin, -ringMargin)),
                     control->size() + QSize(2 * ringMargin, 2 * ringMargin));
    // A format without alpha makes both pictures fully opaque, so pixels differ only by their
    // visible colour.
    return window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

// Focused from the keyboard against focus elsewhere: how many pixels show the difference.
int focusDifference(QWidget* control) {
    // The control may still hold the focus from an earlier check, and then both pictures would be
    // the same.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    const QImage unfocused = around(control);
    // The Tab reason marks this as focus from the keyboard, which is the case the tests are about.
    control->setFocus(Qt::TabFocusReason);
    // ASSERT cannot be used in a function that returns a value, so a refused focus is recorded and
    // the count still runs.
    EXPECT_TRUE(control->hasFocus());
    const QImage focused = around(control);
    return contrastingChanges(unfocused, focused);
}

const char* name(Appearance appearance) { return appearance == Appearance::dark ? "dark" : "light"; }

void writeTone(const fs::path& file) {
    fs::create_directories(file.parent_path());
    fixtures::WavBuilder()
        .format(fixtures::SampleFormat::int16, 2, 48000)
        .samples({fixtures::sine(48000, 48000, 220, 0.5), fixtures::sine(48000, 48000, 330, 0.3)})
        .write(file);
}

// Opens the real window with one sound in its library and selects it, because the main window test
// requires the player's controls to be enabled.
class FocusVisibilityTest : public mainwindowtest::RealWindowTest {
protected:
    FocusVisibilityTest() : RealWindowTest("focus-visibility") {}

    void SetUp() override {
        ApplicationStyle::install();
        writeTone(dir / "Sounds" / "Rain On Roof.wav");
        open();
        window->resize(1024, 600);
        window->activateWindow();
        // In a window that is not active, setFocus does not make hasFocus true, and every check
        // below would fail for that reason alone.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        mainwindowtest::selectTheOnlySound(window->controller(), *state, dir / "Sounds");
        // The keyboard moves the focus once: from now on the window shows where it is.
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    }

    void TearDown() override {
        // The appearance belongs to the whole application and the tests' loops end on light, so
        // dark is put back for whatever runs next.
        Theme::setApplicationAppearance(Appearance::dark);
        RealWindowTest::TearDown();
    }
};

TEST_F(FocusVisibilityTest, EveryControlOfTheMainWindowShowsItsFocusInBothAppearances) {
    PlayerPanelController& player = *controller().playerPanel();
    LibrarySidebar& sidebar = controller().sidebar();
    SearchBar& search = *controller().searchBar();
    // The scope buttons have no accessor used here; they are found through the first button group
    // in the search bar, and index 0 is the All Sounds button.
    const QList<QAbstractButton*> scopes = search.findChildren<QButtonGroup*>().constFirst()->buttons();
    const std::pair<const char*, QWidget*> controls[] = {
        {"search field", search.field()},
        {"All Sounds scope", scopes.at(0)},
        {"results list", controller().resultsList()},
        {"library sidebar", sidebar.view()},
        {"add library +", sidebar.addButton()},
        {"remove library \u2212", sidebar.removeButton()},
        {"play", player.playButton()},
        {"gain slider", player.gainSlider()},
        {"Loop", player.loopButton()},
        {"Autoplay", player.autoplayButton()},
        {"pitch slider", player.pitchSlider()},
        {"Time Correction", player.preservePitchDurationButton()},
        {"waveform zoom", player.waveformZoomSlider()},
        {"Spot", player.spotButton()},
        {"Spot New", player.spotNewButton()},
        {"Drag & Drop", player.dragButton()},
    };
    for (const Appearance appearance : {Appearance::dark, Appearance::light}) {
        Theme::setApplicationAppearance(appearance);
        for (const auto& [title, control] : controls) {
            SCOPED_TRACE(std::string(title) + ", " + name(appearance));
            // A hidden or disabled control, or one that Tab skips, could not show focus at all.
            // Stopping here names that cause instead of reporting too few changed pixels.
            ASSERT_TRUE(control->isVisible() && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus));
            EXPECT_GE(focusDifference(control), outlineArea(control));
        }
    }
}

TEST_F(FocusVisibilityTest, TheListShowsItsCurrentRowWhileItHasTheFocus) {
    ResultsListView& list = *controller().resultsList();
    // The rectangle is in the viewport's coordinates, so the pictures below are taken from the
    // viewport and not from the list widget.
    const QRect row = list.state().rowRect(0).toRect();
    // The selection's accent stripe at the row's left end stays uncovered.
    const int accentStripe = 3;
    for (const Appearance appearance : {Appearance::dark, Appearance::light}) {
        Theme::setApplicationAppearance(appearance);
        SCOPED_TRACE(name(appearance));
        // Moving the focus to the search field leaves the list's selection as it is, so the two
        // pictures differ by focus alone.
        controller().searchBar()->field()->setFocus(Qt::TabFocusReason);
        pumpFor(30);
        const QImage unfocused = list.viewport()->grab(row).toImage().convertToFormat(QImage::Format_RGB32);
        list.setFocus(Qt::TabFocusReason);
        pumpFor(30);
        const QImage focused = list.viewport()->grab(row).toImage().convertToFormat(QImage::Format_RGB32);
        // The outline is measured on the row without its 3 leftmost pixels: a 300x40 row counts as
        // 297x40 and needs 1332 pixels instead of 1344.
        EXPECT_GE(contrastingChanges(unfocused, focused), outlineArea(row.adjusted(accentStripe, 0, 0, 0).size()));
    }
}

TEST_F(FocusVisibilityTest, AfterAltTheMenuBarShowsTheTitleTheKeyboardIsOn) {
    // The callback is empty because the test only moves onto a title and chooses no item.
    MainMenu::install(*window, MainMenu::shortcutKeys(), [](const QString&) {});
    QMenuBar* bar = window->menuBar();
    const QRect title = bar->actionGeometry(bar->actions().constFirst());
    for (const Appearance appearance : {Appearance::dark, Appearance::light}) {
        Theme::setApplicationAppearance(appearance);
        SCOPED_TRACE(name(appearance));
        // Starts with the focus outside the bar, so that hasFocus below can only come from the Alt
        // key.
        controller().searchBar()->field()->setFocus(Qt::TabFocusReason);
        pumpFor(30);
        const QImage before = bar->grab(title).toImage().convertToFormat(QImage::Format_RGB32);
        // Alt has to go down and up with no other key between, or it counts as a modifier and the
        // bar stays out of keyboard mode.
        QTest::keyPress(window->windowHandle(), Qt::Key_Alt, Qt::AltModifier);
        QTest::keyRelease(window->windowHandle(), Qt::Key_Alt);
        pumpFor(30);
        ASSERT_TRUE(bar->hasFocus()) << "Alt puts the menu bar into keyboard mode";
        const QImage after = bar->grab(title).toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_GE(contrastingChanges(before, after), outlineArea(title.size()));
        // Leaves keyboard mode, so that the second appearance starts from the same state as the
        // first.
        QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    }
}

TEST_F(FocusVisibilityTest, ATableShowsItsCurrentItemWhileItHasTheFocus) {
    ShortcutSettingsWindow shortcuts;
    shortcuts.show();
    shortcuts.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shortcuts));
    // This window is separate from the one in SetUp, so it needs a Tab key of its own before it
    // shows keyboard focus.
    QTest::keyClick(shortcuts.windowHandle(), Qt::Key_Tab);
    QTableWidget* table = shortcuts.table();
    for (const bool selected : {false, true}) {
        // The current cell is drawn once unselected and once selected, since a focus mark that
        // stands out on the plain background could vanish on the selection colour.
        table->setCurrentCell(2, 0, selected ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Clear);
        // Asked for after the cell is set, because making a cell current can scroll the table.
        const QRect item = table->visualRect(table->currentIndex());
        for (const Appearance appearance : {Appearance::dark, Appearance::light}) {
            Theme::setApplicationAppearance(appearance);
            SCOPED_TRACE(std::string(name(appearance)) + (selected ? ", selected" : ""));
            table->clearFocus();
            pumpFor(30);
            const QImage unfocused = table->viewport()->grab(item).toImage().convertToFormat(QImage::Format_RGB32);
            table->setFocus(Qt::TabFocusReason);
            pumpFor(30);
            const QImage focused = table->viewport()->grab(item).toImage().convertToFormat(QImage::Format_RGB32);
            EXPECT_GE(contrastingChanges(unfocused, focused), outlineArea(item.size()));
        }
    }
}

TEST_F(FocusVisibilityTest, SettingsOKShowsItsFocus) {
    TransferSettingsController settings(TransferDestinationPreferences::shared(), Preferences::standard());
    settings.show();
    settings.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    QTest::keyClick(settings.windowHandle(), Qt::Key_Tab);
    for (const Appearance appearance : {Appearance::dark, Appearance::light}) {
        Theme::setApplicationAppearance(appearance);
        SCOPED_TRACE(name(appearance));
        // The helper grabs whatever window its control belongs to, so it works for this dialog as
        // it does for the main window.
        EXPECT_GE(focusDifference(settings.okButton), outlineArea(settings.okButton));
    }
}

}  // namespace
}  // namespace lumeret
