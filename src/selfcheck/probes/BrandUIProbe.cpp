/*
 * Tests that the theme yields the brand's fonts and colours, and turns what it finds into one pass
 * line or one thrown error. run() hands a single Recorder from step to step, so a failed check
 * doesn't stop the later ones; the collected texts are thrown only after the reference pictures
 * are rendered. The font helpers ask QFontInfo, so the checks see the font that was really
 * matched, not the one requested. Pictures go from renderImage through pngData to writeBytes, and
 * writePNG turns an empty result at either of the first two stages into a ProbeError.
 */
#include "selfcheck/probes/BrandUIProbe.h"

#include "mainwindow/results/ResultsListView.h"
#include "platform/RuntimeProfile.h"
#include "platform/ui/AlertPresenter.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/NumberText.h"
#include "selfcheck/probes/BrandUIProbeSteps.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace lumeret::BrandUIProbe {

// what_ is built from the member description_, because the parameter has already been moved from
// at that point. This relies on description_ being declared before what_, since members are
// initialised in declaration order. Keeping the bytes in what_ lets what() return a pointer that
// lives as long as the error.
ProbeError::ProbeError(Case kind, QStringList texts, QString description)
    : kind_(kind), texts_(std::move(texts)), description_(std::move(description)), what_(description_.toStdString()) {}

// Two texts "a" and "b" give "2 brand UI assertion(s) failed:", then "  - a" and "  - b" on their
// own lines, with no newline at the end. The count is filled in before the texts are appended, so
// a "%1" inside a text stays as it is.
ProbeError ProbeError::failures(const QStringList& texts) {
    QString description = QStringLiteral("%1 brand UI assertion(s) failed:\n").arg(texts.size());
    QStringList lines;
    for (const QString& text : texts) {
        lines << QStringLiteral("  - ") + text;
    }
    return ProbeError(Case::failures, texts, description + lines.join(QLatin1Char('\n')));
}

ProbeError ProbeError::renderFailed(const QString& text) {
    return ProbeError(Case::renderFailed, {text}, QStringLiteral("render failed: ") + text);
}

ProbeError ProbeError::profileRequired() {
    return ProbeError(Case::profileRequired, {}, QStringLiteral("a test profile (LUMERET_TEST_DATA_ROOT) is required"));
}

QString format(const QColor& colour) {
    if (!colour.isValid()) {
        return QStringLiteral("?");
    }
    // Converting once lets a colour held in another model, such as HSV, be read by its red, green
    // and blue parts. A red of 219/255 comes back as 219 and prints as DB.
    const QColor rgb = colour.toRgb();
    const auto component = [](float value) { return int(std::lround(double(value) * 255.0)); };
    return QString::asprintf("#%02X%02X%02X", component(rgb.redF()), component(rgb.greenF()), component(rgb.blueF()));
}

QString hexString(const ThemeColor& token, Appearance appearance) { return format(token.resolved(appearance)); }

QString appearanceName(Appearance appearance) {
    return appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// QFont::family() would merely repeat the requested name, even when that font isn't installed.
// QFontInfo names the substitute instead, which is what lets the family checks fail.
QString familyOf(const QFont& font) {
    const QString family = QFontInfo(font).family();
    return family.isEmpty() ? QStringLiteral("nil") : family;
}

// Joins family and style with a hyphen, as in "Instrument Sans-Bold", and gives the family alone
// when the font reports no style name.
QString fontName(const QFont& font) {
    const QFontInfo info(font);
    if (info.family().isEmpty()) {
        return QStringLiteral("nil");
    }
    return info.styleName().isEmpty() ? info.family() : info.family() + QLatin1Char('-') + info.styleName();
}

QString sizeText(const QSize& size) {
    return QLatin1Char('(') + shortest(size.width()) + QStringLiteral(", ") + shortest(size.height()) + QLatin1Char(')');
}

PaintedProbeView::PaintedProbeView(Appearance appearance, const QSize& size) {
    // Lets the view go through show(), with the polishing and layout that come with it, while no
    // window appears on the screen.
    setAttribute(Qt::WA_DontShowOnScreen);
    Theme::setAppearance(this, appearance);
    setPalette(Theme::palette(appearance));
    resize(size);
}

// The view has to paint its own ground, because renderImage doesn't ask QWidget::render for the
// window background. Without this the controls would stand on transparent pixels.
void PaintedProbeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::resolvedColor(Theme::ground(), this));
}

QImage renderImage(QWidget* widget) {
    const qreal ratio = widget->devicePixelRatioF();
    // The image is sized in device pixels: a 760 by 220 widget at ratio 2 needs 1520 by 440.
    // Setting the same ratio on the image below lets the widget go on painting in its own
    // coordinates.
    QImage image(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    // A widget with no area gives a null image, which goes back to the caller before anything
    // tries to paint on it.
    if (image.isNull()) {
        return image;
    }
    image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, so whatever no widget paints would otherwise show up as
    // noise.
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// A failed save may already have written some bytes into the buffer. Returning a fresh empty array
// drops them, so callers need only test for emptiness.
QByteArray pngData(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        return {};
    }
    return data;
}

void writePNG(QWidget* view, const QString& path) {
    const QString name = QFileInfo(path).fileName();
    // A widget that was never shown may not have been polished yet; this lets the style finish
    // setting it up before its pixels are taken.
    view->ensurePolished();
    const QImage image = renderImage(view);
    if (image.isNull()) {
        throw ProbeError::renderFailed(QStringLiteral("no bitmap rep for ") + name);
    }
    const QByteArray data = pngData(image);
    if (data.isEmpty()) {
        throw ProbeError::renderFailed(QStringLiteral("png encode ") + name);
    }
    writeBytes(path, data);
}

namespace {

// Limits the font search to widgets that draw text themselves. A plain container also carries a
// font, usually the default one, and would otherwise be reported although nobody sees it. Check
// boxes and push buttons count through QAbstractButton.
bool showsText(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLabel*>(widget) ||
           qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractItemView*>(widget);
}

// Drops any namespace: "lumeret::BrandButton" becomes "BrandButton". Without a colon lastIndexOf
// gives -1, so the cut starts at 0 and the whole name stays.
QString className(const QObject* object) {
    const QString name = QString::fromLatin1(object->metaObject()->className());
    return name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
}

// Each control below and including `widget`, depth first, a view before its children.
void collectNonBrand(const QWidget* widget, QStringList& entries) {
    if (showsText(widget) && familyOf(widget->font()) != brandFamily) {
        entries << className(widget) + QLatin1Char(' ') + fontName(widget->font());
    }
    // children() also holds objects that aren't widgets, such as layouts; the cast passes over
    // them.
    for (const QObject* child : widget->children()) {
        if (const auto* childWidget = qobject_cast<const QWidget*>(child)) {
            collectNonBrand(childWidget, entries);
        }
    }
}

// A font set in points reports -1 from QFont::pixelSize(), so the size is read from the matched
// font instead.
int pixelSize(const QFont& font) { return QFontInfo(font).pixelSize(); }

}  // namespace

void checkFonts(Recorder& recorder) {
    const std::pair<QString, QFont> families[] = {
        {QStringLiteral("rowFont"), Theme::rowFont()},
        {QStringLiteral("headerFont"), Theme::headerFont()},
        {QStringLiteral("labelFont"), Theme::labelFont()},
        {QStringLiteral("sans(19,.bold)"), Theme::sans(19, QFont::Bold)},
        {QStringLiteral("dataFont"), Theme::dataFont()},
        {QStringLiteral("fileNameFont"), Theme::fileNameFont()},
        {QStringLiteral("counterFont"), Theme::counterFont()},
        {QStringLiteral("offlineFont"), Theme::offlineFont()},
    };
    for (const auto& [label, font] : families) {
        recorder.check(familyOf(font) == brandFamily, QStringLiteral("font ") + label + QStringLiteral(": family ") +
                                                          familyOf(font) + QStringLiteral(" (") + fontName(font) +
                                                          QStringLiteral("), expected Instrument Sans"));
    }
    // The family check in the loop would also pass for an upright face, so the slant of the
    // matched font needs a check of its own.
    recorder.check(QFontInfo(Theme::offlineFont()).italic(),
                   QStringLiteral("offlineFont lost italic trait: ") + fontName(Theme::offlineFont()));
    const int data = pixelSize(Theme::dataFont());
    const int file = pixelSize(Theme::fileNameFont());
    const int counter = pixelSize(Theme::counterFont());
    // The three sizes form one check, so a change in one or all of them gives a single text that
    // shows all three values.
    recorder.check(data == 12 && file == 12 && counter == 12, QStringLiteral("data/file/counter sizes changed: ") +
                                                                  shortest(data) + QLatin1Char('/') + shortest(file) +
                                                                  QLatin1Char('/') + shortest(counter));
    // Ties the results list to the theme: the font it picks for a file name that isn't missing
    // must match fileNameFont in family and pixel size. Weight and slant aren't compared here.
    const QFont cell = ResultsListView::font(ResultColumn::filename, false);
    recorder.check(QFontInfo(cell).family() == QFontInfo(Theme::fileNameFont()).family() &&
                       pixelSize(cell) == pixelSize(Theme::fileNameFont()),
                   QStringLiteral("font(for: .filename, missing: false) is ") + fontName(cell) + QLatin1Char(' ') +
                       shortest(pixelSize(cell)));
    // The heading size the design asks for really comes out at that size and weight.
    const QFont heading = Theme::sans(19, QFont::Bold);
    const QFontInfo headingInfo(heading);
    recorder.check(headingInfo.pixelSize() == 19 && headingInfo.weight() >= QFont::Bold,
                   QStringLiteral("sans(19,.bold) is ") + fontName(heading) + QLatin1Char(' ') +
                       shortest(headingInfo.pixelSize()) + QStringLiteral(" weight ") + shortest(headingInfo.weight()));
}

void checkColours(Recorder& recorder) {
    struct Expected {
        const char* name;
        const ThemeColor& token;
        const char* light;
        const char* dark;
    };
    // Each token is checked once per appearance, so the six rows add twelve checks. The last two
    // rows and onBlueMuted expect the same value in light and dark; the others change with the
    // appearance.
    const Expected tokens[] = {
        {"selection", Theme::selection(), "#003AB5", "#1E4E7A"},
        {"blueText", Theme::blueText(), "#003AB5", "#A9C7E6"},
        {"onBlueMuted", Theme::onBlueMuted(), "#D3E2F2", "#D3E2F2"},
        {"ground", Theme::ground(), "#F3F0E7", "#0C1B31"},
        {"accent", Theme::accent(), "#DB6B45", "#DB6B45"},
        {"accentPressed", Theme::accentPressed(), "#C45F3E", "#C45F3E"},
    };
    for (const Expected& expected : tokens) {
        const QString name = QString::fromLatin1(expected.name);
        const QString light = hexString(expected.token, Appearance::light);
        const QString dark = hexString(expected.token, Appearance::dark);
        recorder.check(light == QLatin1String(expected.light), QStringLiteral("colour ") + name + QStringLiteral(" light ") +
                                                                   light + QStringLiteral(", expected ") +
                                                                   QLatin1String(expected.light));
        recorder.check(dark == QLatin1String(expected.dark), QStringLiteral("colour ") + name + QStringLiteral(" dark ") +
                                                                 dark + QStringLiteral(", expected ") +
                                                                 QLatin1String(expected.dark));
    }
}

// Runs applyBrandFonts over three starting points: a check box with its default font, a semibold
// label and a label in the theme's mono font. All must end up in the brand family, with size kept
// and the semibold still heavier than normal. The container is on the stack and deletes its
// children with it.
void checkApplyBrandFonts(Recorder& recorder) {
    QWidget container;
    container.resize(300, 100);
    auto* checkbox = new QCheckBox(QStringLiteral("Check"), &container);
    auto* semibold = new QLabel(QStringLiteral("Semibold"), &container);
    semibold->setFont(Theme::systemFont(13, QFont::DemiBold));
    auto* mono = new QLabel(QStringLiteral("Mono"), &container);
    mono->setFont(Theme::mono(12, QFont::Normal));
    // The default size depends on the platform, so it is noted before the conversion and compared
    // with itself afterwards, not with a fixed number.
    const int before = pixelSize(checkbox->font());

    Theme::applyBrandFonts(&container);

    const int after = pixelSize(checkbox->font());
    recorder.check(familyOf(checkbox->font()) == brandFamily,
                   QStringLiteral("checkbox font family ") + familyOf(checkbox->font()) +
                       QStringLiteral(" after applyBrandFonts"));
    recorder.check(after == before,
                   QStringLiteral("checkbox size changed ") + shortest(before) + QStringLiteral(" -> ") + shortest(after));
    recorder.check(familyOf(semibold->font()) == brandFamily,
                   QStringLiteral("semibold field family ") + familyOf(semibold->font()));
    recorder.check(pixelSize(semibold->font()) == 13, QStringLiteral("semibold field size ") +
                                                          shortest(pixelSize(semibold->font())) +
                                                          QStringLiteral(", expected 13"));
    const int weight = QFontInfo(semibold->font()).weight();
    // Anything heavier than Normal passes, so a match at a neighbouring weight such as Medium is
    // accepted as well as DemiBold.
    recorder.check(weight > QFont::Normal, QStringLiteral("semibold weight lost (weight ") + shortest(weight) +
                                               QStringLiteral(", font ") + fontName(semibold->font()) + QLatin1Char(')'));
    recorder.check(familyOf(mono->font()) == brandFamily && pixelSize(mono->font()) == 12,
                   QStringLiteral("data field changed: ") + fontName(mono->font()));
}

void checkAlert(Recorder& recorder) {
    AlertRequest request;
    request.messageText = QStringLiteral("Message title");
    request.informativeText = QStringLiteral("Informative text for the brand test.");
    request.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
    // The box takes the checkbox into its own tree and deletes it with itself.
    request.accessoryView = new QCheckBox(QStringLiteral("Do not ask again"));
    const std::unique_ptr<QWidget> alert(QtAlertPresenter::build(request));
    alert->ensurePolished();
    // The layout is activated before the fonts change and again afterwards, because a new font
    // alters the size hints on which the geometry rests.
    if (alert->layout()) {
        alert->layout()->activate();
    }
    Theme::applyBrandFonts(alert.get());
    if (alert->layout()) {
        alert->layout()->activate();
    }
    QStringList entries;
    collectNonBrand(alert.get(), entries);
    // All offending controls go into one check, so the alert adds a single pass or a single text
    // naming every one of them.
    recorder.check(entries.isEmpty(), QStringLiteral("alert has non-brand fonts: ") + entries.join(QStringLiteral(", ")));
}

void run(const QString& outputDirectory) {
    // Tested before anything else, so a refused run creates no folder.
    if (!RuntimeProfile::dataRoot()) {
        throw ProbeError::profileRequired();
    }
    Recorder recorder;
    // An existing folder is accepted; a folder that can't be created throws and ends the run.
    std::filesystem::create_directories(localPath(outputDirectory));

    checkFonts(recorder);
    checkColours(recorder);
    checkApplyBrandFonts(recorder);
    checkAlert(recorder);
    checkButtons(recorder);
    checkSegmented(recorder);
    checkChannelTabsDrawing(recorder, outputDirectory);
    renderSnapshots(outputDirectory);
    renderIcons(recorder, outputDirectory);

    // Comes after the rendering steps, so the pictures are there to look at even when checks have
    // failed.
    if (!recorder.failures().isEmpty()) {
        throw ProbeError::failures(recorder.failures());
    }
    // The path is put in by the last arg() call, so a percent sign within it can't be taken for a
    // placeholder.
    const QString line = QStringLiteral("Brand UI verification passed (%1 checks); output %2")
                             .arg(recorder.passed())
                             .arg(QDir(outputDirectory).absolutePath());
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

}  // namespace lumeret::BrandUIProbe
