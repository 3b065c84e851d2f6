#include "audition/view/ChannelTabsView.h"
#include "platform/ui/Beep.h"
#include "platform/ui/Theme.h"
#include "ViewTestSupport.h"

#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using testing::colorDistance;

TEST(ChannelTabsClickTest, ClickRules) {
    using Set = std::set<int>;
    struct Case {
        Set before;
        int index;
        bool selectAll, toggle;
        Set after;
        bool beeps;
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, 2, false, false, {2}, false},        // plain click: exactly that tab
        {{2}, 2, false, false, {2}, false},                 // again: the same set
        {{2}, 0, true, false, {0, 1, 2, 3}, false},         // Alt or double click: all
        {{2}, 0, false, true, {0, 2}, false},               // Shift/Ctrl adds
        {{0, 2}, 0, false, true, {2}, false},               // and removes
        {{2}, 2, false, true, {2}, true},                   // but never empties the set
        {{1, 9}, 1, false, true, {9}, false},               // stray indices stay in the set
    };
    for (const Case& c : cases) {
        const auto result = ChannelTabsView::click(c.before, c.index, 4, c.selectAll, c.toggle);
        EXPECT_EQ(result.selected, c.after);
        EXPECT_EQ(result.beeps, c.beeps);
    }
}

TEST(ChannelTabsViewTest, LabelsAreCutAfterFourteenCharacters) {
    EXPECT_EQ(ChannelTabsView::shownLabel(QStringLiteral("Fourteen chars")), QStringLiteral("Fourteen chars"));
    EXPECT_EQ(ChannelTabsView::shownLabel(QStringLiteral("Fifteen chars!!")), QStringLiteral("Fifteen chars\u2026"));
    // User-perceived characters: an accent built of two code points counts once.
    const QString composed = QStringLiteral("Cafe\u0301 boom mic1");  // 14 graphemes
    EXPECT_EQ(ChannelTabsView::shownLabel(composed), composed);
}

TEST(ChannelTabsViewTest, TabsOverlapByOnePointAndMeasureWithTheActiveFont) {
    ChannelTabsView tabs;
    EXPECT_EQ(tabs.sizeHint(), QSize(1, 22));
    tabs.configure({QStringLiteral("L"), QStringLiteral("R"), QStringLiteral("Boom")}, {0});
    const QRect a = tabs.tabRect(0);
    const QRect b = tabs.tabRect(1);
    const QRect c = tabs.tabRect(2);
    EXPECT_EQ(a.x(), 0);
    EXPECT_EQ(b.x(), a.width() - 1);
    EXPECT_EQ(c.x(), b.x() + b.width() - 1);
    EXPECT_EQ(a.height(), 22);
    EXPECT_EQ(tabs.totalWidth(), a.width() + b.width() + c.width() - 2);
    EXPECT_EQ(tabs.sizeHint(), QSize(tabs.totalWidth(), 22));
    const int expected = static_cast<int>(std::ceil(QFontMetricsF(tabs.activeFont()).horizontalAdvance(QStringLiteral("Boom")))) + 20;
    EXPECT_EQ(c.width(), expected);
    EXPECT_EQ(tabs.toolTip(), QStringLiteral("L \u00B7 R \u00B7 Boom"));
}

void click(QWidget& widget, QPoint at, Qt::KeyboardModifiers modifiers, bool doubleClick = false) {
    QMouseEvent press(doubleClick ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at, widget.mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, modifiers);
    QApplication::sendEvent(&widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::NoButton, modifiers);
    QApplication::sendEvent(&widget, &release);
}

TEST(ChannelTabsViewTest, ClicksReportTheWholeSetAndRefusalsBeep) {
    ChannelTabsView tabs;
    tabs.configure({QStringLiteral("Ch 1"), QStringLiteral("Ch 2"), QStringLiteral("Ch 3")}, {1});
    std::vector<std::set<int>> reported;
    tabs.onChange = [&](const std::set<int>& s) { reported.push_back(s); };
    int beeps = 0;
    Beep::setHandlerForTesting([&] { ++beeps; });
    click(tabs, tabs.tabRect(1).center(), Qt::ControlModifier);  // the only selected tab
    click(tabs, tabs.tabRect(2).center(), Qt::ShiftModifier);
    click(tabs, tabs.tabRect(0).center(), Qt::AltModifier);
    click(tabs, tabs.tabRect(1).center(), Qt::NoModifier, true);
    click(tabs, QPoint(tabs.totalWidth() + 5, 10), Qt::NoModifier);  // beyond the last tab
    Beep::setHandlerForTesting({});
    EXPECT_EQ(beeps, 1);
    ASSERT_EQ(reported.size(), 4u);
    EXPECT_EQ(reported[0], (std::set<int>{1}));
    EXPECT_EQ(reported[1], (std::set<int>{1, 2}));
    EXPECT_EQ(reported[2], (std::set<int>{0, 1, 2}));
    EXPECT_EQ(reported[3], (std::set<int>{0, 1, 2}));
}

QImage render(ChannelTabsView& tabs, Appearance appearance) {
    Theme::setAppearance(&tabs, appearance);
    tabs.resize(tabs.sizeHint());
    QImage image(tabs.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Theme::token(0xFFFFFF, 0x0E2239, 1).resolved(appearance));
    tabs.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Selected tabs are filled with the selection colour and have no separator between them.
TEST(ChannelTabsViewTest, DrawsSelectedTabsAndSeparatorsInBothAppearances) {
    ChannelTabsView tabs;
    tabs.configure({QStringLiteral("Boom"), QStringLiteral("Lav 1"), QStringLiteral("Lav 2"), QStringLiteral("Ch 4")}, {1, 2});
    QImage sheet(tabs.sizeHint().width() + 16, 2 * 22 + 24, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int y = 8;
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        const QImage image = render(tabs, appearance);
        const QColor selection = Theme::selection().resolved(appearance);
        const QColor lineControl = Theme::lineControl().resolved(appearance);
        // Inside tab 1 (selected), away from the text: the selection colour.
        const QRect t1 = tabs.tabRect(1);
        EXPECT_LE(colorDistance(image.pixelColor(t1.x() + 3, 2), selection), 2);
        // Between tabs 1 and 2, both selected: no separator.
        const int between = t1.x() + t1.width() - 1;
        EXPECT_LE(colorDistance(image.pixelColor(between, 11), selection), 2);
        // Between tabs 0 and 1: a separator in lineControl.
        const QRect t0 = tabs.tabRect(0);
        EXPECT_LE(colorDistance(image.pixelColor(t0.x() + t0.width() - 1, 11), lineControl), 40);
        painter.drawImage(8, y, image);
        y += 22 + 8;
    }
    painter.end();
    EXPECT_TRUE(sheet.save(QDir(testing::snapshotFolder()).filePath(QStringLiteral("channel-tabs.png"))));
}

}  // namespace
}  // namespace lumeret
