// Draws the application icon into an icon theme folder: "<N>x<N>/apps/<name>.png" for each size asked.
// Each size is drawn for itself on whole pixels: a small icon gets fewer, wider bars and a playhead
// with a square cap instead of scaled-down thin lines that blur away.
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The picture in whole pixels: a rounded tile in the brand's blues, a row of bars in the light ground
// colour (a sound's envelope: rising to its attack, then ringing out), the accent playhead after the
// played bars, and the bars still to play dimmed.
struct Layout {
    int inset = 0;          // margin around the tile
    int radius = 0;         // the tile's corner radius
    int barWidth = 0;
    int gap = 0;            // between bars, and on each side of the playhead
    int playheadWidth = 0;
    std::vector<double> envelope;  // each bar's height against the tallest
    int played = 0;         // bars before the playhead
    bool roundCaps = false;  // bars and cap drawn round (large sizes) or square
};

int even(double value) { return 2 * int(std::lround(value / 2)); }

// The envelope of the large artwork: a sharp attack, then a ringing tail.
std::vector<double> ringingEnvelope(int bars) {
    std::vector<double> heights;
    for (int i = 0; i < bars; ++i) {
        const double t = double(i) / (bars - 1);
        heights.push_back(0.25 + 0.75 * std::exp(-3.0 * std::abs(t - 0.3)) * (0.75 + 0.25 * std::cos(9 * t)));
    }
    return heights;
}

Layout layoutFor(int size) {
    Layout layout;
    // Small sizes are set by hand: every bar, gap and the playhead fall on whole pixels and stay apart.
    switch (size) {
    case 16:
        return {1, 3, 1, 1, 2, {0.55, 1.0, 0.7, 0.4}, 2, false};
    case 22:
        return {1, 4, 2, 1, 2, {0.55, 1.0, 0.7, 0.4}, 2, false};
    case 24:
        return {1, 5, 2, 1, 2, {0.55, 1.0, 0.7, 0.4}, 2, false};
    case 32:
        return {2, 6, 2, 1, 2, {0.45, 0.8, 1.0, 0.75, 0.55, 0.35}, 3, false};
    case 48:
        return {3, 9, 3, 2, 2, {0.45, 0.8, 1.0, 0.75, 0.55, 0.35}, 3, false};
    case 64:
        return {4, 12, 3, 2, 2, {0.4, 0.75, 1.0, 0.8, 0.6, 0.7, 0.45, 0.3}, 3, true};
    default:
        break;
    }
    // Larger sizes follow the artwork's proportions on a 1024 grid, rounded to whole pixels.
    layout.inset = std::max(1, size / 16);
    const double tile = size - 2 * layout.inset;
    const double scale = tile / 824.0;
    layout.radius = int(std::lround(185 * scale));
    layout.barWidth = std::max(1, int(std::lround(34 * scale)));
    layout.gap = std::max(1, int(std::lround(16 * scale)));
    layout.playheadWidth = std::max(2, int(std::lround(16 * scale)));
    layout.envelope = ringingEnvelope(13);
    layout.played = 5;
    layout.roundCaps = true;
    return layout;
}

QImage draw(int size) {
    Layout layout = layoutFor(size);
    const int bars = int(layout.envelope.size());
    // The row (bars, a gap after each but the last, and the playhead with a gap on each side) is centred
    // on whole pixels: its width and the icon's have the same parity.
    int rowWidth = bars * (layout.barWidth + layout.gap) + layout.playheadWidth;
    if ((size - rowWidth) % 2 != 0) {
        ++layout.playheadWidth;
        ++rowWidth;
    }

    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    const int tileSize = size - 2 * layout.inset;
    const QRectF tile(layout.inset, layout.inset, tileSize, tileSize);
    QPainterPath shape;
    shape.addRoundedRect(tile, layout.radius, layout.radius);
    QLinearGradient ground(tile.topLeft(), tile.bottomLeft());
    ground.setColorAt(0, QColor(0x1E, 0x4E, 0x7A));
    ground.setColorAt(1, QColor(0x0C, 0x1B, 0x31));
    painter.fillPath(shape, ground);

    const QColor light(0xF3, 0xF0, 0xE7);
    QColor dimmed = light;
    // Small icons need the unplayed bars a little brighter to be seen at all.
    dimmed.setAlphaF(size < 48 ? 0.55f : 0.45f);
    const QColor accent(0xDB, 0x6B, 0x45);
    const int centre = size / 2;
    const int tallest = even(tileSize * 0.62);
    const auto bar = [&](int x, int width, int height, const QColor& colour) {
        const QRectF rect(x, centre - height / 2, width, height);
        painter.setBrush(colour);
        if (layout.roundCaps) {
            painter.drawRoundedRect(rect, width / 2.0, width / 2.0);
        } else {
            painter.drawRect(rect);
        }
    };

    int x = (size - rowWidth) / 2;
    for (int i = 0; i < bars; ++i) {
        if (i == layout.played) {
            // The playhead stands a little taller than the tallest bar, its cap at the top.
            const int height = even(tileSize * 0.72);
            const int top = centre - height / 2;
            bar(x, layout.playheadWidth, height, accent);
            if (layout.roundCaps) {
                const double cap = std::max(layout.playheadWidth * 1.5, 30 * tileSize / 824.0);
                painter.drawEllipse(QPointF(x + layout.playheadWidth / 2.0, top), cap, cap);
            } else {
                painter.drawRect(QRectF(x - 1, top, layout.playheadWidth + 2, size < 32 ? 1 : 2));
            }
            x += layout.playheadWidth + layout.gap;
        }
        const int height = std::max(2, even(tallest * layout.envelope[std::size_t(i)]));
        bar(x, layout.barWidth, height, i < layout.played ? light : dimmed);
        x += layout.barWidth + layout.gap;
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: app-icon <icon theme folder> <icon name> <size>...\n", stderr);
        return 2;
    }
    const QDir theme(QString::fromLocal8Bit(argv[1]));
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 16 || size > 1024) {
            std::fprintf(stderr, "app-icon: %s is not a size between 16 and 1024\n", argv[i]);
            return 2;
        }
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        const QString path = theme.filePath(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
        QSaveFile file(path);
        if (!theme.mkpath(folder) || !file.open(QIODevice::WriteOnly) || !draw(size).save(&file, "PNG") || !file.commit()) {
            std::fprintf(stderr, "app-icon: could not write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
