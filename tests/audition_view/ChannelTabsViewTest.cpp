#include "audition/view/ChannelTabsView.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/Snapshots.h"
#include "platform/ui/Beep.h"
#include "platform/ui/Theme.h"
#include "ViewTestSupport.h"

#include <QAccessible>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using testing::colorDistance;
using testing::contrastRatio;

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

const QStringList surround{QStringLiteral("L"), QStringLiteral("R"), QStringLiteral("C"),
                           QStringLiteral("LFE"), QStringLiteral("Ls"), QStringLiteral("Rs")};

// Left and Right click the neighbouring tab: the set, the report and the beep are those of a mouse
// click with the same modifiers on that tab.
TEST(ChannelTabsViewTest, ArrowKeysClickTheNeighbouringTabAsTheMouseDoes) {
    struct Case {
        std::set<int> selected;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        std::set<int> after;
        int keyboardTab;
    };
    const std::set<int> all{0, 1, 2, 3, 4, 5};
    const Case cases[] = {
        {all, {{Qt::Key_Right, Qt::NoModifier}}, {1}, 1},                                    // from all: the next tab alone
        {all, {{Qt::Key_Left, Qt::NoModifier}}, {0}, 0},                                     // at the start: the first tab again
        {{4}, {{Qt::Key_Right, Qt::NoModifier}, {Qt::Key_Right, Qt::NoModifier}}, {5}, 5},   // stops at the last
        {{2}, {{Qt::Key_Right, Qt::ShiftModifier}}, {2, 3}, 3},                              // Shift adds, as Shift-click
        {{2, 3}, {{Qt::Key_Right, Qt::ControlModifier}}, {2}, 3},                            // Ctrl removes, as Ctrl-click
        {{1}, {{Qt::Key_Right, Qt::AltModifier}}, all, 2},                                   // Alt selects all, as Alt-click
        {{0}, {{Qt::Key_Right, Qt::KeypadModifier}}, {1}, 1},                                // the keypad's arrows too
    };
    for (const Case& c : cases) {
        ChannelTabsView keyed;
        ChannelTabsView clicked;
        keyed.configure(surround, c.selected);
        clicked.configure(surround, c.selected);
        std::vector<std::set<int>> keyReports;
        std::vector<std::set<int>> clickReports;
        keyed.onChange = [&](const std::set<int>& s) { keyReports.push_back(s); };
        clicked.onChange = [&](const std::set<int>& s) { clickReports.push_back(s); };
        for (const auto& [key, modifiers] : c.keys) {
            QTest::keyClick(&keyed, key, modifiers);
            click(clicked, clicked.tabRect(keyed.keyboardTab()).center(), modifiers & ~Qt::KeypadModifier);
        }
        EXPECT_EQ(keyed.selected(), c.after);
        EXPECT_EQ(keyed.keyboardTab(), c.keyboardTab);
        EXPECT_EQ(keyReports.size(), c.keys.size());
        EXPECT_EQ(keyReports, clickReports);
    }
    // Other keys pass on to the window.
    ChannelTabsView tabs;
    tabs.configure(surround, all);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(&tabs, &space);
    EXPECT_FALSE(space.isAccepted());
    EXPECT_EQ(tabs.selected(), all);
}

// The row is one stop of the Tab chain.
// An active window with a field, the tabs and another field, in that order of the Tab chain.
struct TabsWindow {
    QWidget window;
    QLineEdit* before = new QLineEdit;
    ChannelTabsView* tabs = new ChannelTabsView;
    QLineEdit* after = new QLineEdit;

    explicit TabsWindow(const std::set<int>& selected) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(tabs);
        layout->addWidget(after);
        tabs->configure(surround, selected);
        window.show();
        window.activateWindow();
    }
    bool active() { return QTest::qWaitForWindowActive(&window); }
};

TEST(ChannelTabsViewTest, TheRowIsOneTabStop) {
    TabsWindow w({0});
    ASSERT_TRUE(w.active());
    QLineEdit* before = w.before;
    ChannelTabsView* tabs = w.tabs;
    QLineEdit* after = w.after;
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), tabs);
    QTest::keyClick(tabs, Qt::Key_Right);
    QTest::keyClick(tabs, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
    EXPECT_EQ(tabs->selected(), (std::set<int>{1}));
}

// With no sound loaded the row is empty and Tab goes past it; a row that empties while it has the
// focus hands it on.
TEST(ChannelTabsViewTest, AnEmptyRowIsNoTabStop) {
    TabsWindow w({0});
    ASSERT_TRUE(w.active());
    w.tabs->setFocus(Qt::TabFocusReason);
    w.tabs->configure({}, {});
    EXPECT_EQ(QApplication::focusWidget(), w.after);
    w.before->setFocus();
    QTest::keyClick(w.before, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.after);
    QTest::keyClick(w.after, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), w.before);
    // Filled again, it is a stop again.
    w.tabs->configure(surround, {0});
    QTest::keyClick(w.before, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.tabs);

    ChannelTabsView fresh;
    EXPECT_EQ(fresh.focusPolicy(), Qt::NoFocus);
}

// Assistive tools read the row as a tab list: one tab per channel by its label, the chosen channels
// selected, the keyboard's tab focused while the row has the focus; pressing a tab clicks it.
TEST(ChannelTabsViewTest, ReadAsATabListOfTheChannels) {
    TabsWindow w({0, 1});
    ASSERT_TRUE(w.active());
    std::set<int> reported;
    w.tabs->onChange = [&](const std::set<int>& selected) { reported = selected; };
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(w.tabs);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->role(), QAccessible::PageTabList);
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("Channels"));
    // Each tab as "name", "+" when selected, "^" when focused.
    const auto read = [&] {
        QStringList tabs;
        for (int i = 0; i < row->childCount(); ++i) {
            QAccessibleInterface* tab = row->child(i);
            EXPECT_EQ(tab->role(), QAccessible::PageTab);
            EXPECT_EQ(row->indexOfChild(tab), i);
            EXPECT_EQ(tab->parent(), row);
            tabs << tab->text(QAccessible::Name) + (tab->state().selected ? "+" : "") + (tab->state().focused ? "^" : "");
        }
        return tabs.join(u' ');
    };
    EXPECT_EQ(read(), QStringLiteral("L+ R+ C LFE Ls Rs"));
    w.tabs->setFocus();
    EXPECT_EQ(read(), QStringLiteral("L+^ R+ C LFE Ls Rs"));
    QTest::keyClick(w.tabs, Qt::Key_Right);
    EXPECT_EQ(read(), QStringLiteral("L R+^ C LFE Ls Rs"));
    QAccessibleInterface* ls = row->child(4);
    ASSERT_TRUE(ls->actionInterface());
    ls->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(read(), QStringLiteral("L R C LFE Ls+^ Rs"));
    EXPECT_EQ(reported, (std::set<int>{4}));
    w.after->setFocus();
    EXPECT_EQ(read(), QStringLiteral("L R C LFE Ls+ Rs"));
    // A sound of fewer channels: the row reads as many tabs.
    w.tabs->configure({QStringLiteral("Mono")}, {0});
    EXPECT_EQ(read(), QStringLiteral("Mono+"));
}

// The tab the keyboard is on shows a ring that stands 3:1 against the tab it sits on, selected or
// not, in both appearances; without the focus there is none.
TEST(ChannelTabsViewTest, TheKeyboardTabShowsAVisibleFocusRing) {
    TabsWindow w({2});
    ASSERT_TRUE(w.active());
    QLineEdit* other = w.before;
    ChannelTabsView* tabs = w.tabs;
    const auto shot = [&](Appearance appearance) {
        Theme::setAppearance(tabs, appearance);
        QImage image(tabs->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Theme::sidebar().resolved(appearance));  // the player area behind the row
        tabs->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    QImage sheet(tabs->width() + 16, 4 * 30 + 8, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int y = 8;
    for (int keyboardTab : {2, 3}) {  // on the selected tab, then on one that is not
        tabs->setFocus();
        if (keyboardTab == 3) {
            QTest::keyClick(tabs, Qt::Key_Right, Qt::ShiftModifier);  // keeps tab 2 selected, adds 3
            QTest::keyClick(tabs, Qt::Key_Right, Qt::ControlModifier);  // adds 4
            QTest::keyClick(tabs, Qt::Key_Left, Qt::ControlModifier);  // takes 3 away: 3 is unselected
        }
        ASSERT_EQ(tabs->keyboardTab(), keyboardTab);
        const bool onSelected = tabs->selected().count(keyboardTab) > 0;
        ASSERT_EQ(onSelected, keyboardTab == 2);
        for (Appearance appearance : {Appearance::light, Appearance::dark}) {
            tabs->setFocus();
            const QImage focused = shot(appearance);
            other->setFocus();
            const QImage unfocused = shot(appearance);
            const QRect tab = tabs->tabRect(keyboardTab);
            const QColor fill = onSelected ? Theme::selection().resolved(appearance) : Theme::sidebar().resolved(appearance);
            // The ring runs along the tab's edge, clear of the label.
            int ringPixels = 0;
            for (int x = tab.left(); x <= tab.right(); ++x) {
                for (int ringY : {3, tab.bottom() - 2}) {
                    ringPixels += colorDistance(focused.pixelColor(x, ringY), unfocused.pixelColor(x, ringY)) > 8;
                }
            }
            EXPECT_GE(ringPixels, tab.width()) << "keyboard tab " << keyboardTab;
            EXPECT_GE(contrastRatio(focused.pixelColor(tab.center().x(), 3), fill), 3.0) << "keyboard tab " << keyboardTab;
            // Nothing changes outside the keyboard tab.
            for (int x = 0; x < tabs->width(); ++x) {
                if (x < tab.left() || x > tab.right()) {
                    EXPECT_EQ(focused.pixel(x, 3), unfocused.pixel(x, 3)) << x;
                }
            }
            painter.drawImage(8, y, focused);
            y += 30;
        }
    }
    painter.end();
    EXPECT_TRUE(sheet.save(fixtures::snapshotPath(QStringLiteral("channel-tabs-focus.png"))));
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
    EXPECT_TRUE(sheet.save(fixtures::snapshotPath(QStringLiteral("channel-tabs.png"))));
}

}  // namespace
}  // namespace lumeret
