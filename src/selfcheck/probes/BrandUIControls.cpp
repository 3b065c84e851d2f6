// The brand button's states, the scope control and the channel-tab drawing.
#include "audition/view/ChannelTabsView.h"
#include "mainwindow/search/SearchBar.h"
#include "platform/ui/BrandButton.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/NumberText.h"
#include "selfcheck/probes/BrandUIProbe.h"
#include "selfcheck/probes/BrandUIProbeSteps.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QFontMetricsF>
#include <QHBoxLayout>

#include <cmath>
#include <cstdlib>
#include <optional>

namespace lumeret::BrandUIProbe {

namespace {

// The colour the button paints inside its left edge, beside its border and clear of its title:
// "clear" where it leaves the ground showing, "nil" when it cannot be drawn.
QString background(BrandButton& button) {
    // Qt sizes widgets in logical points but the image is in device pixels, so the sample point is
    // scaled by the image's ratio before use. A button 26 high is sampled at (4, 13), which
    // becomes (8, 26) at ratio 2. A null image or a point outside it gives "nil", so the caller's
    // comparison fails with a readable value.
    const QImage image = renderImage(&button);
    const QPoint inside(4, button.QWidget::height() / 2);
    if (image.isNull() || !image.rect().contains(inside * image.devicePixelRatio())) {
        return QStringLiteral("nil");
    }
    const QColor colour = image.pixelColor(inside * image.devicePixelRatio());
    // With eight-bit alpha this lets through 0 to 2 (2/255 is about 0.008), while 3/255 already
    // counts as a painted colour.
    if (colour.alphaF() < 0.01f) {
        return QStringLiteral("clear");
    }
    return format(colour);
}

// The button as a layout places it: the size it really gets beside a stretch.
QSize measured(BrandButton& button) {
    // The row is never shown, so nothing would lay it out by itself; activate() below forces the
    // pass that gives the button its size. The stretch takes up the spare part of the 600 points,
    // which could otherwise go to the button.
    QWidget row;
    row.setAttribute(Qt::WA_DontShowOnScreen);
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    button.setParent(&row);
    layout->addWidget(&button);
    layout->addStretch();
    row.resize(600, 80);
    layout->activate();
    const QSize size = button.size();
    layout->removeWidget(&button);
    // The callers' buttons live on the stack. One still parented to the row would be deleted with
    // it on return, so the button must be detached first. It keeps the size the layout gave it.
    button.setParent(nullptr);
    return size;
}

void setAppearance(std::initializer_list<BrandButton*> buttons, Appearance appearance) {
    for (BrandButton* button : buttons) {
        Theme::setAppearance(button, appearance);
    }
}

void setDown(std::initializer_list<BrandButton*> buttons, bool down) {
    // Setting the down state directly gives the pressed look without a mouse event and without
    // emitting pressed() or clicked().
    for (BrandButton* button : buttons) {
        button->setDown(down);
    }
}

}  // namespace

QWidget* makeSegmented(QWidget* parent, QButtonGroup* group) {
    // The group must be filled by this call, since the loop below reaches the segments only
    // through it. The segments' own font is set after the brand fonts are applied to the whole
    // control, so that it is the one that stays.
    QWidget* control = SearchBar::makeScopeControl(group, parent);
    Theme::applyBrandFonts(control);
    for (QAbstractButton* segment : group->buttons()) {
        segment->setFont(Theme::sans(12, QFont::Normal));
        // Given a frame, the segments share its width, as a segmented control's do.
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    return control;
}

void checkButtons(Recorder& recorder) {
    BrandButton play(QString(), BrandButton::Kind::play);
    play.setPlaying(false);
    const QString image1 = play.symbolName();
    // The description is read only when there is a symbol. An empty optional never equals the
    // expected text and prints as "nil", so a missing image fails both of the checks below.
    const std::optional<QString> d1 = image1.isEmpty() ? std::nullopt : std::optional(play.accessibleName());
    const QSize s1 = play.sizeHint();
    play.setPlaying(true);
    const QString image2 = play.symbolName();
    const std::optional<QString> d2 = image2.isEmpty() ? std::nullopt : std::optional(play.accessibleName());
    recorder.check(!image1.isEmpty() && !image2.isEmpty(), QStringLiteral("play button image is nil"));
    recorder.check(d1 == QStringLiteral("Play") && d2 == QStringLiteral("Pause"),
                   QStringLiteral("play/pause symbol descriptions: ") + d1.value_or(QStringLiteral("nil")) +
                       QStringLiteral(" / ") + d2.value_or(QStringLiteral("nil")));
    // Taken after the switch to playing, while s1 was taken before it: the width has to be 34 in
    // both states, so toggling does not move the button's neighbours.
    const QSize s2 = play.sizeHint();
    recorder.check(s1.width() == 34 && s2.width() == 34, QStringLiteral("play intrinsic size ") + sizeText(s1) +
                                                             QStringLiteral(" / ") + sizeText(s2) +
                                                             QStringLiteral(", expected 34x26"));

    BrandButton spot(QStringLiteral("Spot"), BrandButton::Kind::primary);
    BrandButton spotNew(QStringLiteral("Spot New"), BrandButton::Kind::secondary);
    BrandButton drag(QStringLiteral("Drag & Drop"), BrandButton::Kind::secondary);
    for (BrandButton* button : {&spot, &spotNew, &drag}) {
        // Laid out, each keeps the design's height and room for its whole title.
        const QSize size = measured(*button);
        // The advance is fractional and is compared unrounded: a title 52.3 wide needs a button at
        // least 53 wide.
        const double title = QFontMetricsF(button->font()).horizontalAdvance(button->label());
        recorder.check(size.height() == 26 && size.width() >= title,
                       button->label() + QStringLiteral(" measured size ") + sizeText(size) +
                           QStringLiteral(", expected height 26 and room for its title"));
    }
    // The buttons painted below need a definite size, because background() samples at half their
    // height. The drag button is only measured, so it is left out.
    for (BrandButton* button : {&play, &spot, &spotNew}) {
        button->resize(button->sizeHint());
    }

    // The expected fills are the same in both appearances. Each pass puts the buttons back to
    // released and enabled, so the second starts from the same state as the first.
    for (const Appearance appearance : {Appearance::dark, Appearance::light}) {
        const QString app = appearanceName(appearance);
        const auto expect = [&](BrandButton& button, const QString& what, const QString& expected) {
            const QString bg = background(button);
            recorder.check(bg == expected, what + QStringLiteral(" (") + app + QStringLiteral(") bg ") + bg +
                                               QStringLiteral(", expected ") + expected);
        };
        setAppearance({&play, &spot, &spotNew}, appearance);
        setDown({&play, &spot, &spotNew}, true);
        expect(play, QStringLiteral("play pressed"), QStringLiteral("#C45F3E"));
        expect(spot, QStringLiteral("Spot pressed"), QStringLiteral("#C45F3E"));
        // A pressed secondary button takes the fill that a primary one has at rest; released, it
        // has none.
        expect(spotNew, QStringLiteral("Spot New pressed"), QStringLiteral("#DB6B45"));
        setDown({&play, &spot, &spotNew}, false);
        expect(spot, QStringLiteral("Spot normal"), QStringLiteral("#DB6B45"));
        expect(spotNew, QStringLiteral("Spot New normal"), QStringLiteral("clear"));
        spot.setEnabled(false);
        expect(spot, QStringLiteral("Spot disabled"), QStringLiteral("clear"));
        spot.setEnabled(true);
    }

    // Taken before the label changes, as the width the busy title has to exceed.
    const QSize normal = spot.sizeHint();
    spot.setLabel(QStringLiteral("Spotting…"));
    spot.setEnabled(false);
    recorder.check(spot.label() == QStringLiteral("Spotting…"), QStringLiteral("Spot label is '") + spot.label() +
                                                                  QLatin1Char('\''));
    // The busy title keeps the height and widens the button instead of clipping.
    const QSize busy = spot.sizeHint();
    recorder.check(busy.height() == 26 && busy.width() > normal.width(),
                   QStringLiteral("Spot busy intrinsic size ") + sizeText(busy) +
                       QStringLiteral(", expected height 26 and wider than ") + sizeText(normal));
    spot.setLabel(QStringLiteral("Spot"));
    spot.setEnabled(true);
    // The button still has its earlier size, so it is fitted to the restored title before
    // painting. The appearance is still light here, from the last pass above.
    spot.resize(spot.sizeHint());
    const QString restored = background(spot);
    recorder.check(spot.label() == QStringLiteral("Spot") && restored == QStringLiteral("#DB6B45"),
                   QStringLiteral("Spot did not restore (title '") + spot.label() + QStringLiteral("', bg ") + restored +
                       QLatin1Char(')'));
}

void checkSegmented(Recorder& recorder) {
    const std::pair<Appearance, QString> passes[] = {{Appearance::light, QStringLiteral("#003AB5")},
                                                     {Appearance::dark, QStringLiteral("#1E4E7A")}};
    for (const auto& [appearance, expected] : passes) {
        // Each pass builds its own host and group. The host owns the control and is declared
        // first, so the group is destroyed before the buttons it refers to.
        PaintedProbeView host(appearance, QSize(300, 24));
        QButtonGroup group;
        QWidget* control = makeSegmented(&host, &group);
        // The frame is set by hand, and the expanding segments divide its 300 points between them.
        control->setGeometry(0, 0, 300, 24);
        host.show();
        // The chosen segment's fill, just inside its border.
        QAbstractButton* chosen = group.checkedButton();
        // Stays "nil" when no segment is checked or the render gives nothing to sample, so either
        // case fails the colour check instead of dereferencing null.
        QString got = QStringLiteral("nil");
        if (chosen) {
            const QImage image = renderImage(chosen);
            const QPoint inside(3, chosen->height() / 2);
            if (!image.isNull() && image.rect().contains(inside * image.devicePixelRatio())) {
                got = format(image.pixelColor(inside * image.devicePixelRatio()));
            }
        }
        recorder.check(got == expected, QStringLiteral("segmented bezel (") + appearanceName(appearance) +
                                            QStringLiteral(") ") + got + QStringLiteral(", expected ") + expected);
        const qsizetype count = group.buttons().size();
        recorder.check(count == 3, QStringLiteral("segment count %1").arg(count));
    }
}

void checkChannelTabsDrawing(Recorder& recorder, const QString& outputDirectory) {
    const QStringList labels {QStringLiteral("L"), QStringLiteral("R"), QStringLiteral("Ls"), QStringLiteral("Rs")};
    // The host starts one point wide because the tabs' total width is known only after
    // configure(); it is resized to fit before it is shown. The selection {2, 3} leaves tab 0
    // inactive, as the sampling below needs.
    PaintedProbeView host(Appearance::dark, QSize(1, ChannelTabsView::tabHeight));
    auto* tabs = new ChannelTabsView(&host);
    tabs->configure(labels, {2, 3});
    // At least one point, so an empty total width does not leave a host with no area to render.
    const int width = std::max(1, tabs->totalWidth());
    host.resize(width, ChannelTabsView::tabHeight);
    tabs->setGeometry(0, 0, width, ChannelTabsView::tabHeight);
    host.show();

    const QImage image = renderImage(&host);
    if (image.isNull()) {
        throw ProbeError::renderFailed(QStringLiteral("no bitmap rep for channel tabs"));
    }
    // Six points left of the first (inactive) tab's right edge, in the middle row.
    const QRect first = tabs->tabRect(0);
    // Computed from x and width because QRect::right() is one less than their sum. A tab at 0 that
    // is 40 wide gives 34, so columns 33 to 35 are sampled.
    const int x = first.x() + first.width() - 6;
    // The stroke as the dark tabs draw it.
    const QColor stroke = Theme::lineControl().resolved(Appearance::dark);
    bool stray = false;
    // The neighbouring columns are included so that a stroke landing one point to either side is
    // still found. One match is enough to set the flag.
    for (const int column : {x - 1, x, x + 1}) {
        const QPoint point = QPoint(column, 11) * image.devicePixelRatio();
        if (!image.rect().contains(point)) {
            continue;
        }
        const QColor pixel = image.pixelColor(point);
        // The tolerance is about ten levels out of 255: a difference of 10 (0.039) matches and 11
        // (0.043) does not. Red, green and blue must all be near for a pixel to count as the
        // stroke.
        const auto near = [](float a, float b) { return std::abs(a - b) < 0.04f; };
        stray = stray || (near(pixel.redF(), stroke.redF()) && near(pixel.greenF(), stroke.greenF()) &&
                          near(pixel.blueF(), stroke.blueF()));
    }
    recorder.check(!stray, QStringLiteral("inactive channel tab contains a stray cover-path stroke"));
    // Encodes the same image that was sampled, so the saved picture shows exactly what the check
    // looked at. An empty result means the encoding failed, and it throws before any file is
    // written.
    const QByteArray png = pngData(image);
    if (png.isEmpty()) {
        throw ProbeError::renderFailed(QStringLiteral("png encode channel tabs"));
    }
    writeBytes(QDir(outputDirectory).filePath(QStringLiteral("channel-tabs-inactive-LR.png")), png);
}

}  // namespace lumeret::BrandUIProbe
