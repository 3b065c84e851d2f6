// The road a new user walks, on the built program: under a virtual X display, with the fake Pro Tools
// host running under the host's process name on a port of its own, the user adds a folder through
// File ▸ Add Library…, selects its sound, presses s, and the clip lands in the host's session. The
// program finds ptslcmd and the helper beside itself, and the helper reaches the host through the
// same address override as ptslcmd. A program of its own that ctest runs alone: the host it starts
// under Pro Tools' process name would change the spot target of a test beside it, and a host another
// test starts would change this one's.
#include "AppTestSupport.h"

#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "platform/ChildProcess.h"

#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <optional>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One line of a child's standard output, or nothing when none came in time.
std::optional<QByteArray> readLine(ChildProcess& process, std::chrono::milliseconds limit) {
    QByteArray buffer;
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        const auto chunk = process.read(ChildProcess::Stream::standardOutput, 100ms);
        buffer += chunk.data;
        if (const auto end = buffer.indexOf('\n'); end >= 0) return buffer.left(end);
        if (chunk.endOfFile) break;
    }
    return std::nullopt;
}

// A private X server; its display number is read from the descriptor it is told to write it to.
class VirtualDisplay {
public:
    VirtualDisplay() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) return;
        ChildProcess::Options options;
        options.standardError = ChildProcessStdio::null();
        server_ = std::make_unique<ChildProcess>(
            QStringList {"Xvfb", "-displayfd", "1", "-screen", "0", "1400x900x24", "-nolisten", "tcp"}, options);
        if (const auto line = readLine(*server_, 10s)) display_ = QStringLiteral(":") + QString::fromLatin1(line->trimmed());
    }
    ~VirtualDisplay() {
        if (server_) {
            server_->terminate();
            server_->waitForExit(5s);
        }
    }
    const QString& display() const { return display_; }

private:
    std::unique_ptr<ChildProcess> server_;
    QString display_;
};

struct Road {
    fixtures::TempDir folder {"lumeret-road"};
    fs::path root = folder / "root";
    fs::path home = folder / "home";
    fs::path sounds = folder / "Foley";
    fs::path session = folder / "Session";
    fs::path state = folder / "host-state.json";

    Road() {
        for (const char* sub : {"config", "data", "cache"}) fs::create_directories(home / sub);
        fs::create_directories(root / "Application Support");
        fs::create_directories(sounds);
        fs::create_directories(session);
        fixtures::WavBuilder()
            .format(fixtures::SampleFormat::int16, 2, 48000)
            .samples({fixtures::sine(48000, 48000, 220, 0.5), fixtures::sine(48000, 48000, 330, 0.5)})
            .write(sounds / "Door Creak.wav");
    }

    // Sounds the program's catalogue holds, read beside the running program.
    int catalogued() const {
        ChildProcess::Options options;
        const auto result = ChildProcess::run(
            {QStringLiteral("sqlite3"), QStringLiteral("-readonly"),
             QString::fromStdString((root / "Application Support" / "lumeret.sqlite").string()),
             QStringLiteral("SELECT count(*) FROM audio_files")},
            options, 10s);
        return result.exitCode == 0 ? QByteArray(result.standardOutput).trimmed().toInt() : 0;
    }

    // The fake host, started under the process name Pro Tools runs under, so the program's target is
    // Pro Tools; answers the address it listens on.
    std::unique_ptr<ChildProcess> startHost(QString& address) {
        const fs::path script = folder / "host.json";
        std::ofstream(script) << nlohmann::json {
            {"version", "2025.6"},
            {"session", {{"path", (session / "Film.ptx").string()}, {"name", "Film"}, {"create_audio_files", true}}},
            {"tracks", {{{"id", "{A}"}, {"name", "Dialog"}, {"format", "TFormat_Stereo"}, {"selected", true}}}},
            {"timeline", {{"in_time", "48000"}, {"out_time", "48000"}}}}.dump();
        fs::create_directories(folder / "host");
        const fs::path named = folder / "host" / "ProTools";
        fs::create_symlink(LUMERET_FAKE_HOST_BINARY, named);
        ChildProcess::Options options;
        options.standardError = ChildProcessStdio::null();
        auto host = std::make_unique<ChildProcess>(
            QStringList {QString::fromStdString(named.string()), QString::fromStdString(script.string()),
                         QStringLiteral("--state"), QString::fromStdString(state.string())},
            options);
        if (const auto line = readLine(*host, 10s); line && line->startsWith("listening on ")) {
            address = QString::fromLatin1(line->mid(13).trimmed());
        }
        return host;
    }

    ChildProcess::Options programOptions(const QString& display, const QString& hostAddress) const {
        ChildProcess::Options options;
        options.standardOutput = ChildProcessStdio::null();
        options.standardError = ChildProcessStdio::file(QString::fromStdString((folder / "lumeret.err").string()));
        options.environment = {
            {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
            {QStringLiteral("DISPLAY"), display},
            {QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((home / "config").string())},
            {QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((home / "data").string())},
            {QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString((home / "cache").string())},
            {QStringLiteral("LUMERET_TEST_DATA_ROOT"), QString::fromStdString(root.string())},
            {QStringLiteral("LUMERET_AUDIO_OUTPUT"), QStringLiteral("null")},
            {QStringLiteral("LUMERET_STARTUP_TRACE"), QStringLiteral("1")},
            {QStringLiteral("LUMERET_PTSL_ADDRESS"), hostAddress},
        };
        return options;
    }

    // The clips the host's session holds on the track the user selected.
    nlohmann::json placedClips() const {
        std::ifstream in(state);
        const auto document = nlohmann::json::parse(in, nullptr, false);
        if (document.is_discarded() || !document.contains("tracks")) return nlohmann::json::array();
        for (const auto& track : document["tracks"]) {
            if (track.value("id", "") == "{A}") return track["clips"];
        }
        return nlohmann::json::array();
    }
};

// xdotool against the virtual display; its standard output, trimmed.
QString xdotool(const QString& display, const QStringList& arguments, std::chrono::seconds limit = 10s) {
    ChildProcess::Options options;
    options.environment = {{QStringLiteral("DISPLAY"), display}};
    const auto result = ChildProcess::run(QStringList {QStringLiteral("xdotool")} + arguments, options, limit);
    return result.exitCode == 0 ? QString::fromUtf8(result.standardOutput).trimmed() : QString();
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= until) return false;
        QThread::msleep(100);
    }
    return true;
}

TEST(RealProgram, ASelectedSoundSpottedWithSLandsInTheHostsSession) {
    for (const char* tool : {"xdotool", "sqlite3"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool << " is not installed";
    }
    VirtualDisplay screen;
    if (screen.display().isEmpty()) GTEST_SKIP() << "no virtual X display (Xvfb)";
    Road road;
    QString address;
    const auto host = road.startHost(address);
    ASSERT_FALSE(address.isEmpty()) << "the fake host did not start";

    ChildProcess program(QStringList {QStringLiteral(LUMERET_APP_BINARY)},
                         road.programOptions(screen.display(), address));
    const auto windows = [&](bool wait) {
        QStringList arguments {"search", "--onlyvisible", "--pid", QString::number(program.pid())};
        if (wait) arguments.insert(1, "--sync");
        return xdotool(screen.display(), arguments, 30s).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    const QString window = windows(true).value(0);
    ASSERT_FALSE(window.isEmpty()) << apptest::fileBytes(road.folder / "lumeret.err").toStdString();
    ASSERT_TRUE(waitFor([&] { return apptest::traceLabels(road.root).contains("windowShown"); }, 20s));

    // File ▸ Add Library… by its key; the folder panel takes the folder's path. Without a window
    // manager the keyboard goes to the window given the focus, so each window is given it first.
    xdotool(screen.display(), {"windowfocus", "--sync", window});
    xdotool(screen.display(), {"key", "ctrl+i"});
    const auto panel = [&] {
        for (const QString& shown : windows(false)) {
            if (shown != window) return shown;
        }
        return QString();
    };
    QString folderPanel;
    ASSERT_TRUE(waitFor([&] { return !(folderPanel = panel()).isEmpty(); }, 10s)) << "no folder panel";
    xdotool(screen.display(), {"windowfocus", "--sync", folderPanel});
    QThread::msleep(300);
    xdotool(screen.display(), {"type", "--delay", "20", QString::fromStdString(road.sounds.string())});
    QThread::msleep(300);
    xdotool(screen.display(), {"key", "Return"});
    // The list of completions can take the first Return; the next one accepts the panel.
    if (!waitFor([&] { return panel().isEmpty(); }, 3s)) xdotool(screen.display(), {"key", "Return"});
    ASSERT_TRUE(waitFor([&] { return road.catalogued() == 1; }, 20s)) << "the folder was not indexed";
    // The results list shows it once the indexing is reported.
    QThread::msleep(1000);

    // The user clicks the sound, the first row of the results (Down keeps the only row selected, and
    // selects it should the click land beside it), and presses s.
    xdotool(screen.display(), {"windowfocus", "--sync", window});
    QThread::msleep(300);
    xdotool(screen.display(), {"mousemove", "--window", window, "300", "107", "click", "1"});
    QThread::msleep(300);
    xdotool(screen.display(), {"key", "Down"});
    QThread::msleep(300);
    xdotool(screen.display(), {"key", "s"});

    const bool landed = waitFor([&] { return !road.placedClips().empty(); }, 25s);
    // The user ends the session with Ctrl+Q: the program quits by itself, cleanly (a sanitizer build
    // reports a leak or a fault at quit by its status).
    xdotool(screen.display(), {"key", "ctrl+q"});
    const bool quit = program.waitForExit(10s);
    if (!quit) program.terminate();
    program.waitForExit(5s);
    const std::string errors = apptest::fileBytes(road.folder / "lumeret.err").toStdString();
    ASSERT_TRUE(landed) << errors;
    EXPECT_TRUE(quit) << "the program did not end within 10 s of Ctrl+Q";
    if (quit) {
        EXPECT_EQ(program.terminationSignal(), std::nullopt) << errors;
        EXPECT_EQ(program.exitCode(), std::optional<int>(0)) << errors;
    }

    const auto clips = road.placedClips();
    EXPECT_EQ(clips[0].value("start", int64_t(-1)), 48000);
    EXPECT_EQ(clips[0].value("length", int64_t(0)), 48000);
    // Every command went through the helper beside the program: no fallback to ptslcmd was needed.
    const auto events = apptest::storedEvents(road.root);
    EXPECT_TRUE(std::none_of(events.begin(), events.end(),
                             [](const auto& e) { return e.value("event") == "ptsl_transport_fallback"; }));
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& e) {
        return e.value("event") == "spot_requested" && e.value("target") == "proTools";
    }));
}

}  // namespace
}  // namespace lumeret
