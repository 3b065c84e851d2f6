// Runs the real program under a test data root, offscreen, and reads what it leaves on disk.
#include "AppTestSupport.h"

#include "fixtures/OwnMounts.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"

#include "catalogue/store/Database.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

#include <array>
#include <fstream>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <map>

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>


namespace lumeret {
namespace {

using apptest::fileBytes;
using apptest::runLumeret;

struct Profile {
    fixtures::TempDir folder {"lumeret-launch"};
    std::filesystem::path root = folder / "root";
    std::filesystem::path home = folder / "home";
    std::filesystem::path support = root / "Application Support";

    Profile() {
        for (const char* sub : {"config", "data", "cache"}) {
            std::filesystem::create_directories(home / sub);
        }
    }
    QMap<QString, QString> environment(const std::filesystem::path& snapshot) const {
        return {{QStringLiteral("LUMERET_TEST_DATA_ROOT"), QString::fromStdString(root.string())},
                {QStringLiteral("LUMERET_UI_SNAPSHOT"), QString::fromStdString(snapshot.string())}};
    }
    // The same, on one offscreen screen of the given size.
    QMap<QString, QString> environment(const std::filesystem::path& snapshot, QSize screen) const {
        const auto config = folder / ("screen-" + std::to_string(screen.width()) + "x" + std::to_string(screen.height()) + ".json");
        std::ofstream(config) << R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": )" << screen.width()
                              << R"(, "height": )" << screen.height() << R"(, "logicalDpi": 96, "dpr": 1}]})";
        auto result = environment(snapshot);
        result.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + QString::fromStdString(config.string()));
        return result;
    }
};

bool hasEvent(const std::vector<DiagnosticDetails>& events, const QString& name) {
    return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.value("event") == name; });
}

const QByteArray alreadyRunning = "Lumeret is already running; its window was brought to the front.";

// A private runtime folder for the single-instance guard's socket.
std::filesystem::path runtimeFolder(const Profile& profile, const char* name) {
    const auto folder = profile.folder / name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    return folder;
}

// A first start on a screen smaller than the window's own size opens within the screen, every control
// in sight.
TEST(Launch, AFirstStartOnASmallScreenOpensWithinIt) {
    Profile profile;
    const auto snapshot = profile.folder / "window.png";
    const auto result = runLumeret({}, profile.home, profile.environment(snapshot, QSize(1024, 600)));
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    const QImage image(QString::fromStdString(snapshot.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 1024);
    EXPECT_EQ(image.height(), 600);
}

TEST(Launch, NormalLaunchShowsTheWindowAndQuitsCleanly) {
    Profile profile;
    const auto snapshot = profile.folder / "window.png";
    const auto result = runLumeret({}, profile.home, profile.environment(snapshot, QSize(1920, 1080)));
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();

    const QImage image(QString::fromStdString(snapshot.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 1180);
    EXPECT_EQ(image.height(), 760);

    const QStringList expected {"main", "didFinishLaunching", "diagnosticsStarted", "preferencesReady", "databaseReady",
                                "searchServicesReady", "playbackReady", "waveformCacheReady", "transferRendererReady",
                                "stateRecordsReady", "appStateReady", "menuReady", "windowControllerReady",
                                "windowShown", "terminateRequested", "terminateDecision", "terminateBegin",
                                "terminateFrameSaved", "terminateCacheCleared", "terminateLifecycleFinished",
                                "terminateDiagnosticsFlushed"};
    QStringList labels = apptest::traceLabels(profile.root);
    // The audio graph reports when it is ready, at a moment of its own.
    EXPECT_EQ(labels.removeAll("audioGraphReady"), 1);
    EXPECT_EQ(labels, expected);

    const auto events = apptest::storedEvents(profile.root);
    QStringList stages;
    for (const auto& event : events) {
        if (event.value("event") == "diagnostic_stage") {
            stages << event.value("boot_stage");
        }
    }
    EXPECT_EQ(stages, QStringList({"preferences", "database", "services", "window", "ready"}));
    for (const char* name : {"app_launch", "main_window_ready", "app_terminate"}) {
        EXPECT_TRUE(hasEvent(events, name)) << name;
    }
    EXPECT_EQ(apptest::sessionMarker(profile.root).value("state"), "closed");
    EXPECT_TRUE(std::filesystem::exists(profile.support / "lumeret.sqlite"));
}

// What runs killed earlier left in the temporary folder goes at the next launch, also at one whose
// catalogue cannot be opened: scan and import folders, detached copies of imported indexes, support
// panels' history exports, and spots' MP3 folders once a day old. Links and other names stay, nothing
// is followed through a link, and what another user left is theirs (made when the tests run as root).
TEST(Launch, LeftoversOfKilledRunsAreSwept) {
    for (const bool catalogueOpens : {true, false}) {
        SCOPED_TRACE(catalogueOpens ? "normal start" : "start whose catalogue cannot be opened");
        Profile profile;
        if (!catalogueOpens) std::filesystem::create_directories(profile.support / "lumeret.sqlite" / "keep");
        const auto temporary = profile.folder / "tmp";
        const auto kept = profile.folder / "kept";
        std::filesystem::create_directories(kept);
        QFile(QString::fromStdString((kept / "sound.wav").string())).open(QIODevice::WriteOnly);
        const bool root = ::geteuid() == 0;
        struct Entry {
            std::string name;
            bool swept;
            bool othersOwn = false;
            std::chrono::hours age {1};
        };
        const std::chrono::hours dayOld {25};
        std::vector<Entry> entries = {{"lumeret-scan-0C1B5E40-1D5C-4B53-9B1C-6E4A9A3F2D10", true},
                                      {"lumeret-import-6F2C1A8B-3E4D-4F5A-8B6C-7D8E9F0A1B2C", true},
                                      {"lumeret-detached-index-0f6e1c2a-8b3d-4e5f-9a1b-2c3d4e5f6a7b", true},
                                      {"lumeret-support-5B2E7C1D-9A3F-4E6B-8C1D-2E3F4A5B6C7D", true},
                                      {"lumeret-mp3-3D4E5F6A-7B8C-4D9E-8F0A-1B2C3D4E5F6A", true, false, dayOld},
                                      {"lumeret-mp3-8A9B0C1D-2E3F-4A5B-9C6D-7E8F9A0B1C2D", false},
                                      {"lumeret-mixdown-1", false},
                                      {"other-scan-1", false}};
        if (root) {
            entries.push_back({"lumeret-scan-otherdir", false, true});
            entries.push_back({"lumeret-support-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", false, true});
            entries.push_back({"lumeret-mp3-5C6D7E8F-9A0B-4C1D-8E2F-3A4B5C6D7E8F", false, true, dayOld});
        }
        for (const Entry& entry : entries) {
            std::filesystem::create_directories(temporary / entry.name / "inner");
            for (const char* file : {"candidates.sqlite", "events.jsonl"}) {
                QFile(QString::fromStdString((temporary / entry.name / file).string())).open(QIODevice::WriteOnly);
            }
            if (entry.othersOwn) fixtures::UnprivilegedFileAccess::handOver({temporary / entry.name});
            std::filesystem::last_write_time(temporary / entry.name,
                                             std::filesystem::file_time_type::clock::now() - entry.age);
        }
        std::filesystem::create_directory_symlink(kept, temporary / "lumeret-scan-link");
        const auto snapshot = profile.folder / "window.png";
        auto environment = profile.environment(snapshot);
        environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString(temporary.string()));
        const auto result = runLumeret({}, profile.home, environment);
        ASSERT_EQ(result.exitCode, catalogueOpens ? 0 : 1) << result.standardError.toStdString();
        for (const Entry& entry : entries) {
            EXPECT_EQ(std::filesystem::exists(temporary / entry.name), !entry.swept) << entry.name;
            if (entry.othersOwn) {
                EXPECT_TRUE(std::filesystem::exists(temporary / entry.name / "events.jsonl")) << entry.name;
            }
        }
        EXPECT_TRUE(std::filesystem::is_symlink(temporary / "lumeret-scan-link"));
        EXPECT_TRUE(std::filesystem::exists(kept / "sound.wav"));
    }
}

// A second start on the same data folder brings the running window forward and ends; a start on
// another data folder runs on its own; once the first has gone, even killed, a start runs again.
TEST(Launch, ASecondStartBringsTheFirstForwardAndEnds) {
    Profile profile;
    const auto runtime = runtimeFolder(profile, "runtime");
    const QString runtimeText = QString::fromStdString(runtime.string());
    const auto listening = [&] { return apptest::listeningIn(runtime); };

    auto first = apptest::startLumeret({}, profile.home,
                                       {{QStringLiteral("LUMERET_TEST_DATA_ROOT"), QString::fromStdString(profile.root.string())},
                                        {QStringLiteral("XDG_RUNTIME_DIR"), runtimeText}});
    ASSERT_TRUE(apptest::pumpUntil([&] { return listening() || !first->isRunning(); }, 30000));
    ASSERT_TRUE(first->isRunning());

    auto environment = profile.environment(profile.folder / "second.png");
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeText);
    const auto second = runLumeret({}, profile.home, environment);
    EXPECT_EQ(second.exitCode, 0) << second.standardError.toStdString();
    EXPECT_TRUE(second.standardError.contains(alreadyRunning)) << second.standardError.toStdString();
    EXPECT_FALSE(std::filesystem::exists(profile.folder / "second.png"));
    EXPECT_TRUE(first->isRunning());

    // Another runtime folder is no other program: the lock is beside the data folder, and the first start
    // wrote there where it listens.
    const auto otherRuntime = runtimeFolder(profile, "other-runtime");
    auto thirdEnvironment = profile.environment(profile.folder / "third.png");
    thirdEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(otherRuntime.string()));
    const auto third = runLumeret({}, profile.home, thirdEnvironment);
    EXPECT_EQ(third.exitCode, 0) << third.standardError.toStdString();
    EXPECT_TRUE(third.standardError.contains(alreadyRunning)) << third.standardError.toStdString();
    EXPECT_FALSE(std::filesystem::exists(profile.folder / "third.png"));

    Profile other;
    auto otherEnvironment = other.environment(other.folder / "other.png");
    otherEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeText);
    const auto separate = runLumeret({}, other.home, otherEnvironment);
    EXPECT_EQ(separate.exitCode, 0) << separate.standardError.toStdString();
    EXPECT_FALSE(separate.standardError.contains(alreadyRunning));
    EXPECT_FALSE(QImage(QString::fromStdString((other.folder / "other.png").string())).isNull());

    // Its lock goes with the killed process; the socket it left does not stop the next start.
    first->kill();
    ASSERT_TRUE(first->waitForExit(std::chrono::seconds(10)));
    ASSERT_TRUE(listening());
    environment.insert(QStringLiteral("LUMERET_UI_SNAPSHOT"), QString::fromStdString((profile.folder / "after.png").string()));
    const auto after = runLumeret({}, profile.home, environment);
    EXPECT_EQ(after.exitCode, 0) << after.standardError.toStdString();
    EXPECT_FALSE(after.standardError.contains(alreadyRunning));
    EXPECT_FALSE(QImage(QString::fromStdString((profile.folder / "after.png").string())).isNull());
}

// A first start that answers nothing (here stopped): a later start says so within seconds and ends
// instead of opening the catalogue as a second writer.
TEST(Launch, ASecondStartThatGetsNoAnswerSaysSoWithinSeconds) {
    Profile profile;
    const auto runtime = runtimeFolder(profile, "runtime");
    const QString runtimeText = QString::fromStdString(runtime.string());
    auto first = apptest::startLumeret({}, profile.home,
                                       {{QStringLiteral("LUMERET_TEST_DATA_ROOT"), QString::fromStdString(profile.root.string())},
                                        {QStringLiteral("XDG_RUNTIME_DIR"), runtimeText}});
    ASSERT_TRUE(apptest::pumpUntil([&] { return apptest::listeningIn(runtime) || !first->isRunning(); }, 30000));
    ASSERT_TRUE(first->isRunning());
    first->sendSignal(SIGSTOP);

    auto environment = profile.environment(profile.folder / "second.png");
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeText);
    QElapsedTimer elapsed;
    elapsed.start();
    const auto second = runLumeret({}, profile.home, environment);
    const qint64 took = elapsed.elapsed();
    first->sendSignal(SIGCONT);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.standardError.contains("Lumeret is already running but did not answer. Quit it, then open Lumeret again."))
        << second.standardError.toStdString();
    EXPECT_LT(took, 10000);
    EXPECT_FALSE(std::filesystem::exists(profile.folder / "second.png"));
}

// A profile of a user coming from the earlier product: its data folder holds a catalogue in the
// earlier product's first version. Answers that folder.
std::filesystem::path earlierInstallation(const Profile& profile) {
    const auto earlier = profile.home / "data" / "Quillmet";
    std::filesystem::create_directories(earlier);
    sqlite3* connection = nullptr;
    EXPECT_EQ(sqlite3_open((earlier / "Quillmet.sqlite").c_str(), &connection), SQLITE_OK);
    sqlite3_exec(connection,
                 "CREATE TABLE libraries(id INTEGER PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE,"
                 " is_online INTEGER NOT NULL DEFAULT 1, last_scan REAL); INSERT INTO libraries(name, path) VALUES('Kept', '/kept');",
                 nullptr, nullptr, nullptr);
    sqlite3_close(connection);
    return earlier;
}

std::filesystem::path userRuntime(const Profile& profile) { return runtimeFolder(profile, "runtime"); }

// No test data root: the user's folders, runtime and temporary folders are the private ones of the
// test, and the program's window is written to `snapshot` when one is given.
QMap<QString, QString> userEnvironment(const Profile& profile, const std::filesystem::path& snapshot = {}) {
    QMap<QString, QString> environment {
        {QStringLiteral("HOME"), QString::fromStdString(profile.home.string())},
        {QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(userRuntime(profile).string())},
        {QStringLiteral("TMPDIR"), QString::fromStdString(runtimeFolder(profile, "tmp").string())}};
    if (!snapshot.empty()) environment.insert(QStringLiteral("LUMERET_UI_SNAPSHOT"), QString::fromStdString(snapshot.string()));
    return environment;
}

// The earlier folder has become the data folder, and its catalogue came through whole.
void expectTakenOver(const Profile& profile, const std::filesystem::path& earlier) {
    EXPECT_FALSE(std::filesystem::exists(earlier));
    const auto catalogue = profile.home / "data" / "Lumeret" / "lumeret.sqlite";
    ASSERT_TRUE(std::filesystem::is_regular_file(catalogue));
    sqlite3* connection = nullptr;
    // Read as the next start reads it: a start killed in a write leaves its journal for the next opener
    // to roll back, which a read-only connection cannot.
    ASSERT_EQ(sqlite3_open_v2(catalogue.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const auto answer = [&](const char* query) {
        sqlite3_stmt* statement = nullptr;
        std::string text;
        if (sqlite3_prepare_v2(connection, query, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
            text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        return text;
    };
    EXPECT_EQ(answer("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(answer("SELECT group_concat(name) FROM libraries"), "Kept");
    sqlite3_close(connection);
}

// The first start after an earlier product takes over its data folder: nothing of this start, not even
// the single-instance lock, may be made in that folder's place before the migration has moved it.
TEST(Launch, TheFirstStartTakesOverAnEarlierInstallation) {
    Profile profile;
    const auto earlier = earlierInstallation(profile);
    const auto result = runLumeret({}, profile.home, userEnvironment(profile, profile.folder / "window.png"));
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_FALSE(result.standardError.contains("Could not finish moving the previous installation"))
        << result.standardError.toStdString();
    expectTakenOver(profile, earlier);
    EXPECT_FALSE(QImage(QString::fromStdString((profile.folder / "window.png").string())).isNull());
}

// Two starts at the same instant on the first launch after the earlier product (a double click on the
// launcher): one moves the earlier folder and shows its window, the other is sent to it. Several
// rounds, to meet the race.
TEST(Launch, TwoStartsAtOnceOnAnEarlierInstallationMoveItOnce) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Profile profile;
        const auto earlier = earlierInstallation(profile);
        const std::array<std::filesystem::path, 2> snapshots {profile.folder / "a.png", profile.folder / "b.png"};
        std::array<std::future<ChildProcess::Result>, 2> starts;
        for (size_t i = 0; i < starts.size(); ++i) {
            starts[i] = std::async(std::launch::async, [&profile, environment = userEnvironment(profile, snapshots[i])] {
                return runLumeret({}, profile.home, environment);
            });
        }
        int sent = 0;
        int windows = 0;
        for (size_t i = 0; i < starts.size(); ++i) {
            const ChildProcess::Result result = starts[i].get();
            const std::string output = result.standardError.toStdString();
            EXPECT_EQ(result.exitCode, 0) << output;
            EXPECT_FALSE(result.standardError.contains("Could not finish moving the previous installation")) << output;
            sent += result.standardError.contains(alreadyRunning) ? 1 : 0;
            windows += QImage(QString::fromStdString(snapshots[i].string())).isNull() ? 0 : 1;
        }
        EXPECT_EQ(sent, 1) << "starts sent to the first";
        EXPECT_EQ(windows, 1) << "starts that showed a window";
        expectTakenOver(profile, earlier);
    }
}

// The settings a preferences file holds, as JSON text by key.
std::map<std::string, std::string> settingsIn(const std::filesystem::path& file) {
    std::map<std::string, std::string> settings;
    const QJsonObject object = QJsonDocument::fromJson(fileBytes(file)).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        settings[it.key().toStdString()] = QJsonDocument(QJsonArray {it.value()}).toJson(QJsonDocument::Compact).toStdString();
    }
    return settings;
}

// The earlier product's settings, left by a run under another account (or, for an ordinary user, in a
// folder that is not writable): every start carries them over, opens its window and says on the sheet
// which file stays and why; the file stays byte for byte, and a second start changes no setting.
TEST(Launch, EarlierSettingsThatCannotBeRemovedDoNotStopTheStart) {
    Profile profile;
    const auto earlier = profile.home / "config" / "Quillmet";
    const auto file = earlier / "preferences.json";
    const auto ours = profile.home / "config" / "Lumeret" / "preferences.json";
    std::filesystem::create_directories(earlier);
    QFile out(QString::fromStdString(file.string()));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(R"({"Quillmet.ScrollSensitivity":2.5,"Quillmet.Autoplay":false})");
    out.close();
    const auto environment = userEnvironment(profile, profile.folder / "window.png");
    QStringList launcher;
    for (const auto& word : fixtures::UnprivilegedFileAccess::launcher()) launcher << QString::fromStdString(word);
    if (launcher.isEmpty()) {
        std::filesystem::permissions(earlier, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    } else {
        // The program runs as an ordinary user who owns the profile, but not the earlier settings.
        fixtures::UnprivilegedFileAccess::handOver({profile.folder.path()});
        ASSERT_EQ(::lchown(earlier.c_str(), 0, 0), 0);
        ASSERT_EQ(::lchown(file.c_str(), 0, 0), 0);
    }
    const QByteArray before = fileBytes(file);
    const QString said = QStringLiteral("Some previous installation files remain: Lumeret can continue using your index and "
                                        "settings. The previous settings file \u201C") +
                         QString::fromStdString(file.string()) +
                         QStringLiteral("\u201D was kept after its settings were carried over, because its folder \u201C") +
                         QString::fromStdString(earlier.string()) + QStringLiteral("\u201D is not writable by you.");
    const auto start = [&] {
        std::filesystem::remove(profile.folder / "window.png");
        const auto result = runLumeret({}, profile.home, environment, launcher);
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        EXPECT_TRUE(result.standardError.contains(said.toUtf8())) << result.standardError.toStdString();
        EXPECT_FALSE(result.standardError.contains("Could not finish moving the previous installation"));
        EXPECT_FALSE(QImage(QString::fromStdString((profile.folder / "window.png").string())).isNull());
        EXPECT_EQ(fileBytes(file), before);
        EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(earlier), {}),
                  std::vector<std::filesystem::path> {file});
    };
    start();
    auto settings = settingsIn(ours);
    EXPECT_EQ(settings["Lumeret.ScrollSensitivity"], "[2.5]");
    EXPECT_EQ(settings["Lumeret.Autoplay"], "[false]");

    // The user changes one of them; the next start finds the earlier settings again and keeps the user's.
    const QByteArray changed = fileBytes(ours).replace("\"Lumeret.ScrollSensitivity\":2.5", "\"Lumeret.ScrollSensitivity\":3.5");
    ASSERT_NE(changed, fileBytes(ours));
    {
        QFile rewrite(QString::fromStdString(ours.string()));
        ASSERT_TRUE(rewrite.open(QIODevice::WriteOnly | QIODevice::Truncate));
        rewrite.write(changed);
    }
    start();
    settings = settingsIn(ours);
    EXPECT_EQ(settings["Lumeret.ScrollSensitivity"], "[3.5]");
    EXPECT_EQ(settings["Lumeret.Autoplay"], "[false]");
}

// A moment in the first start's launch, seen from outside.
struct Moment {
    const char* name;
    std::function<bool(const Profile&, const std::filesystem::path& earlier)> reached;
};

// The first start after the earlier product, frozen at the moment: a start meanwhile meets its guard,
// so it opens no window and, with nobody to answer, says so; once the first runs again a start is sent
// to it. The move ran once and the catalogue is whole.
void startDuringTheMove(const Moment& moment) {
    SCOPED_TRACE(moment.name);
    Profile profile;
    const auto earlier = earlierInstallation(profile);
    auto first = apptest::startLumeret({}, profile.home, userEnvironment(profile));
    ASSERT_TRUE(apptest::pumpUntil([&] { return moment.reached(profile, earlier) || !first->isRunning(); }, 30000))
        << "the first start never got there";
    ASSERT_TRUE(first->isRunning());
    first->sendSignal(SIGSTOP);
    const auto during = runLumeret({}, profile.home, userEnvironment(profile, profile.folder / "during.png"));
    first->sendSignal(SIGCONT);
    EXPECT_EQ(during.exitCode, 1) << during.standardError.toStdString();
    EXPECT_TRUE(during.standardError.contains("Lumeret is already running but did not answer."))
        << during.standardError.toStdString();
    EXPECT_FALSE(std::filesystem::exists(profile.folder / "during.png")) << "the start meanwhile showed a window";

    const auto after = runLumeret({}, profile.home, userEnvironment(profile, profile.folder / "after.png"));
    EXPECT_EQ(after.exitCode, 0) << after.standardError.toStdString();
    EXPECT_TRUE(after.standardError.contains(alreadyRunning)) << after.standardError.toStdString();
    EXPECT_FALSE(std::filesystem::exists(profile.folder / "after.png")) << "the start after showed a window";
    EXPECT_TRUE(first->isRunning());
    // The first answers while it may still be moving the folder: it is stopped once the move is done.
    const auto catalogue = profile.home / "data" / "Lumeret" / "lumeret.sqlite";
    EXPECT_TRUE(apptest::pumpUntil(
        [&] { return !std::filesystem::exists(earlier) && std::filesystem::is_regular_file(catalogue); }, 30000));
    first->kill();
    ASSERT_TRUE(first->waitForExit(std::chrono::seconds(10)));
    expectTakenOver(profile, earlier);
}

// The first start after the earlier product frozen right after it took its guard (as a rule before the
// move), and once the earlier folder has been moved into the data folder's place.
TEST(Launch, StartsDuringTheMoveOfAnEarlierInstallationAreSentToTheFirst) {
    startDuringTheMove({"guard taken", [](const Profile& p, const auto&) { return apptest::listeningIn(userRuntime(p)); }});
    startDuringTheMove({"folder moved", [](const Profile& p, const auto& earlier) {
                            return !std::filesystem::exists(earlier) && std::filesystem::exists(p.home / "data" / "Lumeret");
                        }});
}

TEST(Launch, SnapshotIntoAMissingFolderFailsClearly) {
    Profile profile;
    const auto result = runLumeret({}, profile.home, profile.environment(profile.folder / "missing" / "w.png"));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardError.contains("UI snapshot failed: The folder ")) << result.standardError.toStdString();
    EXPECT_TRUE(result.standardError.contains("does not exist"));
    // The run still ended in order.
    EXPECT_EQ(apptest::sessionMarker(profile.root).value("state"), "closed");
}

// A catalogue that cannot be opened: the start-up error window is the only window, the launch
// failure is recorded, and whatever was at the catalogue's place is left exactly as it was.
TEST(Launch, CatalogueThatCannotBeOpenedIsLeftUntouched) {
    struct Damage {
        const char* name;
        std::function<void(const Profile&)> make;
        bool needsPermissions;
        // The diagnostic store lives inside the support folder.
        bool storeWritable = true;
        const char* message = nullptr;  // what the error must say, when it matters
        // The catalogue belongs to another user than the one the program runs as.
        bool catalogueOfAnotherUser = false;
    };
    const QByteArray garbage = QByteArray("not a catalogue at all ").repeated(400);
    // Garbage in the catalogue's place, with these permissions.
    const auto garbageCatalogue = [&](std::filesystem::perms permissions) {
        return [&, permissions](const Profile& p) {
            std::filesystem::create_directories(p.support);
            QFile file(QString::fromStdString((p.support / "lumeret.sqlite").string()));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(garbage);
            file.close();
            std::filesystem::permissions(p.support / "lumeret.sqlite", permissions);
        };
    };
    // A SQLite file another program made in the catalogue's place.
    const auto anotherProgramsFile = [](std::string sql) {
        return [sql](const Profile& p) {
            std::filesystem::create_directories(p.support);
            sqlite3* connection = nullptr;
            sqlite3_open((p.support / "lumeret.sqlite").c_str(), &connection);
            ASSERT_EQ(sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(connection);
        };
    };
    using std::filesystem::perms;
    const std::vector<Damage> cases {
        {"corrupt file",
         [&](const Profile& p) {
             std::filesystem::create_directories(p.support);
             QFile file(QString::fromStdString((p.support / "lumeret.sqlite").string()));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(garbage);
         },
         false, true, "lumeret.sqlite\u201D is not a sound index. Move it elsewhere"},
        {"folder in its place",
         [](const Profile& p) { std::filesystem::create_directories(p.support / "lumeret.sqlite" / "keep"); }, false,
         true, "lumeret.sqlite\u201D is not a sound index. Move it elsewhere"},
        {"support folder is a file",
         [&](const Profile& p) {
             std::filesystem::create_directories(p.root);
             QFile file(QString::fromStdString(p.support.string()));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(garbage);
         },
         false, true, "Application Support\u201D: something else has its name."},
        {"unreadable file", garbageCatalogue(perms::none), true, true, "Lumeret cannot read and write its sound index \u201C"},
        {"file of another user", garbageCatalogue(perms::owner_read | perms::owner_write), true, true,
         "Lumeret cannot read and write its sound index \u201C", true},
        {"catalogue of another program",
         [](const Profile& p) {
             std::filesystem::create_directories(p.support);
             sqlite3* connection = nullptr;
             sqlite3_open((p.support / "lumeret.sqlite").c_str(), &connection);
             sqlite3_exec(connection, "CREATE TABLE libraries(id INTEGER PRIMARY KEY, title TEXT); CREATE TABLE notes(x);"
                                      "INSERT INTO notes VALUES('kept');",
                          nullptr, nullptr, nullptr);
             sqlite3_close(connection);
         },
         false, true, "lumeret.sqlite\u201D is not a sound index. Move it elsewhere"},
        // Other programs number their files too; whatever the version, nothing is written to one.
        {"another program's file at the current version, write-ahead logged",
         anotherProgramsFile("PRAGMA journal_mode=WAL; CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('kept');"
                             "PRAGMA user_version=8;"),
         false, true, "lumeret.sqlite\u201D is not a sound index. Move it elsewhere"},
        {"another program's file with a table named like ours, at version 3",
         anotherProgramsFile("CREATE TABLE libraries(id INTEGER PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE,"
                             " title TEXT); INSERT INTO libraries(name,path,title) VALUES('kept','/kept','kept');"
                             "PRAGMA user_version=3;"),
         false, true, "lumeret.sqlite\u201D is not a sound index. Move it elsewhere"},
        // Upgraded, it would fail at every start on its missing paths.
        {"another program's file with too few of our columns, no version",
         anotherProgramsFile("CREATE TABLE libraries(id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                             "INSERT INTO libraries(name) VALUES('kept');"),
         false, true, "lumeret.sqlite\u201D is not a sound index. Move it elsewhere"},
        {"catalogue of a newer version",
         [](const Profile& p) {
             std::filesystem::create_directories(p.support);
             sqlite3* connection = nullptr;
             sqlite3_open((p.support / "lumeret.sqlite").c_str(), &connection);
             sqlite3_exec(connection, "CREATE TABLE later_things(x); INSERT INTO later_things VALUES(1); PRAGMA user_version=99;",
                          nullptr, nullptr, nullptr);
             sqlite3_close(connection);
         },
         false, true, "made by a newer version of Lumeret (index format 99; this version reads up to format 8)"},
        {"read-only support folder",
         [](const Profile& p) {
             std::filesystem::create_directories(p.support);
             std::filesystem::permissions(p.support, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
         },
         true, false, "Lumeret cannot write to its data folder \u201C"},
    };
    for (const Damage& damage : cases) {
        Profile profile;
        damage.make(profile);
        // Permissions do not hold the superuser back: as root, the program runs as an ordinary user
        // who owns the profile.
        QStringList launcher;
        if (damage.needsPermissions) {
            for (const auto& word : fixtures::UnprivilegedFileAccess::launcher()) launcher << QString::fromStdString(word);
            if (!launcher.isEmpty()) fixtures::UnprivilegedFileAccess::handOver({profile.folder.path()});
        }
        const auto catalogue = profile.support / "lumeret.sqlite";
        // Only the superuser can give a file to someone else, here back to itself.
        if (damage.catalogueOfAnotherUser) {
            if (launcher.isEmpty()) continue;
            ASSERT_EQ(::lchown(catalogue.c_str(), 0, 0), 0);
        }
        const bool wasFile = std::filesystem::is_regular_file(catalogue);
        QByteArray before;
        if (wasFile) {
            // Read past the damage's own permissions, which are put back before the run.
            const auto permissions = std::filesystem::status(catalogue).permissions();
            std::filesystem::permissions(catalogue, std::filesystem::perms::owner_all);
            before = fileBytes(catalogue);
            std::filesystem::permissions(catalogue, permissions);
        }
        const auto snapshot = profile.folder / "error.png";
        const auto result = runLumeret({}, profile.home, profile.environment(snapshot), launcher);
        std::error_code ignored;
        std::filesystem::permissions(profile.support, std::filesystem::perms::owner_all, ignored);
        std::filesystem::permissions(catalogue, std::filesystem::perms::owner_all, ignored);

        EXPECT_EQ(result.exitCode, 1) << damage.name;
        EXPECT_TRUE(result.standardError.contains("Lumeret could not start: ")) << damage.name << ": "
                                                                                   << result.standardError.toStdString();
        EXPECT_FALSE(QImage(QString::fromStdString(snapshot.string())).isNull()) << damage.name;
        if (wasFile) {
            EXPECT_EQ(fileBytes(catalogue), before) << damage.name;
            for (const char* beside : {"lumeret.sqlite-wal", "lumeret.sqlite-shm", "lumeret.sqlite-journal"}) {
                EXPECT_FALSE(std::filesystem::exists(profile.support / beside)) << damage.name << " " << beside;
            }
        }
        if (damage.message) {
            EXPECT_TRUE(result.standardError.contains(damage.message)) << result.standardError.toStdString();
        }
        EXPECT_TRUE(result.standardError.contains(" Your catalogue and settings were left as they are.")) << damage.name;
        const QStringList labels = apptest::traceLabels(profile.root);
        EXPECT_FALSE(labels.contains("appStateReady")) << damage.name;
        EXPECT_FALSE(labels.contains("windowShown")) << damage.name;
        EXPECT_TRUE(labels.contains("terminateDiagnosticsFlushed")) << damage.name;
        if (std::filesystem::is_directory(profile.support) && damage.storeWritable) {
            EXPECT_TRUE(hasEvent(apptest::storedEvents(profile.root), "app_launch_failed")) << damage.name;
        }
    }
    // The directory case keeps what was inside.
}

// A catalogue as an earlier start of this version left it, then given another stored version.
std::function<void(const Profile&)> catalogueAt(int version) {
    return [version](const Profile& p) {
        std::filesystem::create_directories(p.support);
        { Database made(QString::fromStdString((p.support / "lumeret.sqlite").string())); }
        sqlite3* connection = nullptr;
        sqlite3_open((p.support / "lumeret.sqlite").c_str(), &connection);
        sqlite3_exec(connection, ("PRAGMA user_version=" + std::to_string(version) + ";").c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(connection);
    };
}

// The names in a folder, each file's with the size and digest of its bytes.
std::map<std::string, std::string> folderContent(const std::filesystem::path& folder) {
    std::map<std::string, std::string> content;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const QByteArray bytes = entry.is_regular_file() ? fileBytes(entry.path()) : QByteArray();
        content[entry.path().filename().string()] =
            entry.is_regular_file() ? std::to_string(bytes.size()) + " bytes, " +
                                          QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16).toStdString()
                                    : "folder";
    }
    return content;
}

// A start on a full disk (the data folder a small file system of its own, filled up): a catalogue it
// could not make is not left behind, not even empty, and one that was there stays byte for byte, so
// what it says holds: the catalogue and the settings were left as they are.
TEST(Launch, AStartOnAFullDiskLeavesNoCatalogueItCouldNotMake) {
    LUMERET_IN_OWN_MOUNTS();
    struct Start {
        const char* name;
        std::function<void(const Profile&)> before;
        const char* issue;  // the start-up window's title and code
    };
    const std::vector<Start> starts {
        {"no catalogue", [](const Profile&) {}, "Not enough disk space (DB-402)"},
        // Its write-ahead log's index cannot be sized.
        {"catalogue of version 7", catalogueAt(7), "Could not access the sound index (DB-401)"},
    };
    for (const auto& [name, before, issue] : starts) {
        SCOPED_TRACE(name);
        Profile profile;
        std::filesystem::create_directories(profile.support);
        if (::mount("lumeret-full", profile.support.c_str(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "no tmpfs of the test's own: " << std::strerror(errno);
        }
        before(profile);
        {
            QFile filler(QString::fromStdString((profile.support / "filler").string()));
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        const auto found = folderContent(profile.support);

        const auto result = runLumeret({}, profile.home, profile.environment(profile.folder / "error.png"));
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.standardError.contains(QByteArray("Lumeret could not start: ") + issue + ". "))
            << result.standardError.toStdString();
        EXPECT_TRUE(result.standardError.contains(" Your catalogue and settings were left as they are."))
            << result.standardError.toStdString();
        EXPECT_FALSE(QImage(QString::fromStdString((profile.folder / "error.png").string())).isNull());
        // The diagnostic store, in the same folder, keeps what it could of the failed start.
        auto left = folderContent(profile.support);
        left.erase("Diagnostics-v2");
        if (found.contains("lumeret.sqlite")) {
            // SQLite's own empty log and its index, which its next open takes up, may stay beside it.
            const auto log = left.find("lumeret.sqlite-wal");
            if (log != left.end()) {
                EXPECT_TRUE(log->second.starts_with("0 bytes")) << log->second;
                left.erase(log);
            }
            left.erase("lumeret.sqlite-shm");
        }
        EXPECT_EQ(left, found);
        ASSERT_EQ(fixtures::OwnMounts::unmount(profile.support), "");
    }
}

// A start that fails after the catalogue opened (here its render folder cannot be made) says what the
// open did to the catalogue: nothing to a current one, an upgrade to an earlier one, a new one where
// there was none.
TEST(Launch, AStartThatFailsAfterTheCatalogueOpenedSaysWhatBecameOfIt) {
    struct Start {
        const char* name;
        std::function<void(const Profile&)> before;
        std::function<QString(const Profile&)> said;
        bool unchanged;  // the catalogue keeps its bytes
    };
    const auto saying = [](const char* text) { return [text](const Profile&) { return QString::fromUtf8(text); }; };
    const auto preferences = [](const Profile& p) { return p.root / "Preferences" / "preferences.json"; };
    const std::vector<Start> starts {
        {"current catalogue", catalogueAt(8), saying(" Your catalogue and settings were left as they are."), true},
        {"catalogue of version 7", catalogueAt(7),
         saying(" Your catalogue was brought up to date for this version of Lumeret; your settings were left as they are."),
         false},
        {"no catalogue", [](const Profile&) {}, saying(" A new, empty catalogue was made; your settings were left as they are."),
         false},
        // The settings file was not left as it was: it could not be read, so it was set aside.
        {"current catalogue, damaged settings",
         [&](const Profile& p) {
             catalogueAt(8)(p);
             std::filesystem::create_directories(preferences(p).parent_path());
             QFile out(QString::fromStdString(preferences(p).string()));
             out.open(QIODevice::WriteOnly);
             out.write("{\"Lumeret.Volume\": 0.5, broken");
         },
         [&](const Profile& p) {
             return QStringLiteral(" Your catalogue was left as it is; your settings file could not be read and was moved to "
                                   "\u201C") +
                    QString::fromStdString(preferences(p).string()) + QStringLiteral(".corrupt-");
         },
         true},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        Profile profile;
        start.before(profile);
        std::filesystem::create_directories(profile.root / "Caches");
        QFile blocker(QString::fromStdString((profile.root / "Caches" / "Transfers").string()));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QByteArray before = fileBytes(profile.support / "lumeret.sqlite");

        const auto result = runLumeret({}, profile.home, profile.environment(profile.folder / "error.png"));
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.standardError.contains(start.said(profile).toUtf8())) << result.standardError.toStdString();
        sqlite3* connection = nullptr;
        ASSERT_EQ(sqlite3_open_v2((profile.support / "lumeret.sqlite").c_str(), &connection, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(connection, "PRAGMA user_version;", -1, &statement, nullptr);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(statement, 0), 8);
        sqlite3_finalize(statement);
        sqlite3_close(connection);
        EXPECT_EQ(fileBytes(profile.support / "lumeret.sqlite") == before, start.unchanged);
    }
}

// A test profile keeps its preferences inside itself: its own damaged file is set aside and the run goes
// on, while the user's file, damaged too, is neither read nor moved.
TEST(Launch, CorruptPreferencesAreSetAsideAndTheRunGoesOn) {
    Profile profile;
    const auto preferences = profile.root / "Preferences" / "preferences.json";
    const auto users = profile.home / "config" / "Lumeret" / "preferences.json";
    const QByteArray damaged = "{\"Lumeret.ActiveFavoriteListID\": 3, broken";
    for (const auto& file : {preferences, users}) {
        std::filesystem::create_directories(file.parent_path());
        QFile out(QString::fromStdString(file.string()));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(damaged);
    }
    const auto result = runLumeret({}, profile.home, profile.environment(profile.folder / "w.png"));
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    const auto setAside = [](const std::filesystem::path& file) {
        std::vector<QByteArray> found;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
            if (entry.path().filename().string().rfind("preferences.json.corrupt-", 0) == 0) found.push_back(fileBytes(entry.path()));
        }
        return found;
    };
    EXPECT_EQ(setAside(preferences), std::vector<QByteArray> {damaged});
    EXPECT_TRUE(setAside(users).empty());
    EXPECT_EQ(fileBytes(users), damaged);
}

TEST(Launch, CommandLineOutcomes) {
    struct Case {
        QStringList arguments;
        bool testProfile;
        int status;
        const char* standardError;  // must contain; empty: must be empty
    };
    const std::vector<Case> cases {
        {{"--frobnicate"}, false, 2, "lumeret: Unknown option \"--frobnicate\""},
        {{"--benchmark-index", "/tmp/snap"}, false, 2, "--benchmark-index needs a snapshot and an output file"},
        // The built-in checks refuse to run outside a test profile, before touching anything.
        {{"--diagnostics-self-test", "/tmp/out.json"}, false, 1,
         "Diagnostic self-test failed: assertion(\"the diagnostics self-test runs only under a test profile"},
        {{"--self-test"}, false, 1, "the self-test runs only under a test profile"},
        {{"--verify-ptsl-transport"}, false, 1, ""},
    };
    for (const Case& c : cases) {
        Profile profile;
        QMap<QString, QString> environment;
        if (c.testProfile) {
            environment.insert(QStringLiteral("LUMERET_TEST_DATA_ROOT"), QString::fromStdString(profile.root.string()));
        }
        const auto result = runLumeret(c.arguments, profile.home, environment);
        const std::string name = c.arguments.join(' ').toStdString();
        EXPECT_EQ(result.exitCode, c.status) << name;
        EXPECT_TRUE(result.standardOutput.isEmpty()) << name;
        if (*c.standardError) {
            EXPECT_TRUE(result.standardError.contains(c.standardError)) << name << ": " << result.standardError.toStdString();
        } else {
            EXPECT_TRUE(result.standardError.isEmpty()) << name << ": " << result.standardError.toStdString();
        }
        // No check mode opens the catalogue.
        EXPECT_FALSE(std::filesystem::exists(profile.support / "lumeret.sqlite")) << name;
    }
}

}  // namespace
}  // namespace lumeret
