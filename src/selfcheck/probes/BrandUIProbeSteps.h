#pragma once

// The steps of the brand probe and what they share; only its own files include this.

#include "platform/ui/Theme.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

class QButtonGroup;

namespace lumeret::BrandUIProbe {

// Every check passes (counted) or records exactly one text; none throws.
class Recorder {
public:
    void pass() { ++passed_; }
    void fail(const QString& text) { failures_ << text; }
    void check(bool condition, const QString& text) { condition ? pass() : fail(text); }

    int passed() const { return passed_; }
    const QStringList& failures() const { return failures_; }

private:
    int passed_ = 0;
    QStringList failures_;
};

inline const QString brandFamily = QStringLiteral("Instrument Sans");

// "#DB6B45": the sRGB components × 255, rounded half away from zero; "?" for a colour that has none.
QString format(const QColor& colour);
// A token as drawn in the appearance.
QString hexString(const ThemeColor& token, Appearance appearance);
QString appearanceName(Appearance appearance);
// The family and style the font engine really gives for the font; "nil" when it names no family.
QString familyOf(const QFont& font);
QString fontName(const QFont& font);
// The size as the texts show it: "(34.0, 26.0)".
QString sizeText(const QSize& size);

// A plain view that fills itself with the ground colour of its appearance, with the theme's palette
// for the controls inside it.
class PaintedProbeView : public QWidget {
public:
    PaintedProbeView(Appearance appearance, const QSize& size);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The search header's scope control in the appearance of `parent`, the brand font on its segments.
QWidget* makeSegmented(QWidget* parent, QButtonGroup* group);

// The widget drawn into a transparent image of its size; null when none could be made.
QImage renderImage(QWidget* widget);
// Draws the view and writes it as PNG; throws renderFailed ("no bitmap rep for <name>", "png encode
// <name>") or the write's error.
void writePNG(QWidget* view, const QString& path);
// The image as PNG bytes; empty when it cannot be encoded.
QByteArray pngData(const QImage& image);

void checkFonts(Recorder& recorder);
void checkColours(Recorder& recorder);
void checkApplyBrandFonts(Recorder& recorder);
void checkAlert(Recorder& recorder);
void checkButtons(Recorder& recorder);
void checkSegmented(Recorder& recorder);
void checkChannelTabsDrawing(Recorder& recorder, const QString& outputDirectory);
void renderSnapshots(const QString& outputDirectory);
void renderIcons(Recorder& recorder, const QString& outputDirectory);

}  // namespace lumeret::BrandUIProbe
