#pragma once

#include <QRectF>
#include <QString>

class QWidget;

namespace lumeret {

// Renders of the main window for automated checks: a layout line on standard error and PNGs of the
// whole content, the results list and the search header, each written atomically.
namespace UISnapshot {

// The code of the file error thrown when the window has no content view.
constexpr qint64 featureUnsupported = 3328;

struct Views {
    QWidget* content = nullptr;
    QWidget* resultsList = nullptr;
    QWidget* searchField = nullptr;
    QWidget* playerView = nullptr;
    qint64 modelCount = 0;
};

// "(x, y, width, height)" with a fractional part on every number.
QString rect(const QRectF& rect);
// "UI SNAPSHOT content=… model=<count>", without the line feed.
QString layoutLine(const Views& views);
// The destination with its extension replaced ("shot.png" → "shot.list.png"); a name without an
// extension gets it appended.
QString companionPath(const QString& path, const QString& extension);

// Writes the line and the three files; a list or header that cannot be rendered is skipped. Throws
// NativeError (file domain) for a missing content view or an image of it that cannot be made, and
// passes any write failure on.
void write(const Views& views, const QString& path);

}  // namespace UISnapshot
}  // namespace lumeret
