/*
 * Decides which appearance applies and supplies the colours, fonts and palette that go with it. A
 * colour is a light and dark pair, resolved by the nearest widget override, then the application's
 * choice, then the system's preference. Changes to the last two pass through
 * appearanceMayHaveChanged(), which installs the palette, repaints the widgets and signals style
 * sheets to be rebuilt. Fonts are registered on first request and give way to the system font when
 * the brand family is missing. Running numbers are measured by figuresWidth() and drawn by
 * drawFigures(), which must choose the same method for the same text.
 */
#include "platform/ui/Theme.h"

#include "platform/BundleInfo.h"
#include "platform/ui/SystemAppearance.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <cmath>
#if QT_VERSION < QT_VERSION_CHECK(6, 7, 0)
#include <QGlyphRun>
#include <QRawFont>

#include <hb.h>
#include <hb-ot.h>

#include <map>
#include <memory>
#endif

namespace lumeret {

namespace {

// Dynamic property that carries a widget's own override: written by setAppearance() and looked up
// along the parent chain by effectiveAppearance().
const char* const appearanceProperty = "lumeretAppearance";

// The value is packed as 0xRRGGBB: 0xDB6B45 gives red 219, green 107 and blue 69. Alpha runs from
// 0 to 1 and is kept apart from it.
QColor rgb(uint32_t value, double alpha) {
    QColor color = QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// Colours that look the same in both appearances.
ThemeColor fixed(uint32_t value) {
    return ThemeColor(rgb(value, 1.0), rgb(value, 1.0));
}

// An empty optional means that the application follows the system. The store starts as dark, so
// the system's preference decides nothing until setApplicationAppearance() empties it.
std::optional<Appearance>& applicationAppearanceStore() {
    static std::optional<Appearance> appearance = Appearance::dark;
    return appearance;
}

// The appearance last announced. It starts equal to the store's initial value, so choosing dark at
// startup counts as no change.
Appearance lastEffective = Appearance::dark;

void applyApplicationPalette(Appearance appearance) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::setPalette(Theme::palette(appearance));
    }
}

// Repaints everything when the application's appearance really changed.
void appearanceMayHaveChanged() {
    const Appearance now = Theme::effectiveAppearance();
    if (now == lastEffective) {
        return;
    }
    // Stored before the palette is set and the signal sent, so a handler that leads back here
    // finds nothing changed and the call ends at once.
    lastEffective = now;
    applyApplicationPalette(now);
    if (qApp) {
        // Widgets that paint with ThemeColor resolve it while painting, so they need a repaint
        // even where the palette plays no part in their look.
        for (QWidget* widget : QApplication::allWidgets()) {
            widget->update();
        }
    }
    emit ThemeEvents::shared().effectiveAppearanceChanged();
}

void followSystemChanges() {
    // The static initialiser runs once, so repeated calls leave a single connection. It also
    // creates SystemAppearance, which samples the platform's palette at that moment.
    static const bool connected = [] {
        QObject::connect(&SystemAppearance::shared(), &SystemAppearance::changed, &ThemeEvents::shared(),
                         [] { appearanceMayHaveChanged(); });
        return true;
    }();
    (void)connected;
}

// The kinds of widget that applyBrandFonts() gives a font. Plain containers are left out, because
// a font set on a container is inherited by the children inside it.
bool isControlOrTextView(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLabel*>(widget) ||
           qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
           qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget);
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
QFont withTabularFigures(QFont font) {
    // "tnum" is the OpenType feature for digits of one common width; the value 1 switches it on.
    font.setFeature(QFont::Tag("tnum"), 1);
    return font;
}
#else
bool isFigure(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Text with right-to-left letters, Arabic figures or direction controls keeps its bidirectional layout
// whole: cut into cells it would be drawn in logical order.
bool needsBidi(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        switch (c.direction()) {
        case QChar::DirR: case QChar::DirAL: case QChar::DirAN: case QChar::DirRLE: case QChar::DirRLO:
        case QChar::DirLRE: case QChar::DirLRO: case QChar::DirPDF: case QChar::DirRLI: case QChar::DirLRI:
        case QChar::DirFSI: case QChar::DirPDI:
            return true;
        default:
            return false;
        }
    });
}

double widestFigure(const QFontMetricsF& metrics) {
    // In a proportional font "1" is often narrower than "8", so the cell takes the largest advance
    // of the ten digits.
    double widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit) {
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    }
    return widest;
}

// Calls `run(text, x)` for each digit in its cell and each stretch of other characters, left to
// right, and answers the whole width.
template <typename Run>
double forEachFigureRun(const QFontMetricsF& metrics, const QString& text, Run run) {
    const double cell = widestFigure(metrics);
    double x = 0;
    qsizetype start = 0;
    while (start < text.size()) {
        if (isFigure(text[start])) {
            // The digit is centred in its cell: with a cell of 8 and a "1" that is 5 wide, it is
            // drawn at x + 1.5 and the next run starts at x + 8.
            run(text.mid(start, 1), x + (cell - metrics.horizontalAdvance(text[start])) / 2);
            x += cell;
            ++start;
            continue;
        }
        // Characters between digits stay in one stretch, so they are shaped together and keep
        // their natural widths. "12:05" becomes two cells, the colon, then two cells, and its
        // width is four cells plus the colon.
        qsizetype end = start;
        while (end < text.size() && !isFigure(text[end])) {
            ++end;
        }
        const QString stretch = text.mid(start, end - start);
        run(stretch, x);
        x += metrics.horizontalAdvance(stretch);
        start = end;
    }
    return x;
}
#endif

#if QT_VERSION < QT_VERSION_CHECK(6, 7, 0)
// A font's own tabular figures (its OpenType "tnum" feature), shaped by HarfBuzz: this Qt cannot ask
// for a font feature, and digits drawn each in the widest digit's cell leave gaps a reader sees.
class TabularShaper {
public:
    explicit TabularShaper(const QFont& font) : raw_(QRawFont::fromFont(font)) {
        // With no valid raw font, font_ stays null and shape() answers nothing, which sends the
        // callers on to the cell layout.
        if (!raw_.isValid()) return;
        // HarfBuzz asks for font tables through this callback whenever it needs one. The face owns
        // its own copy of the raw font and deletes it when the face goes away, so the callback
        // does not depend on this object's raw_.
        hb_face_t* face = hb_face_create_for_tables(
            [](hb_face_t*, hb_tag_t tag, void* data) -> hb_blob_t* {
                // A tag packs four letters with the first in the highest byte, so the tag for GSUB
                // unpacks to 'G', 'S', 'U', 'B' and a closing zero.
                const char name[5] = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag), 0};
                // The blob points into this array without copying it, so the array lives on the
                // heap until HarfBuzz releases the blob and calls the deleter.
                auto* table = new QByteArray(static_cast<QRawFont*>(data)->fontTable(name));
                return hb_blob_create(table->constData(), static_cast<unsigned>(table->size()), HB_MEMORY_MODE_READONLY,
                                      table, [](void* owned) { delete static_cast<QByteArray*>(owned); });
            },
            new QRawFont(raw_), [](void* data) { delete static_cast<QRawFont*>(data); });
        unsigned count = 0;
        hb_tag_t tags[256];
        unsigned offset = 0;
        // Tags come in pages of up to 256, and the call writes back how many it delivered. A font
        // with 300 tags gives 256, then 44, and the short page ends the loop.
        do {
            count = 256;
            hb_ot_layout_table_get_feature_tags(face, HB_OT_TAG_GSUB, offset, &count, tags);
            for (unsigned i = 0; i < count; ++i) {
                if (tags[i] == HB_TAG('t', 'n', 'u', 'm')) tabular_ = true;
            }
            offset += count;
        } while (count == 256);
        upem_ = hb_face_get_upem(face);
        font_ = hb_font_create(face);
        // Drops only this function's reference. The font holds its own, so the face lives until
        // the destructor releases the font.
        hb_face_destroy(face);
        // A scale equal to the units per em makes HarfBuzz report positions in font units, which
        // shape() then turns into pixels.
        hb_font_set_scale(font_, static_cast<int>(upem_), static_cast<int>(upem_));
    }
    ~TabularShaper() {
        if (font_) hb_font_destroy(font_);
    }
    // The object owns font_, and a copy would release the same HarfBuzz font twice.
    TabularShaper(const TabularShaper&) = delete;
    TabularShaper& operator=(const TabularShaper&) = delete;

    // The text's glyphs with the font's tabular figures and its width; nothing when the font has no such
    // figures or lacks a glyph of the text.
    std::optional<std::pair<QGlyphRun, double>> shape(const QString& text) const {
        if (!font_ || !tabular_ || upem_ == 0) return std::nullopt;
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.utf16()), static_cast<int>(text.size()), 0,
                            static_cast<int>(text.size()));
        // Fills in script, direction and language from the text; HarfBuzz needs the direction set
        // before it shapes.
        hb_buffer_guess_segment_properties(buffer);
        const hb_feature_t figures {HB_TAG('t', 'n', 'u', 'm'), 1, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
        hb_shape(font_, buffer, &figures, 1);
        unsigned length = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &length);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &length);
        // Pixels per font unit. At 16 pixels and 1000 units per em, an advance of 600 becomes 9.6
        // pixels.
        const double scale = raw_.pixelSize() / upem_;
        QList<quint32> glyphs;
        QList<QPointF> points;
        double x = 0;
        bool whole = true;
        for (unsigned i = 0; i < length && whole; ++i) {
            // After shaping, codepoint holds a glyph index, and index 0 is the font's missing
            // glyph. One such glyph rejects the whole text, so that the caller draws it through
            // Qt, which can turn to other fonts.
            whole = infos[i].codepoint != 0;
            glyphs.append(infos[i].codepoint);
            // HarfBuzz counts y upwards and Qt downwards, hence the minus sign.
            points.append(QPointF(x + positions[i].x_offset * scale, -positions[i].y_offset * scale));
            x += positions[i].x_advance * scale;
        }
        // Frees infos and positions as well, so it comes after the loop, and before the early
        // return so that a rejected text leaks nothing.
        hb_buffer_destroy(buffer);
        if (!whole) return std::nullopt;
        QGlyphRun run;
        run.setRawFont(raw_);
        run.setGlyphIndexes(glyphs);
        run.setPositions(points);
        return std::make_pair(run, x);
    }

private:
    QRawFont raw_;
    hb_font_t* font_ = nullptr;
    unsigned upem_ = 0;
    bool tabular_ = false;
};

std::optional<std::pair<QGlyphRun, double>> tabularFigures(const QFont& font, const QString& text) {
    // One shaper per font, made on first use (fonts are used on the GUI thread only).
    static std::map<QString, std::unique_ptr<TabularShaper>> shapers;
    // The key describes the font with its size, weight and style, so each variant gets its own
    // shaper. An unknown key inserts a null pointer, which the next line fills; entries stay until
    // the process ends.
    std::unique_ptr<TabularShaper>& shaper = shapers[font.key()];
    if (!shaper) shaper = std::make_unique<TabularShaper>(font);
    return shaper->shape(text);
}
#endif

QFont italic(QFont font) {
    font.setItalic(true);
    return font;
}

}  // namespace

ThemeColor Theme::token(uint32_t light, uint32_t dark, double alpha) {
    return ThemeColor(rgb(light, alpha), rgb(dark, alpha));
}

// For these tokens the light value comes first and the dark one second. Each static is built on
// the first call and then handed out by reference, so callers resolve the pair for themselves
// instead of keeping a colour that would go stale.
const ThemeColor& Theme::ground() { static const ThemeColor c = token(0xF3F0E7, 0x0C1B31, 1.0); return c; }
const ThemeColor& Theme::header() { static const ThemeColor c = token(0xE4DFD0, 0x0F2340, 1.0); return c; }
const ThemeColor& Theme::sidebar() { static const ThemeColor c = token(0xDDD6C3, 0x12253F, 1.0); return c; }
const ThemeColor& Theme::panel() { static const ThemeColor c = token(0xE9E5D8, 0x12253F, 1.0); return c; }
const ThemeColor& Theme::field() { static const ThemeColor c = token(0xFBF9F4, 0x16304F, 1.0); return c; }
const ThemeColor& Theme::rowEven() { static const ThemeColor c = token(0xF3F0E7, 0x12253F, 1.0); return c; }
const ThemeColor& Theme::rowOdd() { static const ThemeColor c = token(0xEEEADF, 0x16304F, 1.0); return c; }
const ThemeColor& Theme::line() { static const ThemeColor c = token(0xD6D1C2, 0x24405F, 1.0); return c; }
const ThemeColor& Theme::lineControl() { static const ThemeColor c = token(0x7A7568, 0x7189A8, 1.0); return c; }
const ThemeColor& Theme::text() { static const ThemeColor c = token(0x050505, 0xF3F0E7, 1.0); return c; }
const ThemeColor& Theme::secondary() { static const ThemeColor c = token(0x5F5B53, 0x8CA3BF, 1.0); return c; }
const ThemeColor& Theme::faint() { static const ThemeColor c = token(0x8A8578, 0x5D7595, 1.0); return c; }
const ThemeColor& Theme::offline() { return secondary(); }
// The same pair as secondary() at 60% opacity, so the result depends on the background it is
// painted over.
const ThemeColor& Theme::listened() { static const ThemeColor c = token(0x5F5B53, 0x8CA3BF, 0.6); return c; }
const ThemeColor& Theme::selection() { static const ThemeColor c = token(0x003AB5, 0x1E4E7A, 1.0); return c; }
const ThemeColor& Theme::onBlue() { static const ThemeColor c = token(0xF3F0E7, 0xF3F0E7, 1.0); return c; }
const ThemeColor& Theme::onBlueMuted() { static const ThemeColor c = token(0xD3E2F2, 0xD3E2F2, 1.0); return c; }
const ThemeColor& Theme::blueText() { static const ThemeColor c = token(0x003AB5, 0xA9C7E6, 1.0); return c; }
const ThemeColor& Theme::textOnSelection() { return onBlue(); }
const ThemeColor& Theme::wavePlayed() { static const ThemeColor c = token(0x003AB5, 0xF3F0E7, 1.0); return c; }
const ThemeColor& Theme::waveRemaining() { static const ThemeColor c = token(0x050505, 0xF3F0E7, 0.28); return c; }
const ThemeColor& Theme::accent() { static const ThemeColor c = fixed(0xDB6B45); return c; }
const ThemeColor& Theme::onAccent() { static const ThemeColor c = fixed(0x050505); return c; }
const ThemeColor& Theme::accentPressed() { static const ThemeColor c = fixed(0xC45F3E); return c; }
const ThemeColor& Theme::focusRing() { static const ThemeColor c = token(0x0B57D0, 0x8EC5FF, 1.0); return c; }

// The WCAG contrast ratio, from 1 for equal luminance to 21 for black on white: (1 + 0.05) / (0 +
// 0.05). The order of the arguments does not matter. Alpha is ignored, so a translucent colour has
// to be blended with its background first.
double Theme::contrastRatio(const QColor& first, const QColor& second) {
    // Relative luminance of an sRGB colour: each channel made linear, then weighted.
    const auto luminance = [](const QColor& color) {
        const auto linear = [](float channel) {
            const double c = channel;
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        const QColor rgb = color.toRgb();
        return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
    };
    const double a = luminance(first);
    const double b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Sizes are in pixels. The font is looked up on the first call and kept, including a fallback to
// the system font, so the application object must exist by then.
const QFont& Theme::rowFont() { static const QFont f = sans(13, QFont::Normal); return f; }
const QFont& Theme::rowFontStrong() { static const QFont f = sans(13, QFont::DemiBold); return f; }
const QFont& Theme::headerFont() { static const QFont f = sans(12, QFont::DemiBold); return f; }
const QFont& Theme::labelFont() { static const QFont f = sans(11, QFont::Normal); return f; }
const QFont& Theme::dataFont() { static const QFont f = mono(12, QFont::Normal); return f; }
const QFont& Theme::fileNameFont() { return dataFont(); }
const QFont& Theme::counterFont() { static const QFont f = mono(12, QFont::Medium); return f; }
const QFont& Theme::offlineFont() { static const QFont f = italic(mono(12, QFont::Light)); return f; }
const QFont& Theme::libraryOfflineFont() { static const QFont f = italic(rowFont()); return f; }

void Theme::setApplicationAppearance(std::optional<Appearance> appearance) {
    // Has to come first: it creates SystemAppearance, which reads the platform's window lightness
    // from the palette. After the next lines it would read the themed palette instead.
    followSystemChanges();
    applicationAppearanceStore() = appearance;
    // Set here as well because appearanceMayHaveChanged() returns early when the appearance equals
    // the last one announced. Choosing dark at startup is such a case, and the palette would never
    // be installed.
    applyApplicationPalette(Theme::effectiveAppearance());
    appearanceMayHaveChanged();
}

void Theme::applyStyleSheet(QWidget* widget, std::function<QString(const QWidget*)> sheet) {
    if (!widget || !sheet) {
        return;
    }
    // Called before the capture below moves the function away.
    widget->setStyleSheet(sheet(widget));
    // The widget is the connection's context, so the connection ends when the widget is destroyed.
    // Each call adds another connection, so one call per widget is enough. setAppearance() does
    // not send this signal, so a widget's override should be in place before its sheet is built.
    QObject::connect(&ThemeEvents::shared(), &ThemeEvents::effectiveAppearanceChanged, widget,
                     [widget, sheet = std::move(sheet)] { widget->setStyleSheet(sheet(widget)); });
}

void Theme::applySegmentedStyle(QWidget* widget) {
    applyStyleSheet(widget, [](const QWidget* w) {
        // The disabled rule stands after the checked one and wins where both apply: a checked,
        // disabled button keeps the selection background but gets the faint text.
        return QStringLiteral("QPushButton, QToolButton { background: %1; color: %2; border: 1px solid %3;"
                              " padding: 3px 10px; }"
                              "QPushButton:checked, QToolButton:checked { background: %4; color: %5; }"
                              "QPushButton:disabled, QToolButton:disabled { color: %6; }")
            .arg(css(panel(), w), css(text(), w), css(lineControl(), w), css(selection(), w), css(textOnSelection(), w),
                 css(faint(), w));
    });
}

QString Theme::css(const ThemeColor& color, const QWidget* widget) {
    const QColor c = resolvedColor(color, widget);
    // An opaque colour is written as #rrggbb, which has no place for alpha. Others take the rgba
    // form with alpha from 0 to 255: listened() in the light appearance gives rgba(95, 91, 83,
    // 153).
    if (c.alpha() == 255) {
        return c.name(QColor::HexRgb);
    }
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QPalette Theme::palette(Appearance appearance) {
    // Resolves for the appearance passed in, not the one in force, so the palette of either can be
    // built at any time.
    const auto c = [appearance](const ThemeColor& color) { return color.resolved(appearance); };
    QPalette result;
    result.setColor(QPalette::Window, c(ground()));
    result.setColor(QPalette::WindowText, c(text()));
    result.setColor(QPalette::Base, c(field()));
    result.setColor(QPalette::AlternateBase, c(rowOdd()));
    result.setColor(QPalette::Text, c(text()));
    result.setColor(QPalette::PlaceholderText, c(faint()));
    result.setColor(QPalette::Button, c(panel()));
    result.setColor(QPalette::ButtonText, c(text()));
    result.setColor(QPalette::BrightText, c(onBlue()));
    result.setColor(QPalette::Highlight, c(selection()));
    result.setColor(QPalette::HighlightedText, c(textOnSelection()));
    result.setColor(QPalette::Link, c(blueText()));
    result.setColor(QPalette::ToolTipBase, c(header()));
    result.setColor(QPalette::ToolTipText, c(text()));
    // Bevels and frames: the control line between the panel and the ground.
    result.setColor(QPalette::Light, c(field()).lighter(115));
    result.setColor(QPalette::Midlight, c(field()));
    result.setColor(QPalette::Mid, c(line()));
    result.setColor(QPalette::Dark, c(lineControl()));
    result.setColor(QPalette::Shadow, c(ground()).darker(150));
    // Must follow the calls above: setColor() without a group writes all groups and would
    // overwrite these disabled colours.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        result.setColor(QPalette::Disabled, role, c(faint()));
    }
    return result;
}

std::optional<Appearance> Theme::applicationAppearance() {
    return applicationAppearanceStore();
}

void Theme::setAppearance(QWidget* widget, std::optional<Appearance> appearance) {
    if (!widget) {
        return;
    }
    if (appearance) {
        widget->setProperty(appearanceProperty,
                            *appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light"));
    } else {
        // An invalid variant removes the dynamic property, so the lookup moves on to the parent
        // again.
        widget->setProperty(appearanceProperty, QVariant());
    }
    widget->update();
    // Descendants take their appearance from this widget unless they or a nearer ancestor have an
    // override, so the whole subtree is repainted.
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        child->update();
    }
}

Appearance Theme::effectiveAppearance(const QWidget* widget) {
    // The nearest override wins: inside a panel set to light, children resolve to light even when
    // the application is dark. With a null widget the loop is skipped and the application's choice
    // decides.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(appearanceProperty);
        if (value.isValid()) {
            return value.toString() == QStringLiteral("dark") ? Appearance::dark : Appearance::light;
        }
    }
    if (const std::optional<Appearance> forced = applicationAppearanceStore()) {
        return *forced;
    }
    followSystemChanges();
    return SystemAppearance::shared().current();
}

QColor Theme::resolvedColor(const ThemeColor& color, const QWidget* widget) {
    return color.resolved(effectiveAppearance(widget));
}

QString Theme::fontFolder() { return QDir(BundleInfo::main().resourceDirectory()).filePath(QStringLiteral("Fonts")); }

QStringList Theme::fontFiles(const QString& folder) {
    QDir dir(folder);
    // An empty path has to be refused by itself, because QDir takes it as the current directory
    // and would list whatever fonts lie there.
    if (folder.isEmpty() || !dir.exists()) {
        return {};
    }
    QStringList files;
    // Lists one folder without its subfolders, sorted by name, so fonts are registered in a steady
    // order.
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files, QDir::Name)) {
        const QString suffix = entry.suffix().toLower();
        if (suffix == QStringLiteral("ttf") || suffix == QStringLiteral("otf")) {
            files << entry.absoluteFilePath();
        }
    }
    return files;
}

bool Theme::fontsRegistered() {
    static const bool registered = [] {
        const QStringList files = fontFiles(fontFolder());
        // Individual failures are not examined: a family that did not load is simply not found.
        for (const QString& file : files) {
            QFontDatabase::addApplicationFont(file);
        }
        // True says that font files were found, not that Qt could load them; brandFont() checks
        // for the family itself.
        return !files.isEmpty();
    }();
    return registered;
}

std::optional<QFont> Theme::brandFont(const QString& family, int size, QFont::Weight weight) {
    // Registration has to precede the lookup, or the bundled family would be unknown to the font
    // database.
    fontsRegistered();
    if (!QFontDatabase::hasFamily(family)) {
        return std::nullopt;
    }
    QFont font(family);
    font.setPixelSize(size);
    font.setWeight(weight);
    // Qt may silently substitute another family. QFontInfo tells which one was really matched, and
    // a mismatch is treated as a missing font.
    if (QFontInfo(font).family() != family) {
        return std::nullopt;
    }
    return font;
}

QFont Theme::sans(int size, QFont::Weight weight) {
    if (std::optional<QFont> font = brandFont(brandFamily, size, weight)) {
        return *font;
    }
    return systemFont(size, weight);
}

// Uses the same family as sans(); what sets it apart is the tabular figures. Before Qt 6.7 the
// font cannot carry that setting, so equal digit widths come only from text drawn through
// drawFigures().
QFont Theme::mono(int size, QFont::Weight weight) {
    std::optional<QFont> font = brandFont(brandFamily, size, weight);
    if (!font) {
        return systemFont(size, weight);
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    return withTabularFigures(*font);
#else
    return *font;
#endif
}

double Theme::figuresWidth(const QFont& font, const QString& text) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    return QFontMetricsF(withTabularFigures(font)).horizontalAdvance(text);
#else
    // The order of the three ways, bidirectional text, tabular glyphs, then cells, is the same in
    // drawFigures(). If the two differed, right-aligned and centred numbers would be placed by a
    // width other than the drawn one.
    if (needsBidi(text)) {
        return QFontMetricsF(font).horizontalAdvance(text);
    }
    if (const auto tabular = tabularFigures(font, text)) {
        return tabular->second;
    }
    // The empty callback draws nothing; only the summed width is wanted.
    return forEachFigureRun(QFontMetricsF(font), text, [](const QString&, double) {});
#endif
}

void Theme::drawFigures(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text) {
    const QFontMetricsF metrics(painter.font());
    double left = rect.left();
    // Only a text set from the right or the centre needs its width: a paint measures no more.
    if (alignment & (Qt::AlignRight | Qt::AlignHCenter)) {
        const double width = figuresWidth(painter.font(), text);
        left = alignment & Qt::AlignRight ? rect.right() - width : rect.center().x() - width / 2;
    }
    // Without a top or bottom flag the line is centred: in a rectangle 30 high, with a font height
    // of 16 and an ascent of 12, the baseline lies 7 + 12 = 19 below the top.
    double baseline = rect.top() + (rect.height() - metrics.height()) / 2 + metrics.ascent();
    if (alignment & Qt::AlignTop) {
        baseline = rect.top() + metrics.ascent();
    } else if (alignment & Qt::AlignBottom) {
        baseline = rect.bottom() - metrics.descent();
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    // Saved and restored so that the caller's painter keeps its own font.
    painter.save();
    painter.setFont(withTabularFigures(painter.font()));
    painter.drawText(QPointF(left, baseline), text);
    painter.restore();
#else
    if (needsBidi(text)) {
        painter.drawText(QPointF(left, baseline), text);
        return;
    }
    if (const auto tabular = tabularFigures(painter.font(), text)) {
        // Glyph positions are relative to the start of the baseline, so the run is placed at the
        // same point as plain text.
        painter.drawGlyphRun(QPointF(left, baseline), tabular->first);
        return;
    }
    forEachFigureRun(metrics, text, [&](const QString& run, double x) {
        painter.drawText(QPointF(left + x, baseline), run);
    });
#endif
}

QFont Theme::systemFont(int size, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

QFont Theme::brandEquivalent(const QFont& font) {
    // pixelSize() is -1 for a font set in points, so the size comes from the font that was
    // actually resolved.
    const int size = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    const QFont::Weight weight = font.weight();
    QFont result = sans(size, weight);
    if (font.italic()) {
        result.setItalic(true);
    }
    return result;
}

void Theme::applyBrandFonts(QWidget* widget) {
    if (!widget) {
        return;
    }
    // Children go first, while they still report the font they had. A font set on the parent
    // reaches children that inherit it, and their own size or weight could no longer be read.
    for (QObject* child : widget->children()) {
        if (QWidget* childWidget = qobject_cast<QWidget*>(child)) {
            applyBrandFonts(childWidget);
        }
    }
    // Widgets already in the brand family are skipped, so a second call on the same tree leaves
    // their fonts alone.
    if (isControlOrTextView(widget) && widget->font().family() != brandFamily) {
        widget->setFont(brandEquivalent(widget->font()));
    }
}

ThemeEvents& ThemeEvents::shared() {
    // Never deleted, so it can serve as sender and as connection context for as long as the
    // process runs.
    static ThemeEvents* instance = new ThemeEvents();
    return *instance;
}

}  // namespace lumeret
