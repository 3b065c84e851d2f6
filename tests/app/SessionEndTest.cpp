// The real program ended by the signals a logout, a closed terminal or Ctrl+C send, and by a crash:
// what each leaves on disk, and what the next start makes of it.
#include "AppTestSupport.h"

#include "fixtures/TempDir.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

struct Profile {
    fixtures::TempDir folder {"lumeret-session-end"};
    std::filesystem::path root = folder / "root";
    std::filesystem::path home = folder / "home";
    std::filesystem::path runtime = folder / "runtime";

    Profile() {
        for (const char* sub : {"config", "data", "cache"}) std::filesystem::create_directories(home / sub);
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }
    QMap<QString, QString> environment() const {
        return {{QStringLiteral("LUMERET_TEST_DATA_ROOT"), QString::fromStdString(root.string())},
                {QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string())}};
    }
    // The program, its window shown and a later start's socket listening.
    std::unique_ptr<ChildProcess> startRunning(const QStringList& launcher = {}) const {
        auto program = apptest::startLumeret({}, home, environment(), launcher, folder / "errors.txt");
        EXPECT_TRUE(apptest::pumpUntil(
            [&] {
                return !program->isRunning() ||
                       (apptest::traceLabels(root).contains(QStringLiteral("windowShown")) && apptest::listeningIn(runtime));
            },
            30000));
        EXPECT_TRUE(program->isRunning()) << errors();
        return program;
    }
    // A start that quits by itself a second after its window shows.
    ChildProcess::Result startAgain() const {
        auto environment = this->environment();
        environment.insert(QStringLiteral("LUMERET_UI_SNAPSHOT"), QString::fromStdString((folder / "next.png").string()));
        return apptest::runLumeret({}, home, environment);
    }
    std::string errors() const { return apptest::fileBytes(folder / "errors.txt").toStdString(); }
    int recoveredSessions() const {
        const auto events = apptest::storedEvents(root);
        return int(std::count_if(events.begin(), events.end(),
                                 [](const auto& e) { return e.value("event") == "diagnostic_recovered_session"; }));
    }
    // Whether another start could take the instance lock now.
    bool lockFree() const {
        const int fd = ::open((root / ".lumeret-instance.lock").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return locked;
    }
};

// The signal's default action in this process, and so in the programs it starts, while it lives.
class DefaultAction {
public:
    explicit DefaultAction(int signal) : signal_(signal), earlier_(std::signal(signal, SIG_DFL)) {}
    ~DefaultAction() { std::signal(signal_, earlier_); }
    DefaultAction(const DefaultAction&) = delete;
    DefaultAction& operator=(const DefaultAction&) = delete;

private:
    int signal_;
    void (*earlier_)(int);
};

// SIGTERM (a logout, systemd), SIGHUP (the terminal closed) and SIGINT (Ctrl+C) end the run as Quit
// does: the window's frame in the preferences file, the session closed and its events on disk, the
// instance lock and its socket gone, status 0; and the next start reports no unclean session.
TEST(SessionEnd, ALogoutAClosedTerminalOrCtrlCEndsTheRunAsQuitDoes) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        const std::string name = sigabbrev_np(signal);
        // Started as a desktop starts it: a shell may have started the tests with the signal ignored,
        // which the program would keep.
        const DefaultAction started(signal);
        Profile profile;
        const auto program = profile.startRunning();
        if (!program->isRunning()) continue;

        program->sendSignal(signal);
        // A bound for a quit that hangs (on a question nobody answers), not a measure of its speed.
        ASSERT_TRUE(program->waitForExit(10s)) << name;
        EXPECT_EQ(program->terminationSignal(), std::nullopt) << name;
        EXPECT_EQ(program->exitCode(), 0) << name << ": " << profile.errors();

        const QJsonObject preferences =
            QJsonDocument::fromJson(apptest::fileBytes(profile.root / "Preferences" / "preferences.json")).object();
        EXPECT_FALSE(preferences.value(QStringLiteral("Lumeret.MainWindow.Frame")).toString().isEmpty()) << name;
        const auto marker = apptest::sessionMarker(profile.root);
        EXPECT_EQ(marker.value("state"), "closed") << name;
        EXPECT_EQ(marker.value("boot_stage"), "terminate") << name;
        const auto events = apptest::storedEvents(profile.root);
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& e) { return e.value("event") == "app_terminate"; }))
            << name;
        const QStringList labels = apptest::traceLabels(profile.root);
        EXPECT_EQ(labels.mid(labels.size() - 5).join(u' ').toStdString(),
                  "terminateBegin terminateFrameSaved terminateCacheCleared terminateLifecycleFinished "
                  "terminateDiagnosticsFlushed")
            << name;
        EXPECT_TRUE(profile.lockFree()) << name;
        EXPECT_FALSE(apptest::listeningIn(profile.runtime)) << name;

        const auto next = profile.startAgain();
        EXPECT_EQ(next.exitCode, 0) << name << ": " << next.standardError.toStdString();
        EXPECT_FALSE(next.standardError.contains("already running")) << name;
        EXPECT_EQ(profile.recoveredSessions(), 0) << name;
    }
}

// A run that dies (killed, or a crash) leaves its session open: the next start reports it, once.
TEST(SessionEnd, ARunThatDiesIsReportedAtTheNextStart) {
    for (const int signal : {SIGKILL, SIGSEGV}) {
        const std::string name = sigabbrev_np(signal);
        Profile profile;
        // A crash writes no core file anywhere.
        const auto program = profile.startRunning({"sh", "-c", "ulimit -c 0 && exec \"$0\" \"$@\""});
        if (!program->isRunning()) continue;
        program->sendSignal(signal);
        ASSERT_TRUE(program->waitForExit(10s)) << name;
        // A sanitizer build reports the crash itself and exits with a status of its own.
        EXPECT_NE(program->exitCode(), std::optional<int>(0)) << name;
        EXPECT_EQ(apptest::sessionMarker(profile.root).value("state"), "active") << name;
        EXPECT_TRUE(profile.lockFree()) << name;

        const auto next = profile.startAgain();
        EXPECT_EQ(next.exitCode, 0) << name << ": " << next.standardError.toStdString();
        EXPECT_EQ(profile.recoveredSessions(), 1) << name;
    }
}

}  // namespace
}  // namespace lumeret
