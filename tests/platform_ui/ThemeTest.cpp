/*
 * Checks that colour tokens, contrast figures, fonts and light or dark switching give the values
 * the rest of the interface relies on. Expected colours sit in one table of packed RGB numbers,
 * which a helper turns into QColor to compare with what a token resolves to. The application's
 * appearance and the portal value are shared by the whole process, so the cases run in a fixture
 * that puts both back afterwards, and a case may count on starting in dark. Several cases build
 * widgets or read the application palette and so need a running QApplication.
 */
#include "platform/ui/Theme.h"

#include "platform/ui/SystemAppearance.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

// The colours are packed as 0xRRGGBB and one alpha serves both appearances. Holding the accessor's
// address instead of its result means that building the table at namespace scope calls nothing in
// Theme; the token is fetched when a test runs.
struct TokenCase {
    const char* name;
    const ThemeColor& (*token)();
    uint32_t light;
    uint32_t dark;
    double alpha;
};

const TokenCase tokenCases[] = {
    {"ground", Theme::ground, 0xF3F0E7, 0x0C1B31, 1.0},
    {"header", Theme::header, 0xE4DFD0, 0x0F2340, 1.0},
    {"sidebar", Theme::sidebar, 0xDDD6C3, 0x12253F, 1.0},
    {"panel", Theme::panel, 0xE9E5D8, 0x12253F, 1.0},
    {"field", Theme::field, 0xFBF9F4, 0x16304F, 1.0},
    {"rowEven", Theme::rowEven, 0xF3F0E7, 0x12253F, 1.0},
    {"rowOdd", Theme::rowOdd, 0xEEEADF, 0x16304F, 1.0},
    {"line", Theme::line, 0xD6D1C2, 0x24405F, 1.0},
    {"lineControl", Theme::lineControl, 0x7A7568, 0x7189A8, 1.0},
    {"text", Theme::text, 0x050505, 0xF3F0E7, 1.0},
    {"secondary", Theme::secondary, 0x5F5B53, 0x8CA3BF, 1.0},
    {"faint", Theme::faint, 0x8A8578, 0x5D7595, 1.0},
    {"offline", Theme::offline, 0x5F5B53, 0x8CA3BF, 1.0},
    {"listened", Theme::listened, 0x5F5B53, 0x8CA3BF, 0.6},
    {"selection", Theme::selection, 0x003AB5, 0x1E4E7A, 1.0},
    {"onBlue", Theme::onBlue, 0xF3F0E7, 0xF3F0E7, 1.0},
    {"onBlueMuted", Theme::onBlueMuted, 0xD3E2F2, 0xD3E2F2, 1.0},
    {"blueText", Theme::blueText, 0x003AB5, 0xA9C7E6, 1.0},
    {"textOnSelection", Theme::textOnSelection, 0xF3F0E7, 0xF3F0E7, 1.0},
    {"wavePlayed", Theme::wavePlayed, 0x003AB5, 0xF3F0E7, 1.0},
    {"waveRemaining", Theme::waveRemaining, 0x050505, 0xF3F0E7, 0.28},
    {"accent", Theme::accent, 0xDB6B45, 0xDB6B45, 1.0},
    {"onAccent", Theme::onAccent, 0x050505, 0x050505, 1.0},
    {"accentPressed", Theme::accentPressed, 0xC45F3E, 0xC45F3E, 1.0},
    {"focusRing", Theme::focusRing, 0x0B57D0, 0x8EC5FF, 1.0},
};

// Unpacks one byte per channel: 0xDB6B45 becomes red 219, green 107 and blue 69. The number
// carries no alpha of its own, so that is set separately.
QColor expected(uint32_t value, double alpha) {
    QColor color((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// Restores the application's appearance and the portal value after each test.
class ThemeTest : public ::testing::Test {
protected:
    void TearDown() override {
        // An empty optional means two different things in these calls. Here it clears the portal's
        // test value, while for the application it would mean following the system, so the next
        // line names dark outright.
        SystemAppearance::shared().setPortalColorSchemeForTesting(std::nullopt);
        Theme::setApplicationAppearance(Appearance::dark);
    }
};

TEST_F(ThemeTest, EveryTokenHasItsLightAndDarkValue) {
    // Pins the table's length, so a row lost in an edit fails here instead of quietly shrinking
    // what the loop covers.
    EXPECT_EQ(std::size(tokenCases), 25u);
    for (const TokenCase& c : tokenCases) {
        SCOPED_TRACE(c.name);
        const ThemeColor& token = c.token();
        const QColor light = token.resolved(Appearance::light);
        const QColor dark = token.resolved(Appearance::dark);
        // QColor::rgb() reports every colour as opaque, so these two lines compare the channels
        // alone and a wrong alpha shows up only in the checks that follow.
        EXPECT_EQ(light.rgb(), expected(c.light, c.alpha).rgb());
        EXPECT_EQ(dark.rgb(), expected(c.dark, c.alpha).rgb());
        // Allows one step of an 8-bit alpha. For example 0.28 lies between steps: 71/255 is about
        // 0.2784, which is off by less than the 0.0039 allowed.
        EXPECT_NEAR(light.alphaF(), c.alpha, 1.0 / 255);
        EXPECT_NEAR(dark.alphaF(), c.alpha, 1.0 / 255);
    }
}

// The ratio is the lighter luminance plus 0.05 over the darker plus 0.05, so white on black gives
// 1.05 / 0.05 = 21. Pure red has luminance 0.2126, hence 0.2626 / 0.05 = 5.252.
TEST_F(ThemeTest, ContrastRatioIsTheAccessibilityGuidelinesFigure) {
    struct Case {
        QColor first;
        QColor second;
        double ratio;
    };
    const Case cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::black, 21.0},                       // either order
        {QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77), 1.0},
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54},        // the lightest grey that reads as text on white
        {QColor(0x02, 0x02, 0x02), Qt::black, 1.0121},      // dark channels are linear below 0.04045
        {QColor(0xFF, 0, 0), Qt::black, 5.252},             // red, green and blue weigh 0.2126, 0.7152, 0.0722
        {QColor(0, 0xFF, 0), Qt::black, 15.304},
        {QColor(0, 0, 0xFF), Qt::black, 2.444},
        {QColor(255, 255, 255, 0), Qt::black, 21.0},        // alpha plays no part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first.name(QColor::HexArgb).toStdString() + " on " + c.second.name().toStdString());
        // The tolerance is tight enough to tell the two branches of the channel curve apart: the
        // 0x02 grey gives 1.0121 on the linear part but would give about 1.023 on the power part.
        EXPECT_NEAR(Theme::contrastRatio(c.first, c.second), c.ratio, 0.005);
    }
}

TEST_F(ThemeTest, TheFocusRingStandsOutFromEveryGroundItIsDrawnOn) {
    // The row type is borrowed for its name and accessor only; the zero colours and the alpha are
    // not read in this test.
    const TokenCase grounds[] = {
        {"ground", Theme::ground, 0, 0, 1}, {"header", Theme::header, 0, 0, 1}, {"sidebar", Theme::sidebar, 0, 0, 1},
        {"panel", Theme::panel, 0, 0, 1},   {"field", Theme::field, 0, 0, 1},   {"rowEven", Theme::rowEven, 0, 0, 1},
        {"rowOdd", Theme::rowOdd, 0, 0, 1},
    };
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        for (const TokenCase& ground : grounds) {
            SCOPED_TRACE(std::string(ground.name) + (appearance == Appearance::dark ? " dark" : " light"));
            // Ring and ground are resolved in the same appearance, because the ring has a
            // different colour in each and only the matching pair says anything about what is seen
            // on screen.
            const QColor ring = Theme::focusRing().resolved(appearance);
            EXPECT_GE(Theme::contrastRatio(ring, ground.token().resolved(appearance)), 3.0);
        }
    }
}

// Addresses are compared, not colours, so two tokens that merely hold equal values would not pass.
// Listened must stay an object of its own: it shares its RGB values with secondary but has alpha
// 0.6.
TEST_F(ThemeTest, AliasesAreTheSameObjects) {
    EXPECT_EQ(&Theme::offline(), &Theme::secondary());
    EXPECT_EQ(&Theme::textOnSelection(), &Theme::onBlue());
    EXPECT_EQ(&Theme::fileNameFont(), &Theme::dataFont());
    EXPECT_NE(&Theme::listened(), &Theme::secondary());
}

// Each lookup goes through the child, which has no appearance of its own, so the answer has to
// come from its window or from the application. The text token suits this because its light and
// dark values are far apart.
TEST_F(ThemeTest, TokensResolveInTheEffectiveAppearanceWhenDrawn) {
    QWidget window;
    QWidget child(&window);
    EXPECT_EQ(Theme::applicationAppearance(), Appearance::dark);  // the default
    EXPECT_EQ(Theme::resolvedColor(Theme::text(), &child).rgb(), expected(0xF3F0E7, 1).rgb());

    Theme::setApplicationAppearance(Appearance::light);
    EXPECT_EQ(Theme::resolvedColor(Theme::text(), &child).rgb(), expected(0x050505, 1).rgb());

    // A window of its own appearance wins over the application's, for all its children.
    Theme::setAppearance(&window, Appearance::dark);
    EXPECT_EQ(Theme::resolvedColor(Theme::text(), &child).rgb(), expected(0xF3F0E7, 1).rgb());
    // Taking the window's own appearance away makes the child fall back to the application's,
    // which is still the light one set earlier.
    Theme::setAppearance(&window, std::nullopt);
    EXPECT_TRUE(!Theme::isDark(&child));
    EXPECT_EQ(Theme::resolvedColor(Theme::accent(), &child).rgb(), expected(0xDB6B45, 1).rgb());
}

TEST_F(ThemeTest, StandardControlsDrawWithTheApplicationsAppearance) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        Theme::setApplicationAppearance(appearance);
        // Read again in each round, after the switch, because QApplication::palette() returns a
        // copy that would not follow a later change.
        const QPalette palette = QApplication::palette();
        EXPECT_EQ(palette.color(QPalette::Window).rgb(), Theme::ground().resolved(appearance).rgb());
        EXPECT_EQ(palette.color(QPalette::Button).rgb(), Theme::panel().resolved(appearance).rgb());
        EXPECT_EQ(palette.color(QPalette::ButtonText).rgb(), Theme::text().resolved(appearance).rgb());
        EXPECT_EQ(palette.color(QPalette::Highlight).rgb(), Theme::selection().resolved(appearance).rgb());
    }
    // Our own dark palette must not make a light system look dark when following the system.
    SystemAppearance::shared().setPortalColorSchemeForTesting(std::nullopt);
    const Appearance before = SystemAppearance::shared().current();
    // The appearance opposite to the system's is forced, so if the application's palette leaked
    // into the system reading, the value would flip and differ from the one taken before.
    Theme::setApplicationAppearance(before == Appearance::dark ? Appearance::light : Appearance::dark);
    EXPECT_EQ(SystemAppearance::shared().current(), before);
}

// resolve() works from its two arguments alone, so these cases need no shared state. Portal values
// 1 and 2 decide outright; anything else leaves it to the palette's lightness, where 127 is still
// dark and 128 is the first light value.
TEST_F(ThemeTest, SystemAppearanceFollowsThePortalThenThePalette) {
    struct Case {
        std::optional<uint> portal;
        int lightness;
        Appearance expected;
    };
    const Case cases[] = {
        {1u, 255, Appearance::dark},          // portal says dark, palette light
        {2u, 10, Appearance::light},          // portal says light, palette dark
        {0u, 10, Appearance::dark},           // no preference: palette
        {0u, 200, Appearance::light},
        {std::nullopt, 127, Appearance::dark},  // no portal: palette
        {std::nullopt, 128, Appearance::light},
        {7u, 30, Appearance::dark},           // unknown value: palette
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemAppearance::resolve(c.portal, c.lightness), c.expected)
            << (c.portal ? int(*c.portal) : -1) << " " << c.lightness;
    }
}

TEST_F(ThemeTest, FollowingTheSystemTracksPortalChanges) {
    Theme::setApplicationAppearance(std::nullopt);
    int changes = 0;
    // Declared after the counter and therefore destroyed before it. That ends the connection while
    // the captured reference is still valid, and before TearDown switches the appearance again.
    QObject context;
    QObject::connect(&ThemeEvents::shared(), &ThemeEvents::effectiveAppearanceChanged, &context,
                     [&changes] { ++changes; });
    SystemAppearance::shared().setPortalColorSchemeForTesting(2u);
    EXPECT_EQ(Theme::effectiveAppearance(), Appearance::light);
    // How many signals the first switch sends depends on whether the system already counted as
    // light, so the count is noted here. Only the step from light to dark has a known number of
    // signals, exactly one.
    const int afterLight = changes;
    SystemAppearance::shared().setPortalColorSchemeForTesting(1u);
    EXPECT_EQ(Theme::effectiveAppearance(), Appearance::dark);
    EXPECT_EQ(changes, afterLight + 1);
    // A forced appearance ignores the system.
    Theme::setApplicationAppearance(Appearance::light);
    SystemAppearance::shared().setPortalColorSchemeForTesting(1u);
    EXPECT_EQ(Theme::effectiveAppearance(), Appearance::light);
}

TEST_F(ThemeTest, FontFilesAreTheTrueTypeAndOpenTypeEntries) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"A.ttf", "B.OTF", "c.woff2", "notes.txt", "D.TtF"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        // Opening for writing creates the file but leaves it empty, so what gets listed can depend
        // only on the name, not on font data inside.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A folder whose name ends like a font must be left out of the list, since it could not be
    // loaded as one.
    QDir(dir.path()).mkdir(QStringLiteral("folder.ttf"));
    QStringList names;
    for (const QString& path : Theme::fontFiles(dir.path())) {
        names << QFileInfo(path).fileName();
    }
    // Comparing lists checks the order as well as the choice: entries come back sorted by name,
    // and the extension matches in any mix of upper and lower case.
    EXPECT_EQ(names, (QStringList{"A.ttf", "B.OTF", "D.TtF"}));
    EXPECT_TRUE(Theme::fontFiles(dir.filePath(QStringLiteral("missing"))).isEmpty());
    EXPECT_TRUE(Theme::fontFiles(QString()).isEmpty());
}

TEST_F(ThemeTest, BrandFontsFallBackToTheSystemFontOfTheSameSizeAndWeight) {
    // The machine running the test may or may not have the brand fonts, so the result is kept and
    // the expectations below follow it instead of demanding one outcome.
    const std::optional<QFont> brand = Theme::brandFont(Theme::brandFamily, 13, QFont::DemiBold);
    // With the fonts installed the family is the brand's; without them there is no brand font.
    EXPECT_EQ(brand.has_value(), QFontDatabase::hasFamily(Theme::brandFamily) && Theme::fontsRegistered());
    EXPECT_FALSE(Theme::brandFont(QStringLiteral("No Such Family Lumeret"), 13, QFont::Normal).has_value());

    struct Case {
        const char* name;
        const QFont& font;
        int size;
        QFont::Weight weight;
        bool italic;
    };
    const Case cases[] = {
        {"rowFont", Theme::rowFont(), 13, QFont::Normal, false},
        {"rowFontStrong", Theme::rowFontStrong(), 13, QFont::DemiBold, false},
        {"headerFont", Theme::headerFont(), 12, QFont::DemiBold, false},
        {"labelFont", Theme::labelFont(), 11, QFont::Normal, false},
        {"dataFont", Theme::dataFont(), 12, QFont::Normal, false},
        {"counterFont", Theme::counterFont(), 12, QFont::Medium, false},
        {"offlineFont", Theme::offlineFont(), 12, QFont::Light, true},
        {"libraryOfflineFont", Theme::libraryOfflineFont(), 13, QFont::Normal, true},
    };
    // One family is expected for all the fonts in the table. The size passed to the system font
    // does not matter here, as only its family is read.
    const QString family = brand ? Theme::brandFamily : Theme::systemFont(12, QFont::Normal).family();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.font.family(), family);
        // Sizes must be set in pixels: QFont::pixelSize() returns -1 for a font whose size was
        // given in points.
        EXPECT_EQ(c.font.pixelSize(), c.size);
        EXPECT_EQ(c.font.weight(), c.weight);
        EXPECT_EQ(c.font.italic(), c.italic);
    }
}

// The button and the label differ in size, weight and slant (15 bold upright, 11 normal italic),
// so a replacement that used one fixed style for all controls would fail on one of them.
TEST_F(ThemeTest, ApplyBrandFontsKeepsSizeWeightAndItalicAndIsIdempotent) {
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Go"), &window);
    QFont bold = Theme::systemFont(15, QFont::Bold);
    button->setFont(bold);
    auto* label = new QLabel(QStringLiteral("note"), &window);
    QFont slanted = Theme::systemFont(11, QFont::Normal);
    slanted.setItalic(true);
    label->setFont(slanted);
    auto* plain = new QWidget(&window);
    plain->setFont(Theme::systemFont(17, QFont::Normal));

    Theme::applyBrandFonts(&window);
    const bool hasBrand = Theme::brandFont(Theme::brandFamily, 12, QFont::Normal).has_value();
    const QString family = hasBrand ? Theme::brandFamily : Theme::systemFont(12, QFont::Normal).family();
    EXPECT_EQ(button->font().family(), family);
    EXPECT_EQ(button->font().pixelSize(), 15);
    EXPECT_EQ(button->font().weight(), QFont::Bold);
    EXPECT_FALSE(button->font().italic());
    EXPECT_EQ(label->font().family(), family);
    EXPECT_EQ(label->font().pixelSize(), 11);
    EXPECT_TRUE(label->font().italic());
    // Only controls and text views change.
    EXPECT_EQ(plain->font().pixelSize(), 17);

    // The first pass has already set the family, so a second pass works on its own output and must
    // leave an equal font, with no drift in size or weight.
    const QFont once = button->font();
    Theme::applyBrandFonts(&window);
    EXPECT_EQ(button->font(), once);
}

}  // namespace
}  // namespace lumeret
