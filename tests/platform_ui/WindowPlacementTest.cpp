/*
 * Checks that a window's frame is fitted into the usable part of the screen, and that a window
 * being shown is centred over its owner or else on that area.
 */
#include "platform/ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds PrintTo through the argument's namespace, so these must sit in Qt's, which the
// macros open if Qt was built with one.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QRect& r, std::ostream* out) { *out << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height(); }
inline void PrintTo(const QPoint& p, std::ostream* out) { *out << p.x() << ',' << p.y(); }
QT_END_NAMESPACE

namespace lumeret {
namespace {

TEST(WindowPlacement, AFrameIsShrunkAndMovedIntoTheWorkArea) {
    const QRect area {0, 30, 1024, 570};  // a panel along the top
    const struct {
        const char* what;
        QRect frame;
        QSize minimum;
        QRect placed;
    } cases[] = {
        {"inside already", {100, 100, 400, 300}, {100, 100}, {100, 100, 400, 300}},
        {"above the area: its title bar comes down", {100, -20, 400, 300}, {100, 100}, {100, 30, 400, 300}},
        {"past the bottom right", {900, 500, 400, 300}, {100, 100}, {624, 300, 400, 300}},
        {"taller than the area: all its height", {100, 0, 400, 700}, {100, 100}, {100, 30, 400, 570}},
        {"below its minimum: the top left stays in", {0, 0, 1200, 700}, {1100, 650}, {0, 30, 1100, 650}},
    };
    for (const auto& c : cases) {
        // Past the bottom right, x becomes 1024 - 400 = 624 and y becomes 30 + 570 - 300 = 300.
        // Where the minimum exceeds the area it wins, and the overhang goes right and down.
        EXPECT_EQ(WindowPlacement::fitted(c.frame, c.minimum, area), c.placed) << c.what;
    }
}

TEST(WindowPlacement, AWindowOpensCentredOverItsOwnerElseOnTheWorkArea) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget owner;
    // Placed off the area's corner so that its centre normally differs from the screen's.
    owner.setGeometry(area.x() + 20, area.y() + 10, 500, 400);
    owner.show();

    QWidget dialog(&owner, Qt::Dialog);
    dialog.resize(200, 100);
    // Installed before show(), when the placement takes effect.
    WindowPlacement::install(&dialog, WindowPlacement::Anchor::centred);
    dialog.show();
    EXPECT_EQ(dialog.geometry().center(), owner.geometry().center());

    QWidget alone(nullptr, Qt::Window);
    alone.resize(300, 200);
    WindowPlacement::install(&alone, WindowPlacement::Anchor::centred, [] { return nullptr; });
    owner.hide();
    alone.show();
    EXPECT_EQ(alone.geometry().center(), area.center());
}

}  // namespace
}  // namespace lumeret
