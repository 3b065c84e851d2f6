// The real program on a private 1024x600 X display under openbox, which frames each window with a title
// bar and borders: every window opens whole on the screen, frame included, and a window opened from the
// main one is centred over it.
#include "AppTestSupport.h"

#include "fixtures/TempDir.h"
#include "fixtures/X11Desktop.h"

#include <QFile>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const QRect screen {0, 0, 1024, 600};

std::string text(const QRect& rect) {
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).toStdString();
}

class UnderWindowManager : public ::testing::Test {
protected:
    UnderWindowManager() {
        for (const char* sub : {"config", "data", "cache"}) fs::create_directories(home / sub);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }

    void SetUp() override {
        for (const char* tool : {"openbox", "xprop", "xwininfo", "xdotool"}) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is not installed: scripts/setup installs it (Debian packages openbox, x11-utils, xdotool)";
        }
        ASSERT_TRUE(desktop.available()) << "no X server: Xvfb is installed by scripts/setup";
        ChildProcess::Options options;
        options.environment = {{QStringLiteral("DISPLAY"), QString::fromStdString(desktop.display())},
                               {QStringLiteral("HOME"), QString::fromStdString(home.string())},
                               {QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((home / "config").string())}};
        options.standardOutput = ChildProcessStdio::null();
        options.standardError = ChildProcessStdio::null();
        windowManager = std::make_unique<ChildProcess>(QStringList {QStringLiteral("openbox"), QStringLiteral("--sm-disable")},
                                                       options);
        bool managing = false;
        for (int waited = 0; waited < 100 && !managing && windowManager->isRunning(); ++waited) {
            managing = x({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).contains(QStringLiteral("window id"));
            if (!managing) QThread::msleep(100);
        }
        ASSERT_TRUE(managing) << "openbox did not start on " << desktop.display();
        writeSavedFrame();
        program = apptest::startLumeret(
            {}, home,
            {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
             {QStringLiteral("DISPLAY"), QString::fromStdString(desktop.display())},
             {QStringLiteral("LUMERET_TEST_DATA_ROOT"), QString::fromStdString(root.string())},
             {QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string())}});
        for (int waited = 0; waited < 100 && mainWindow.isEmpty() && program->isRunning(); ++waited) {
            mainWindow = x({"xdotool", "search", "--onlyvisible", "--pid", QString::number(program->pid())}).section(u'\n', 0, 0);
            if (mainWindow.isEmpty()) QThread::msleep(100);
        }
        ASSERT_FALSE(mainWindow.isEmpty()) << "the main window never showed";
        QString focused;
        for (int waited = 0; waited < 100 && focused != mainWindow; ++waited) {
            focused = x({"xdotool", "getwindowfocus"});
            if (focused != mainWindow) QThread::msleep(100);
        }
        ASSERT_EQ(focused, mainWindow) << "the main window never took the keyboard";
        settle();
    }

    void TearDown() override {
        if (program && program->isRunning()) {
            x({"xdotool", "key", "ctrl+q"});
            program->waitForExit(10s);
        }
    }

    // The frame the main window was saved with on an earlier run; none: the first start.
    virtual void writeSavedFrame() {}

    QString x(const QStringList& command) const {
        ChildProcess::Options options;
        options.environment = {{QStringLiteral("DISPLAY"), QString::fromStdString(desktop.display())}};
        const auto result = ChildProcess::run(command, options, 20s);
        return result.exitCode == 0 ? QString::fromUtf8(result.standardOutput).trimmed() : QString();
    }

    // Until the window manager has framed and placed what was just shown (and the program has placed
    // it again with the frame it got).
    static void settle() { QThread::msleep(1500); }

    // The window's client area on the root, as xwininfo reads it (xdotool's position counts a
    // reparenting window manager's frame twice).
    QRect client(const QString& window) const {
        const QString info = x({"xwininfo", "-id", window});
        const auto value = [&](const char* label) {
            const auto match = QRegularExpression(QStringLiteral("^\\s*%1:\\s*(-?\\d+)$").arg(QLatin1String(label)),
                                                  QRegularExpression::MultilineOption)
                                   .match(info);
            return match.hasMatch() ? match.captured(1).toInt() : 0;
        };
        return {value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")};
    }

    // The window with the frame the window manager says it put around it (_NET_FRAME_EXTENTS: left,
    // right, top, bottom); nothing when it has put none.
    std::optional<QRect> frame(const QString& window) const {
        const QString extents = x({"xprop", "-id", window, "_NET_FRAME_EXTENTS"});
        const auto match =
            QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(extents);
        if (!match.hasMatch()) return std::nullopt;
        const int left = match.captured(1).toInt(), right = match.captured(2).toInt();
        const int top = match.captured(3).toInt(), bottom = match.captured(4).toInt();
        if (top == 0) return std::nullopt;
        return client(window).adjusted(-left, -top, right, bottom);
    }

    // The visible window of the program titled `title`, waited for.
    QString window(const QString& title) const {
        QString found;
        for (int waited = 0; waited < 50 && found.isEmpty(); ++waited) {
            found = x({"xdotool", "search", "--all", "--onlyvisible", "--pid", QString::number(program->pid()), "--name",
                       QStringLiteral("^%1$").arg(QRegularExpression::escape(title))})
                        .section(u'\n', 0, 0);
            if (found.isEmpty()) QThread::msleep(100);
        }
        return found;
    }

    void expectWhole(const QString& window, const char* name) const {
        const auto framed = frame(window);
        ASSERT_TRUE(framed) << name << " has no frame of the window manager";
        EXPECT_TRUE(screen.contains(*framed)) << name << "'s frame " << text(*framed) << " is not within the screen "
                                              << text(screen);
    }

    fixtures::TempDir folder {"lumeret-window-manager"};
    const fs::path root = folder / "root";
    const fs::path home = folder / "home";
    const fs::path runtime = folder / "runtime";
    fixtures::X11Desktop desktop {"1024x600"};
    std::unique_ptr<ChildProcess> windowManager;
    std::unique_ptr<ChildProcess> program;
    QString mainWindow;
};

// On a first start at 1024x600 the main window fills the screen: its title bar and close button too.
TEST_F(UnderWindowManager, TheMainWindowOpensWholeFrameIncluded) {
    expectWhole(mainWindow, "the main window");
    // Still the whole screen, less the frame.
    const auto framed = frame(mainWindow);
    ASSERT_TRUE(framed);
    EXPECT_GE(framed->width(), screen.width() - 2) << text(*framed);
    EXPECT_GE(framed->height(), screen.height() - 2) << text(*framed);
}

// Settings is taller than this screen: its page scrolls in the room the screen leaves under its title
// bar, so its bottom edge, where OK is, lies on the screen.
TEST_F(UnderWindowManager, SettingsFitsWholeUnderItsTitleBar) {
    x({"xdotool", "key", "ctrl+comma"});
    const QString settings = window(QStringLiteral("Settings"));
    ASSERT_FALSE(settings.isEmpty()) << "Ctrl+comma did not open Settings";
    settle();
    expectWhole(settings, "Settings");
    const auto framed = frame(settings);
    ASSERT_TRUE(framed);
    // All the height there is: the page is cut by no more than it must.
    EXPECT_GE(framed->height(), screen.height() - 2) << text(*framed);
}

// Where the main window was left smaller than the screen, off its centre.
class UnderWindowManagerFromSavedFrame : public UnderWindowManager {
protected:
    void writeSavedFrame() override {
        fs::create_directories(root / "Preferences");
        QFile file(QString::fromStdString((root / "Preferences" / "preferences.json").string()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"Lumeret.MainWindow.Frame": "{{200, 60}, {780, 520}}"})");
    }
};

// Settings and Keyboard Shortcuts open centred over the main window, not at a corner of the screen.
TEST_F(UnderWindowManagerFromSavedFrame, DialogsOpenCentredOverTheMainWindow) {
    const auto main = frame(mainWindow);
    ASSERT_TRUE(main) << "the main window has no frame of the window manager";
    EXPECT_EQ(text(*main), text(QRect(200, 60, 780, 520))) << "the main window did not reopen at its saved frame";
    const struct {
        const char* keys;
        QString title;
        bool fillsHeight;  // taller than the main window: the whole height of the screen, centred across only
    } dialogs[] = {
        {"ctrl+comma", QStringLiteral("Settings"), true},
        {"ctrl+k", QStringLiteral("Keyboard Shortcuts"), false},
    };
    for (const auto& dialog : dialogs) {
        const std::string title = dialog.title.toStdString();
        x({"xdotool", "key", dialog.keys});
        const QString opened = window(dialog.title);
        ASSERT_FALSE(opened.isEmpty()) << dialog.keys << " did not open " << title;
        settle();
        expectWhole(opened, title.c_str());
        const auto framed = frame(opened);
        ASSERT_TRUE(framed);
        // Centred, within a pixel of rounding.
        EXPECT_LE(std::abs(framed->center().x() - main->center().x()), 1)
            << title << " at " << text(*framed) << " is not centred across the main window at " << text(*main);
        if (!dialog.fillsHeight) {
            EXPECT_LE(std::abs(framed->center().y() - main->center().y()), 1)
                << title << " at " << text(*framed) << " is not centred over the main window at " << text(*main);
        }
        x({"xdotool", "key", "Escape"});
        QThread::msleep(700);
    }
}

}  // namespace
}  // namespace lumeret
