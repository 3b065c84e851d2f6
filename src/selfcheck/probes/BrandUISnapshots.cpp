// The reference renderings: the brand controls in both appearances and the application icon.
#include "platform/BundleInfo.h"
#include "platform/ui/AppIcon.h"
#include "platform/ui/BrandButton.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/probes/BrandUIProbe.h"
#include "selfcheck/probes/BrandUIProbeSteps.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPainter>

#include <vector>

namespace lumeret::BrandUIProbe {

namespace {

constexpr int canvasWidth = 760;
// frame() measures from the bottom by this height. The button row at y 178 with height 26 gets a
// top edge of 220 - 178 - 26 = 16.
constexpr int canvasHeight = 220;

// A frame given from the canvas's bottom left, as the composition is drawn, in the widget's terms.
QRect frame(int x, int y, int width, int height) { return QRect(x, canvasHeight - y - height, width, height); }

// A selected row: the selection colour with the accent bar along its left edge.
class StripView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::resolvedColor(Theme::selection(), this));
        // Painted after the fill, so the bar covers the leftmost 3 pixels of the selection colour.
        painter.fillRect(QRect(0, 0, 3, height()), Theme::resolvedColor(Theme::accent(), this));
    }
};

void addLabel(QWidget* canvas, const QString& text, const QFont& font, const ThemeColor& colour, const QRect& at) {
    auto* label = new QLabel(text, canvas);
    label->setFont(font);
    QPalette palette = label->palette();
    // QLabel draws its text with the WindowText role. The token is resolved here for the canvas's
    // appearance and stored as a fixed colour, so the canvas must have its appearance before
    // labels are added.
    palette.setColor(QPalette::WindowText, Theme::resolvedColor(colour, canvas));
    label->setPalette(palette);
    label->setGeometry(at);
}

void renderSnapshot(Appearance appearance, const QString& path) {
    PaintedProbeView canvas(appearance, QSize(canvasWidth, canvasHeight));

    struct Made {
        BrandButton::Kind kind;
        const char* label;
    };
    // The order matters, as the code below picks buttons by index: 0 and 1 show the two play
    // states, 3 and 5 are the pressed twins of 2 and 4, and 7 becomes the busy one. A row inserted
    // in the middle would shift those states to other buttons.
    const Made made[] = {
        {BrandButton::Kind::play, ""},          {BrandButton::Kind::play, ""},
        {BrandButton::Kind::primary, "Spot"},   {BrandButton::Kind::primary, "Spot"},
        {BrandButton::Kind::secondary, "Spot New"}, {BrandButton::Kind::secondary, "Spot New"},
        {BrandButton::Kind::secondary, "Drag & Drop"}, {BrandButton::Kind::primary, "Spot"},
    };
    std::vector<BrandButton*> buttons;
    for (const Made& m : made) {
        buttons.push_back(new BrandButton(QString::fromUtf8(m.label), m.kind, &canvas));
    }
    buttons[0]->setPlaying(false);
    buttons[1]->setPlaying(true);
    int x = 16;
    for (BrandButton* button : buttons) {
        // No button is narrower than 34. One of exactly that width at x 16 puts the next at 16 +
        // 34 + 10 = 60.
        const int width = std::max(34, button->sizeHint().width());
        button->setGeometry(frame(x, 178, width, 26));
        x += width + 10;
    }
    buttons[3]->setDown(true);
    buttons[5]->setDown(true);
    // The busy button keeps its place and only grows to the right.
    BrandButton* busy = buttons[7];
    busy->setLabel(QStringLiteral("Spotting…"));
    busy->setEnabled(false);
    busy->resize(std::max(busy->width(), busy->sizeHint().width()), busy->QWidget::height());

    // Declared after the canvas, so the group is destroyed first, while the canvas's child widgets
    // still exist.
    QButtonGroup scopes;
    makeSegmented(&canvas, &scopes)->setGeometry(frame(16, 138, 300, 24));

    const QString fileName = QStringLiteral("BATCHMIX01_STEREO_Ambience_City_01.wav");
    addLabel(&canvas, fileName, Theme::fileNameFont(), Theme::text(), frame(340, 140, 400, 18));
    addLabel(&canvas, QStringLiteral("COMERCIALES — Offline"), Theme::offlineFont(), Theme::offline(),
             frame(340, 116, 400, 18));
    // Created before the two labels that lie on it, because later siblings are stacked above
    // earlier ones. The strip spans 68 to 96 from the bottom and the labels 73 to 91, which leaves
    // 5 above and below.
    auto* strip = new StripView(&canvas);
    strip->setGeometry(frame(0, 68, canvasWidth, 28));
    addLabel(&canvas, fileName, Theme::fileNameFont(), Theme::onBlue(), frame(16, 73, 400, 18));
    addLabel(&canvas, QStringLiteral("AMBIENCE — City"), Theme::rowFont(), Theme::onBlueMuted(), frame(440, 73, 250, 18));

    int checkboxX = 16;
    for (const auto& [title, on] : {std::pair {"Loop", true}, std::pair {"Autoplay", false}}) {
        auto* checkbox = new QCheckBox(QString::fromLatin1(title), &canvas);
        checkbox->setChecked(on);
        checkbox->setFont(Theme::sans(12, QFont::Normal));
        // Must follow setFont: the width measured here is used both for the frame and for where
        // the next check box starts.
        checkbox->adjustSize();
        checkbox->setGeometry(frame(checkboxX, 20, checkbox->width(), checkbox->height()));
        checkboxX += checkbox->width() + 16;
    }
    addLabel(&canvas, QStringLiteral("Instrument Sans label 11"), Theme::labelFont(), Theme::secondary(),
             frame(340, 20, 250, 18));

    // Shown once all children exist, so that they become visible together with the canvas; a child
    // added after this would stay hidden and be left out of the picture.
    canvas.show();
    writePNG(&canvas, path);
}

}  // namespace

void renderSnapshots(const QString& outputDirectory) {
    const QDir folder(outputDirectory);
    renderSnapshot(Appearance::dark, folder.filePath(QStringLiteral("brand-dark.png")));
    renderSnapshot(Appearance::light, folder.filePath(QStringLiteral("brand-light.png")));
}

// A missing icon is recorded as a failure, not thrown, so it reaches the caller together with the
// other failed checks. Finding the icon adds nothing to the passed count. A write error still
// leaves through writeBytes.
void renderIcons(Recorder& recorder, const QString& outputDirectory) {
    const QIcon icon = AppIcon::icon();
    if (icon.isNull()) {
        recorder.fail(BundleInfo::applicationId + QStringLiteral(".png not found in share/icons/hicolor"));
        return;
    }
    for (const int size : {1024, 32, 16}) {
        QImage bitmap(size, size, QImage::Format_ARGB32_Premultiplied);
        if (bitmap.isNull()) {
            continue;
        }
        bitmap.fill(Qt::transparent);
        {
            // The inner block ends the painter before the bitmap is encoded. The pixmap is
            // requested at ratio 1.0, so 32 means 32 real pixels whatever the screen's scaling.
            QPainter painter(&bitmap);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            // The picture drawn for this size, else the closest one, scaled to it.
            painter.drawPixmap(QRect(0, 0, size, size), icon.pixmap(QSize(size, size), 1.0));
        }
        const QByteArray png = pngData(bitmap);
        if (png.isEmpty()) {
            continue;
        }
        writeBytes(QDir(outputDirectory).filePath(QStringLiteral("icon-%1.png").arg(size)), png);
    }
}

}  // namespace lumeret::BrandUIProbe
