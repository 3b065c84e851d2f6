// Preferences benchmark with a slow disk: every fsync of the preferences folder sleeps (the preloaded
// libslow_fsync.so beside this program, 1 s per call unless --sleep-ms says otherwise). Prints one JSON
// object.
//   bench_preferences [--sleep-ms N] [--moves N] [--program PATH]...
// Columns: a real results list (offscreen) on real preferences in a temporary folder; its header edge
// is dragged by N mouse moves (default 20), one every 16 ms. The largest time the GUI thread spent on
// one move, and the largest gap between the ticks of a 5 ms timer that runs meanwhile, are its stalls;
// then the time until the file holds the last width, and how many fsyncs were made.
// Quit: each program (default the lumeret built beside this tree) starts under a virtual X display with
// a test profile, shows its window and is quit with Ctrl+Q (xdotool); the time from the key to the
// end of the process, and the program's own trace from the quit request to its frame saved.
// Only the preferences folder's fsyncs are slowed, so the figures are those of the preferences alone.
#include "../common/ChildProgram.h"
#include "../common/Timing.h"
#include "catalogue/search/ContinuousResultsModel.h"
#include "catalogue/store/Database.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "mainwindow/results/ResultsListState.h"
#include "mainwindow/results/ResultsListView.h"
#include "platform/Preferences.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace lumeret;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

using bench::readText;
// Rounds to one decimal place: 34.25 becomes 342.5, rounds to 343 and comes back as 34.3.
double rounded(double ms) { return std::round(ms * 10.0) / 10.0; }

// Counts newline characters, so a last line still without its newline is not counted. On the fsync
// log the count is the number of slowed calls; callers take one count before and one after a step
// and report the difference.
int lineCount(const fs::path& path) {
    const std::string text = readText(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Linux resolves /proc/self/exe to the running binary, so the result depends neither on the
// working directory nor on how argv[0] was spelled.
fs::path selfFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The environment is meant for a child: the dynamic loader reads LD_PRELOAD when a process starts,
// so setting it here would not slow the running program. Both callers keep the log outside the
// preferences folder.
std::map<std::string, std::string> slowDisk(const fs::path& shim, int sleepMs, const fs::path& preferencesFolder,
                                            const fs::path& syncLog) {
    return {{"LD_PRELOAD", shim.string()},
            {"LUMERET_SLOW_FSYNC_MS", std::to_string(sleepMs)},
            {"LUMERET_SLOW_FSYNC_MATCH", preferencesFolder.string()},
            {"LUMERET_SLOW_FSYNC_LOG", syncLog.string()}};
}

// --- columns, in a child that runs with the slow disk preloaded ---

int columnsChild(int argc, char** argv, int moves, const fs::path& folder) {
    QApplication app(argc, argv);
    const fs::path syncLog = folder / "fsyncs.log";
    DiagnosticStore store(folder / "Diagnostics-v2");
    // Diagnostics and the catalogue live beside the Preferences folder, not in it, so their paths
    // do not hold the match text and their fsyncs are neither slowed nor counted.
    Diagnostics::StoreOverride useStore(store);
    Database database(QString::fromStdString((folder / "catalogue.sqlite").string()));
    const QString path = QString::fromStdString((folder / "Preferences" / "preferences.json").string());
    Json result = Json::object();
    {
        // The view and model are declared after the preferences they use and so are destroyed
        // before them. The enclosing block ends their lives before the result is printed.
        Preferences preferences(path);
        ContinuousResultsModel model(database);
        ResultsListView view(model, preferences);
        view.resize(1180, 760);
        view.setHasLibraries(true);
        view.setColumns({ResultColumn::filename, ResultColumn::duration, ResultColumn::channels});
        view.show();
        // Delivers the pending show and resize events, so the header is laid out before its edges
        // are looked up.
        QCoreApplication::processEvents();
        QWidget* viewport = view.viewport();
        int edge = -1;
        // Probes the header pixel by pixel from the left at height 15 and keeps the first x that
        // counts as a resize boundary. The edge stays -1 if there is none.
        for (int x = 1; x < 1180 && edge < 0; ++x) {
            if (view.state().resizeBoundary(QPointF(x, 15))) edge = x;
        }
        if (edge < 0) throw std::runtime_error("no column edge in the header");
        // sendEvent returns only after the view has handled the event, so the returned
        // milliseconds are the time the GUI thread was held by that one event.
        const auto send = [&](QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons) {
            const QPointF at(x, 15);
            QMouseEvent event(type, at, viewport->mapToGlobal(at), button, buttons, Qt::NoModifier);
            const auto start = Clock::now();
            QApplication::sendEvent(viewport, &event);
            return bench::msSince(start);
        };
        const int syncsBefore = lineCount(syncLog);
        double largestMove = 0;
        double largestGap = 0;
        int sent = 0;
        auto lastTick = Clock::now();
        QTimer probe;
        probe.setInterval(5);
        // A tick can run only when the event loop is free. If a handler holds the thread for 300
        // ms, the next tick sees a gap of at least 300 instead of about 5.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            largestGap = std::max(largestGap, bench::msSince(lastTick));
            lastTick = Clock::now();
        });
        QTimer mover;
        mover.setInterval(16);
        QEventLoop loop;
        const auto dragStart = Clock::now();
        // The press goes out before the loop runs. Its duration is not kept in largestMove, though
        // it does count in drag_ms.
        send(QEvent::MouseButtonPress, edge, Qt::LeftButton, Qt::LeftButton);
        // With 20 moves, ticks 1 to 20 send positions edge + 2 to edge + 40. Tick 21 sends the
        // release at edge + 40 and ends the loop. The release counts towards the largest move too.
        QObject::connect(&mover, &QTimer::timeout, [&] {
            if (sent == moves) {
                largestMove = std::max(largestMove, send(QEvent::MouseButtonRelease, edge + 2 * sent, Qt::LeftButton, Qt::NoButton));
                loop.quit();
                return;
            }
            ++sent;
            largestMove = std::max(largestMove, send(QEvent::MouseMove, edge + 2 * sent, Qt::NoButton, Qt::LeftButton));
        });
        // Reset here so that the time spent on the press is not taken for the first gap.
        lastTick = Clock::now();
        probe.start();
        mover.start();
        loop.exec();
        probe.stop();
        mover.stop();
        const double dragMs = bench::msSince(dragStart);
        // Read after the release, so this is the final width in memory. Both it and the stored
        // value pass through the same encoder, which lets them be compared as text.
        const QVariant expected = preferences.object(ResultsListState::widthsKey).value_or(QVariant());
        const std::string expectedText = Preferences::encodeValue(expected).dump();
        // The file holds the last width when its value under the key is the one in memory.
        const auto held = [&] {
            // The file is opened anew on each poll. A file that cannot be opened or decoded counts
            // as not yet holding the width, and polling goes on.
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) return false;
            const auto stored = Preferences::decodeDictionary(file.readAll());
            return stored && Preferences::encodeValue(stored->value(ResultsListState::widthsKey)).dump() ==
                                 expectedText;
        };
        // The wait sleeps on the GUI thread and runs no events, so a write still due has to finish
        // without this thread's event loop. It gives up after 120 seconds.
        QElapsedTimer settle;
        settle.start();
        while (!held() && settle.elapsed() < 120000) QThread::msleep(2);
        const double settleMs = static_cast<double>(settle.elapsed());
        result["moves"] = moves;
        result["drag_ms"] = rounded(dragMs);
        result["largest_move_ms"] = rounded(largestMove);
        result["largest_event_loop_gap_ms"] = rounded(largestGap);
        // Checked once more, because the wait may have ended by its time limit; -1 then marks that
        // the width never arrived.
        result["file_holds_last_width_after_drag_ms"] = held() ? rounded(settleMs) : -1;
        result["fsyncs_during_drag_and_settle"] = lineCount(syncLog) - syncsBefore;
    }
    // Printed without indentation, so the object is a single line that columns() can find in the
    // output.
    std::cout << result.dump() << std::endl;
    return 0;
}

Json columns(const fs::path& shim, int sleepMs, int moves) {
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/lumeret-bench-preferences-XXXXXX"));
    const fs::path root = folder.path().toStdString();
    fs::create_directories(root / "Preferences");
    const fs::path output = root / "columns.json";
    auto env = slowDisk(shim, sleepMs, root / "Preferences", root / "fsyncs.log");
    env["QT_QPA_PLATFORM"] = "offscreen";
    // The program starts itself again so that the preload takes effect. The sleep travels in the
    // environment, and --moves must come directly after the folder, where main looks for it.
    const pid_t pid = bench::spawn({(selfFolder() / "bench_preferences").string(), "--columns-child", root.string(), "--moves",
                             std::to_string(moves)},
                            env, output);
    // The output is put into the message because the temporary folder is removed as the exception
    // leaves this function.
    if (bench::waitFor(pid, std::chrono::minutes(10)) != 0) throw std::runtime_error("the columns run failed: " + readText(output));
    const std::string text = readText(output);
    // Skips anything printed before the object: in "warning\n{...}" the match is at 7 and parsing
    // starts at 8. Without a match the whole text is parsed.
    const size_t start = text.rfind("\n{");
    return Json::parse(text.substr(start == std::string::npos ? 0 : start + 1));
}

// --- quit, on the real program ---

// The milliseconds of each label in the last trace the program wrote.
std::map<std::string, double> traceMarks(const fs::path& trace) {
    // Each entry is read as a word, a number and a label; reading stops at the first entry that
    // does not fit. emplace keeps the first time if a label occurs twice.
    std::map<std::string, double> marks;
    std::istringstream lines(readText(trace));
    std::string word;
    std::string label;
    double ms = 0;
    while (lines >> word >> ms >> label) marks.emplace(label, ms);
    return marks;
}

// Each call gets its own profile and home in a new temporary folder, so no program starts on
// preferences left by the one before. Only the display is shared.
Json quitOnce(const std::string& program, const fs::path& shim, int sleepMs, const bench::VirtualDisplay& display) {
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/lumeret-bench-quit-XXXXXX"));
    const fs::path root = fs::path(folder.path().toStdString()) / "profile";
    const fs::path home = fs::path(folder.path().toStdString()) / "home";
    fs::create_directories(root / "Preferences");
    const fs::path log = fs::path(folder.path().toStdString()) / "program.log";
    const fs::path syncLog = fs::path(folder.path().toStdString()) / "fsyncs.log";
    auto env = slowDisk(shim, sleepMs, root / "Preferences", syncLog);
    // merge and insert leave existing keys alone, so the slow disk's entries win over any of the
    // same name added later.
    env.merge(bench::sessionEnvironment(home, display.name()));
    env.insert({{"LUMERET_TEST_DATA_ROOT", root.string()}, {"LUMERET_AUDIO_OUTPUT", "null"}});
    const fs::path trace = root / "startup-trace.log";
    const pid_t pid = bench::spawn({program}, env, log);
    // One limit of three minutes covers both the wait for the window and the wait for the disk to
    // fall quiet.
    const auto deadline = Clock::now() + std::chrono::minutes(3);
    if (!bench::awaitWhileRunning(pid, deadline, std::chrono::milliseconds(5),
                                  [&] { return readText(trace).find(" windowShown") != std::string::npos; })) {
        // The process is ended before the throw, so a failed start does not leave it running on
        // the shared display.
        bench::killChild(pid);
        throw std::runtime_error(program + " showed no window (see " + log.string() + "): " + readText(log));
    }
    // What the start wrote is done once no fsync came for twice the sleep.
    for (int quiet = 0, seen = lineCount(syncLog); quiet < 2 * sleepMs + 500 && Clock::now() < deadline; quiet += 50) {
        // With a sleep of 1000 ms the limit is 2500, that is 50 polls of 50 ms without a new log
        // line. A new line starts the count over; reaching the deadline ends the wait without an
        // error.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (const int now = lineCount(syncLog); now != seen) {
            seen = now;
            quiet = 0;
        }
    }
    const int syncsBefore = lineCount(syncLog);
    const std::map<std::string, std::string> xenv{{"DISPLAY", display.name()}};
    // Taken before xdotool is started, so the measured time includes launching it and delivering
    // the key.
    const auto key = Clock::now();
    const pid_t keys = bench::spawn({"xdotool", "key", "ctrl+q"}, xenv, log);
    const int status = bench::waitFor(pid, std::chrono::minutes(2), std::chrono::milliseconds(1));
    // Taken before xdotool is waited for, so its own ending does not lengthen the figure.
    const double quitMs = bench::msSince(key);
    bench::endChild(keys, std::chrono::seconds(60));
    // A negative status means the program did not end in time. A positive exit status is no error
    // here and is reported as exit_status.
    if (status < 0) {
        bench::killChild(pid);
        throw std::runtime_error(program + " did not quit (see " + log.string() + ")");
    }
    const auto marks = traceMarks(trace);
    // Gives -1 when either mark is missing from the trace, so a program that does not write these
    // labels still yields a result.
    const auto between = [&](const std::string& from, const std::string& to) {
        const auto a = marks.find(from);
        const auto b = marks.find(to);
        return a != marks.end() && b != marks.end() ? rounded(b->second - a->second) : -1.0;
    };
    const auto stored = Preferences::decodeDictionary(
        QByteArray::fromStdString(readText(root / "Preferences" / "preferences.json")));
    // nlohmann builds an object from a list of pairs that begin with strings, and the ordered type
    // keeps the keys in this order.
    return {{"program", program},
            {"exit_status", status},
            {"ctrl_q_to_exit_ms", rounded(quitMs)},
            {"quit_request_to_frame_saved_ms", between("terminateRequested", "terminateFrameSaved")},
            {"quit_request_to_last_mark_ms", between("terminateRequested", "terminateDiagnosticsFlushed")},
            {"fsyncs_at_quit", lineCount(syncLog) - syncsBefore},
            {"frame_in_file", stored && stored->contains(QStringLiteral("Lumeret.MainWindow.Frame"))}};
}

}  // namespace

int main(int argc, char** argv) {
    int sleepMs = 1000;
    int moves = 20;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The child branch returns before the QCoreApplication below is made, since columnsChild
        // creates its own QApplication and Qt allows one application object per process.
        if (arg == "--columns-child" && i + 1 < argc) {
            const fs::path folder = argv[++i];
            if (i + 2 < argc && std::string(argv[i + 1]) == "--moves") moves = std::atoi(argv[i + 2]);
            return columnsChild(argc, argv, moves, folder);
        } else if (arg == "--sleep-ms" && i + 1 < argc) {
            sleepMs = std::atoi(argv[++i]);
        } else if (arg == "--moves" && i + 1 < argc) {
            // atoi gives 0 for text that is no number, so the lower bound turns that into one
            // move.
            moves = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--program" && i + 1 < argc) {
            programs.emplace_back(argv[++i]);
        } else {
            // An option that lacks its value as the last argument also ends up here.
            std::fprintf(stderr, "usage: %s [--sleep-ms N] [--moves N] [--program PATH]...\n", argv[0]);
            return 2;
        }
    }
    // From /b/bench/preferences, two steps up lead to /b, which gives /b/src/app/lumeret.
    if (programs.empty()) programs.push_back((selfFolder().parent_path().parent_path() / "src/app/lumeret").string());
    QCoreApplication app(argc, argv);
    const fs::path shim = selfFolder() / "libslow_fsync.so";
    Json result;
    result["benchmark"] = "preferences";
    result["fsync_sleep_ms"] = sleepMs;
    try {
        result["columns"] = columns(shim, sleepMs, moves);
        QTemporaryDir logs;
        // The folder is declared before the display and so outlives it, keeping the display's log
        // in place while it runs.
        const bench::VirtualDisplay display(fs::path(logs.path().toStdString()) / "xvfb.log");
        Json quits = Json::array();
        for (const std::string& program : programs) quits.push_back(quitOnce(program, shim, sleepMs, display));
        result["quit"] = quits;
    } catch (const std::exception& error) {
        // Figures gathered before the failure are still printed beside the error. The quit results
        // are stored only after every program has run, so one failure there drops them all but
        // keeps the columns.
        result["error"] = error.what();
        std::cout << result.dump(2) << std::endl;
        return 1;
    }
    std::cout << result.dump(2) << std::endl;
    return 0;
}
