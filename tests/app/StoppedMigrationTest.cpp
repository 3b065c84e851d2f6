// The first start after an earlier product whose move of the earlier folder the system stops, on the
// real program as an ordinary user: it says what is in the way and what to do, the user quits, and
// nothing it leaves behind stands in the way of the next start. Once the cause is mended, the next
// start takes the earlier catalogue over whole and opens its window. A Lumeret folder left by such a
// start holds only our diagnostic store, which is no second installation; one that holds what a user
// would lose still is.
#include "AppTestSupport.h"

#include "fixtures/OwnMounts.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"
#include "fixtures/X11Desktop.h"

#include <QFile>
#include <QImage>
#include <QThread>


#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sys/stat.h>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const QByteArray stopped = "Could not finish moving the previous installation: ";
const QString bothExist = QStringLiteral(
    "Both a previous index folder and a Lumeret folder exist. Both were retained; contact support to merge them safely.");

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

void writeFile(const fs::path& path, const QByteArray& bytes) {
    fs::create_directories(path.parent_path());
    QFile file(text(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// An ordinary user's home with its XDG folders, where the earlier product left its data folder.
struct Profile {
    fixtures::TempDir folder {"lumeret-stopped-migration"};
    fs::path home = folder / "home";
    fs::path data = home / "data";
    fs::path earlier = data / "Quillmet";
    fs::path current = data / "Lumeret";
    fs::path snapshot = folder / "window.png";
    // The earlier catalogue's libraries, once it is made.
    QStringList libraries;

    Profile() {
        for (const char* sub : {"config", "data", "cache"}) fs::create_directories(home / sub);
        for (const char* sub : {"runtime", "tmp"}) {
            fs::create_directories(folder / sub);
            fs::permissions(folder / sub, fs::perms::owner_all, fs::perm_options::replace);
        }
    }

    // The earlier product's catalogue at `file` in its first version, its last rows committed to the WAL
    // journal only, as a crash of that product leaves them; and a plain log of that product.
    void earlierCatalogue(const fs::path& file) {
        libraries = apptest::earlierCatalogue(file);
        EXPECT_GT(fs::file_size(file.string() + "-wal"), 0u);
        writeFile(file.parent_path() / "quillmet-2024-01-01.jsonl", "{}\n");
    }

    QMap<QString, QString> environment(const QMap<QString, QString>& more = {}) const {
        QMap<QString, QString> all {{QStringLiteral("HOME"), text(home)},
                                    {QStringLiteral("XDG_RUNTIME_DIR"), text(folder / "runtime")},
                                    {QStringLiteral("TMPDIR"), text(folder / "tmp")}};
        all.insert(more);
        return all;
    }
};

// The command that runs the program as an ordinary user when the tests run as the superuser.
QStringList ordinaryUser() {
    QStringList launcher;
    for (const auto& word : fixtures::UnprivilegedFileAccess::launcher()) launcher << QString::fromStdString(word);
    return launcher;
}

// The profile, and everything in it, becomes that user's (it is the running user's already otherwise).
void giveToTheUser(const Profile& profile) {
    if (!ordinaryUser().isEmpty()) fixtures::UnprivilegedFileAccess::handOver({profile.folder.path()});
}

QString xdotool(const fixtures::X11Desktop& desktop, const QStringList& arguments) {
    ChildProcess::Options options;
    options.environment = {{QStringLiteral("DISPLAY"), QString::fromStdString(desktop.display())}};
    const auto result = ChildProcess::run(QStringList {QStringLiteral("xdotool")} + arguments, options, 20s);
    return result.exitCode == 0 ? QString::fromUtf8(result.standardOutput).trimmed() : QString();
}

struct Ended {
    std::optional<int> exitCode;
    QByteArray said;  // standard error
    bool alerted = false;
};

// A start from the desktop, shown on its display: the user answers its alert as offered (Return takes
// its one button, Quit). Nothing is answered when no window comes up.
Ended startAndQuitAtTheAlert(const Profile& profile, const fixtures::X11Desktop& desktop) {
    const fs::path errors = profile.folder / "errors.txt";
    const auto start = apptest::startLumeret(
        {}, profile.home,
        profile.environment({{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
                             {QStringLiteral("DISPLAY"), QString::fromStdString(desktop.display())}}),
        ordinaryUser(), errors);
    Ended ended;
    QString window;
    for (int waited = 0; waited < 300 && window.isEmpty() && start->isRunning(); ++waited) {
        window = xdotool(desktop, {"search", "--onlyvisible", "--pid", QString::number(start->pid())}).section(u'\n', 0, 0);
        if (window.isEmpty()) QThread::msleep(100);
    }
    if (!window.isEmpty()) {
        ended.alerted = true;
        xdotool(desktop, {"windowfocus", "--sync", window});
        xdotool(desktop, {"key", "Return"});
    }
    if (!start->waitForExit(30s)) start->kill();
    start->waitForExit(5s);
    ended.exitCode = start->exitCode();
    ended.said = apptest::fileBytes(errors);
    return ended;
}

// The next start, as every start after the first: it opens its window, with the earlier catalogue
// taken over whole.
void expectTheNextStartTakesItOver(const Profile& profile) {
    fs::remove(profile.snapshot);
    const ChildProcess::Result result = apptest::runLumeret(
        {}, profile.home, profile.environment({{QStringLiteral("LUMERET_UI_SNAPSHOT"), text(profile.snapshot)}}),
        ordinaryUser());
    const std::string output = result.standardError.toStdString();
    EXPECT_EQ(result.exitCode, 0) << output;
    EXPECT_FALSE(result.standardError.contains(stopped)) << output;
    EXPECT_FALSE(QImage(text(profile.snapshot)).isNull()) << "no window";
    EXPECT_FALSE(fs::exists(fs::symlink_status(profile.earlier)));
    const fs::path catalogue = profile.current / "lumeret.sqlite";
    EXPECT_EQ(apptest::answers(catalogue, "PRAGMA integrity_check").join(u',').toStdString(), "ok");
    EXPECT_EQ(apptest::answers(catalogue, "SELECT name FROM libraries ORDER BY id").join(u',').toStdString(),
              profile.libraries.join(u',').toStdString());
    for (const char* gone : {"Quillmet.sqlite", "Quillmet.sqlite-wal", "Quillmet.sqlite-shm", "quillmet-2024-01-01.jsonl",
                             ".Quillmet-migration-pending"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(profile.current / gone))) << gone;
    }
}

struct Stop {
    const char* name;
    // Puts the earlier installation in place with what stops its move, before the profile is handed to
    // the ordinary user.
    std::function<void(Profile&)> make;
    // What the first start says, after the alert's title.
    std::function<QString(const Profile&)> said;
    // What the user does once told; then the profile is the user's again.
    std::function<void(const Profile&)> mend;
};

// The first start stops, says so and what to do, and leaves everything as it was: the earlier folder
// byte for byte (no marker of the move either), and no Lumeret folder. Once mended, the next start runs.
void stopThenMend(const Stop& row) {
    SCOPED_TRACE(row.name);
    fixtures::X11Desktop desktop;
    ASSERT_TRUE(desktop.available()) << "no X server: Xvfb is installed by scripts/setup";
    Profile profile;
    row.make(profile);
    if (::testing::Test::HasFatalFailure()) return;
    giveToTheUser(profile);
    const fs::path elsewhere = profile.folder / "elsewhere";
    const std::string before = apptest::treeState(profile.earlier) + apptest::treeState(elsewhere);

    const Ended first = startAndQuitAtTheAlert(profile, desktop);
    const std::string output = first.said.toStdString();
    EXPECT_TRUE(first.alerted) << "no alert came up: " << output;
    EXPECT_EQ(first.exitCode, 1) << output;
    const QString said = row.said(profile);
    EXPECT_TRUE(first.said.contains(stopped + said.toUtf8())) << "missing: " << said.toStdString() << "\nin: " << output;
    EXPECT_FALSE(fs::exists(fs::symlink_status(profile.current))) << "a Lumeret folder was left";
    EXPECT_EQ(apptest::treeState(profile.earlier) + apptest::treeState(elsewhere), before);

    row.mend(profile);
    giveToTheUser(profile);
    expectTheNextStartTakesItOver(profile);
}

TEST(StoppedMigration, AFirstStartTheSystemStopsLeavesNothingInTheWayOfTheNext) {
    const std::vector<Stop> rows {
        {"the earlier folder is not writable",
         [](Profile& p) {
             p.earlierCatalogue(p.earlier / "Quillmet.sqlite");
             fs::permissions(p.earlier, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                             fs::perm_options::replace);
         },
         [](const Profile& p) {
             return QStringLiteral("The folder \u201C") + text(p.earlier) +
                    QStringLiteral("\u201D cannot be written. Give your user write access to it, then open Lumeret again.");
         },
         [](const Profile& p) { fs::permissions(p.earlier, fs::perms::owner_write, fs::perm_options::add); }},
        // The refusal keeps the words it always had.
        {"the earlier index is a symbolic link",
         [](Profile& p) {
             p.earlierCatalogue(p.folder / "elsewhere" / "Quillmet.sqlite");
             fs::create_directories(p.earlier);
             fs::rename(p.folder / "elsewhere" / "quillmet-2024-01-01.jsonl", p.earlier / "quillmet-2024-01-01.jsonl");
             fs::create_symlink(p.folder / "elsewhere" / "Quillmet.sqlite", p.earlier / "Quillmet.sqlite");
         },
         [](const Profile&) { return QStringLiteral("The previous index is not a regular file. It was retained."); },
         [](const Profile& p) {
             // The index, with its journal, in the link's place.
             fs::remove(p.earlier / "Quillmet.sqlite");
             for (const char* file : {"Quillmet.sqlite", "Quillmet.sqlite-wal", "Quillmet.sqlite-shm"}) {
                 if (fs::exists(p.folder / "elsewhere" / file)) fs::rename(p.folder / "elsewhere" / file, p.earlier / file);
             }
         }},
    };
    for (const Stop& row : rows) {
        stopThenMend(row);
        if (HasFatalFailure()) return;
    }
}

// An earlier folder with a file system mounted on it cannot be moved (rename answers EBUSY): the start
// says so before it changes anything, and what to do.
TEST(StoppedMigration, AnEarlierFolderThatIsAMountPointIsNamedAndLeftAsItWas) {
    LUMERET_IN_OWN_MOUNTS();
    const fs::path disk = "disk";
    stopThenMend({"the earlier folder is a mount point",
                  [&](Profile& p) {
                      p.earlierCatalogue(p.folder / disk / "Quillmet.sqlite");
                      fs::create_directories(p.earlier);
                      ASSERT_EQ(fixtures::OwnMounts::bind(p.folder / disk, p.earlier), "");
                  },
                  [](const Profile& p) {
                      return QStringLiteral("\u201C") + text(p.earlier) +
                             QStringLiteral("\u201D cannot be moved because it is a mount point. Copy its contents into a "
                                            "plain folder, unmount it and put that folder in its place, then open Lumeret "
                                            "again.");
                  },
                  [](const Profile& p) {
                      const fs::path plain = p.folder / "plain";
                      fs::copy(p.earlier, plain, fs::copy_options::recursive);
                      ASSERT_EQ(fixtures::OwnMounts::unmount(p.earlier), "");
                      fs::remove(p.earlier);
                      fs::rename(plain, p.earlier);
                  }});
}

// What a start of the build before this one left after such a stop: a Lumeret folder holding only the
// diagnostic store. The next start moves the earlier folder all the same; the earlier product's
// diagnostic history survives, and ours comes along where it has none.
TEST(StoppedMigration, ALumeretFolderHoldingOnlyOurDiagnosticsIsNoSecondInstallation) {
    const QByteArray ours = "{\"event\":\"app_terminate\"}\n";
    const QByteArray theirs = "{\"event\":\"earlier history\"}\n";
    const struct {
        const char* name;
        bool earlierHistory;
    } rows[] = {{"the earlier folder has no diagnostic history", false}, {"the earlier folder has its own", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Profile profile;
        profile.earlierCatalogue(profile.earlier / "Quillmet.sqlite");
        if (row.earlierHistory) writeFile(profile.earlier / "Diagnostics-v2" / "events.jsonl", theirs);
        const fs::path left = profile.current / "Diagnostics-v2";
        writeFile(left / "activity" / "0A-stopped.jsonl", ours);
        writeFile(left / "essential" / "0A-stopped.jsonl", ours);
        writeFile(left / "coverage-index.json", "{}");
        giveToTheUser(profile);

        expectTheNextStartTakesItOver(profile);
        const fs::path store = profile.current / "Diagnostics-v2";
        if (row.earlierHistory) {
            EXPECT_EQ(apptest::fileBytes(store / "events.jsonl"), theirs);
            EXPECT_FALSE(fs::exists(store / "activity" / "0A-stopped.jsonl"));
        } else {
            EXPECT_EQ(apptest::fileBytes(store / "activity" / "0A-stopped.jsonl"), ours);
        }
    }
}

// A Lumeret folder beside the earlier one that holds what a user would lose is still the refusal it
// always was, and both folders stay byte for byte.
TEST(StoppedMigration, ALumeretFolderHoldingWhatAUserWouldLoseIsStillRefused) {
    fixtures::X11Desktop desktop;
    ASSERT_TRUE(desktop.available()) << "no X server: Xvfb is installed by scripts/setup";
    const struct {
        const char* name;
        const char* file;  // in the Lumeret folder, beside our diagnostic store
    } rows[] = {{"a catalogue", "lumeret.sqlite"}, {"a file of the user's", "notes.txt"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Profile profile;
        profile.earlierCatalogue(profile.earlier / "Quillmet.sqlite");
        writeFile(profile.current / row.file, "the user's");
        writeFile(profile.current / "Diagnostics-v2" / "coverage-index.json", "{}");
        giveToTheUser(profile);
        const std::string before = apptest::treeState(profile.earlier) + apptest::treeState(profile.current);

        const Ended first = startAndQuitAtTheAlert(profile, desktop);
        const std::string output = first.said.toStdString();
        EXPECT_TRUE(first.alerted) << "no alert came up: " << output;
        EXPECT_EQ(first.exitCode, 1) << output;
        EXPECT_TRUE(first.said.contains(stopped + bothExist.toUtf8())) << output;
        EXPECT_EQ(apptest::treeState(profile.earlier) + apptest::treeState(profile.current), before);
    }
}

}  // namespace
}  // namespace lumeret
