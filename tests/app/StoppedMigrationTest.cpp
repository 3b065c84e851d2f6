// The first start after an earlier product whose move of the earlier folder the system stops, on the
// real program as an ordinary user: it says what is in the way and what to do, the user quits, and
// nothing it leaves behind stands in the way of the next start. Once the cause is mended, the next
// start takes the earlier catalogue over whole and opens its window. A Lumeret folder left by such a
// start holds only our diagnostic store, and one a start that only quit left an unused catalogue: neither
// is a second installation. One that holds what a user would lose still is, and both folders are named.
#include "AppTestSupport.h"

#include "catalogue/store/Database.h"
#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/LibraryStore.h"

#include "fixtures/GivenCommand.h"
#include "fixtures/JournalledDatabase.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"
#include "fixtures/X11Desktop.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QThread>


#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const QByteArray stopped = "Could not finish moving the previous installation: ";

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

    // The refusal where both folders hold what the user made: it names both, and which to move aside.
    QString bothHold() const {
        return QStringLiteral("Both a previous index folder \u201C") + text(earlier) +
               QStringLiteral("\u201D and a Lumeret folder \u201C") + text(current) +
               QStringLiteral("\u201D hold your work, and Lumeret does not merge them. Both were retained. To use the "
                              "previous index, rename or move the Lumeret folder; to keep the current index, rename or "
                              "move the previous index folder. Then open Lumeret again.");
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

// The start stops: its alert comes up, is answered with Quit, and says `said`; `state` is as it was.
// Answers what the start wrote.
std::string expectItStopsAsItWas(const Profile& profile, const fixtures::X11Desktop& desktop, const QString& said,
                                 const std::function<std::string()>& state) {
    const std::string before = state();
    const Ended first = startAndQuitAtTheAlert(profile, desktop);
    const std::string output = first.said.toStdString();
    EXPECT_TRUE(first.alerted) << "no alert came up: " << output;
    EXPECT_EQ(first.exitCode, 1) << output;
    EXPECT_TRUE(first.said.contains(stopped + said.toUtf8())) << "missing: " << said.toStdString() << "\nin: " << output;
    EXPECT_EQ(state(), before);
    return output;
}

struct Stop {
    const char* name;
    // Puts the earlier installation in place with what stops its move, before the profile is handed to
    // the ordinary user.
    std::function<void(Profile&)> make;
    // What the first start says, after the alert's title.
    std::function<QString(const Profile&)> said;
    // What the user does once told; then the profile is the user's again. None: the user runs the
    // command the words give, as given.
    std::function<void(const Profile&)> mend;
    // What a run under sudo left the superuser's, once the profile is the user's.
    std::function<void(const Profile&)> keptByRoot;
};

// Gives a file or folder back to the superuser, as a run under sudo leaves what it made.
void keepByRoot(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), 0, 0), 0) << path; }

// The first start stops, says so and what to do, and leaves everything as it was: the earlier folder
// byte for byte (no marker of the move either), and the Lumeret folder as it was, or none. Once
// mended, the next start runs.
void stopThenMend(const Stop& row) {
    SCOPED_TRACE(row.name);
    fixtures::X11Desktop desktop;
    ASSERT_TRUE(desktop.available()) << "no X server: Xvfb is installed by scripts/setup";
    Profile profile;
    row.make(profile);
    if (::testing::Test::HasFatalFailure()) return;
    giveToTheUser(profile);
    if (row.keptByRoot) {
        ASSERT_FALSE(ordinaryUser().isEmpty()) << "a run under sudo needs the tests to run as the superuser";
        row.keptByRoot(profile);
        if (::testing::Test::HasFatalFailure()) return;
    }
    const fs::path elsewhere = profile.folder / "elsewhere";
    const std::string output = expectItStopsAsItWas(profile, desktop, row.said(profile), [&] {
        return apptest::treeState(profile.earlier) + apptest::treeState(profile.current) + apptest::treeState(elsewhere);
    });

    if (row.mend) {
        row.mend(profile);
        giveToTheUser(profile);
    } else {
        EXPECT_EQ(fixtures::runGivenSudoCommand(output), 0) << output;
    }
    expectTheNextStartTakesItOver(profile);
}

// What a run under sudo says it cannot do and how to give the folder back: " belongs to another user
// (root), …", after the file or folder's name.
QString givenBackWith(const QString& use, const fs::path& folder) {
    return QStringLiteral("\u201D belongs to another user (root), so Lumeret cannot ") + use +
           QStringLiteral(". Give it back to your user with \u201Csudo chown -R \"$USER\": '") + text(folder) +
           QStringLiteral("'\u201D, then open Lumeret again.");
}

// The diagnostic store a start leaves in our data folder.
void ownDiagnostics(const fs::path& lumeret) {
    writeFile(lumeret / "Diagnostics-v2" / "activity" / "0A-stopped.jsonl", "{\"event\":\"app_terminate\"}\n");
    writeFile(lumeret / "Diagnostics-v2" / "coverage-index.json", "{}");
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
         [](const Profile& p) { fs::permissions(p.earlier, fs::perms::owner_write, fs::perm_options::add); }, nullptr},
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
         },
         nullptr},
        // Not "busy", with nothing to close: the file, its owner and the one command that gives it back.
        {"the earlier index left by a run under sudo",
         [](Profile& p) { p.earlierCatalogue(p.earlier / "Quillmet.sqlite"); },
         [](const Profile& p) {
             return QStringLiteral("The file \u201C") + text(p.earlier / "Quillmet.sqlite") +
                    givenBackWith(QStringLiteral("write to it"), p.earlier);
         },
         nullptr,
         [](const Profile& p) {
             for (const char* file : {"Quillmet.sqlite", "Quillmet.sqlite-wal", "Quillmet.sqlite-shm"}) {
                 if (fs::exists(p.earlier / file)) keepByRoot(p.earlier / file);
             }
         }},
        // Our own folder, left by a run under sudo, cannot go out of the way.
        {"our Lumeret folder left by a run under sudo",
         [](Profile& p) {
             p.earlierCatalogue(p.earlier / "Quillmet.sqlite");
             ownDiagnostics(p.current);
         },
         [](const Profile& p) {
             return QStringLiteral("The folder \u201C") + text(p.current) + givenBackWith(QStringLiteral("write to it"), p.current);
         },
         nullptr,
         [](const Profile& p) {
             keepByRoot(p.current);
             for (const auto& entry : fs::recursive_directory_iterator(p.current)) keepByRoot(entry.path());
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
                  },
                  nullptr});
}

// Our own folder on a file system of its own cannot go out of the way of the earlier folder: the start
// says so before it changes anything, on the disk or in the earlier folder, and what to do.
TEST(StoppedMigration, OurFolderThatIsAMountPointIsNamedAndLeftAsItWas) {
    LUMERET_IN_OWN_MOUNTS();
    const fs::path disk = "disk";
    stopThenMend({"our Lumeret folder is a mount point",
                  [&](Profile& p) {
                      p.earlierCatalogue(p.earlier / "Quillmet.sqlite");
                      ownDiagnostics(p.folder / disk);
                      fs::create_directories(p.current);
                      ASSERT_EQ(fixtures::OwnMounts::bind(p.folder / disk, p.current), "");
                  },
                  [](const Profile& p) {
                      return QStringLiteral("The folder \u201C") + text(p.current) +
                             QStringLiteral("\u201D is a mount point, so Lumeret cannot move it out of the way of the "
                                            "previous index folder \u201C") +
                             text(p.earlier) + QStringLiteral("\u201D. Unmount it, then open Lumeret again.");
                  },
                  [](const Profile& p) { ASSERT_EQ(fixtures::OwnMounts::unmount(p.current), ""); }, nullptr});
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
        expectItStopsAsItWas(profile, desktop, profile.bothHold(),
                             [&] { return apptest::treeState(profile.earlier) + apptest::treeState(profile.current); });
    }
}

// A folder's state with its own path left out, to compare it with the same folder elsewhere.
std::string stateWithin(const fs::path& folder) {
    std::string state = apptest::treeState(folder);
    const std::string path = folder.string();
    for (size_t at = state.find(path); at != std::string::npos; at = state.find(path, at)) state.replace(at, path.size(), "<folder>");
    return state;
}

// One start and quit leaves a Lumeret folder holding a catalogue with nothing the user made and our
// diagnostics. An earlier folder copied in afterwards is no conflict: the next start sets ours aside
// beside it, byte for byte, and takes the earlier one over. Where ours holds a library of the user's,
// the start names both folders and which to move aside to keep which, and changes nothing; once ours is
// moved aside as told, the next start takes the earlier one over.
TEST(StoppedMigration, ALumeretFolderOfAStartThatOnlyQuitIsSetAsideAndOneOfTheUsersNamed) {
    fixtures::X11Desktop desktop;
    ASSERT_TRUE(desktop.available()) << "no X server: Xvfb is installed by scripts/setup";
    for (const bool usersLibrary : {false, true}) {
        SCOPED_TRACE(usersLibrary ? "our catalogue holds a library of the user's" : "our catalogue holds nothing the user made");
        Profile profile;
        giveToTheUser(profile);
        const ChildProcess::Result once = apptest::runLumeret(
            {}, profile.home, profile.environment({{QStringLiteral("LUMERET_UI_SNAPSHOT"), text(profile.snapshot)}}),
            ordinaryUser());
        ASSERT_EQ(once.exitCode, 0) << once.standardError.toStdString();
        ASSERT_TRUE(fs::exists(profile.current / "lumeret.sqlite"));
        ASSERT_TRUE(fs::exists(profile.current / "Diagnostics-v2"));
        if (usersLibrary) {
            fixtures::writeJournalledDatabase(profile.current / "lumeret.sqlite",
                                              "INSERT INTO libraries(name, path) VALUES('Mine', '/mine')", "");
        }
        // The earlier product's folder, copied in afterwards.
        profile.earlierCatalogue(profile.earlier / "Quillmet.sqlite");
        giveToTheUser(profile);
        const std::string ours = stateWithin(profile.current);

        if (!usersLibrary) {
            expectTheNextStartTakesItOver(profile);
            EXPECT_EQ(stateWithin(profile.data / "Lumeret (empty, set aside)"), ours);
            continue;
        }
        expectItStopsAsItWas(profile, desktop, profile.bothHold(),
                             [&] { return apptest::treeState(profile.earlier) + apptest::treeState(profile.current); });
        // To use the previous index, the Lumeret folder is renamed, as the words say.
        const fs::path kept = profile.data / "Lumeret (mine)";
        fs::rename(profile.current, kept);
        expectTheNextStartTakesItOver(profile);
        EXPECT_EQ(stateWithin(kept), ours);
    }
}

// A setting as the program left it in its settings file; null when it is not there.
QJsonValue setting(const fs::path& file, const char* key) {
    return QJsonDocument::fromJson(apptest::fileBytes(file)).object().value(QLatin1String(key));
}

// The diagnostic events of a store, one line each.
QList<QByteArray> storedLines(const fs::path& store) {
    QList<QByteArray> lines;
    QDirIterator files(text(store), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) lines += apptest::fileBytes(files.next().toStdString()).split('\n');
    return lines;
}

// One start that only quit wrote its settings (the window on the one list every catalogue starts
// with); the earlier product's folder and settings, copied in afterwards, win over them: the next
// start sets ours aside, opens on the earlier active list, and says where ours went in its history.
TEST(StoppedMigration, AfterASetAsideTheWindowOpensOnTheEarlierActiveList) {
    Profile profile;
    giveToTheUser(profile);
    const fs::path settings = profile.home / "config" / "Lumeret" / "preferences.json";
    const ChildProcess::Result once = apptest::runLumeret(
        {}, profile.home, profile.environment({{QStringLiteral("LUMERET_UI_SNAPSHOT"), text(profile.snapshot)}}),
        ordinaryUser());
    ASSERT_EQ(once.exitCode, 0) << once.standardError.toStdString();
    ASSERT_EQ(setting(settings, "Lumeret.ActiveFavoriteListID").toInteger(), 1) << apptest::fileBytes(settings).toStdString();

    // The earlier product's catalogue, with a list of the user's active, and its settings.
    qint64 earlierPicks = 0;
    fs::create_directories(profile.earlier);
    {
        Database earlier(text(profile.earlier / "Quillmet.sqlite"));
        LibraryStore(earlier).addLibrary(QStringLiteral("Effects"), QStringLiteral("/effects"), std::nullopt);
        earlierPicks = FavoriteListStore(earlier).createFavoriteList(QStringLiteral("Earlier Picks"), {}).id;
    }
    ASSERT_NE(earlierPicks, 1);
    profile.libraries = {QStringLiteral("Effects")};
    writeFile(profile.home / "config" / "Quillmet" / "preferences.json",
              "{\"Quillmet.ActiveFavoriteListID\": " + QByteArray::number(earlierPicks) + "}");
    giveToTheUser(profile);

    expectTheNextStartTakesItOver(profile);
    EXPECT_TRUE(fs::exists(profile.data / "Lumeret (empty, set aside)" / "lumeret.sqlite"));
    EXPECT_EQ(setting(settings, "Lumeret.ActiveFavoriteListID").toInteger(), earlierPicks)
        << apptest::fileBytes(settings).toStdString();
    EXPECT_FALSE(fs::exists(profile.home / "config" / "Quillmet"));
    int said = 0;
    for (const QByteArray& line : storedLines(profile.current / "Diagnostics-v2")) {
        if (line.contains("\"storage_migrated\"")) {
            ++said;
            EXPECT_TRUE(line.contains("\"set_aside\":\"Lumeret (empty, set aside)\"")) << line.toStdString();
            EXPECT_FALSE(line.contains(profile.home.c_str())) << line.toStdString();
        }
    }
    EXPECT_GE(said, 1);
}

}  // namespace
}  // namespace lumeret
