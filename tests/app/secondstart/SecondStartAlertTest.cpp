// A second start launched from a desktop, where nobody reads standard error: when the first start does
// not answer, the user must see an alert. The program runs on a private X server with the desktop's
// accessibility bus of the test's own, and the test reads its windows as a screen reader does (role
// and name over AT-SPI), so what is checked is the window the user is shown, not a call in the code.
#include "AppTestSupport.h"

#include "app/SingleInstance.h"

#include "fixtures/PrivateSessionBus.h"
#include "fixtures/Spawn.h"
#include "fixtures/TempDir.h"
#include "fixtures/X11Desktop.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

const QString registryService = QStringLiteral("org.a11y.atspi.Registry");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");

struct AccessibleObject {
    QString service;
    QString path;
};

// The desktop's accessibility bus as a session provides it: the bus launcher owns org.a11y.Bus on a
// private session bus and starts the accessibility bus with its registry, all inside the test's folders.
class AccessibilityBus {
public:
    explicit AccessibilityBus(const fs::path& runtime) {
        if (!session_.available()) {
            why_ = session_.why();
            return;
        }
        // The launcher finds the session bus and its runtime folder in its environment.
        launcher_ = fixtures::spawnProcess({"env", "DBUS_SESSION_BUS_ADDRESS=" + session_.address(),
                                            "XDG_RUNTIME_DIR=" + runtime.string(), "/usr/libexec/at-spi-bus-launcher",
                                            "--launch-immediately"});
        if (launcher_ <= 0) {
            why_ = "at-spi-bus-launcher could not start (is the at-spi2-core package installed?)";
            return;
        }
        QDBusConnection session = QDBusConnection::connectToBus(QString::fromStdString(session_.address()),
                                                                QStringLiteral("second-start-session"));
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            QDBusMessage reply = session.call(QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
                QStringLiteral("GetAddress")), QDBus::Block, 1000);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                address_ = reply.arguments().constFirst().toString();
                break;
            }
            QThread::msleep(50);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("second-start-session"));
        if (address_.isEmpty()) why_ = "the accessibility bus launcher gave no address";
    }
    ~AccessibilityBus() {
        QDBusConnection::disconnectFromBus(QStringLiteral("second-start-a11y"));
        fixtures::endProcess(launcher_);
    }
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    bool available() const { return !address_.isEmpty(); }
    const std::string& why() const { return why_; }
    // Where a program of the session finds the launcher.
    QString sessionAddress() const { return QString::fromStdString(session_.address()); }

    // The name of the first top-level window with the role, among the programs registered now.
    std::optional<QString> windowNamed(const QString& role) {
        QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("second-start-a11y"));
        if (!bus.isConnected()) return std::nullopt;
        for (const AccessibleObject& application : children(bus, {registryService, rootPath})) {
            for (const AccessibleObject& window : children(bus, application)) {
                if (call(bus, window, QStringLiteral("GetRoleName")).value(0).toString() != role) continue;
                const QDBusMessage name = QDBusMessage::createMethodCall(
                    window.service, window.path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"))
                    << accessibleInterface << QStringLiteral("Name");
                const QDBusMessage reply = bus.call(name, QDBus::Block, 1000);
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) continue;
                return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
            }
        }
        return std::nullopt;
    }

private:
    static QVariantList call(QDBusConnection& bus, const AccessibleObject& object, const QString& method) {
        const QDBusMessage reply = bus.call(
            QDBusMessage::createMethodCall(object.service, object.path, accessibleInterface, method), QDBus::Block, 1000);
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments() : QVariantList();
    }

    // GetChildren answers an array of (bus name, object path).
    static std::vector<AccessibleObject> children(QDBusConnection& bus, const AccessibleObject& object) {
        std::vector<AccessibleObject> found;
        const QVariantList answer = call(bus, object, QStringLiteral("GetChildren"));
        if (answer.isEmpty()) return found;
        const QDBusArgument array = answer.constFirst().value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            QString service;
            QDBusObjectPath path;
            array.beginStructure();
            array >> service >> path;
            array.endStructure();
            found.push_back({service, path.path()});
        }
        array.endArray();
        return found;
    }

    fixtures::PrivateSessionBus session_;
    pid_t launcher_ = -1;
    QString address_;
    std::string why_;
};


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
    AccessibilityBus accessibility {runtime};
};

// A first start that answers nothing (here stopped) and a second start from the desktop: the second
// asks the first, waits its three seconds for an answer, then shows the alert, with its text, before
// four have passed since it asked. How long the program takes to load before it asks depends on the
// build (a sanitizer's is slower), not on the wait.
TEST_F(SecondStart, UnderADisplayTheUserIsShownTheAlertWithinFourSeconds) {
    auto first = apptest::startLumeret({}, home, profile());
    // Stopped once its lock file tells later starts where it listens (a whole line).
    const fs::path lock = root / SingleInstance::lockFileName.toStdString();
    ASSERT_TRUE(apptest::pumpUntil([&] { return apptest::fileBytes(lock).endsWith('\n') || !first->isRunning(); }, 30000));
    ASSERT_TRUE(first->isRunning());
    first->sendSignal(SIGSTOP);
    const std::set<std::string> firstListensOn = listeningPaths(first->pid());
    ASSERT_FALSE(firstListensOn.empty()) << "the first start listens on no socket";

    QElapsedTimer sinceStart;
    sinceStart.start();
    auto second = apptest::startLumeret({}, home, onTheDisplay());
    ASSERT_TRUE(apptest::pumpUntil([&] { return connectionWaitsOn(firstListensOn) || !second->isRunning(); }, 10000));
    ASSERT_TRUE(second->isRunning()) << "the second start ended before it asked the first";
    const qint64 asked = sinceStart.elapsed();
    const Shown shown = alertOf(std::move(second), sinceStart);
    first->sendSignal(SIGCONT);

    ASSERT_TRUE(shown.alert.has_value()) << "a second start on a display that gets no answer showed no alert"
                                         << (shown.stillRunning ? "" : " (it ended without one)");
    EXPECT_EQ(*shown.alert, QStringLiteral("Lumeret is already running but did not answer"));
    // The first start may be opening its catalogue: it has three seconds to answer before the user is told.
    EXPECT_GE(shown.after, 3000) << "the alert came before the first start had its three seconds to answer";
    EXPECT_LE(shown.after - asked, 4000) << "the alert came " << shown.after - asked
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
