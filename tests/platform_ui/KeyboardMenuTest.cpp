#include "platform/ui/KeyboardMenu.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

// A widget that keeps the context-menu events and key presses it gets.
class Probe : public QWidget {
public:
    Probe() { setFocusPolicy(Qt::StrongFocus); }
    std::vector<QContextMenuEvent::Reason> menus;
    std::vector<QPoint> menuAt;
    std::vector<int> keys;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        menus.push_back(event->reason());
        menuAt.push_back(event->pos());
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_F10) keys.push_back(event->key());
    }
};

TEST(KeyboardContextMenu, ShiftF10OpensTheFocusedWidgetsMenuAsTheMenuKeyDoes) {
    KeyboardContextMenu::install();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new Probe;
    auto* second = new Probe;
    auto* field = new QLineEdit(QStringLiteral("Rain"));
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addWidget(field);
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    second->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), second);

    const struct {
        Qt::KeyboardModifiers modifiers;
        bool opens;
    } cases[] = {
        {Qt::ShiftModifier, true},
        {Qt::ShiftModifier | Qt::KeypadModifier, true},
        {Qt::NoModifier, false},
        {Qt::ShiftModifier | Qt::ControlModifier, false},
        {Qt::AltModifier, false},
    };
    for (const auto& c : cases) {
        second->menus.clear();
        second->keys.clear();
        QTest::keyClick(second, Qt::Key_F10, c.modifiers);
        EXPECT_EQ(second->menus.size(), c.opens ? 1u : 0u) << c.modifiers.toInt();
        // The key that opened the menu goes no further; any other reaches the widget as before.
        EXPECT_EQ(second->keys.size(), c.opens ? 0u : 1u) << c.modifiers.toInt();
        if (c.opens) {
            EXPECT_EQ(second->menus[0], QContextMenuEvent::Keyboard);
            // Where Qt puts the Menu key's event: the middle of the widget's cursor rectangle.
            EXPECT_EQ(second->menuAt[0], second->inputMethodQuery(Qt::ImCursorRectangle).toRect().center());
        }
    }
    EXPECT_TRUE(first->menus.empty());

    // A text field keeps its own menu: it gets the event, at its cursor.
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);
    bool fieldMenu = false;
    struct Watch : QObject {
        bool* seen;
        explicit Watch(bool* s) : seen(s) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::ContextMenu) {
                *seen = static_cast<QContextMenuEvent*>(e)->reason() == QContextMenuEvent::Keyboard;
                return true;  // no real menu in a test
            }
            return false;
        }
    } watch(&fieldMenu);
    field->installEventFilter(&watch);
    QTest::keyClick(field, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_TRUE(fieldMenu);
    EXPECT_EQ(field->text(), QStringLiteral("Rain"));
}

}  // namespace
}  // namespace lumeret
