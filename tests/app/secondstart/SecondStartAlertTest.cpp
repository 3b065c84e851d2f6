// A second start launched from a desktop, where nobody reads standard error: when the first start does
// not answer, the user must see an alert. The program runs on a private X server with the desktop's
// accessibility bus of the test's own, and the test reads its windows as a screen reader does (role
// and name over AT-SPI), so what is checked is the window the user is shown, not a call in the code.
#include "AccessibilityBus.h"
#include "AppTestSupport.h"

#include "app/SingleInstance.h"

#include "fixtures/TempDir.h"
#include "fixtures/X11Desktop.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

// The kernel's table of local sockets, one line each: "Num RefCount Protocol Flags Type St Inode Path".
struct LocalSocket {
    unsigned long flags = 0;
    std::string state;
    std::string inode;
    std::string path;
};
std::vector<LocalSocket> localSockets() {
    std::vector<LocalSocket> sockets;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string number, references, protocol, flags, type;
        LocalSocket socket;
        fields >> number >> references >> protocol >> flags >> type >> socket.state >> socket.inode >> socket.path;
        socket.flags = std::stoul(flags, nullptr, 16);
        sockets.push_back(socket);
    }
    return sockets;
}

// The paths on which a process listens: its sockets that accept connections.
std::set<std::string> listeningPaths(pid_t process) {
    std::set<std::string> own;
    for (const auto& descriptor : fs::directory_iterator(fs::path("/proc") / std::to_string(process) / "fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(descriptor.path(), error).string();
        if (!error && target.starts_with("socket:[")) own.insert(target.substr(8, target.size() - 9));
    }
    constexpr unsigned long acceptsConnections = 0x10000;
    std::set<std::string> paths;
    for (const LocalSocket& socket : localSockets()) {
        if ((socket.flags & acceptsConnections) != 0 && own.count(socket.inode) != 0) paths.insert(socket.path);
    }
    return paths;
}

// Whether a connection waits on one of the paths to be taken: the kernel lists it under the listener's
// path, connecting (state 02), until the listener accepts it.
bool connectionWaitsOn(const std::set<std::string>& paths) {
    for (const LocalSocket& socket : localSockets()) {
        if (socket.state == "02" && paths.count(socket.path) != 0) return true;
    }
    return false;
}

// A private display with its accessibility bus, and a test profile on which the program starts there
// as a desktop starts it.
class SecondStart : public ::testing::Test {
protected:
    SecondStart() {
        for (const char* sub : {"config", "data", "cache"}) fs::create_directories(home / sub);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }

    void SetUp() override {
        ASSERT_TRUE(desktop.available()) << "no X server: Xvfb is installed by scripts/setup";
        ASSERT_TRUE(accessibility.available()) << accessibility.why();
    }

    // The profile's environment, offscreen.
    QMap<QString, QString> profile() const {
        return {
            {QStringLiteral("LUMERET_TEST_DATA_ROOT"), QString::fromStdString(root.string())},
            {QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string())},
            {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), accessibility.sessionAddress()},
        };
    }
    // The same on the display; its windows are told to the accessibility bus.
    QMap<QString, QString> onTheDisplay() const {
        QMap<QString, QString> environment = profile();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(desktop.display()));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        return environment;
    }

    // The alert a start showed within ten seconds of `since`, and when; the start is ended after.
    struct Shown {
        std::optional<QString> alert;
        qint64 after = -1;
        bool stillRunning = false;
    };
    Shown alertOf(std::unique_ptr<ChildProcess> start, const QElapsedTimer& since) {
        Shown shown;
        while (since.elapsed() < 10000 && start->isRunning()) {
            shown.alert = accessibility.windowNamed(QStringLiteral("alert message"));
            if (shown.alert) {
                shown.after = since.elapsed();
                break;
            }
            QThread::msleep(20);
        }
        shown.stillRunning = start->isRunning();
        return shown;
    }

    fixtures::TempDir folder {"lumeret-second-start"};
    const fs::path root = folder / "root";
    const fs::path home = folder / "home";
    const fs::path runtime = folder / "runtime";
    fixtures::X11Desktop desktop;
    apptest::AccessibilityBus accessibility {runtime};
};

// When a condition first held, on `clock`: after the last look that found it not yet (`notYet`) and
// no later than the first that found it (`seen`, -1 when none did within the limit). Looked at every
// few milliseconds, so that the two are close.
struct Sighting {
    qint64 notYet = 0;
    qint64 seen = -1;
};
Sighting sight(const QElapsedTimer& clock, const std::function<bool()>& holds, qint64 limit) {
    Sighting sighting;
    sighting.notYet = clock.elapsed();
    while (clock.elapsed() < limit) {
        const qint64 looked = clock.elapsed();
        if (holds()) {
            sighting.seen = clock.elapsed();
            return sighting;
        }
        sighting.notYet = looked;
        QThread::msleep(2);
    }
    return sighting;
}

// A first start that answers nothing (here stopped) and a second start from the desktop: the second
// asks the first, waits its three seconds for an answer, then shows the alert, with its text, before
// four have passed since it asked. Both are counted from its asking, as the user waits from there: how
// long the program takes to load before it asks depends on the build (a sanitizer's is slower).
TEST_F(SecondStart, UnderADisplayTheUserIsShownTheAlertWithinFourSeconds) {
    auto first = apptest::startLumeret({}, home, profile());
    // Stopped once its lock file tells later starts where it listens (a whole line).
    const fs::path lock = root / SingleInstance::lockFileName.toStdString();
    ASSERT_TRUE(apptest::pumpUntil([&] { return apptest::fileBytes(lock).endsWith('\n') || !first->isRunning(); }, 30000));
    ASSERT_TRUE(first->isRunning());
    first->sendSignal(SIGSTOP);
    const std::set<std::string> firstListensOn = listeningPaths(first->pid());
    ASSERT_FALSE(firstListensOn.empty()) << "the first start listens on no socket";

    // It says on standard error that it gave up waiting, just before it shows the alert.
    const fs::path errors = folder / "second.err";
    QElapsedTimer sinceStart;
    sinceStart.start();
    auto second = apptest::startLumeret({}, home, onTheDisplay(), {}, errors);
    const Sighting asked = sight(sinceStart, [&] { return connectionWaitsOn(firstListensOn) || !second->isRunning(); }, 10000);
    ASSERT_GE(asked.seen, 0) << "the second start did not ask the first within 10 s";
    ASSERT_TRUE(second->isRunning()) << "the second start ended before it asked the first";
    const Sighting gaveUp = sight(sinceStart, [&] {
        return apptest::fileBytes(errors).contains("did not answer") || !second->isRunning();
    }, asked.seen + 10000);
    const Shown shown = alertOf(std::move(second), sinceStart);
    first->sendSignal(SIGCONT);

    ASSERT_GE(gaveUp.seen, 0) << "the second start did not give up waiting within 10 s of asking";
    // The first start may be opening its catalogue: it has three seconds from the asking to answer
    // before the user is told. The longest the second can have waited, less the moment between its
    // clock starting and its asking.
    const qint64 longestWait = gaveUp.seen - asked.notYet;
    EXPECT_GE(longestWait, 2990) << "the second start gave up " << longestWait
                                 << " ms at most after it asked the first, before the first had its three seconds";
    ASSERT_TRUE(shown.alert.has_value()) << "a second start on a display that gets no answer showed no alert"
                                         << (shown.stillRunning ? "" : " (it ended without one)");
    EXPECT_EQ(*shown.alert, QStringLiteral("Lumeret is already running but did not answer"));
    EXPECT_LE(shown.after - asked.seen, 4000) << "the alert came " << shown.after - asked.seen
                                              << " ms after the second start asked the first, not within 4 s";
}

// A start from the desktop that cannot take the lock (a folder stands in the lock file's place) shows
// the user at once why it does not open.
TEST_F(SecondStart, UnderADisplayARefusedStartShowsWhatIsInTheWay) {
    fs::create_directories(root / ".lumeret-instance.lock");
    QElapsedTimer waited;
    waited.start();
    const Shown shown = alertOf(apptest::startLumeret({}, home, onTheDisplay()), waited);
    ASSERT_TRUE(shown.alert.has_value()) << "a refused start on a display showed no alert"
                                         << (shown.stillRunning ? "" : " (it ended without one)");
    EXPECT_EQ(*shown.alert, QStringLiteral("Lumeret cannot tell whether it is already running"));
}

}  // namespace
}  // namespace lumeret
