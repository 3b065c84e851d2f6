/*
 * Drives the progress card's controller through begin and end, pumping the event loop so that its
 * delayed show and its host notices can run. Each operation is known by an identifier, and only an
 * end with the current one finishes it. The tests read the result in two places, the card's
 * visibility and the event log, because some steps change one without the other. Whether the host
 * is in front comes from a lambda or from the process-wide window provider, which is put back
 * after use. The last test builds the card on its own and checks its look in both appearances.
 */
#include "mainwindow/spot/SpotProgressPanelController.h"
#include "fixtures/Snapshots.h"

#include "SpotEventLog.h"
#include "platform/HostActivity.h"
#include "platform/HostWindowControl.h"
#include "platform/ui/Theme.h"
#include "support/EventPump.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

// Operation identifiers are upper-case UUIDs, as the diagnostics batch makes them.
const QString A = QStringLiteral("6F1C2A4E-3B7D-4C8A-9E21-0D5B6A7C8E90");
const QString B = QStringLiteral("A4B3C2D1-E5F6-4789-8ABC-DEF012345678");

// The self-check returns a text only on failure. Comparing that text with an empty one puts the
// reason in the test output.
TEST(SpotProgressPanel, SelfCheckPasses) {
    EXPECT_EQ(SpotProgressPanelController::runSelfCheck().value_or(QString()).toStdString(), "");
}

TEST(SpotProgressPanel, AShortSpotNeverShowsTheCard) {
    spottest::SpotEventLog log;
    SpotProgressPanelController controller([] { return true; });
    controller.begin(A);
    // Ends the operation while the show is still waiting for its delay. The longer pump after
    // `end` gives a show that was not cancelled time to appear.
    testing::pumpFor(40ms);
    controller.end(A);
    testing::pumpFor(200ms);
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(log.events(QStringLiteral("spot_progress_started")).size(), 1u);
    EXPECT_EQ(log.events(QStringLiteral("spot_progress_shown")).size(), 0u);
    // The hidden event is logged even though the card never appeared, so it marks the end of the
    // operation and not a change on screen.
    const auto hidden = log.events(QStringLiteral("spot_progress_hidden"));
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].value("operation_id"), A);
    // The duration is written with a decimal point even when it is a whole number, as the duration
    // text test shows with 250 becoming 250.0.
    EXPECT_TRUE(hidden[0].value("duration_ms").contains('.'));
}

TEST(SpotProgressPanel, StaleEndsAndRepeatedBeginsChangeNothing) {
    spottest::SpotEventLog log;
    SpotProgressPanelController controller([] { return true; });
    controller.begin(A);
    ASSERT_TRUE(testing::pumpUntil([&] { return controller.isVisible(); }, 2s));
    // Beginning the running operation again neither hides the card nor logs a second start. The
    // end for B is ignored because B is not current yet.
    controller.begin(A);
    controller.end(B);
    EXPECT_TRUE(controller.isVisible());
    // A new operation hides the card at once and shows it again after the delay.
    controller.begin(B);
    EXPECT_FALSE(controller.isVisible());
    // A has been replaced by now, so its late end must not cancel the show that is pending for B.
    controller.end(A);
    ASSERT_TRUE(testing::pumpUntil([&] { return controller.isVisible(); }, 2s));
    controller.end(B);
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(log.events(QStringLiteral("spot_progress_started")).size(), 2u);
    EXPECT_EQ(log.events(QStringLiteral("spot_progress_shown")).size(), 2u);
    const auto hidden = log.events(QStringLiteral("spot_progress_hidden"));
    // Two starts and two shows, but one hidden event: replacing A with B took the card down
    // without logging an end for A.
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].value("operation_id"), B);
}

// The controller holds `front` by reference, so the test can move the host behind or ahead while
// the operation runs. Each change is made before the notice that makes the controller look at it
// again.
TEST(SpotProgressPanel, FollowsTheHostComingToTheFront) {
    spottest::SpotEventLog log;
    bool front = false;
    auto activity = std::make_shared<HostActivity>([](const QString&) { return true; });
    SpotProgressPanelController controller([&] { return front; }, activity);
    controller.begin(A);
    // The operation is running, but the host is not in front, so waiting alone must not bring up
    // the card.
    testing::pumpFor(300ms);
    EXPECT_FALSE(controller.isVisible());
    front = true;
    activity->noteHostActivated(SpotProgressPanelController::proToolsIdentifier);
    ASSERT_TRUE(testing::pumpUntil([&] { return controller.isVisible(); }, 2s));
    front = false;
    // The application itself comes forward here, which hides the card without ending the
    // operation. The next host notice can therefore show it again with no new `begin`, and the
    // shown event is logged a second time.
    activity->noteApplicationActivated();
    ASSERT_TRUE(testing::pumpUntil([&] { return !controller.isVisible(); }, 2s));
    front = true;
    activity->noteHostActivated(SpotProgressPanelController::proToolsIdentifier);
    ASSERT_TRUE(testing::pumpUntil([&] { return controller.isVisible(); }, 2s));
    EXPECT_EQ(log.events(QStringLiteral("spot_progress_shown")).size(), 2u);
}

// With no provider the answer is unknown, and that counts as in front, so the card is not held
// back on a system that cannot tell.
TEST(SpotProgressPanel, AnUnknownFrontmostHostShowsTheCard) {
    HostWindowControl::setProvider({});
    EXPECT_EQ(HostWindowControl::frontmost(SpotProgressPanelController::proToolsIdentifier),
              HostWindowControl::Frontmost::unknown);
    EXPECT_TRUE(SpotProgressPanelController::defaultTargetIsFrontmost());
    // Answers false for the Pro Tools identifier and true for others, so the check fails if the
    // controller asks about a different host.
    HostWindowControl::setProvider([](const QString& id) { return id == QLatin1String("com.avid.ProTools") ? false : true; });
    EXPECT_FALSE(SpotProgressPanelController::defaultTargetIsFrontmost());
    HostWindowControl::setProvider({});
}

TEST(SpotProgressPanel, DurationText) {
    EXPECT_EQ(SpotProgressPanelController::durationText(250), "250.0");
    EXPECT_EQ(SpotProgressPanelController::durationText(180.25), "180.25");
    EXPECT_EQ(SpotProgressPanelController::durationText(0.1), "0.1");
}

TEST(SpotProgressPanel, CardSnapshot) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        // The appearance is set before the panel is made, and each pass makes a new panel.
        Theme::setApplicationAppearance(appearance);
        std::unique_ptr<QWidget> panel(SpotProgressPanelController::makePanel());
        EXPECT_EQ(panel->size(), QSize(261, 72));
        // These flags keep the card from taking focus or clicks away from the host it floats over.
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowTransparentForInput));
        EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
        const auto* label = panel->findChild<QLabel*>(QStringLiteral("SpotProgressLabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), "Spotting…");
        // QFont reports a pixel size of -1 when the font was set in points, so the point size is
        // read in that case.
        EXPECT_EQ(label->font().pixelSize() > 0 ? label->font().pixelSize() : label->font().pointSize(), 18);
        EXPECT_EQ(label->x(), 30 + 24 + 15);
        panel->show();
        testing::pumpFor(50ms);
        const QImage image = panel->grab().toImage();
        // The accent bar at the left edge, halfway down.
        const QColor bar = image.pixelColor(QPoint(2, 36) * image.devicePixelRatio());
        // The grabbed image is in device pixels, so the logical point is scaled: at a ratio of 2,
        // (2, 36) is read at (4, 72). 36 is half the card's height of 72.
        EXPECT_EQ(bar.rgb(), Theme::accent().resolved(appearance).rgb());
        const QString name = appearance == Appearance::dark ? "spot-progress-card-dark.png" : "spot-progress-card.png";
        EXPECT_TRUE(image.save(fixtures::snapshotPath(name)));
    }
    // Drops the forced appearance, which is shared by the whole process, so that later tests do
    // not inherit it.
    Theme::setApplicationAppearance(std::nullopt);
}

}  // namespace
}  // namespace lumeret
