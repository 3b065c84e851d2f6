// The real program on an X server with no window manager, driven by the keys alone: once a modal
// window is gone, the keyboard is the main window's again.
#include "AppTestSupport.h"

#include "fixtures/TempDir.h"
#include "fixtures/X11Desktop.h"

#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <filesystem>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

QString xdotool(const fixtures::X11Desktop& desktop, const QStringList& arguments) {
    ChildProcess::Options options;
    options.environment = {{QStringLiteral("DISPLAY"), QString::fromStdString(desktop.display())}};
    const auto result = ChildProcess::run(QStringList {QStringLiteral("xdotool")} + arguments, options, 20s);
    return result.exitCode == 0 ? QString::fromUtf8(result.standardOutput).trimmed() : QString();
}

// How many windows of the process are shown, once that many are (or after ten seconds).
qsizetype waitForWindows(const fixtures::X11Desktop& desktop, ChildProcess& program, qsizetype count) {
    qsizetype shown = 0;
    for (int waited = 0; waited < 100 && program.isRunning(); ++waited) {
        const QString found = xdotool(desktop, {"search", "--onlyvisible", "--pid", QString::number(program.pid())});
        shown = found.isEmpty() ? 0 : found.split(u'\n').size();
        if (shown == count) break;
        QThread::msleep(100);
    }
    return shown;
}

// The window that has the keyboard, once it is one `wanted` takes (or after ten seconds).
QString waitForFocus(const fixtures::X11Desktop& desktop, const std::function<bool(const QString&)>& wanted) {
    QString focused;
    for (int waited = 0; waited < 100; ++waited) {
        focused = xdotool(desktop, {"getwindowfocus"});
        if (wanted(focused)) break;
        QThread::msleep(100);
    }
    return focused;
}

// The program on the display with a fresh test profile in `folder`, its main window shown.
std::unique_ptr<ChildProcess> startOn(const fixtures::X11Desktop& desktop, const fixtures::TempDir& folder) {
    const auto home = folder / "home";
    for (const char* sub : {"config", "data", "cache"}) std::filesystem::create_directories(home / sub);
    auto program = apptest::startLumeret(
        {}, home,
        {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
         {QStringLiteral("DISPLAY"), QString::fromStdString(desktop.display())},
         {QStringLiteral("LUMERET_TEST_DATA_ROOT"), QString::fromStdString((folder / "root").string())}});
    EXPECT_EQ(waitForWindows(desktop, *program, 1), 1) << "the main window";
    return program;
}

// Each window opened from the keys, closed with Escape; then Ctrl+Q must reach the main window.
TEST(BareDisplayKeyboard, AfterAModalWindowTheKeysReachTheMainWindowAgain) {
    fixtures::X11Desktop desktop;
    if (!desktop.available()) GTEST_SKIP() << "no X server";
    struct Case {
        const char* what;
        QStringList keys;
    };
    const Case cases[] = {
        {"the Add Library panel over the window", {"ctrl+i"}},
        // File ▸ New Library Group…, through the menu bar: an alert of the application, with no parent.
        {"the name prompt of a new library group", {"alt", "Right", "Down", "Down", "Return"}},
        // Not modal: a window of its own beside the main one.
        {"the Settings window", {"ctrl+comma"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::TempDir folder("bare-display");
        const auto program = startOn(desktop, folder);
        const QString main = xdotool(desktop, {"search", "--onlyvisible", "--pid", QString::number(program->pid())});
        ASSERT_EQ(waitForFocus(desktop, [&](const QString& focused) { return focused == main; }), main)
            << "the main window has the keyboard";

        for (const QString& key : c.keys) {
            xdotool(desktop, {"key", key});
            QThread::msleep(200);
        }
        ASSERT_EQ(waitForWindows(desktop, *program, 2), 2) << "the window over it";
        // Keys go where the keyboard is: each is pressed once the window that should take it has it.
        const QString modal = waitForFocus(desktop, [&](const QString& focused) { return !focused.isEmpty() && focused != main; });
        ASSERT_NE(modal, main) << "the window never took the keyboard";
        xdotool(desktop, {"key", "Escape"});
        ASSERT_EQ(waitForWindows(desktop, *program, 1), 1) << "the window gone";
        ASSERT_EQ(waitForFocus(desktop, [&](const QString& focused) { return focused == main; }), main)
            << "the keyboard did not come back to the main window";

        xdotool(desktop, {"key", "ctrl+q"});
        EXPECT_TRUE(program->waitForExit(15s)) << "Ctrl+Q lost once the modal window was gone";
        EXPECT_EQ(program->exitCode(), 0);
    }
}

// On a netbook's screen the Settings window, taller than the screen, fits in it, and its page scrolls
// to whatever the keyboard reaches: its last control, OK, is reached and closes it on Space.
TEST(BareDisplayKeyboard, SettingsFitASmallScreenAndItsLastControlIsReached) {
    fixtures::X11Desktop desktop("1024x600");
    if (!desktop.available()) GTEST_SKIP() << "no X server";
    fixtures::TempDir folder("bare-display");
    const auto program = startOn(desktop, folder);
    xdotool(desktop, {"key", "ctrl+comma"});
    ASSERT_EQ(waitForWindows(desktop, *program, 2), 2) << "Settings";
    const QString settings = xdotool(desktop, {"search", "--onlyvisible", "--name", "^Settings$"});
    ASSERT_FALSE(settings.isEmpty());
    const QString geometry = xdotool(desktop, {"getwindowgeometry", "--shell", settings});
    const int height = geometry.section(QStringLiteral("HEIGHT="), 1).section(u'\n', 0, 0).toInt();
    EXPECT_GT(height, 0);
    EXPECT_LE(height, 600) << geometry.toStdString();

    // Shift+Tab from the first control goes round to the last, below the screen's edge.
    for (const char* key : {"shift+Tab", "space"}) {
        QThread::msleep(150);
        xdotool(desktop, {"key", key});
    }
    EXPECT_EQ(waitForWindows(desktop, *program, 1), 1) << "OK, reached from the keyboard, closed Settings";
}

}  // namespace
}  // namespace lumeret
