/*
 * Exercises the small panel from which one file is dragged into another program: its size and
 * label, the data and actions the drag offers, when the panel closes, and how it looks in both
 * appearances. The tests build a controller from a path, show the window and pump events before
 * looking at it. No real drag takes place; its payload and its end are tested through direct calls
 * to the file view.
 */
#include "mainwindow/spot/DragPanelController.h"
#include "fixtures/Snapshots.h"

#include "platform/ui/Theme.h"
#include "support/EventPump.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

TEST(DragPanel, PanelHoldsOneTileForTheFile) {
    DragPanelController controller("/tmp/lumeret-drag/Door Slam Heavy.wav");
    controller.showWindow();
    testing::pumpFor(50ms);
    EXPECT_EQ(controller.window()->windowTitle(), "Drag to Pro Tools");
    // The tile's view has the same 190 by 150 as the window, so it fills the panel.
    EXPECT_EQ(controller.window()->size(), QSize(190, 150));
    EXPECT_EQ(controller.fileView()->geometry(), QRect(0, 0, 190, 150));
    // The label shows the last path component, without the folder.
    EXPECT_EQ(controller.fileView()->label()->text(), "Door Slam Heavy.wav");
    EXPECT_TRUE(controller.window()->windowFlags().testFlag(Qt::Tool));
}

TEST(DragPanel, LongNamesLoseTheirMiddle) {
    const std::string name = "A very long recording name from the field library session twelve take 3.wav";
    DragPanelController controller("/tmp/lumeret-drag/" + name);
    controller.showWindow();
    testing::pumpFor(50ms);
    const QString shown = controller.fileView()->label()->text();
    // The name must really have been shortened; the checks below then find its start, its
    // extension and the ellipsis (U+2026) between them.
    EXPECT_NE(shown, QString::fromStdString(name));
    EXPECT_TRUE(shown.startsWith("A very"));
    EXPECT_TRUE(shown.endsWith(".wav"));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
}

TEST(DragPanel, TheDragCarriesTheFileAndCopiesOnly) {
    const auto data = DragFileView::mimeData("/tmp/lumeret-drag/Door Slam.wav");
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_EQ(data->urls()[0], QUrl::fromLocalFile("/tmp/lumeret-drag/Door Slam.wav"));
    // The URL list is the sole format, so a target cannot take the drag as plain text.
    EXPECT_EQ(data->formats(), QStringList {"text/uri-list"});
    // With copy as the one action offered, a target cannot ask for a move of the file.
    EXPECT_EQ(DragFileView::dragOperations, Qt::DropActions(Qt::CopyAction));
}

TEST(DragPanel, ATakenDropClosesThePanelACancelledOneDoesNot) {
    DragPanelController controller("/tmp/lumeret-drag/Door Slam.wav");
    controller.showWindow();
    testing::pumpFor(20ms);
    // The cancelled drag comes first, because the panel must still be open for the taken drop to
    // close it.
    controller.fileView()->dragEnded(Qt::IgnoreAction);
    EXPECT_TRUE(controller.window()->isVisible());
    controller.fileView()->dragEnded(Qt::CopyAction);
    EXPECT_FALSE(controller.window()->isVisible());
}

TEST(DragPanel, Snapshot) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        // Set before the controller exists, so the panel is built and drawn in this appearance.
        Theme::setApplicationAppearance(appearance);
        DragPanelController controller("/tmp/lumeret-drag/Door Slam Heavy 01.wav");
        controller.showWindow();
        testing::pumpFor(50ms);
        const QImage image = controller.window()->grab().toImage();
        // The grab is in device pixels: at a ratio of 2 it is 380 by 300, and dividing gives 190
        // by 150 again. The sample point below is scaled the other way, from (64, 77) to (128,
        // 154).
        EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(190, 150));
        // The tile's outline is drawn in the accent colour: 31 points left of the centre, its middle
        // row (the tile spans 42…112 from the top).
        const QColor edge = image.pixelColor(QPoint(95 - 31, 77) * image.devicePixelRatio());
        const QColor accent = Theme::accent().resolved(appearance);
        // Each channel may differ by up to 40 of 255, so the edge pixel need not match the accent
        // exactly.
        EXPECT_NEAR(edge.red(), accent.red(), 40);
        EXPECT_NEAR(edge.green(), accent.green(), 40);
        EXPECT_NEAR(edge.blue(), accent.blue(), 40);
        const QString name = appearance == Appearance::dark ? "drag-panel-dark.png" : "drag-panel.png";
        EXPECT_TRUE(image.save(fixtures::snapshotPath(name)));
    }
    // The appearance is shared by the whole application, so the override is dropped before other
    // tests run.
    Theme::setApplicationAppearance(std::nullopt);
}

}  // namespace
}  // namespace lumeret
