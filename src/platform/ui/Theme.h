#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class QPainter;
class QRectF;
class QWidget;

namespace lumeret {

enum class Appearance { light, dark };

// A colour token: one value for the light and one for the dark appearance, chosen when it is drawn.
class ThemeColor {
public:
    ThemeColor(QColor light, QColor dark) : light_(light), dark_(dark) {}

    const QColor& light() const { return light_; }
    const QColor& dark() const { return dark_; }
    QColor resolved(Appearance appearance) const { return appearance == Appearance::dark ? dark_ : light_; }

private:
    QColor light_;
    QColor dark_;
};

// The application's colours and fonts. Widgets resolve tokens while painting, so an appearance switch
// needs only a repaint.
class Theme {
public:
    static inline const QString brandFamily = QStringLiteral("Instrument Sans");

    // Colour tokens.
    static const ThemeColor& ground();
    static const ThemeColor& header();
    static const ThemeColor& sidebar();
    static const ThemeColor& panel();
    static const ThemeColor& field();
    static const ThemeColor& rowEven();
    static const ThemeColor& rowOdd();
    static const ThemeColor& line();
    static const ThemeColor& lineControl();
    static const ThemeColor& text();
    static const ThemeColor& secondary();
    static const ThemeColor& faint();
    static const ThemeColor& offline();  // the same object as secondary()
    static const ThemeColor& listened();
    static const ThemeColor& selection();
    static const ThemeColor& onBlue();
    static const ThemeColor& onBlueMuted();
    static const ThemeColor& blueText();
    static const ThemeColor& textOnSelection();  // the same object as onBlue()
    static const ThemeColor& wavePlayed();
    static const ThemeColor& waveRemaining();
    static const ThemeColor& accent();
    static const ThemeColor& onAccent();
    static const ThemeColor& accentPressed();
    // The ring around the control with keyboard focus: at least 3:1 against every ground, panel, field
    // and row colour of its appearance.
    static const ThemeColor& focusRing();

    // 0xRRGGBB values and one alpha for both appearances.
    static ThemeColor token(uint32_t light, uint32_t dark, double alpha);

    // The contrast ratio of two opaque colours as the accessibility guidelines define it: the lighter
    // colour's relative luminance plus 0.05 over the darker's plus 0.05, from 1 (the same) to 21
    // (black and white). Alpha is ignored.
    static double contrastRatio(const QColor& first, const QColor& second);

    // Fonts; sizes are in logical pixels (the design's points).
    static const QFont& rowFont();
    static const QFont& rowFontStrong();
    static const QFont& headerFont();
    static const QFont& labelFont();
    static const QFont& dataFont();
    static const QFont& fileNameFont();  // the same object as dataFont()
    static const QFont& counterFont();
    static const QFont& offlineFont();
    static const QFont& libraryOfflineFont();

    // Appearance. The application either forces one or follows the system (nullopt). A widget, or an
    // ancestor of it, may carry an appearance of its own (setAppearance), like a view's appearance.
    static void setApplicationAppearance(std::optional<Appearance> appearance);
    static std::optional<Appearance> applicationAppearance();
    static void setAppearance(QWidget* widget, std::optional<Appearance> appearance);
    static Appearance effectiveAppearance(const QWidget* widget = nullptr);
    static bool isDark(const QWidget* widget = nullptr) { return effectiveAppearance(widget) == Appearance::dark; }
    // The token as drawn in the widget's effective appearance.
    static QColor resolvedColor(const ThemeColor& color, const QWidget* widget = nullptr);
    // The palette standard controls (push buttons, tabs, check boxes, scroll bars) draw with, so they
    // match the themed windows they sit in. Applied to the application with its appearance.
    static QPalette palette(Appearance appearance);
    // Gives the widget the style sheet `sheet` makes for its appearance, now and after every
    // appearance change, for controls whose themed look a palette alone cannot give.
    static void applyStyleSheet(QWidget* widget, std::function<QString(const QWidget*)> sheet);
    // The buttons inside the widget drawn as one segmented control: the chosen segment in the
    // selection colour, the others on the panel.
    static void applySegmentedStyle(QWidget* widget);
    // "#rrggbb" or "rgba(r, g, b, a)" of the token as drawn in the widget.
    static QString css(const ThemeColor& color, const QWidget* widget);

    // Brand fonts. brandFont gives nothing when the family is not available after registration.
    static std::optional<QFont> brandFont(const QString& family, int size, QFont::Weight weight);
    // The brand family of that size and weight, else the system font.
    static QFont sans(int size, QFont::Weight weight);
    // The brand family with monospaced digits where the font engine can ask for them, else the
    // system font.
    static QFont mono(int size, QFont::Weight weight);
    static QFont systemFont(int size, QFont::Weight weight);
    static QFont brandEquivalent(const QFont& font);
    // Gives every control and text view below and including `widget` the brand equivalent of its
    // font, children first; fonts already in the brand family are left alone.
    static void applyBrandFonts(QWidget* widget);

    // Running numbers (counters, counts, values that change while one watches) give every digit one
    // width, so what stands beside them never moves: the font's tabular figures where the font engine
    // can ask for them, else each digit centred in the advance of the font's widest digit.
    static double figuresWidth(const QFont& font, const QString& text);
    // Draws one line of `text` in the painter's font, pen and `alignment` within `rect`, digits as above.
    static void drawFigures(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text);

    // Registers the font files of the "Fonts" folder once per process.
    static bool fontsRegistered();
    // The "Fonts" folder of the program's resources.
    static QString fontFolder();
    // The .ttf and .otf files (any letter case) of a folder, sorted; empty when it cannot be listed.
    static QStringList fontFiles(const QString& folder);
};

// Tells widgets that draw with cached colours that the effective application appearance changed.
class ThemeEvents : public QObject {
    Q_OBJECT
public:
    static ThemeEvents& shared();

signals:
    void effectiveAppearanceChanged();
};

}  // namespace lumeret
