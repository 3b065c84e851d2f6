// Draws the application icon and writes it as Lumeret.icns: the picture at 1024, 512, 256 and 128
// pixels, each entry a PNG, as the icon container holds them.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QString>

#include <cmath>
#include <cstdio>
#include <utility>

namespace {

QByteArray bigEndian32(quint32 value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = char((value >> (8 * (3 - i))) & 0xff);
    }
    return bytes;
}

// The artwork on a 1024-pixel grid: a rounded tile in the brand's blues, a waveform in the light
// ground colour, dimmed after the accent playhead.
QImage draw(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 1024.0, size / 1024.0);

    const QRectF tile(100, 100, 824, 824);
    QPainterPath shape;
    shape.addRoundedRect(tile, 185, 185);
    QLinearGradient ground(tile.topLeft(), tile.bottomLeft());
    ground.setColorAt(0, QColor(0x1E, 0x4E, 0x7A));
    ground.setColorAt(1, QColor(0x0C, 0x1B, 0x31));
    painter.fillPath(shape, ground);

    const QColor light(0xF3, 0xF0, 0xE7);
    QColor dimmed = light;
    dimmed.setAlphaF(0.45f);
    const QColor accent(0xDB, 0x6B, 0x45);
    constexpr int bars = 13;
    constexpr double barWidth = 34;
    constexpr double step = 50;
    constexpr double centre = 512;
    constexpr int playhead = 5;  // bars before the playhead are played
    const double left = centre - (bars - 1) * step / 2 - barWidth / 2;
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < bars; ++i) {
        // A decaying sound: a sharp attack, then a ringing tail.
        const double t = double(i) / (bars - 1);
        const double envelope = 0.25 + 0.75 * std::exp(-3.0 * std::abs(t - 0.3)) * (0.75 + 0.25 * std::cos(9 * t));
        const double height = 520 * envelope;
        painter.setBrush(i < playhead ? light : dimmed);
        painter.drawRoundedRect(QRectF(left + i * step, centre - height / 2, barWidth, height), barWidth / 2,
                                barWidth / 2);
    }
    const double x = left + playhead * step - (step - barWidth) / 2;
    painter.setBrush(accent);
    painter.drawRoundedRect(QRectF(x - 8, 250, 16, 524), 8, 8);
    painter.drawEllipse(QPointF(x, 250), 30, 30);
    return image;
}

QByteArray png(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: app-icon <Lumeret.icns>\n", stderr);
        return 2;
    }
    const std::pair<const char*, int> entries[] = {{"ic10", 1024}, {"ic09", 512}, {"ic08", 256}, {"ic07", 128}};
    QByteArray body;
    for (const auto& [type, size] : entries) {
        const QByteArray data = png(draw(size));
        if (data.isEmpty()) {
            std::fprintf(stderr, "app-icon: could not encode the %d-pixel picture\n", size);
            return 1;
        }
        body += QByteArray(type, 4) + bigEndian32(quint32(8 + data.size())) + data;
    }
    QSaveFile file(QString::fromLocal8Bit(argv[1]));
    const QByteArray bytes = QByteArray("icns", 4) + bigEndian32(quint32(8 + body.size())) + body;
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        std::fprintf(stderr, "app-icon: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
