#include "MainWindowTestSupport.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace lumeret::mainwindowtest {

namespace {

// Before main: preferences and storage of this process live in a private home, never the user's.
const bool privateHome = [] {
    const auto home = std::filesystem::temp_directory_path() / ("lumeret-mainwindow-test-" + std::to_string(::getpid()));
    for (const char* folder : {"config", "data", "cache"}) std::filesystem::create_directories(home / folder);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    static const std::filesystem::path kept = home;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(kept, ignored);
    });
    return true;
}();

}  // namespace

bool pumpUntil(const std::function<bool()>& condition, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void pumpFor(int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

OpenedMenu openMenuFromKeyboard(QWindow* window, MenuKey key, const std::function<void(QMenu&)>& inMenu) {
    OpenedMenu seen;
    bool sent = false;
    bool looked = false;
    // Looks until a menu is up (a blocking one opens while the key is still being sent), or until
    // the key has been sent without one.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (looked) return;
        QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu) {
            seen.opened = true;
            seen.geometry = menu->geometry();
            if (inMenu) inMenu(*menu);
            if (menu && menu->isVisible()) menu->close();
        }
        looked = menu || sent;
    });
    poll.start(0);
    if (key == MenuKey::menu) {
        // What the platform sends for the Menu key; Qt aims it at the focus widget.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        QCoreApplication::sendEvent(window, &event);
    } else if (key == MenuKey::menuKeyPress) {
        QTest::keyClick(window, Qt::Key_Menu);
    } else {
        QTest::keyClick(window, Qt::Key_F10, Qt::ShiftModifier);
    }
    sent = true;
    pumpUntil([&] { return looked; }, 5000);
    // The offscreen platform leaves a closed popup as the active window; the keys go back to the window.
    if (seen.opened) {
        window->requestActivate();
        if (!pumpUntil([&] { return QGuiApplication::focusWindow() == window; }, 5000)) {
            ADD_FAILURE() << "the window did not get the keys back";
        }
    }
    return seen;
}

void expectMenuAtRow(const OpenedMenu& menu, const QAbstractItemView& view, const QModelIndex& row) {
    const QRect rect = view.visualRect(row);
    EXPECT_TRUE(view.viewport()->rect().contains(rect)) << "the row is out of view";
    const QRect at(view.viewport()->mapToGlobal(rect.topLeft()), rect.size());
    EXPECT_NEAR(menu.geometry.top(), at.bottom() + 1, 2) << "row " << at.top() << "–" << at.bottom();
    EXPECT_GE(menu.geometry.left(), at.left());
    EXPECT_LE(menu.geometry.left(), at.right());
}

bool chooseWithKeys(QMenu& menu, const QString& title) {
    const auto actions = menu.actions();
    for (int step = 0; step < actions.size(); ++step) {
        QTest::keyClick(&menu, Qt::Key_Down);
        if (menu.activeAction() && menu.activeAction()->text() == title) {
            QTest::keyClick(&menu, Qt::Key_Return);
            return true;
        }
    }
    return false;
}

}  // namespace lumeret::mainwindowtest
