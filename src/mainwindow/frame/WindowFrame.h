#pragma once

#include <QRect>
#include <QString>

#include <optional>
#include <vector>

namespace lumeret {

// One attached display as the frame rules see it.
struct ScreenInfo {
    QRect frame;
    QRect visibleFrame;
    std::optional<qint64> number;
    std::optional<QString> identity;  // DisplayIdentity's UUID text
};

// Where the main window reopens: on the display it was saved on (by identity, else by number when no
// identity was stored), inside that display's visible area, filling it again when it was zoomed.
// Coordinates are Qt's global ones (origin at the top left).
namespace WindowFrame {

std::optional<QRect> frame(const QRect& saved, std::optional<qint64> displayNumber,
                           const std::optional<QString>& displayIdentity, bool wasZoomed,
                           const std::optional<QRect>& oldVisibleFrame, const std::vector<ScreenInfo>& screens,
                           int mainScreen = 0);

// Within two points in x, y, width and height.
bool fillsVisibleFrame(const QRect& frame, const QRect& visibleFrame);

// The largest size a resize may reach: the visible area, but never below the minimum size.
QSize maximumSize(const QSize& minimum, const QRect& visibleFrame);

// "{{x, y}, {width, height}}" and back; nothing for text of another form.
QString rectString(const QRect& rect);
std::optional<QRect> parseRect(const QString& text);

}  // namespace WindowFrame

}  // namespace lumeret
