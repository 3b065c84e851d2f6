/*
 * Works out where a saved window frame goes on the screens now attached, and turns rectangles into
 * text and back. It is plain arithmetic without state: the caller supplies the screens and applies
 * the result. Choosing a frame runs in order: find the screen, fill it if the window was zoomed,
 * else limit the size, follow the screen's shift and push the frame inside.
 */
#include "mainwindow/frame/WindowFrame.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lumeret::WindowFrame {

std::optional<QRect> frame(const QRect& saved, std::optional<qint64> displayNumber,
                           const std::optional<QString>& displayIdentity, bool wasZoomed,
                           const std::optional<QRect>& oldVisibleFrame, const std::vector<ScreenInfo>& screens,
                           int mainScreen) {
    if (screens.empty()) {
        return std::nullopt;
    }
    const ScreenInfo* target = nullptr;
    bool matched = false;
    if (displayIdentity) {
        const auto it = std::find_if(screens.begin(), screens.end(),
                                     [&](const ScreenInfo& s) { return s.identity == displayIdentity; });
        if (it != screens.end()) {
            target = &*it;
        }
    } else if (displayNumber) {
        // A stored identity that is gone never falls back to the number, which may now name another display.
        const auto it = std::find_if(screens.begin(), screens.end(),
                                     [&](const ScreenInfo& s) { return s.number == displayNumber; });
        if (it != screens.end()) {
            target = &*it;
        }
    }
    // True only for the display the frame was saved on. A screen picked by the fallback below must
    // not get the shift, which would compare two unrelated displays.
    matched = target != nullptr;
    if (!target) {
        // Falls back to the screen holding the saved top left corner, then the main screen if its
        // index is valid, then the first.
        const auto it = std::find_if(screens.begin(), screens.end(),
                                     [&](const ScreenInfo& s) { return s.frame.contains(saved.topLeft()); });
        target = it != screens.end() ? &*it
                 : mainScreen >= 0 && mainScreen < static_cast<int>(screens.size()) ? &screens[static_cast<size_t>(mainScreen)]
                                                                                  : &screens.front();
    }
    const QRect visible = target->visibleFrame;
    if (wasZoomed) {
        return visible;
    }
    const int width = std::min(visible.width(), std::max(1, saved.width()));
    const int height = std::min(visible.height(), std::max(1, saved.height()));
    int x = saved.x();
    int y = saved.y();
    // Keeps the distance to the display's corner: with the visible area moved from (0, 0) to
    // (1920, 30), a saved (100, 50) becomes (2020, 80).
    if (matched && oldVisibleFrame) {
        x += visible.x() - oldVisibleFrame->x();
        y += visible.y() - oldVisibleFrame->y();
    }
    // The size was limited first, so a fitting position exists. In an area 1920 wide starting at
    // 0, a frame 800 wide saved at x 1500 moves to 1120.
    x = std::min(visible.x() + visible.width() - width, std::max(x, visible.x()));
    y = std::min(visible.y() + visible.height() - height, std::max(y, visible.y()));
    return QRect(x, y, width, height);
}

bool fillsVisibleFrame(const QRect& frame, const QRect& visibleFrame) {
    // The slack applies to each value alone: all four may be 2 off, but a single one 3 off fails.
    return std::abs(frame.x() - visibleFrame.x()) <= 2 && std::abs(frame.y() - visibleFrame.y()) <= 2 &&
           std::abs(frame.width() - visibleFrame.width()) <= 2 && std::abs(frame.height() - visibleFrame.height()) <= 2;
}

QSize maximumSize(const QSize& minimum, const QRect& visibleFrame) {
    // A minimum of 900 x 600 on an area of 800 x 1000 gives 900 x 1000.
    return QSize(std::max(minimum.width(), visibleFrame.width()), std::max(minimum.height(), visibleFrame.height()));
}

QString rectString(const QRect& rect) {
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

std::optional<QRect> parseRect(const QString& text) {
    // Only the position may be negative, and fractions are accepted.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*\{\s*\{\s*(-?\d+(?:\.\d+)?)\s*,\s*(-?\d+(?:\.\d+)?)\s*\}\s*,\s*\{\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*\}\s*\}\s*$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // Halves round away from zero: "10.5" gives 11 and "-10.5" gives -11.
    auto number = [&](int i) { return static_cast<int>(std::lround(match.captured(i).toDouble())); };
    return QRect(number(1), number(2), number(3), number(4));
}

}  // namespace lumeret::WindowFrame
