#include "platform/ui/TextElision.h"

#include "platform/text/PathDisplay.h"

#include <QFontMetricsF>
#include <QStringList>

#include <algorithm>

namespace lumeret {

QString elidedToFit(const QString& text, const QFont& font, Qt::TextElideMode mode, double width) {
    const QFontMetricsF metrics(font);
    QString elided = metrics.elidedText(text, mode, width);
    double room = width;
    // Each round takes off what stood over, a point at least, so the cut moves by a letter in a few rounds.
    for (int round = 0; round < 32 && elided != text; ++round) {
        const double over = metrics.horizontalAdvance(elided) - width;
        if (over <= 0 || room <= 0) {
            break;
        }
        room -= std::max(over, 1.0);
        elided = metrics.elidedText(text, mode, room);
    }
    return elided;
}

QString elidedPathToFit(const QString& path, const QFont& font, double width) {
    const QFontMetricsF metrics(font);
    const auto fits = [&](const QString& shown) { return metrics.horizontalAdvance(shown) <= width; };
    QString shown = PathDisplay::path(path);
    if (fits(shown)) {
        return shown;
    }
    const QStringList parts = path.split(QLatin1Char('/'));
    const QString ellipsis(QChar(0x2026));
    // The most leading folders that still fit before the ellipsis and the name.
    for (qsizetype keep = parts.size() - 2; keep >= 0; --keep) {
        shown = PathDisplay::path((parts.first(keep) + QStringList{ellipsis, parts.last()}).join(QLatin1Char('/')));
        if (fits(shown)) {
            return shown;
        }
    }
    // The name itself cut in its middle, so that its extension stays.
    const QString lead = ellipsis + QLatin1Char('/');
    const QString name = elidedToFit(parts.last(), font, Qt::ElideMiddle, width - metrics.horizontalAdvance(lead));
    return PathDisplay::path(lead + name);
}

QString elidedFileNameToFit(const QString& name, const QFont& font, double width) {
    return PathDisplay::fileName(elidedToFit(name, font, Qt::ElideMiddle, width));
}

}  // namespace lumeret
