/*
 * Checks how a button's kind and state decide its colours, size, symbol and response to the mouse.
 * Most tests build a button with playerButton, paint it into an image with render and compare
 * single pixels with the expected colour. Colours follow the application's appearance, which is
 * shared by the whole process, so tests that need a certain one set it before painting and the
 * fixture returns it to dark. Two tests also save pictures.
 */
#include "platform/ui/BrandButton.h"
#include "fixtures/Snapshots.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace lumeret {
namespace {

using Kind = BrandButton::Kind;

// Used in failure messages and in picture file names, so the names must differ. With no default
// label, compilers can warn when a new kind is not handled; the "?" is only for values outside the
// enum.
const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::play: return "play";
    case Kind::primary: return "primary";
    case Kind::secondary: return "secondary";
    case Kind::blue: return "blue";
    }
    return "?";
}

// The four buttons of the player panel.
std::unique_ptr<BrandButton> playerButton(Kind kind) {
    // The play button gets no title because it shows a symbol; the other three are told apart by
    // their titles.
    switch (kind) {
    case Kind::play: {
        auto button = std::make_unique<BrandButton>(QString(), Kind::play);
        button->setPlaying(false);
        return button;
    }
    case Kind::primary: return std::make_unique<BrandButton>(QStringLiteral("Spot"), Kind::primary);
    case Kind::secondary: return std::make_unique<BrandButton>(QStringLiteral("Spot New"), Kind::secondary);
    case Kind::blue: return std::make_unique<BrandButton>(QStringLiteral("Drag & Drop"), Kind::blue);
    }
    return nullptr;
}

// The button alone on a transparent ground (a top-level widget would paint the window colour first).
QImage render(BrandButton& button) {
    // No layout or window sizes this button, so it takes its preferred size first. The image then
    // matches it pixel for pixel, and image coordinates are button coordinates.
    button.resize(button.sizeHint());
    QImage image(button.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and the checks for an unfilled button need alpha 0
    // wherever nothing is painted.
    image.fill(Qt::transparent);
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Two steps of tolerance per channel absorb rounding when colours are blended. Alpha is compared
// too, so a half-transparent fill does not pass for a solid one.
void expectColour(QRgb actual, const QColor& expected, const char* what) {
    EXPECT_NEAR(qRed(actual), expected.red(), 2) << what;
    EXPECT_NEAR(qGreen(actual), expected.green(), 2) << what;
    EXPECT_NEAR(qBlue(actual), expected.blue(), 2) << what;
    EXPECT_NEAR(qAlpha(actual), expected.alpha(), 2) << what;
}

// Inside the button, clear of its title or symbol, and on its left border.
const QPoint fillPoint(3, 13);
// At half the height of 26, both points lie on the straight part of the side, away from the curved
// corners.
const QPoint borderPoint(0, 13);

class BrandButtonTest : public ::testing::Test {
protected:
    // Some tests end in the light appearance, which would otherwise carry over into the next one.
    void TearDown() override { Theme::setApplicationAppearance(Appearance::dark); }
};

TEST_F(BrandButtonTest, StylesByKindAndState) {
    struct Case {
        Kind kind;
        bool enabled;
        bool pressed;
        // Pointers to the theme's own colours, compared by address: the test asks which token is
        // used, not which RGB value. Null means that part is not drawn.
        const ThemeColor* background;
        const ThemeColor* border;
        const ThemeColor* foreground;
    };
    // Disabled wins over pressed: the rows with both set expect the same outline as the plain
    // disabled ones. When enabled, only the unpressed secondary button has a border and no fill.
    // Pressing gives play and primary the pressed accent, secondary and blue the plain accent.
    const Case cases[] = {
        {Kind::play, false, false, nullptr, &Theme::line(), &Theme::faint()},
        {Kind::primary, false, true, nullptr, &Theme::line(), &Theme::faint()},
        {Kind::secondary, false, false, nullptr, &Theme::line(), &Theme::faint()},
        {Kind::blue, false, true, nullptr, &Theme::line(), &Theme::faint()},
        {Kind::play, true, false, &Theme::accent(), nullptr, &Theme::onAccent()},
        {Kind::play, true, true, &Theme::accentPressed(), nullptr, &Theme::onAccent()},
        {Kind::primary, true, false, &Theme::accent(), nullptr, &Theme::onAccent()},
        {Kind::primary, true, true, &Theme::accentPressed(), nullptr, &Theme::onAccent()},
        {Kind::secondary, true, false, nullptr, &Theme::text(), &Theme::text()},
        {Kind::secondary, true, true, &Theme::accent(), nullptr, &Theme::onAccent()},
        {Kind::blue, true, false, &Theme::selection(), nullptr, &Theme::onBlue()},
        {Kind::blue, true, true, &Theme::accent(), nullptr, &Theme::onAccent()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kindName(c.kind)) + (c.enabled ? " enabled" : " disabled") +
                     (c.pressed ? " pressed" : ""));
        const BrandButton::Style style = BrandButton::style(c.kind, c.enabled, c.pressed);
        EXPECT_EQ(style.background, c.background);
        EXPECT_EQ(style.border, c.border);
        EXPECT_EQ(style.foreground, c.foreground);
    }
}

TEST_F(BrandButtonTest, SizesFollowTheTitle) {
    BrandButton empty(QString(), Kind::play);
    // A play button has a fixed size, with or without a call to setPlaying.
    EXPECT_EQ(empty.sizeHint(), QSize(34, 26));
    auto play = playerButton(Kind::play);
    EXPECT_EQ(play->sizeHint(), QSize(34, 26));

    const QFontMetricsF metrics(BrandButton::titleFont());
    for (Kind kind : {Kind::primary, Kind::secondary, Kind::blue}) {
        auto button = playerButton(kind);
        // The title's width is rounded up so that it is not cut off, then 18 is added: 50.2
        // becomes 51 + 18 = 69.
        const int expectedWidth = static_cast<int>(std::ceil(metrics.horizontalAdvance(button->label()))) + 18;
        EXPECT_EQ(button->sizeHint(), QSize(expectedWidth, 26)) << kindName(kind);
        // Makes sure these titles are wider than the play button, so a fixed width of 34 could not
        // pass the check above.
        EXPECT_GT(expectedWidth, 34);
    }
    // A short title on a non-play button has no minimum width.
    BrandButton tiny(QStringLiteral("i"), Kind::primary);
    // Holds as long as the letter is at most 15 pixels wide after rounding, since 18 are added to
    // it.
    EXPECT_LT(tiny.sizeHint().width(), 34);
}

TEST_F(BrandButtonTest, PlayingSwitchesSymbolAndToolTipOnlyOnPlayButtons) {
    // The title passed here must be dropped: the label is expected to be empty below.
    BrandButton play(QStringLiteral("ignored"), Kind::play);
    play.setPlaying(true);
    EXPECT_EQ(play.symbolName(), QStringLiteral("pause.fill"));
    EXPECT_EQ(play.toolTip(), QStringLiteral("Pause (Space)"));
    EXPECT_EQ(play.accessibleName(), QStringLiteral("Pause"));
    EXPECT_TRUE(play.label().isEmpty());
    play.setPlaying(false);
    EXPECT_EQ(play.symbolName(), QStringLiteral("play.fill"));
    EXPECT_EQ(play.toolTip(), QStringLiteral("Play (Space)"));
    EXPECT_EQ(play.accessibleName(), QStringLiteral("Play"));

    BrandButton spot(QStringLiteral("Spot"), Kind::primary);
    // On a button of another kind setPlaying must change nothing, including the size a layout
    // would give it.
    const QSize before = spot.sizeHint();
    spot.setPlaying(true);
    EXPECT_EQ(spot.label(), QStringLiteral("Spot"));
    EXPECT_TRUE(spot.symbolName().isEmpty());
    EXPECT_TRUE(spot.toolTip().isEmpty());
    EXPECT_EQ(spot.sizeHint(), before);
}

// Every kind in every state and both appearances: the fill and border as drawn, and a PNG of each.
TEST_F(BrandButtonTest, PaintsEachKindAndStateAndWritesItsPicture) {
    const QString folder = fixtures::snapshotFolder();
    // The values index stateNames, so both must keep the same order.
    enum State { normal, pressed, disabled };
    const char* stateNames[] = {"normal", "pressed", "disabled"};
    for (Appearance appearance : {Appearance::dark, Appearance::light}) {
        // Set before painting, because the button takes its colours from it, while the expected
        // ones are resolved for the same appearance explicitly.
        Theme::setApplicationAppearance(appearance);
        const char* appearanceName = appearance == Appearance::dark ? "dark" : "light";
        for (Kind kind : {Kind::play, Kind::primary, Kind::secondary, Kind::blue}) {
            for (State state : {normal, pressed, disabled}) {
                SCOPED_TRACE(std::string(kindName(kind)) + " " + stateNames[state] + " " + appearanceName);
                auto button = playerButton(kind);
                // Sets the pressed look directly, with no mouse events.
                button->setDown(state == pressed);
                button->setEnabled(state != disabled);
                const QImage image = render(*button);
                EXPECT_EQ(image.size(), button->sizeHint());
                const QString name = QStringLiteral("brandbutton-%1-%2-%3.png")
                                         .arg(QString::fromLatin1(kindName(kind)),
                                              QString::fromLatin1(stateNames[state]),
                                              QString::fromLatin1(appearanceName));
                EXPECT_TRUE(image.save(QDir(folder).filePath(name)));

                // Asks for the style with the same flags the button was given, so this checks the
                // painting against the style; the table test above checks the style itself.
                const BrandButton::Style style = BrandButton::style(kind, state != disabled, state == pressed);
                if (style.background) {
                    expectColour(image.pixel(fillPoint), style.background->resolved(appearance), "fill");
                } else {
                    // Without a background the ground must show through completely, not just in a
                    // similar colour.
                    EXPECT_EQ(qAlpha(image.pixel(fillPoint)), 0) << "clear";
                }
                // A style without a border makes no promise about this pixel, so it is left
                // unchecked.
                if (style.border) {
                    expectColour(image.pixel(borderPoint), style.border->resolved(appearance), "border");
                }
                // Curved corners: the very corner pixel is left (mostly) unpainted.
                EXPECT_LT(qAlpha(image.pixel(0, 0)), 128);
            }
        }
    }
}

// Follows one click from press to release. The button must be back in its normal look by the time
// clicked is emitted, so that an action which takes long does not leave it looking pressed.
TEST_F(BrandButtonTest, MouseShowsPressedUntilReleaseAndClicksInTheNormalState) {
    BrandButton spotNew(QStringLiteral("Spot New"), Kind::secondary);
    spotNew.resize(spotNew.sizeHint());
    // Starts as true, so the check below fails if the handler never runs.
    bool pressedAtClick = true;
    QRgb fillAtClick = 0;
    int clicks = 0;
    QObject::connect(&spotNew, &QAbstractButton::clicked, [&] {
        ++clicks;
        pressedAtClick = spotNew.showsPressed();
        // Painted inside the handler to catch the look at that very moment; after the release it
        // would prove nothing about the order.
        fillAtClick = render(spotNew).pixel(fillPoint);
    });
    QTest::mousePress(&spotNew, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(spotNew.isPressed());
    // A secondary button has no fill until it is pressed, so the accent colour here can only come
    // from the press.
    expectColour(render(spotNew).pixel(fillPoint), Theme::accent().resolved(Appearance::dark), "pressed fill");
    QTest::mouseRelease(&spotNew, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(pressedAtClick);
    EXPECT_EQ(qAlpha(fillAtClick), 0);  // outlined again before the action ran
    EXPECT_FALSE(spotNew.isPressed());

    // A disabled button neither presses nor clicks.
    spotNew.setEnabled(false);
    // Qt delivers no press to a disabled widget, so the click count stays at 1.
    QTest::mouseClick(&spotNew, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(spotNew.isPressed());
    EXPECT_EQ(clicks, 1);
}

// One button object goes through all the changes, so its colours have to be looked up at each
// painting and not kept from construction. The literal colours also pin the theme's values, which
// the tests that compare tokens do not.
TEST_F(BrandButtonTest, DisablingAndAppearanceSwitchesRecolourTheSameButton) {
    auto blue = playerButton(Kind::blue);
    Theme::setApplicationAppearance(Appearance::dark);
    expectColour(render(*blue).pixel(fillPoint), QColor(0x1E, 0x4E, 0x7A), "dark selection");
    Theme::setApplicationAppearance(Appearance::light);
    expectColour(render(*blue).pixel(fillPoint), QColor(0x00, 0x3A, 0xB5), "light selection");

    blue->setEnabled(false);
    QImage image = render(*blue);
    // Disabling takes the fill away and leaves only the outline in the line colour.
    EXPECT_EQ(qAlpha(image.pixel(fillPoint)), 0);
    expectColour(image.pixel(borderPoint), QColor(0xD6, 0xD1, 0xC2), "light line");
    blue->setEnabled(true);
    expectColour(render(*blue).pixel(fillPoint), QColor(0x00, 0x3A, 0xB5), "selection again");

    // A window of its own appearance wins over the application's.
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    // The application is still light here, so a dark fill can only come from the window the button
    // is placed in.
    Theme::setAppearance(&window, Appearance::dark);
    blue->setParent(&window);
    expectColour(render(*blue).pixel(fillPoint), QColor(0x1E, 0x4E, 0x7A), "window dark");
    // The window would delete its children when it goes out of scope, and the unique_ptr would
    // then delete the button a second time. Taking the button out leaves a single owner.
    blue->setParent(nullptr);
}

// One enlarged sheet of every button, on each appearance's panel colour, for looking at by eye.
TEST_F(BrandButtonTest, WritesAContactSheet) {
    const int scale = 4;
    const int rowHeight = 40;
    const int columnWidth = 130;
    // Six columns (three states in two appearances) by five rows: 780 by 200 units, or 3120 by 800
    // pixels at this scale.
    QImage sheet(QSize(columnWidth * 6, rowHeight * 5) * scale, QImage::Format_ARGB32);
    // Set before the painter starts, so that everything below is laid out in unscaled units and
    // drawn four times as large with sharp edges.
    sheet.setDevicePixelRatio(scale);
    QPainter painter(&sheet);
    int column = 0;
    for (Appearance appearance : {Appearance::dark, Appearance::light}) {
        Theme::setApplicationAppearance(appearance);
        // Covers the three columns of this appearance before any button is drawn on them. The
        // column counter runs on over both appearances, so the second fill starts at column 3 and
        // the two together cover the whole sheet.
        painter.fillRect(QRect(column * columnWidth, 0, columnWidth * 3, rowHeight * 5),
                         Theme::panel().resolved(appearance));
        // State 0 is normal, 1 pressed and 2 disabled.
        for (int state = 0; state < 3; ++state, ++column) {
            int row = 0;
            for (Kind kind : {Kind::play, Kind::primary, Kind::secondary, Kind::blue}) {
                auto button = playerButton(kind);
                button->setDown(state == 1);
                button->setEnabled(state != 2);
                button->resize(button->sizeHint());
                // Seven units above a button 26 high centre it in its row of 40.
                button->render(&painter, QPoint(column * columnWidth + 10, row * rowHeight + 7), QRegion(),
                               QWidget::DrawChildren);
                ++row;
            }
            // The fifth row: row has reached 4 after the loop. It shows the play button while
            // playing, which playerButton does not make.
            BrandButton pause(QString(), Kind::play);
            pause.setPlaying(true);
            pause.setDown(state == 1);
            pause.setEnabled(state != 2);
            pause.resize(pause.sizeHint());
            pause.render(&painter, QPoint(column * columnWidth + 10, row * rowHeight + 7), QRegion(),
                         QWidget::DrawChildren);
        }
    }
    // The painter has to let go of the image before it is saved.
    painter.end();
    EXPECT_TRUE(sheet.save(fixtures::snapshotPath(QStringLiteral("brandbutton-sheet.png"))));
}

}  // namespace
}  // namespace lumeret
