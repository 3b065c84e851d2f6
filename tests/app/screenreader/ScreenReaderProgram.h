/*
 * Gives each test its own temporary folder, X display and accessibility bus, and runs the program
 * against them as a separate process. The constructor prepares the directories; SetUp then
 * registers the screen reader, starts the program and returns once its window holds the keyboard.
 * Tests act through xdotool for keys and through the accessibility member for what a screen reader
 * sees or does. A test that reads what the program stored calls quit first, so that the process
 * has ended before its files are opened.
 */
#pragma once
// The real program on a private X display, started once a screen reader runs on the display's
// accessibility bus, its main window with the keyboard.
#include "AppTestSupport.h"
#include "accessibility/AccessibilityBus.h"

#include "fixtures/TempDir.h"
#include "fixtures/X11Desktop.h"

#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace lumeret {

class ScreenReader : public ::testing::Test {
protected:
    ScreenReader() {
        for (const char* sub : {"config", "data", "cache"}) std::filesystem::create_directories(home / sub);
        std::filesystem::create_directories(runtime);
        // The XDG rules want a runtime directory open to its owner alone; replace sets exactly
        // mode 0700, whatever the umask left.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }

    // The program started on the display once the screen reader runs, its main window with the keyboard.
    void SetUp() override {
        ASSERT_TRUE(desktop.available()) << "no X server: Xvfb is installed by scripts/setup";
        ASSERT_TRUE(accessibility.available()) << accessibility.why();
        ASSERT_TRUE(accessibility.registerAsScreenReader()) << accessibility.why();
        program = apptest::startLumeret(
            {}, home,
            {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
             {QStringLiteral("DISPLAY"), QString::fromStdString(desktop.display())},
             {QStringLiteral("LUMERET_TEST_DATA_ROOT"), QString::fromStdString(root.string())},
             {QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string())},
             {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), accessibility.sessionAddress()}});
        QString window;
        // Up to 100 tries with 100 ms pauses, so at least ten seconds, cut short if the program
        // exits. Of several matches, such as "41\n57", the first line "41" is kept.
        for (int waited = 0; waited < 100 && window.isEmpty() && program->isRunning(); ++waited) {
            window = xdotool({"search", "--onlyvisible", "--pid", QString::number(program->pid())}).section(u'\n', 0, 0);
            if (window.isEmpty()) QThread::msleep(100);
        }
        ASSERT_FALSE(window.isEmpty()) << "the main window never showed";
        QString focused;
        for (int waited = 0; waited < 100 && focused != window; ++waited) {
            focused = xdotool({"getwindowfocus"});
            if (focused != window) QThread::msleep(100);
        }
        ASSERT_EQ(focused, window) << "the main window never took the keyboard";
        QThread::msleep(500);
    }

    // A failed or timed-out command gives an empty string, just as one that prints nothing does,
    // so the polling loops simply try again.
    QString xdotool(const QStringList& arguments) const {
        ChildProcess::Options options;
        options.environment = {{QStringLiteral("DISPLAY"), QString::fromStdString(desktop.display())}};
        const auto result = ChildProcess::run(QStringList {QStringLiteral("xdotool")} + arguments, options, std::chrono::seconds(20));
        return result.exitCode == 0 ? QString::fromUtf8(result.standardOutput).trimmed() : QString();
    }

    void quit() {
        xdotool({"key", "ctrl+q"});
        ASSERT_TRUE(program->waitForExit(std::chrono::seconds(20))) << "Ctrl+Q did not quit";
        EXPECT_EQ(program->exitCode(), 0);
    }

    // Members are built in this order and destroyed in reverse: the paths need folder, and
    // accessibility needs runtime and desktop.
    fixtures::TempDir folder {"lumeret-screen-reader"};
    const std::filesystem::path root = folder / "root";
    const std::filesystem::path home = folder / "home";
    const std::filesystem::path runtime = folder / "runtime";
    fixtures::X11Desktop desktop {"1280x800"};
    apptest::AccessibilityBus accessibility {runtime, desktop.display()};
    std::unique_ptr<ChildProcess> program;
};

}  // namespace lumeret
