#include "platform/ui/TextElision.h"

#include "platform/text/PathDisplay.h"

#include <QFontMetricsF>
#include <QStringList>

#include <algorithm>

namespace lumeret {

namespace {

const QChar ellipsis(0x2026);

// The extension with its dot; a leading dot (".hidden") and a trailing one start none.
QString extensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && dot < name.size() - 1 ? name.sliced(dot) : QString();
}

// A file name cut in the middle of its stem, so its extension stays whole with its dot; a name without
// one, or a width that leaves no room beside it, is cut as a whole.
QString elidedName(const QString& name, const QFont& font, double width) {
    const QFontMetricsF metrics(font);
    const QString extension = extensionOf(name);
    if (!extension.isEmpty() && metrics.horizontalAdvance(name) > width) {
        const QString stem = name.first(name.size() - extension.size());
        const QString shown =
            elidedToFit(stem, font, Qt::ElideMiddle, width - metrics.horizontalAdvance(extension)) + extension;
        if (metrics.horizontalAdvance(shown) <= width) {
            return shown;
        }
    }
    return elidedToFit(name, font, Qt::ElideMiddle, width);
}

}  // namespace

QString elidedToFit(const QString& original, const QFont& font, Qt::TextElideMode mode, double width) {
    const QString text = PathDisplay::drawable(original);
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
    // Where not even a letter fits, the ellipsis still says something is there.
    if (elided.isEmpty() && !text.isEmpty()) {
        return ellipsis;
    }
    return elided;
}

QString elidedPathToFit(const QString& original, const QFont& font, double width) {
    const QString path = PathDisplay::drawable(original);
    const QFontMetricsF metrics(font);
    const auto fits = [&](const QString& shown) { return metrics.horizontalAdvance(shown) <= width; };
    QString shown = PathDisplay::path(path);
    if (fits(shown)) {
        return shown;
    }
    const QStringList parts = path.split(QLatin1Char('/'));
    // The most leading folders that still fit before the ellipsis and the name.
    for (qsizetype keep = parts.size() - 2; keep >= 0; --keep) {
        shown = PathDisplay::path((parts.first(keep) + QStringList{ellipsis, parts.last()}).join(QLatin1Char('/')));
        if (fits(shown)) {
            return shown;
        }
    }
    // The name itself cut in its middle behind "…/", so that its extension stays; where "…/" leaves no
    // room for "…" and the extension, the name alone.
    const QString& name = parts.last();
    const QString extension = extensionOf(name);
    const QString lead = ellipsis + QLatin1Char('/');
    const double room = width - metrics.horizontalAdvance(lead);
    if (room >= metrics.horizontalAdvance(ellipsis + extension)) {
        shown = PathDisplay::path(lead + elidedName(name, font, room));
        if (fits(shown)) {
            return shown;
        }
    }
    return elidedFileNameToFit(name, font, width);
}

QString elidedFileNameToFit(const QString& name, const QFont& font, double width) {
    return PathDisplay::fileName(elidedName(PathDisplay::drawable(name), font, width));
}

}  // namespace lumeret
