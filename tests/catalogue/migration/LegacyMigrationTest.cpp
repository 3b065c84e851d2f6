#include "catalogue/exchange/ExchangeFixtures.h"

#include "catalogue/migration/LegacyMigration.h"
#include "catalogue/store/internal/SchemaLadder.h"
#include "fixtures/JournalledDatabase.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"
#include "platform/NativeError.h"
#include "platform/Preferences.h"

#include <QFile>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string_view>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace lumeret {
namespace {

using namespace lumeret::testing;
using namespace std::string_view_literals;
namespace fs = std::filesystem;

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// An earlier catalogue with `rows` rows; with keepJournal its rows stay in the WAL journal beside it.
void makeEarlierDatabase(const fs::path& path, int rows, bool keepJournal) {
    fs::create_directories(path.parent_path());
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &connection), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(connection, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(x);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    if (keepJournal) {
        sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    for (int i = 0; i < rows; ++i) {
        ASSERT_EQ(sqlite3_exec(connection, "INSERT INTO t VALUES('row');", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_close(connection);
}

qint64 rowCount(const fs::path& path) {
    sqlite3* connection = nullptr;
    sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    qint64 count = -1;
    if (sqlite3_prepare_v2(connection, "SELECT COUNT(*) FROM t;", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return count;
}

// An earlier catalogue whose rows lie partly in the database file and partly, committed, in the WAL
// journal beside it, as a crash of the earlier product leaves them. Answers its rows.
QStringList makeJournalledDatabase(const fs::path& path) {
    fixtures::writeJournalledDatabase(path, "CREATE TABLE t(x); INSERT INTO t VALUES('in the file 1'), ('in the file 2');",
                                      "INSERT INTO t VALUES('in the journal 1'); INSERT INTO t VALUES('in the journal 2');");
    EXPECT_GT(fs::file_size(path.string() + "-wal"), 0u);
    return {"in the file 1", "in the file 2", "in the journal 1", "in the journal 2"};
}

QStringList rowsOf(const fs::path& path) {
    sqlite3* connection = nullptr;
    sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    QStringList rows;
    if (sqlite3_prepare_v2(connection, "SELECT x FROM t ORDER BY rowid;", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            rows.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return rows;
}

void writeText(const fs::path& path, const QByteArray& bytes) {
    fs::create_directories(path.parent_path());
    writeBytes(q(path), bytes);
}

// Every entry under a folder with its type and content, symbolic links by their target.
QStringList tree(const fs::path& root) {
    QStringList result;
    if (!fs::exists(fs::symlink_status(root))) {
        return result;
    }
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const QString relative = q(it->path().lexically_relative(root));
        if (it->is_symlink()) {
            result.append(relative + QStringLiteral(" -> ") + q(fs::read_symlink(it->path())));
        } else if (it->is_regular_file()) {
            // Small files by their bytes, for a readable difference; larger ones by their digest.
            const QByteArray bytes = readBytes(q(it->path()));
            result.append(relative + QStringLiteral(" = ") +
                          (bytes.size() <= 256 ? QString::fromLatin1(bytes.toHex())
                                                               : QStringLiteral("%1 bytes, hash %2")
                                                                     .arg(bytes.size())
                                                                     .arg(std::hash<std::string_view>()(
                                                                         std::string_view(bytes.constData(), size_t(bytes.size()))))));
        } else {
            result.append(relative + QStringLiteral("/"));
        }
    }
    result.sort();
    return result;
}

// The refusal where an earlier folder holds the earlier index and one of ours by name.
std::string twoIndexesIn(const fs::path& folder) {
    return "The previous index folder \u201C" + folder.string() +
           "\u201D holds two indexes, \u201CQuillmet.sqlite\u201D and \u201Clumeret.sqlite\u201D, and Lumeret takes over "
           "only one. Both were retained. Move the one Lumeret should not take over, with its -wal and -shm files, out "
           "of that folder, then open Lumeret again.";
}

void expectRefusal(const std::function<void()>& operation, const char* message) {
    try {
        operation();
        ADD_FAILURE() << "no refusal, expected: " << message;
    } catch (const MigrationError& error) {
        EXPECT_EQ(error.errorDescription, QString::fromUtf8(message));
    }
}

// A fake home folder with the three XDG folders, our preferences file and the migration's view of them.
class LegacyMigrationTest : public ::testing::Test {
public:
    LegacyMigrationTest()
        : home(dir.path()),
          locations{q(home / ".local/share"), q(home / ".cache"), q(home / ".config")},
          current(q(home / ".config/Lumeret/preferences.json")),
          store(current, locations) {}

    LegacyMigration::Environment environment() {
        return {std::nullopt, locations, &store, [this](const LegacyMigration::Identity& identity) {
                    return runningName == identity.name;
                }};
    }
    LegacyMigration::Outcome outcome() { return LegacyMigration::run(environment()); }
    bool run() { return outcome().complete(); }

    // A fresh home holding only an earlier folder whose index keeps rows in its journal; answers them.
    QStringList freshEarlierFolder() {
        fs::remove_all(home);
        fs::create_directories(home);
        return makeJournalledDatabase(quillmet() / "Quillmet.sqlite");
    }
    // The launch refuses with `message` (run with the ordinary user's file access when asked), and
    // nothing under the home changes.
    void expectRefusedAsItWas(const std::string& message, bool asTheUser = false) {
        const QStringList before = tree(home);
        {
            std::optional<fixtures::UnprivilegedFileAccess> asUser;
            if (asTheUser) asUser.emplace(std::vector<fs::path>{});
            expectRefusal([&] { run(); }, message.c_str());
        }
        EXPECT_EQ(tree(home).join(u'\n').toStdString(), before.join(u'\n').toStdString());
    }
    // The launch moves the earlier folder without a refusal; false, the refusal reported, when it refuses.
    bool movedWithoutRefusal() {
        try {
            EXPECT_TRUE(run());
        } catch (const std::exception& error) {
            ADD_FAILURE() << "refused: " << error.what();
            return false;
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(quillmet())));
        return true;
    }
    // The launch takes the earlier folder over, its rows whole.
    void expectTakenOver(const QStringList& rows) {
        EXPECT_TRUE(run());
        EXPECT_EQ(rowsOf(lumeret() / "lumeret.sqlite"), rows);
    }

    fs::path data() const { return home / ".local/share"; }
    fs::path quillmet() const { return data() / "Quillmet"; }
    fs::path lumeret() const { return data() / "Lumeret"; }
    // The refusal where both folders hold what the user made.
    std::string bothHold() const {
        return "Both a previous index folder \u201C" + quillmet().string() + "\u201D and a Lumeret folder \u201C" +
               lumeret().string() +
               "\u201D hold your work, and Lumeret does not merge them. Both were retained. To use the previous index, "
               "rename or move the Lumeret folder; to keep the current index, rename or move the previous index "
               "folder. Then open Lumeret again.";
    }

    fixtures::TempDir dir{"lumeret-home"};
    fs::path home;
    LegacyMigration::Locations locations;
    Preferences current;
    LegacyPreferencesFiles store;
    QString runningName;
};

TEST_F(LegacyMigrationTest, TestDataRootTouchesNothing) {
    makeEarlierDatabase(quillmet() / "Quillmet.sqlite", 2, false);
    writeText(home / ".config/Quillmet/preferences.json", "{}");
    const QStringList before = tree(home);
    LegacyMigration::Environment withRoot = environment();
    withRoot.testDataRoot = q(home / "profile");
    runningName = QStringLiteral("Quillmet");
    EXPECT_TRUE(LegacyMigration::run(withRoot).complete());
    EXPECT_EQ(tree(home), before);
}

TEST_F(LegacyMigrationTest, NoEarlierInstallationOnlyCreatesTheDataFolder) {
    EXPECT_TRUE(run());
    EXPECT_TRUE(fs::is_directory(data()));
    EXPECT_EQ(tree(data()), QStringList());
    EXPECT_TRUE(run());
}

TEST_F(LegacyMigrationTest, EarlierFolderBecomesOursWithItsJournalledRows) {
    makeEarlierDatabase(quillmet() / "Quillmet.sqlite", 5, true);
    ASSERT_GT(fs::file_size(quillmet() / "Quillmet.sqlite-wal"), 0u);
    writeText(quillmet() / "quillmet-2024-01-01.jsonl", "log");
    writeText(quillmet() / "Quillmet-upper.jsonl", "kept: the test is case-sensitive");
    writeText(quillmet() / "quillmet-notes.txt", "kept");
    writeText(quillmet() / "Diagnostics-v2/quillmet-old.jsonl", "kept: subfolders are not searched");
    fs::create_directories(quillmet() / "quillmet-folder.jsonl");

    EXPECT_TRUE(run());
    EXPECT_FALSE(fs::exists(fs::symlink_status(quillmet())));
    QStringList names;
    for (const auto& entry : fs::directory_iterator(lumeret())) {
        names.append(q(entry.path().filename()));
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"Diagnostics-v2", "Quillmet-upper.jsonl", "lumeret.sqlite", "quillmet-folder.jsonl",
                                  "quillmet-notes.txt"}));
    EXPECT_TRUE(fs::exists(lumeret() / "Diagnostics-v2/quillmet-old.jsonl"));
    EXPECT_EQ(rowCount(lumeret() / "lumeret.sqlite"), 5);
}

TEST_F(LegacyMigrationTest, InterruptedRunIsResumedAndASecondRunChangesNothing) {
    makeEarlierDatabase(quillmet() / "lumeret.sqlite", 3, false);
    writeText(quillmet() / "notes.txt", "n");
    EXPECT_TRUE(run());
    EXPECT_EQ(rowCount(lumeret() / "lumeret.sqlite"), 3);
    const QStringList after = tree(data());
    EXPECT_TRUE(run());
    EXPECT_EQ(tree(data()), after);
}

TEST_F(LegacyMigrationTest, EmptyEarlierFolderIsRemovedEvenBesideOurs) {
    fs::create_directories(quillmet());
    fs::create_directories(data() / "Tavisel");
    writeText(lumeret() / "lumeret.sqlite", "ours");
    EXPECT_TRUE(run());
    EXPECT_FALSE(fs::exists(quillmet()));
    EXPECT_FALSE(fs::exists(data() / "Tavisel"));
    EXPECT_EQ(readBytes(q(lumeret() / "lumeret.sqlite")), QByteArray("ours"));
}

TEST_F(LegacyMigrationTest, AmbiguousOrUnsafeStatesAreRefusedAndKeptAsTheyWere) {
    const std::string both = bothHold();
    // Each names the folders in the way and the one step that mends it.
    const std::string twoFolders = "Two previous index folders exist, \u201C" + quillmet().string() + "\u201D and \u201C" +
                                   (data() / "Tavisel").string() +
                                   "\u201D, and Lumeret takes over only one. Both were retained. Rename or move the one "
                                   "Lumeret should not take over, then open Lumeret again.";
    const std::string folderLink = "The previous index folder \u201C" + quillmet().string() +
                                   "\u201D is a symbolic link to \u201C" + (home / "elsewhere").string() +
                                   "\u201D. It was retained. Replace the link with the folder it leads to, then open "
                                   "Lumeret again.";
    const std::string folderLinkNowhere = folderLink.substr(0, folderLink.find(". It was")) + ", which cannot be reached" +
                                          folderLink.substr(folderLink.find(". It was"));
    const std::string notAFolder = "The previous index folder \u201C" + quillmet().string() +
                                   "\u201D is not a folder. It was retained. Move it elsewhere, then open Lumeret again.";
    const std::string twoIndexes = twoIndexesIn(quillmet());
    const struct {
        const char* name;
        std::function<void(LegacyMigrationTest&)> build;
        const char* message;
    } cases[] = {
        {"running", [](LegacyMigrationTest& t) {
             makeEarlierDatabase(t.quillmet() / "Quillmet.sqlite", 1, true);
             t.runningName = QStringLiteral("Quillmet");
         }, "Close the previous app before opening Lumeret. Its index cannot be moved while it is running."},
        {"two candidates", [](LegacyMigrationTest& t) {
             writeText(t.quillmet() / "a", "a");
             writeText(t.data() / "Tavisel/b", "b");
         }, twoFolders.c_str()},
        {"folder link", [](LegacyMigrationTest& t) {
             writeText(t.home / "elsewhere/Quillmet.sqlite", "x");
             fs::create_directories(t.data());
             fs::create_directory_symlink(t.home / "elsewhere", t.quillmet());
         }, folderLink.c_str()},
        {"folder link that leads nowhere", [](LegacyMigrationTest& t) {
             fs::create_directories(t.data());
             fs::create_directory_symlink(t.home / "elsewhere", t.quillmet());
         }, folderLinkNowhere.c_str()},
        {"folder is a file", [](LegacyMigrationTest& t) { writeText(t.quillmet(), "x"); }, notAFolder.c_str()},
        {"both folders", [](LegacyMigrationTest& t) {
             makeEarlierDatabase(t.quillmet() / "Quillmet.sqlite", 1, false);
             writeText(t.lumeret() / "lumeret.sqlite", "ours");
         }, both.c_str()},
        {"two databases", [](LegacyMigrationTest& t) {
             makeEarlierDatabase(t.quillmet() / "Quillmet.sqlite", 1, false);
             makeEarlierDatabase(t.quillmet() / "lumeret.sqlite", 1, false);
         }, twoIndexes.c_str()},
        {"database link", [](LegacyMigrationTest& t) {
             makeEarlierDatabase(t.home / "real.sqlite", 1, false);
             fs::create_directories(t.quillmet());
             fs::create_symlink(t.home / "real.sqlite", t.quillmet() / "Quillmet.sqlite");
         }, "The previous index is not a regular file. It was retained."},
        {"database folder", [](LegacyMigrationTest& t) { fs::create_directories(t.quillmet() / "Quillmet.sqlite"); },
         "The previous index is not a regular file. It was retained."},
        {"damaged", [](LegacyMigrationTest& t) {
             const fs::path path = t.quillmet() / "Quillmet.sqlite";
             fs::create_directories(t.quillmet());
             writeSQLite(q(path), QStringLiteral("CREATE TABLE t(x); WITH RECURSIVE n(i) AS (VALUES(1) UNION ALL "
                                                 "SELECT i+1 FROM n WHERE i<200) INSERT INTO t SELECT "
                                                 "printf('%.200c', 'x') FROM n;"));
             QByteArray bytes = readBytes(q(path));
             bytes.replace(2 * 4096 + 100, 300, QByteArray(300, '\xff'));
             writeBytes(q(path), bytes);
         }, "The previous index did not pass its integrity check. It was retained."},
        {"not a database", [](LegacyMigrationTest& t) { writeText(t.quillmet() / "Quillmet.sqlite", QByteArray(4096, 'z')); },
         "Could not verify the previous index."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(home);
        fs::create_directories(home);
        runningName.clear();
        item.build(*this);
        const QStringList before = tree(home);
        expectRefusal([&] { run(); }, item.message);
        EXPECT_EQ(tree(home), before);
    }
}

// Links that lead to a user's folders (a data home moved to another disk and linked back, a home
// reached through a link) are followed as by every other program: the earlier installation is taken
// over whole, every step of the way, and the links stay as they were.
TEST(LegacyMigrationLinksTest, AnInstallationReachedThroughLinksIsTakenOverWhole) {
    const struct {
        const char* name;
        std::vector<const char*> links;  // below the row's folder, each to the same name under "disk"
        const char* home;                // the home the user's programs are given
    } cases[] = {
        {"the data home is a link", {"home/.local/share"}, "home"},
        {"the folder above the data home is a link", {"home/.local"}, "home"},
        {"the home is reached through a link", {"home"}, "home"},
        {"the config and cache homes are links", {"home/.config", "home/.cache"}, "home"},
    };
    const QString uuid = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        fixtures::TempDir folder{"lumeret-linked-home"};
        for (const char* link : item.links) {
            const fs::path target = folder / "disk" / link;
            fs::create_directories(target);
            fs::create_directories((folder / link).parent_path());
            fs::create_directory_symlink(target, folder / link);
        }
        const fs::path home = folder / item.home;
        const LegacyMigration::Locations locations{q(home / ".local/share"), q(home / ".cache"), q(home / ".config")};
        const fs::path data = home / ".local/share";
        const QStringList rows = makeJournalledDatabase(data / "Quillmet/Quillmet.sqlite");
        writeText(data / "Quillmet/quillmet-2024-01-01.jsonl", "log");
        writeText(home / ".config/Quillmet/preferences.json", R"({"Quillmet.Autoplay":false})");
        writeText(home / ".cache/Quillmet/waveforms/a.bin", "a");
        writeText(home / ".cache/app.quillmet.Quillmet/b.bin", "b");
        writeText(home / ".cache/Quillmet Transfers" / uuid.toStdString() / "copy.wav", "c");

        Preferences ours(q(home / ".config/Lumeret/preferences.json"));
        LegacyPreferencesFiles files(ours, locations);
        LegacyMigration::Outcome outcome;
        try {
            outcome = LegacyMigration::run({std::nullopt, locations, &files, {}});
        } catch (const std::exception& error) {
            ADD_FAILURE() << "stopped: " << error.what();
            continue;
        }
        EXPECT_TRUE(outcome.complete());
        EXPECT_FALSE(fs::exists(fs::symlink_status(data / "Quillmet")));
        QStringList names;
        for (const auto& entry : fs::directory_iterator(data / "Lumeret")) {
            names.append(q(entry.path().filename()));
        }
        EXPECT_EQ(names.join(u',').toStdString(), "lumeret.sqlite");
        EXPECT_EQ(rowsOf(data / "Lumeret/lumeret.sqlite").join(u',').toStdString(), rows.join(u',').toStdString());
        EXPECT_EQ(Preferences(ours.filePath()).object(QStringLiteral("Lumeret.Autoplay")), QVariant(false));
        for (const char* gone : {".config/Quillmet", ".cache/Quillmet", ".cache/app.quillmet.Quillmet",
                                 ".cache/Quillmet Transfers"}) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(home / gone))) << gone;
        }
        for (const char* link : item.links) {
            EXPECT_TRUE(fs::is_symlink(folder / link)) << link;
            EXPECT_EQ(fs::read_symlink(folder / link), folder / "disk" / link);
        }
    }
}

// For as long as it lives, runs `before` with the path each time SQLite's own file layer is about to
// call `call` ("lstat" or "open") on it: the moment between SQLite's look at a path and its use.
class BeforeSQLiteCall {
public:
    BeforeSQLiteCall(const char* call, std::function<void(const std::string&)> before)
        : call_(call), vfs_(sqlite3_vfs_find(nullptr)) {
        action() = std::move(before);
        const auto replacement = std::string_view(call) == "open" ? reinterpret_cast<sqlite3_syscall_ptr>(&openAfter)
                                                                  : reinterpret_cast<sqlite3_syscall_ptr>(&lstatAfter);
        EXPECT_EQ(vfs_->xSetSystemCall(vfs_, call, replacement), SQLITE_OK);
    }
    ~BeforeSQLiteCall() {
        vfs_->xSetSystemCall(vfs_, call_, nullptr);
        action() = {};
    }
    BeforeSQLiteCall(const BeforeSQLiteCall&) = delete;
    BeforeSQLiteCall& operator=(const BeforeSQLiteCall&) = delete;

private:
    static std::function<void(const std::string&)>& action() {
        static std::function<void(const std::string&)> value;
        return value;
    }
    static int openAfter(const char* path, int flags, int mode) {
        action()(path);
        return ::open(path, flags, mode);
    }
    static int lstatAfter(const char* path, struct stat* info) {
        action()(path);
        return ::lstat(path, info);
    }
    const char* call_;
    sqlite3_vfs* vfs_;
};

// In a data home reached through a link, an earlier folder or index that is itself a link is refused
// all the same, also one swapped in while SQLite looks at the path or opens it: the database it leads
// to (its journal holding frames a checkpoint would fold in) is never opened, and nothing moves.
TEST_F(LegacyMigrationTest, ALinkInTheEarlierFolderOrIndexPlaceIsRefusedInALinkedDataHome) {
    const auto earlierIndex = [](LegacyMigrationTest& t) { return t.quillmet() / "Quillmet.sqlite"; };
    const auto earlierFolder = [](LegacyMigrationTest& t) { return t.quillmet(); };
    const auto database = [](LegacyMigrationTest& t) { return t.home / "other/Quillmet.sqlite"; };
    const auto databaseFolder = [](LegacyMigrationTest& t) { return t.home / "other"; };
    const char* notAFile = "The previous index is not a regular file. It was retained.";
    const char* unopened = "Could not open the previous index. It was retained.";
    const std::string folderLink = "The previous index folder \u201C" + quillmet().string() +
                                   "\u201D is a symbolic link to \u201C" + (home / "other").string() +
                                   "\u201D. It was retained. Replace the link with the folder it leads to, then open "
                                   "Lumeret again.";
    const struct {
        const char* name;
        // What stands in the earlier folder's place at the start, and what becomes a link, to what.
        bool linkedFromTheStart;
        std::function<fs::path(LegacyMigrationTest&)> item, target;
        const char* swappedAt;  // the SQLite call before which the item is swapped for the link
        bool runs;              // the whole migration; else the check of the index alone
        const char* message;
    } cases[] = {
        {"an index that is a link", true, earlierIndex, database, nullptr, true, notAFile},
        {"an earlier folder that is a link", true, earlierFolder, databaseFolder, nullptr, true, folderLink.c_str()},
        {"an index swapped for a link as SQLite looks at its path", false, earlierIndex, database, "lstat", true, unopened},
        {"an index swapped for a link as SQLite opens it", false, earlierIndex, database, "open", true, unopened},
        // As when the folder is swapped between its own check and the index's.
        {"an index checked in a folder that is a link", true, earlierFolder, databaseFolder, nullptr, false, unopened},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(home);
        fs::create_directories(home / "disk/share");
        fs::create_directories(home / ".local");
        fs::create_directory_symlink(home / "disk/share", data());
        makeJournalledDatabase(database(*this));
        const fs::path place = item.item(*this);
        const fs::path target = item.target(*this);
        const auto swap = [&] {
            if (fs::exists(fs::symlink_status(place))) {
                fs::rename(place, place.string() + ".aside");
            }
            fs::create_directories(place.parent_path());
            fs::is_directory(target) ? fs::create_directory_symlink(target, place) : fs::create_symlink(target, place);
        };
        if (item.linkedFromTheStart) {
            swap();
        } else {
            makeJournalledDatabase(earlierIndex(*this));
        }
        std::optional<QStringList> expected = tree(home);
        std::optional<BeforeSQLiteCall> swapping;
        if (item.swappedAt) {
            expected.reset();
            // SQLite is given the path with the links above the earlier folder resolved.
            const std::string seen = (fs::canonical(data()) / place.lexically_relative(data())).string();
            swapping.emplace(item.swappedAt, [&, seen](const std::string& path) {
                if (path == seen && !expected) {
                    swap();
                    // Without the migration's own marker, there while it runs: the refusal takes it away.
                    expected = tree(home).filter(QRegularExpression(QStringLiteral("^(?!.*/\\.Quillmet-migration-pending )")));
                }
            });
        }
        expectRefusal(
            [&] { item.runs ? (void)run() : LegacyMigration::checkpointAndVerify(q(earlierIndex(*this))); },
            item.message);
        swapping.reset();
        if (!expected) {
            ADD_FAILURE() << "never swapped";
            continue;
        }
        EXPECT_EQ(tree(home).join(u'\n').toStdString(), expected->join(u'\n').toStdString());
        EXPECT_TRUE(fs::is_symlink(place));
        EXPECT_FALSE(fs::exists(fs::symlink_status(lumeret())));
    }
}

TEST_F(LegacyMigrationTest, BusyDatabaseIsRefusedUntilItsReaderEnds) {
    makeEarlierDatabase(quillmet() / "Quillmet.sqlite", 2, true);
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open((quillmet() / "Quillmet.sqlite").c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM t;", nullptr, nullptr, nullptr), SQLITE_OK);
    expectRefusal([&] { run(); }, "The previous index is busy. Close its application and try again.");
    EXPECT_TRUE(fs::exists(quillmet() / "Quillmet.sqlite"));
    EXPECT_FALSE(fs::exists(lumeret()));
    sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_TRUE(run());
    EXPECT_EQ(rowCount(lumeret() / "lumeret.sqlite"), 2);
}

TEST_F(LegacyMigrationTest, NonEmptyEarlierJournalInOurFolderIsKept) {
    makeEarlierDatabase(quillmet() / "lumeret.sqlite", 1, false);
    writeText(quillmet() / "Quillmet.sqlite-wal", "frames");
    expectRefusal([&] { run(); },
                  "A previous index journal still contains data. It was retained; contact support to recover it safely.");
    EXPECT_EQ(readBytes(q(lumeret() / "Quillmet.sqlite-wal")), QByteArray("frames"));
    EXPECT_EQ(rowCount(lumeret() / "lumeret.sqlite"), 1);
}

TEST_F(LegacyMigrationTest, ALaterLaunchStillRefusesTheJournalTheMoveFound) {
    makeEarlierDatabase(quillmet() / "lumeret.sqlite", 1, false);
    writeText(quillmet() / "Quillmet.sqlite-wal", "frames");
    const char* refusal =
        "A previous index journal still contains data. It was retained; contact support to recover it safely.";
    expectRefusal([&] { LegacyMigration::migrateSupportDirectory(q(quillmet()), q(lumeret()), QStringLiteral("Quillmet")); },
                  refusal);
    ASSERT_FALSE(fs::exists(quillmet()));
    // The earlier folder is gone, yet the migration is not done: neither call nor launch opens the index.
    expectRefusal([&] { LegacyMigration::migrateSupportDirectory(q(quillmet()), q(lumeret()), QStringLiteral("Quillmet")); },
                  refusal);
    expectRefusal([&] { run(); }, refusal);
    EXPECT_EQ(readBytes(q(lumeret() / "Quillmet.sqlite-wal")), QByteArray("frames"));
    EXPECT_EQ(rowCount(lumeret() / "lumeret.sqlite"), 1);

    // Once support has recovered the journal, the next launch finishes the migration.
    fs::resize_file(lumeret() / "Quillmet.sqlite-wal", 0);
    EXPECT_TRUE(LegacyMigration::migrateSupportDirectory(q(quillmet()), q(lumeret()), QStringLiteral("Quillmet")));
    EXPECT_FALSE(fs::exists(lumeret() / "Quillmet.sqlite-wal"));
    EXPECT_TRUE(run());
    EXPECT_EQ(rowCount(lumeret() / "lumeret.sqlite"), 1);
    for (const fs::directory_entry& entry : fs::directory_iterator(lumeret())) {
        EXPECT_TRUE(entry.path().filename().string().starts_with("lumeret.sqlite")) << entry.path();
    }
}

TEST_F(LegacyMigrationTest, PreferencesAreCarriedOverOnceAndTheEarlierFileGoes) {
    current.set(QStringLiteral("Lumeret.SearchOnSpace"), true);
    QVariantMap earlier;
    earlier.insert(QStringLiteral("Quillmet.VisibleColumns"), QVariantList{QStringLiteral("name"), QStringLiteral("duration")});
    earlier.insert(QStringLiteral("Quillmet.SearchOnSpace"), false);
    earlier.insert(QStringLiteral("NSWindow Frame Quillmet.MainWindow"), QStringLiteral("0 0 800 600"));
    earlier.insert(QStringLiteral("Quillmet.MigratedFromTavisel.v1"), true);
    earlier.insert(QStringLiteral("Other.Key"), 3);
    nlohmann::json object = nlohmann::json::object();
    for (auto it = earlier.constBegin(); it != earlier.constEnd(); ++it) {
        object[it.key().toStdString()] = Preferences::encodeValue(it.value());
    }
    writeText(home / ".config/Quillmet/preferences.json", QByteArray::fromStdString(object.dump()));

    EXPECT_TRUE(run());
    Preferences reread(current.filePath());
    EXPECT_EQ(reread.object(QStringLiteral("Lumeret.VisibleColumns")),
              QVariant(QVariantList{QStringLiteral("name"), QStringLiteral("duration")}));
    EXPECT_EQ(reread.object(QStringLiteral("Lumeret.SearchOnSpace")), QVariant(true));
    EXPECT_EQ(reread.object(QStringLiteral("NSWindow Frame Lumeret.MainWindow")), QVariant(QStringLiteral("0 0 800 600")));
    EXPECT_FALSE(reread.object(QStringLiteral("Lumeret.MigratedFromTavisel.v1")));
    EXPECT_FALSE(reread.object(QStringLiteral("Other.Key")));
    EXPECT_FALSE(fs::exists(home / ".config/Quillmet"));
    EXPECT_TRUE(run());
}

TEST_F(LegacyMigrationTest, UnsavablePreferencesKeepTheEarlierDomain) {
    writeText(home / "not-a-folder", "file");
    Preferences blocked(q(home / "not-a-folder/preferences.json"));
    LegacyPreferencesFiles blockedStore(blocked, locations);
    const fs::path file = home / ".config/Quillmet/preferences.json";
    writeText(file, R"({"Quillmet.Volume":0.5})");
    LegacyMigration::Environment environment = this->environment();
    environment.defaults = &blockedStore;
    expectRefusal([&] { LegacyMigration::run(environment); },
                  "Could not save the migrated preferences. The previous preferences were retained.");
    EXPECT_EQ(readBytes(q(file)), QByteArray(R"({"Quillmet.Volume":0.5})"));
}

// An in-memory store whose synchronize answers are scripted.
class ScriptedStore : public LegacyMigrationPreferencesStore {
public:
    std::optional<QVariantMap> persistentDomain(const QString& name) override {
        return domains.count(name) ? std::optional<QVariantMap>(domains[name]) : std::nullopt;
    }
    std::optional<QVariant> object(const QString& key) override {
        return values.contains(key) ? std::optional<QVariant>(values.value(key)) : std::nullopt;
    }
    void set(const std::optional<QVariant>& value, const QString& key) override {
        if (value) {
            values.insert(key, *value);
        } else {
            values.remove(key);
        }
    }
    bool synchronize() override {
        const bool answer = answers.empty() || answers.front();
        if (!answers.empty()) {
            answers.erase(answers.begin());
        }
        return answer;
    }
    void removePersistentDomain(const QString& name) override { domains.erase(name); }

    std::map<QString, QVariantMap> domains;
    QVariantMap values;
    std::vector<bool> answers;
};

TEST(LegacyMigrationPreferencesTest, SynchronizeFailuresAreReported) {
    const QString identifier = LegacyMigration::identities()[0].identifier;
    ScriptedStore store;
    store.domains[identifier] = {{QStringLiteral("Quillmet.A"), 1}};
    store.answers = {false};
    expectRefusal([&] { LegacyMigration::migratePreferences(QStringLiteral("Quillmet"), identifier, store); },
                  "Could not save the migrated preferences. The previous preferences were retained.");
    EXPECT_EQ(store.domains.count(identifier), 1u);

    store.answers = {true, false};
    expectRefusal([&] { LegacyMigration::migratePreferences(QStringLiteral("Quillmet"), identifier, store); },
                  "Could not remove the previous preference domain.");
    EXPECT_EQ(store.values.value(QStringLiteral("Lumeret.A")), QVariant(1));

    ScriptedStore empty;
    empty.domains[identifier] = {};
    empty.answers = {false};
    LegacyMigration::migratePreferences(QStringLiteral("Quillmet"), identifier, empty);
    EXPECT_EQ(empty.domains.count(identifier), 1u);
}

QByteArray xmlPlist(const char* top) {
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n") + top + "\n</plist>\n";
}

// "bplist00", the objects, the offset table, then the 32-byte trailer (sizes, object count, top, table).
QByteArray binaryPlist(const QByteArray& objects, const QByteArray& offsets, char count) {
    return "bplist00" + objects + offsets + QByteArray(6, '\0') + QByteArray("\x01\x01", 2) + QByteArray(7, '\0') +
           count + QByteArray(8, '\0') + QByteArray(7, '\0') + char(8 + objects.size());
}
QByteArray emptyBinaryPlist() { return binaryPlist(QByteArray("\xd0", 1), QByteArray("\x08", 1), 1); }
// {"a": "b"}: the dictionary, then its key and value as one-letter ASCII strings.
QByteArray populatedBinaryPlist() {
    return binaryPlist(QByteArray("\xd1\x01\x02\x51" "a" "\x51" "b", 7), QByteArray("\x08\x0b\x0d", 3), 3);
}

TEST_F(LegacyMigrationTest, OnlyProvablyEmptyPreferenceFilesAreRemoved) {
    const fs::path folder = home / "prefs";
    fs::create_directories(folder);
    writeText(home / "target.json", "{}");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> build;
        bool removed;
    } cases[] = {
        {"empty object", [](const fs::path& p) { writeText(p, "{}\n"); }, true},
        {"missing", [](const fs::path&) {}, true},
        {"entries", [](const fs::path& p) { writeText(p, R"({"a":1})"); }, false},
        {"malformed", [](const fs::path& p) { writeText(p, "{"); }, false},
        {"array", [](const fs::path& p) { writeText(p, "[]"); }, false},
        {"link", [this](const fs::path& p) { fs::create_symlink(home / "target.json", p); }, false},
        {"broken link", [this](const fs::path& p) { fs::create_symlink(home / "gone.json", p); }, false},
        {"over 1 MiB", [](const fs::path& p) { writeText(p, "{}" + QByteArray(1048576, ' ')); }, false},
        {"empty XML property list", [](const fs::path& p) { writeText(p, xmlPlist("<dict/>")); }, true},
        {"populated XML property list",
         [](const fs::path& p) { writeText(p, xmlPlist("<dict><key>a</key><string>b</string></dict>")); }, false},
        {"XML property list of an array", [](const fs::path& p) { writeText(p, xmlPlist("<array/>")); }, false},
        {"unterminated XML property list", [](const fs::path& p) { writeText(p, "<plist><dict>"); }, false},
        {"XML property list 1 MiB + 1",
         [](const fs::path& p) {
             const QByteArray plist = xmlPlist("<dict/>");
             writeText(p, plist + QByteArray(1048577 - plist.size(), ' '));
         },
         false},
        {"empty binary property list", [](const fs::path& p) { writeText(p, emptyBinaryPlist()); }, true},
        {"populated binary property list", [](const fs::path& p) { writeText(p, populatedBinaryPlist()); }, false},
        {"binary property list without its trailer",
         [](const fs::path& p) { writeText(p, emptyBinaryPlist().chopped(1)); }, false},
        {"folder", [](const fs::path& p) { fs::create_directories(p); }, false},
        // Content the preferences would drop on reading is still content.
        {"entry with a null value", [](const fs::path& p) { writeText(p, R"({"a":null})"); }, false},
        {"entry with an empty object", [](const fs::path& p) { writeText(p, R"({"a":{}})"); }, false},
        {"XML value without its key",
         [](const fs::path& p) { writeText(p, xmlPlist("<dict><string>x</string></dict>")); }, false},
        {"XML dictionary without its key",
         [](const fs::path& p) { writeText(p, xmlPlist("<dict><dict><key>a</key><string>b</string></dict></dict>")); },
         false},
        {"XML key without its value", [](const fs::path& p) { writeText(p, xmlPlist("<dict><key>a</key></dict>")); }, false},
        {"XML key holding an element",
         [](const fs::path& p) { writeText(p, xmlPlist("<dict><key><string>a</string></key><true/></dict>")); }, false},
        {"XML unknown element", [](const fs::path& p) { writeText(p, xmlPlist("<dict><x/></dict>")); }, false},
        {"empty XML dictionary with a comment",
         [](const fs::path& p) { writeText(p, xmlPlist("<dict>\n  <!-- nothing -->\n</dict>")); }, true},
        {"empty file", [](const fs::path& p) { writeText(p, ""); }, false},
    };
    int index = 0;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const fs::path path = folder / QStringLiteral("p%1.json").arg(index++).toStdString();
        item.build(path);
        EXPECT_EQ(LegacyMigration::removeEmptyPreferenceFile(q(path)), item.removed);
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), !item.removed && std::string(item.name) != "missing");
    }
    EXPECT_TRUE(fs::exists(home / "target.json"));

}

// A settings file that stays is named, as one that could not be read as settings: the sheet must say
// which file the user can look at, and a refused removal is told apart from it.
TEST_F(LegacyMigrationTest, WhatStaysIsNamedWithItsReason) {
    const fs::path config = home / ".config/Quillmet";
    const fs::path file = config / "preferences.json";
    struct Case {
        const char* name;
        std::function<void()> build;
        QStringList kept;
        bool permissionRefused;
        bool asUser = false;
    };
    const auto lock = [](const fs::path& path, fs::perms permissions) { fs::permissions(path, permissions); };
    const std::vector<Case> cases = {
        {"text that is no settings", [&] { writeText(file, "not json"); }, {q(file)}, false},
        {"an empty file", [&] { writeText(file, ""); }, {q(file)}, false},
        {"an array", [&] { writeText(file, "[]"); }, {q(file)}, false},
        {"a file in the settings folder's place", [&] { writeText(config, "{}"); }, {q(config)}, false},
        {"an empty settings file whose folder cannot be written",
         [&] {
             writeText(file, "{}");
             lock(config, fs::perms::owner_read | fs::perms::owner_exec);
         },
         {}, true, true},
        {"an empty settings file that cannot be read",
         [&] {
             writeText(file, "{}");
             lock(file, fs::perms::none);
         },
         {}, true, true},
        {"no settings beside a cache that cannot be removed",
         [&] {
             writeText(file, "not json");
             writeText(home / ".cache/Quillmet/locked/a.bin", "a");
             lock(home / ".cache/Quillmet/locked", fs::perms::owner_read | fs::perms::owner_exec);
         },
         {q(file)}, true, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        std::error_code ignored;
        for (const fs::path& path : {config, home / ".cache/Quillmet/locked"}) {
            fs::permissions(path, fs::perms::owner_all, ignored);
        }
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ignored);
        fs::remove_all(home);
        item.build();
        LegacyMigration::Outcome outcome;
        {
            // Root ignores permissions: these rows run with an ordinary owner's file access.
            std::optional<fixtures::UnprivilegedFileAccess> asUser;
            if (item.asUser) asUser.emplace(std::vector<fs::path>{home});
            outcome = this->outcome();
        }
        EXPECT_EQ(outcome.keptSettings.join(u'\n').toStdString(), item.kept.join(u'\n').toStdString());
        EXPECT_EQ(outcome.permissionRefused, item.permissionRefused);
        EXPECT_FALSE(outcome.complete());
        EXPECT_TRUE(fs::exists(fs::symlink_status(item.kept.isEmpty() ? file : fs::path(item.kept.front().toStdString()))));
    }
}

}  // namespace

void PrintTo(const LegacyMigration::RefusedSettings& refused, std::ostream* out) {
    *out << refused.file.toStdString() << " (errno " << refused.error << ")";
}

namespace {

// A setting as its file holds it; "none" when it is not set.
std::string setting(const Preferences& preferences, const char* key) {
    const std::optional<QVariant> value = preferences.object(QString::fromLatin1(key));
    return value ? Preferences::encodeValue(*value).dump() : "none";
}

// Settings left by a run under another account, or in a folder the user cannot write: they are carried
// over and the file is kept byte for byte, named with the system's reason. A later launch finds them
// again and changes no setting: the values carried over are ours by then, and ours win.
TEST_F(LegacyMigrationTest, SettingsThatCannotBeRemovedAreCarriedOverAndKept) {
    const fs::path config = home / ".config/Quillmet";
    const fs::path file = config / "preferences.json";
    const QByteArray settings = R"({"Quillmet.PitchSemitones":3,"Quillmet.Autoplay":false,"Other.Key":1})";
    const auto giveTo = [](const fs::path& path, uid_t owner) { ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0); };
    struct Case {
        const char* name;
        std::function<void()> lock;  // with the home already the user's
        int error;
        bool needsRoot;  // to give files to another user
    };
    const std::vector<Case> cases = {
        {"a folder that is not writable by the user",
         [&] { fs::permissions(config, fs::perms::owner_read | fs::perms::owner_exec); }, EACCES, false},
        {"a folder and file of another user",
         [&] {
             giveTo(config, 0);
             giveTo(file, 0);
         },
         EACCES, true},
        // Everyone may write to it, but only an entry's owner may replace or remove it.
        {"a sticky folder writable by all, with a file of another user",
         [&] {
             giveTo(config, 0);
             giveTo(file, 0);
             fs::permissions(config, fs::perms::all | fs::perms::sticky_bit);
         },
         EPERM, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        if (item.needsRoot && ::geteuid() != 0) continue;
        std::error_code ignored;
        fs::permissions(config, fs::perms::owner_all, ignored);
        fs::remove_all(home);
        writeText(file, settings);
        Preferences first(current.filePath());
        first.set(QStringLiteral("Lumeret.Autoplay"), true);
        ASSERT_TRUE(first.flush());
        fixtures::UnprivilegedFileAccess::handOver({home});
        item.lock();
        const QStringList earlier = tree(config);

        // Each launch reads the preferences afresh.
        const auto launch = [&] {
            Preferences ours(current.filePath());
            LegacyPreferencesFiles files(ours, locations);
            LegacyMigration::Environment environment = this->environment();
            environment.defaults = &files;
            // Root ignores permissions: the migration runs with an ordinary user's file access.
            const fixtures::UnprivilegedFileAccess asUser({});
            return LegacyMigration::run(environment);
        };
        const LegacyMigration::Outcome outcome = launch();
        EXPECT_EQ(outcome.refusedSettings, (std::vector<LegacyMigration::RefusedSettings>{{q(file), item.error}}));
        EXPECT_TRUE(outcome.keptSettings.isEmpty());
        EXPECT_FALSE(outcome.permissionRefused);
        EXPECT_FALSE(outcome.complete());
        EXPECT_EQ(tree(config), earlier);
        Preferences carried(current.filePath());
        EXPECT_EQ(setting(carried, "Lumeret.PitchSemitones"), "3");
        EXPECT_EQ(setting(carried, "Lumeret.Autoplay"), "true");
        EXPECT_EQ(setting(carried, "Other.Key"), "none");

        // The user changes a setting carried over; the next launch leaves every setting as it is.
        carried.set(QStringLiteral("Lumeret.PitchSemitones"), 5);
        ASSERT_TRUE(carried.flush());
        const std::string ours = readBytes(current.filePath()).toStdString();
        const LegacyMigration::Outcome again = launch();
        EXPECT_EQ(again.refusedSettings, outcome.refusedSettings);
        EXPECT_EQ(readBytes(current.filePath()).toStdString(), ours);
        EXPECT_EQ(tree(config), earlier);
    }
}

// A removal of the earlier settings that fails for another reason than permissions stops the launch.
TEST(LegacyMigrationPreferencesTest, OnlyAPermissionRefusalOfTheDomainsRemovalIsTolerated) {
    const QString identifier = LegacyMigration::identities()[0].identifier;
    struct Refusing : LegacyMigrationPreferencesStore {
        explicit Refusing(NativeError error) : error(std::move(error)) {}
        std::optional<QVariantMap> persistentDomain(const QString&) override {
            return QVariantMap{{QStringLiteral("Quillmet.A"), 1}};
        }
        std::optional<QVariant> object(const QString& key) override {
            return values.contains(key) ? std::optional<QVariant>(values.value(key)) : std::nullopt;
        }
        void set(const std::optional<QVariant>& value, const QString& key) override { values.insert(key, value.value_or(QVariant())); }
        bool synchronize() override { return true; }
        void removePersistentDomain(const QString&) override { throw error; }
        NativeError error;
        QVariantMap values;
    };
    const struct {
        const char* name;
        NativeError error;
        std::optional<int> refused;  // nullopt: the launch stops
    } cases[] = {
        {"folder not writable", NativeError::fileWrite(EACCES), EACCES},
        {"not permitted", NativeError::fileWrite(EPERM), EPERM},
        {"read-only file system", NativeError::fileWrite(EROFS), EROFS},
        {"access denied, plainly", NativeError::posix(EACCES), EACCES},
        {"input/output error", NativeError::fileWrite(EIO), std::nullopt},
        {"disk full", NativeError::fileWrite(ENOSPC), std::nullopt},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        Refusing store(item.error);
        if (item.refused) {
            EXPECT_EQ(LegacyMigration::migratePreferences(QStringLiteral("Quillmet"), identifier, store), item.refused);
        } else {
            expectRefusal([&] { LegacyMigration::migratePreferences(QStringLiteral("Quillmet"), identifier, store); },
                          "Could not remove the previous preference domain.");
        }
        EXPECT_EQ(store.values.value(QStringLiteral("Lumeret.A")), QVariant(1));
    }
}

QByteArray raw(std::string_view text) { return QByteArray(text.data(), qsizetype(text.size())); }

// Only a text that is one JSON value and nothing else is read: what follows a NUL byte or a second value
// is the user's too, so the file stays byte for byte, with its folder, and nothing of it is carried over.
TEST_F(LegacyMigrationTest, PreferenceFileWithMoreThanOneJsonValueStaysAsItIs) {
    const fs::path config = home / ".config/Quillmet";
    const struct {
        const char* name;
        QByteArray bytes;
        bool removed;
    } cases[] = {
        {"settings after a NUL", raw("{}\0{\"kept\":\"settings\",\"volume\":0.5}"sv), false},
        {"a NUL after the object", raw("{}\0"sv), false},
        {"a NUL in the trailing white space", raw("{}\n\0\n"sv), false},
        {"a NUL inside a key", raw("{\"Quillmet.\0\":1}"sv), false},
        {"text after the object", "{}x", false},
        {"a second object", "{} {}", false},
        {"a form feed after the object", "{}\f", false},
        {"settings after a NUL behind an empty XML property list",
         xmlPlist("<dict/>") + raw("\0{\"kept\":1}"sv), false},
        {"JSON white space around an empty object", " \t\r\n{} \t\r\n", true},
        // Last: carried over by mistake, its setting would stay in memory for the rows after it.
        {"earlier settings before a NUL",
         raw("{\"Quillmet.Volume\":0.5}\0{\"Quillmet.Kept\":\"settings\"}"sv), false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(home);
        writeText(config / "preferences.json", item.bytes);
        const std::string before = tree(config).join(u'\n').toStdString();
        EXPECT_EQ(run(), item.removed);
        EXPECT_EQ(tree(config).join(u'\n').toStdString(), item.removed ? std::string() : before);
        EXPECT_EQ(fs::exists(fs::symlink_status(config)), !item.removed);
        EXPECT_FALSE(fs::exists(home / ".config/Lumeret"));
        EXPECT_FALSE(current.object(QStringLiteral("Lumeret.Volume")));
    }
}

TEST(LegacyMigrationCleanupTest, OnlyPermissionErrorsAreTolerated) {
    const auto failing = [](const NativeError& error) { return [error] { throw error; }; };
    EXPECT_TRUE(LegacyMigration::performCleanup([] {}));
    EXPECT_FALSE(LegacyMigration::performCleanup(failing(NativeError::fileWrite(EACCES))));
    EXPECT_FALSE(LegacyMigration::performCleanup(failing(NativeError::fileRead(EPERM))));
    EXPECT_FALSE(LegacyMigration::performCleanup(failing(NativeError::posix(EACCES))));
    EXPECT_FALSE(LegacyMigration::performCleanup(failing(NativeError::posix(EPERM))));
    EXPECT_THROW(LegacyMigration::performCleanup(failing(NativeError::posix(EIO))), NativeError);
    EXPECT_THROW(LegacyMigration::performCleanup(failing(NativeError(NativeError::fileDomain, 4))), NativeError);
    EXPECT_THROW(LegacyMigration::performCleanup([] { throw std::runtime_error("other"); }), std::runtime_error);

    fixtures::TempDir dir;
    const fs::path file = dir.path() / "empty.json";
    writeText(file, "{}");
    EXPECT_FALSE(LegacyMigration::removeEmptyPreferenceFile(
        q(file), [](const QString&) { throw NativeError::fileWrite(EACCES); }));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_THROW(LegacyMigration::removeEmptyPreferenceFile(q(file), [](const QString&) { throw NativeError::posix(EIO); }),
                 NativeError);
}

TEST_F(LegacyMigrationTest, CachesAreRemovedWithoutFollowingLinks) {
    writeText(home / "outside/keep.txt", "precious");
    writeText(home / ".cache/Quillmet/waveforms/a.bin", "a");
    fs::create_directory_symlink(home / "outside", home / ".cache/Quillmet/waveforms/link");
    fs::create_directory_symlink(home / "outside", home / ".cache/app.quillmet.Quillmet");
    writeText(home / ".cache/Lumeret/ours.bin", "ours");
    writeText(home / ".config/Quillmet/other.conf", "kept");
    EXPECT_TRUE(run());
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / ".cache/Quillmet")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / ".cache/app.quillmet.Quillmet")));
    EXPECT_EQ(tree(home / "outside"), QStringList{QStringLiteral("keep.txt = 70726563696f7573")});
    EXPECT_TRUE(fs::exists(home / ".cache/Lumeret/ours.bin"));
    EXPECT_TRUE(fs::exists(home / ".config/Quillmet/other.conf"));
}

TEST_F(LegacyMigrationTest, TransferRemaindersGoOnlyWhenTheyAreOwnedStagingFolders) {
    const fs::path transfers = home / ".cache/Quillmet Transfers";
    const QString uuid = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    writeText(transfers / uuid.toStdString() / "copy.wav", "a");
    writeText(transfers / "2F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "a file named like a UUID");
    writeText(transfers / "not-a-uuid/copy.wav", "b");
    writeText(home / "outside/keep.wav", "c");
    fs::create_directory_symlink(home / "outside", transfers / "3F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_TRUE(LegacyMigration::removeOwnedTransferRemainders(q(transfers)));
    EXPECT_EQ(tree(transfers), (QStringList{"2F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 = 612066696c65206e616d6564206c696b652061205555494"
                                            "4",
                                            "3F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 -> " + q(home / "outside"),
                                            "not-a-uuid/", "not-a-uuid/copy.wav = 62"}));
    EXPECT_TRUE(fs::exists(home / "outside/keep.wav"));

    const fs::path vorel = home / ".cache/Vorel Quillmet Transfers";
    writeText(vorel / uuid.toLower().toStdString() / "x.wav", "x");
    EXPECT_TRUE(run());
    EXPECT_FALSE(fs::exists(vorel));
    EXPECT_TRUE(fs::exists(transfers / "not-a-uuid"));

    EXPECT_TRUE(LegacyMigration::removeOwnedTransferRemainders(q(home / "missing")));
    fs::create_directory_symlink(home / "outside", home / "linked-transfers");
    EXPECT_TRUE(LegacyMigration::removeOwnedTransferRemainders(q(home / "linked-transfers")));
    EXPECT_TRUE(fs::exists(home / "outside/keep.wav"));
}

TEST_F(LegacyMigrationTest, StagingFoldersOfOtherUsersStay) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing an owner needs root";
    }
    const fs::path transfers = home / ".cache/Tavisel Transfers";
    const fs::path foreign = transfers / "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    fs::create_directories(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
    EXPECT_TRUE(LegacyMigration::removeOwnedTransferRemainders(q(transfers)));
    EXPECT_TRUE(fs::exists(foreign));
    fs::remove(foreign);
    ASSERT_EQ(::chown(transfers.c_str(), 4242, 4242), 0);
    EXPECT_TRUE(LegacyMigration::removeOwnedTransferRemainders(q(transfers)));
    EXPECT_TRUE(fs::exists(transfers));
}

TEST_F(LegacyMigrationTest, PermissionRefusalLeavesTheItemAndAnswersFalse) {
    writeText(home / ".cache/Quillmet/locked/a.bin", "a");
    fs::permissions(home / ".cache/Quillmet/locked", fs::perms::owner_read | fs::perms::owner_exec);
    // Root ignores folder permissions: the migration runs with an ordinary owner's file access.
    const fixtures::UnprivilegedFileAccess asUser({home});
    const LegacyMigration::Outcome outcome = this->outcome();
    EXPECT_TRUE(outcome.permissionRefused);
    EXPECT_TRUE(outcome.keptSettings.isEmpty());
    EXPECT_TRUE(fs::exists(home / ".cache/Quillmet/locked/a.bin"));
}

// The diagnostic store a start makes in our data folder, as one that stopped before the move left it.
void makeOwnDiagnostics(const fs::path& lumeret) {
    writeText(lumeret / "Diagnostics-v2/activity/A-1.jsonl", "{\"event\":\"app_terminate\"}\n");
    writeText(lumeret / "Diagnostics-v2/essential/A-2.jsonl", "{\"event\":\"app_terminate\"}\n");
    writeText(lumeret / "Diagnostics-v2/coverage-index.json", "{}");
}

// A Lumeret folder holding nothing a user could lose (nothing at all, or only the diagnostic store of
// starts that stopped before the move) is no second installation: the earlier folder takes its place,
// its rows whole. The earlier product's diagnostic history wins over ours; without one, ours comes
// along. So do the states a move interrupted at each step leaves.
TEST_F(LegacyMigrationTest, ALumeretFolderHoldingOnlyOurDiagnosticsGivesWayToTheEarlierFolder) {
    const QByteArray theirs = "{\"event\":\"earlier\"}\n";
    const auto earlierHistory = [&](LegacyMigrationTest& t) { writeText(t.quillmet() / "Diagnostics-v2/events.jsonl", theirs); };
    const struct {
        const char* name;
        std::function<void(LegacyMigrationTest&)> build;
        // What the data folder's diagnostic store holds afterwards, beside nothing else of ours.
        std::function<QStringList(LegacyMigrationTest&)> store;
    } cases[] = {
        {"only our diagnostics, the earlier folder without any",
         [](LegacyMigrationTest& t) { makeOwnDiagnostics(t.lumeret()); },
         [](LegacyMigrationTest& t) {
             fixtures::TempDir expected{"lumeret-expected-store"};
             makeOwnDiagnostics(expected.path());
             return tree(expected / "Diagnostics-v2");
         }},
        {"only our diagnostics, the earlier folder with its own",
         [&](LegacyMigrationTest& t) {
             makeOwnDiagnostics(t.lumeret());
             earlierHistory(t);
         },
         [&](LegacyMigrationTest&) { return QStringList{"events.jsonl = " + QString::fromLatin1(theirs.toHex())}; }},
        {"an empty Lumeret folder", [](LegacyMigrationTest& t) { fs::create_directories(t.lumeret()); },
         [](LegacyMigrationTest&) { return QStringList(); }},
        // A move interrupted after ours was carried into the earlier folder, before ours was removed.
        {"an empty Lumeret folder, our diagnostics carried into the earlier folder",
         [](LegacyMigrationTest& t) {
             makeOwnDiagnostics(t.quillmet());
             fs::create_directories(t.lumeret());
         },
         [](LegacyMigrationTest& t) {
             fixtures::TempDir expected{"lumeret-expected-store"};
             makeOwnDiagnostics(expected.path());
             return tree(expected / "Diagnostics-v2");
         }},
        // Interrupted while ours was being removed.
        {"our diagnostics partly removed, the earlier folder with its own",
         [&](LegacyMigrationTest& t) {
             fs::create_directories(t.lumeret() / "Diagnostics-v2/activity");
             writeText(t.lumeret() / "Diagnostics-v2/coverage-index.json", "{}");
             earlierHistory(t);
         },
         [&](LegacyMigrationTest&) { return QStringList{"events.jsonl = " + QString::fromLatin1(theirs.toHex())}; }},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(home);
        fs::create_directories(home);
        const QStringList rows = makeJournalledDatabase(quillmet() / "Quillmet.sqlite");
        writeText(quillmet() / "notes.txt", "kept");
        item.build(*this);
        if (!movedWithoutRefusal()) continue;
        QStringList names;
        for (const auto& entry : fs::directory_iterator(lumeret())) names.append(q(entry.path().filename()));
        names.sort();
        const QStringList store = item.store(*this);
        EXPECT_EQ(names.join(u',').toStdString(),
                  store.isEmpty() ? "lumeret.sqlite,notes.txt" : "Diagnostics-v2,lumeret.sqlite,notes.txt");
        EXPECT_EQ(tree(lumeret() / "Diagnostics-v2").join(u'\n').toStdString(), store.join(u'\n').toStdString());
        EXPECT_EQ(rowsOf(lumeret() / "lumeret.sqlite"), rows);
        EXPECT_EQ(readBytes(q(lumeret() / "notes.txt")), QByteArray("kept"));
    }
}

// Anything else in the Lumeret folder may be a user's, and every check of the earlier folder still
// comes first: each is refused, and both folders stay as they were, our diagnostics where they were.
TEST_F(LegacyMigrationTest, ALumeretFolderHoldingAnythingElseIsStillRefused) {
    const std::string both = bothHold();
    const char* bothExist = both.c_str();
    const std::string twoIndexes = twoIndexesIn(quillmet());
    const struct {
        const char* name;
        std::function<void(LegacyMigrationTest&)> build;
        const char* message;
    } cases[] = {
        {"a catalogue", [](LegacyMigrationTest& t) { makeEarlierDatabase(t.lumeret() / "lumeret.sqlite", 1, false); }, bothExist},
        {"a catalogue beside our diagnostics",
         [](LegacyMigrationTest& t) {
             makeOwnDiagnostics(t.lumeret());
             makeEarlierDatabase(t.lumeret() / "lumeret.sqlite", 1, false);
         },
         bothExist},
        {"a catalogue's journal", [](LegacyMigrationTest& t) { writeText(t.lumeret() / "lumeret.sqlite-wal", "frames"); },
         bothExist},
        {"the marker of a move", [](LegacyMigrationTest& t) { writeText(t.lumeret() / ".Quillmet-migration-pending", "Quillmet"); },
         bothExist},
        {"an unknown file beside our diagnostics",
         [](LegacyMigrationTest& t) {
             makeOwnDiagnostics(t.lumeret());
             writeText(t.lumeret() / "notes.txt", "the user's");
         },
         bothExist},
        {"a diagnostics folder that is a link",
         [](LegacyMigrationTest& t) {
             makeOwnDiagnostics(t.home / "elsewhere");
             fs::create_directories(t.lumeret());
             fs::create_directory_symlink(t.home / "elsewhere/Diagnostics-v2", t.lumeret() / "Diagnostics-v2");
         },
         bothExist},
        {"a diagnostics file", [](LegacyMigrationTest& t) { writeText(t.lumeret() / "Diagnostics-v2", "x"); }, bothExist},
        {"a link inside our diagnostics",
         [](LegacyMigrationTest& t) {
             makeOwnDiagnostics(t.lumeret());
             writeText(t.home / "elsewhere/kept.txt", "the user's");
             fs::create_symlink(t.home / "elsewhere/kept.txt", t.lumeret() / "Diagnostics-v2/activity/kept.txt");
         },
         bothExist},
        // Nor is anything else that is no folder and no file: the store never makes one.
        {"a fifo inside our diagnostics",
         [](LegacyMigrationTest& t) {
             makeOwnDiagnostics(t.lumeret());
             ASSERT_EQ(::mkfifo((t.lumeret() / "Diagnostics-v2/activity/pipe").c_str(), 0600), 0);
         },
         bothExist},
        {"a socket inside our diagnostics",
         [](LegacyMigrationTest& t) {
             makeOwnDiagnostics(t.lumeret());
             ASSERT_EQ(::mknod((t.lumeret() / "Diagnostics-v2/essential/socket").c_str(), S_IFSOCK | 0600, 0), 0);
         },
         bothExist},
        {"a device node inside our diagnostics",
         [](LegacyMigrationTest& t) {
             makeOwnDiagnostics(t.lumeret());
             ASSERT_EQ(::mknod((t.lumeret() / "Diagnostics-v2/null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0)
                 << "making a device node needs root";
         },
         bothExist},
        {"a Lumeret folder that is a link to an empty folder",
         [](LegacyMigrationTest& t) {
             fs::create_directories(t.home / "elsewhere/Lumeret");
             fs::create_directories(t.data());
             fs::create_directory_symlink(t.home / "elsewhere/Lumeret", t.lumeret());
         },
         bothExist},
        {"a Lumeret file", [](LegacyMigrationTest& t) { writeText(t.lumeret(), ""); }, bothExist},
        {"two earlier databases beside our diagnostics",
         [](LegacyMigrationTest& t) {
             makeOwnDiagnostics(t.lumeret());
             makeEarlierDatabase(t.quillmet() / "lumeret.sqlite", 1, false);
         },
         twoIndexes.c_str()},
        {"an earlier index that is no database, beside our diagnostics",
         [](LegacyMigrationTest& t) {
             makeOwnDiagnostics(t.lumeret());
             fs::remove(t.quillmet() / "Quillmet.sqlite");
             writeText(t.quillmet() / "Quillmet.sqlite", QByteArray(4096, 'z'));
         },
         "Could not verify the previous index."},
        // Ours would give way to the earlier history, but only once the earlier folder passed its checks.
        {"an earlier index that is no database, beside our diagnostics and the earlier folder's own",
         [](LegacyMigrationTest& t) {
             makeOwnDiagnostics(t.lumeret());
             writeText(t.quillmet() / "Diagnostics-v2/events.jsonl", "earlier");
             fs::remove(t.quillmet() / "Quillmet.sqlite");
             writeText(t.quillmet() / "Quillmet.sqlite", QByteArray(4096, 'z'));
         },
         "Could not verify the previous index."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(home);
        fs::create_directories(home);
        makeEarlierDatabase(quillmet() / "Quillmet.sqlite", 2, false);
        item.build(*this);
        expectRefusedAsItWas(item.message);
    }
}

// Our diagnostics carried into the earlier folder go back when the move then fails: the earlier folder
// stays as it was, and once the cause is mended the next launch moves it.
TEST_F(LegacyMigrationTest, OurDiagnosticsGoBackWhenTheMoveFails) {
    makeEarlierDatabase(quillmet() / "Quillmet.sqlite", 2, false);
    writeText(quillmet() / "notes.txt", "kept");
    makeOwnDiagnostics(lumeret());
    const QStringList before = tree(home);
    // Our folder cannot be removed from the data folder, nor the earlier one moved into its place.
    fs::permissions(data(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    {
        const fixtures::UnprivilegedFileAccess asUser({home});
        expectRefusal([&] { run(); },
                      ("The folder \u201C" + data().string() +
                       "\u201D cannot be written. Give your user write access to it, then open Lumeret again.")
                          .c_str());
    }
    fs::permissions(data(), fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_EQ(tree(home).join(u'\n').toStdString(), before.join(u'\n').toStdString());
    EXPECT_TRUE(run());
    EXPECT_EQ(rowCount(lumeret() / "lumeret.sqlite"), 2);
    EXPECT_TRUE(fs::exists(lumeret() / "Diagnostics-v2/activity/A-1.jsonl"));
}

// A move the file system refuses names the folder in the way and what to do, and leaves the earlier
// folder as it was: no marker, no renamed index, its rows. Refused before the index is checked, its
// journal is not even folded in. The next launch, once the cause is mended, moves it.
TEST_F(LegacyMigrationTest, AMoveTheFileSystemRefusesNamesTheFolderAndWhatToDo) {
    const auto mode = [](const fs::path& folder, fs::perms perms) { fs::permissions(folder, perms, fs::perm_options::replace); };
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec;
    const struct {
        const char* name;
        std::function<fs::path(LegacyMigrationTest&)> folder;  // made unusable, then mended
        fs::perms perms;
        const char* refused;  // " cannot be written…" after the quoted folder
        bool beforeTheCheck;  // refused before the earlier index is checked and its journal folded in
    } cases[] = {
        {"an earlier folder the user may not write in", [](LegacyMigrationTest& t) { return t.quillmet(); }, readOnly,
         " cannot be written. Give your user write access to it, then open Lumeret again.", true},
        // Found only by the move itself, after the check.
        {"a data folder the user may not write in", [](LegacyMigrationTest& t) { return t.data(); }, readOnly,
         " cannot be written. Give your user write access to it, then open Lumeret again.", false},
        {"an earlier folder the user may not read", [](LegacyMigrationTest& t) { return t.quillmet(); },
         fs::perms::owner_write | fs::perms::owner_exec,
         " cannot be read. Give your user read access to it, then open Lumeret again.", true},
        // Found by the first look for the earlier folder.
        {"a data folder the user may not enter", [](LegacyMigrationTest& t) { return t.data(); },
         fs::perms::owner_read | fs::perms::owner_write,
         " cannot be read. Give your user read access to it, then open Lumeret again.", true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(home);
        fs::create_directories(home);
        const QStringList rows = makeJournalledDatabase(quillmet() / "Quillmet.sqlite");
        const QStringList before = tree(home);
        const fs::path folder = item.folder(*this);
        mode(folder, item.perms);
        {
            const fixtures::UnprivilegedFileAccess asUser({home});
            expectRefusal([&] { run(); }, ("The folder \u201C" + folder.string() + "\u201D" + item.refused).c_str());
        }
        mode(folder, fs::perms::owner_all);
        if (item.beforeTheCheck) {
            EXPECT_EQ(tree(home).join(u'\n').toStdString(), before.join(u'\n').toStdString());
        } else {
            QStringList names;
            for (const auto& entry : fs::directory_iterator(quillmet())) names.append(q(entry.path().filename()));
            names.sort();
            EXPECT_EQ(names.join(u',').toStdString(), "Quillmet.sqlite");
            EXPECT_EQ(rowsOf(quillmet() / "Quillmet.sqlite"), rows);
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(lumeret())));
        EXPECT_TRUE(run());
        EXPECT_EQ(rowsOf(lumeret() / "lumeret.sqlite"), rows);
    }
}

// Where rights would not help, the refusal says so: an earlier folder on a file system mounted
// read-only, and one with a file system mounted on it, which cannot be moved. Both are refused before
// anything is written, the earlier folder byte for byte as it was; mended, the next launch moves it.
TEST_F(LegacyMigrationTest, AMoveTheMountsStopNamesTheFolderAndWhatToDo) {
    LUMERET_IN_OWN_MOUNTS();
    const struct {
        const char* name;
        std::function<void(LegacyMigrationTest&)> mount;
        std::function<std::string(LegacyMigrationTest&)> refused;
        std::function<void(LegacyMigrationTest&)> mend;
    } cases[] = {
        {"a data folder on a read-only file system",
         [](LegacyMigrationTest& t) {
             ASSERT_EQ(fixtures::OwnMounts::bind(t.data(), t.data()), "");
             ASSERT_EQ(::mount(nullptr, t.data().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
         },
         [](LegacyMigrationTest& t) {
             return "The folder \u201C" + t.quillmet().string() +
                    "\u201D is on a read-only file system. Remount that file system read-write, then open Lumeret again.";
         },
         [](LegacyMigrationTest& t) { EXPECT_EQ(fixtures::OwnMounts::unmount(t.data()), ""); }},
        {"an earlier folder that is a mount point",
         [](LegacyMigrationTest& t) {
             fs::rename(t.quillmet(), t.home / "disk");
             fs::create_directories(t.quillmet());
             ASSERT_EQ(fixtures::OwnMounts::bind(t.home / "disk", t.quillmet()), "");
         },
         [](LegacyMigrationTest& t) {
             return "\u201C" + t.quillmet().string() +
                    "\u201D cannot be moved because it is a mount point. Copy its contents into a plain folder, unmount it "
                    "and put that folder in its place, then open Lumeret again.";
         },
         [](LegacyMigrationTest& t) {
             EXPECT_EQ(fixtures::OwnMounts::unmount(t.quillmet()), "");
             fs::remove(t.quillmet());
             fs::rename(t.home / "disk", t.quillmet());
         }},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(home);
        fs::create_directories(home);
        const QStringList rows = makeJournalledDatabase(quillmet() / "Quillmet.sqlite");
        item.mount(*this);
        if (HasFatalFailure()) return;
        const QStringList before = tree(quillmet());
        expectRefusal([&] { run(); }, item.refused(*this).c_str());
        EXPECT_EQ(tree(quillmet()).join(u'\n').toStdString(), before.join(u'\n').toStdString());
        EXPECT_FALSE(fs::exists(fs::symlink_status(lumeret())));
        item.mend(*this);
        EXPECT_TRUE(run());
        EXPECT_EQ(rowsOf(lumeret() / "lumeret.sqlite"), rows);
    }
}

// Our catalogue as one start and quit leaves it: the schema and the one empty list it starts with.
void makeUnusedCatalogue(const fs::path& lumeret) {
    fs::create_directories(lumeret);
    Database database(q(lumeret / "lumeret.sqlite"));
}

// The same with `sql` run on it, in the file or (as a start killed after it leaves it) only in its
// journal, the journal and its shared memory left beside it.
void changeCatalogue(const fs::path& lumeret, const std::string& sql, bool inJournal) {
    fixtures::writeJournalledDatabase(lumeret / "lumeret.sqlite", inJournal ? "" : sql, inJournal ? sql : "");
}

// A catalogue as a start of an earlier version of ours made it (before some tables existed), with `sql`
// run on it.
void earlierVersionCatalogue(const fs::path& lumeret, int version, const char* sql) {
    fs::create_directories(lumeret);
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open((lumeret / "lumeret.sqlite").c_str(), &connection), SQLITE_OK);
    SchemaLadder::climb(connection, 0, version);
    EXPECT_EQ(sqlite3_exec(connection, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(connection);
    sqlite3_close(connection);
}

const char* const setAsideName = "Lumeret (empty, set aside)";

// A Lumeret folder whose catalogue holds nothing the user made (one start and quit before the earlier
// folder was copied in) is no second installation: it is set aside whole beside itself, never replacing
// anything, and the earlier folder takes its place. It is judged without a byte of it changed: no
// journal folded in, no companion file made.
TEST_F(LegacyMigrationTest, AnUnusedCatalogueIsSetAsideAndTheEarlierFolderTakesItsPlace) {
    const struct {
        const char* name;
        std::function<void(LegacyMigrationTest&)> build;
        const char* aside;  // where the Lumeret folder goes
    } cases[] = {
        {"the catalogue as a start that quit leaves it", [](LegacyMigrationTest& t) { makeUnusedCatalogue(t.lumeret()); },
         setAsideName},
        {"with our diagnostics beside it",
         [](LegacyMigrationTest& t) {
             makeUnusedCatalogue(t.lumeret());
             makeOwnDiagnostics(t.lumeret());
         },
         setAsideName},
        // What the journal added it also took away again.
        {"with its journal as a killed start leaves it",
         [](LegacyMigrationTest& t) {
             makeUnusedCatalogue(t.lumeret());
             changeCatalogue(t.lumeret(), "INSERT INTO libraries(name, path) VALUES('Effects', '/effects'); DELETE FROM libraries;",
                             true);
             EXPECT_GT(fs::file_size(t.lumeret() / "lumeret.sqlite-wal"), 0u);
             EXPECT_TRUE(fs::exists(t.lumeret() / "lumeret.sqlite-shm"));
         },
         setAsideName},
        {"a catalogue of the first version", [](LegacyMigrationTest& t) { earlierVersionCatalogue(t.lumeret(), 1, ""); },
         setAsideName},
        {"a catalogue of version 4, before use counts",
         [](LegacyMigrationTest& t) { earlierVersionCatalogue(t.lumeret(), 4, ""); }, setAsideName},
        {"the name to set it aside under taken",
         [](LegacyMigrationTest& t) {
             makeUnusedCatalogue(t.lumeret());
             writeText(t.data() / setAsideName / "notes.txt", "the user's");
         },
         "Lumeret (empty, set aside 2)"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const QStringList rows = freshEarlierFolder();
        item.build(*this);
        const QStringList ours = tree(lumeret());
        const QStringList taken = tree(data() / setAsideName);
        if (!movedWithoutRefusal()) continue;
        EXPECT_EQ(rowsOf(lumeret() / "lumeret.sqlite"), rows);
        EXPECT_EQ(tree(data() / item.aside).join(u'\n').toStdString(), ours.join(u'\n').toStdString());
        if (item.aside != std::string_view(setAsideName)) {
            EXPECT_EQ(tree(data() / setAsideName), taken);
        }
    }
}

// Our settings as a start that only quit wrote them (it opened on the one list every catalogue starts
// with) give way to the earlier product's once our folder is set aside: the window opens on the earlier
// active list. What only ours has stays. Also when the launch that set it aside could not save them;
// once they are saved, a setting the user changes afterwards is never overwritten again.
TEST_F(LegacyMigrationTest, OnceOurUnusedFolderIsSetAsideTheEarlierSettingsWin) {
    const fs::path ours = home / ".config/Lumeret/preferences.json";
    const fs::path config = home / ".config/Quillmet";
    const fs::path marker = lumeret() / ".Quillmet-settings-pending";
    const struct {
        const char* name;
        bool unsaved;    // the launch that sets it aside cannot save the settings
        bool keptFile;   // the earlier settings file cannot be removed
    } cases[] = {
        {"in the launch that sets it aside", false, false},
        {"the launch that set it aside could not save them", true, false},
        {"the earlier settings file cannot be removed", false, true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        std::error_code ignored;
        fs::permissions(config, fs::perms::owner_all, ignored);
        const QStringList rows = freshEarlierFolder();
        makeUnusedCatalogue(lumeret());
        writeText(ours, R"({"Lumeret.ActiveFavoriteListID":1,"Lumeret.SearchOnSpace":true,"Lumeret.ResultsScrollbarSide":"left"})");
        writeText(config / "preferences.json",
                  R"({"Quillmet.ActiveFavoriteListID":2,"Quillmet.SearchOnSpace":false,"NSWindow Frame Quillmet.MainWindow":"0 0 800 600"})");
        const auto launch = [&](const fs::path& preferences) {
            Preferences read(q(preferences));
            LegacyPreferencesFiles files(read, locations);
            LegacyMigration::Environment environment = this->environment();
            environment.defaults = &files;
            std::optional<fixtures::UnprivilegedFileAccess> asUser;
            if (item.keptFile) asUser.emplace(std::vector<fs::path>{});
            return LegacyMigration::run(environment);
        };
        if (item.keptFile) {
            fixtures::UnprivilegedFileAccess::handOver({home});
            fs::permissions(config, fs::perms::owner_read | fs::perms::owner_exec);
        }
        if (item.unsaved) {
            writeText(home / "not-a-folder", "file");
            expectRefusal([&] { launch(home / "not-a-folder/preferences.json"); },
                          "Could not save the migrated preferences. The previous preferences were retained.");
            EXPECT_EQ(rowsOf(lumeret() / "lumeret.sqlite"), rows);
            EXPECT_TRUE(fs::exists(data() / setAsideName));
        }
        const LegacyMigration::Outcome outcome = launch(ours);
        EXPECT_EQ(outcome.setAside, item.unsaved ? std::nullopt : std::optional<QString>(q(data() / setAsideName)));
        EXPECT_EQ(outcome.complete(), !item.keptFile);
        EXPECT_EQ(rowsOf(lumeret() / "lumeret.sqlite"), rows);
        Preferences carried(q(ours));
        EXPECT_EQ(setting(carried, "Lumeret.ActiveFavoriteListID"), "2");
        EXPECT_EQ(setting(carried, "Lumeret.SearchOnSpace"), "false");
        EXPECT_EQ(setting(carried, "NSWindow Frame Lumeret.MainWindow"), "\"0 0 800 600\"");
        EXPECT_EQ(setting(carried, "Lumeret.ResultsScrollbarSide"), "\"left\"");
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(fs::exists(config / "preferences.json"), item.keptFile);

        // The user picks another list; no later launch takes it back.
        carried.set(QStringLiteral("Lumeret.ActiveFavoriteListID"), 3);
        ASSERT_TRUE(carried.flush());
        const LegacyMigration::Outcome again = launch(ours);
        EXPECT_FALSE(again.setAside);
        EXPECT_EQ(setting(Preferences(q(ours)), "Lumeret.ActiveFavoriteListID"), "3");
    }
}

// A catalogue holding anything the user made, in its file or only in its journal, or one that cannot be
// judged, is kept: both folders stay byte for byte, and the refusal names both and which to move aside
// to keep which.
TEST_F(LegacyMigrationTest, ACatalogueHoldingWhatTheUserMadeIsKeptAndBothFoldersNamed) {
    const auto made = [](std::string sql, bool inJournal = false) {
        return [sql, inJournal](LegacyMigrationTest& t) {
            makeUnusedCatalogue(t.lumeret());
            changeCatalogue(t.lumeret(), sql, inJournal);
        };
    };
    const struct {
        const char* name;
        std::function<void(LegacyMigrationTest&)> build;
    } cases[] = {
        {"a library", made("INSERT INTO libraries(name, path) VALUES('Effects', '/effects');")},
        {"a library only in the journal", made("INSERT INTO libraries(name, path) VALUES('Effects', '/effects');", true)},
        {"a group", made("INSERT INTO library_groups(name) VALUES('Film');")},
        {"a sound", made("INSERT INTO audio_files(library_id, path, filename, extension, file_size, modified_at) "
                         "VALUES(7, '/effects/rain.wav', 'rain.wav', 'wav', 1, 0);")},
        {"a list of the user's", made("INSERT INTO favorite_lists(name, created_at) VALUES('Rain', 0);")},
        {"the first list renamed", made("UPDATE favorite_lists SET name = 'Rain';")},
        {"a sound in the first list",
         made("INSERT INTO favorite_list_items(list_id, path, added_at) VALUES(1, '/effects/rain.wav', 0);")},
        {"an earlier favourite", made("INSERT INTO favorites(path, added_at) VALUES('/effects/rain.wav', 0);")},
        {"a recent", made("INSERT INTO recents(path, used_at) VALUES('/effects/rain.wav', 0);")},
        {"a use count", made("INSERT INTO usage_counts(path, use_count) VALUES('/effects/rain.wav', 1);")},
        {"a catalogue of a newer version", made("PRAGMA user_version = 9;")},
        // Each table counts where it exists, also where later ones do not yet.
        {"a library in a catalogue of the first version",
         [](LegacyMigrationTest& t) {
             earlierVersionCatalogue(t.lumeret(), 1, "INSERT INTO libraries(name, path) VALUES('Effects', '/effects');");
         }},
        {"a library in a catalogue of version 4, before use counts",
         [](LegacyMigrationTest& t) {
             earlierVersionCatalogue(t.lumeret(), 4, "INSERT INTO libraries(name, path) VALUES('Effects', '/effects');");
         }},
        {"a list of the user's in a catalogue of version 4",
         [](LegacyMigrationTest& t) {
             earlierVersionCatalogue(t.lumeret(), 4, "INSERT INTO favorite_lists(name, created_at) VALUES('Rain', 0);");
         }},
        {"another program's file", [](LegacyMigrationTest& t) { makeEarlierDatabase(t.lumeret() / "lumeret.sqlite", 0, false); }},
        // Larger than an unused catalogue could be: not even copied to be judged.
        {"a journal of 65 MiB",
         [](LegacyMigrationTest& t) {
             makeUnusedCatalogue(t.lumeret());
             writeText(t.lumeret() / "lumeret.sqlite-wal", "");
             fs::resize_file(t.lumeret() / "lumeret.sqlite-wal", 65 * 1024 * 1024);
         }},
        {"a journal without its catalogue", [](LegacyMigrationTest& t) { writeText(t.lumeret() / "lumeret.sqlite-wal", ""); }},
        {"a catalogue that is a link",
         [](LegacyMigrationTest& t) {
             makeUnusedCatalogue(t.home / "elsewhere");
             fs::create_directories(t.lumeret());
             fs::create_symlink(t.home / "elsewhere/lumeret.sqlite", t.lumeret() / "lumeret.sqlite");
         }},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        freshEarlierFolder();
        item.build(*this);
        expectRefusedAsItWas(bothHold());
    }
}

// Our catalogue is judged through a private copy in the temporary folder. Where that folder is full,
// read-only or not writable by the user, the copy says nothing of what the catalogue holds: the start
// names the temporary folder and what to do, not a conflict of two folders, and changes nothing. Once
// the temporary folder takes the copy, our unused folder is set aside as ever.
TEST_F(LegacyMigrationTest, ATemporaryFolderThatCannotTakeTheCopyIsNamedAsSuch) {
    LUMERET_IN_OWN_MOUNTS();
    const fs::path temporary = home / "tmp";
    const auto cannotTell = [&] {
        return "Lumeret cannot tell whether the Lumeret folder \u201C" + lumeret().string() +
               "\u201D holds your work: the temporary folder \u201C" + temporary.string() + "\u201D";
    };
    const struct {
        const char* name;
        std::function<void()> make;
        std::string said;  // after the temporary folder's name
        bool asTheUser;
        std::function<void()> mend;
    } cases[] = {
        {"a temporary folder that is full",
         [&] { ASSERT_EQ(::mount("tmpfs", temporary.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno); },
         " is full. Nothing was moved. Free space there, then open Lumeret again.", false,
         [&] { ASSERT_EQ(fixtures::OwnMounts::unmount(temporary), ""); }},
        // The copy fits, but not the shared memory its journal is read through.
        {"a temporary folder with room for the copy alone",
         [&] {
             changeCatalogue(lumeret(), "INSERT INTO libraries(name, path) VALUES('Effects', '/effects'); DELETE FROM libraries;",
                             true);
             const auto pages = [](uintmax_t bytes) { return (bytes + 4095) / 4096 * 4096; };
             const std::string size = "size=" + std::to_string(pages(fs::file_size(lumeret() / "lumeret.sqlite")) +
                                                               pages(fs::file_size(lumeret() / "lumeret.sqlite-wal")) + 4096);
             ASSERT_EQ(::mount("tmpfs", temporary.c_str(), "tmpfs", 0, size.c_str()), 0) << std::strerror(errno);
         },
         " is full. Nothing was moved. Free space there, then open Lumeret again.", false,
         [&] { ASSERT_EQ(fixtures::OwnMounts::unmount(temporary), ""); }},
        {"a temporary folder on a read-only file system",
         [&] { ASSERT_EQ(::mount("tmpfs", temporary.c_str(), "tmpfs", MS_RDONLY, nullptr), 0) << std::strerror(errno); },
         " is on a read-only file system. Nothing was moved. Remount that file system read-write, then open Lumeret "
         "again.",
         false, [&] { ASSERT_EQ(fixtures::OwnMounts::unmount(temporary), ""); }},
        {"a temporary folder the user may not write to",
         [&] {
             fixtures::UnprivilegedFileAccess::handOver({home});
             ASSERT_EQ(::chown(temporary.c_str(), 0, 0), 0);
         },
         " cannot be written. Nothing was moved. Give your user write access to it, then open Lumeret again.", true,
         [&] { fixtures::UnprivilegedFileAccess::handOver({temporary}); }},
    };
    const QByteArray before = qgetenv("TMPDIR");
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const QStringList rows = freshEarlierFolder();
        makeUnusedCatalogue(lumeret());
        fs::create_directories(temporary);
        item.make();
        if (HasFatalFailure()) break;
        qputenv("TMPDIR", QFile::encodeName(q(temporary)));
        expectRefusedAsItWas(cannotTell() + item.said, item.asTheUser);
        item.mend();
        {
            std::optional<fixtures::UnprivilegedFileAccess> asUser;
            if (item.asTheUser) asUser.emplace(std::vector<fs::path>{});
            EXPECT_TRUE(movedWithoutRefusal());
        }
        qputenv("TMPDIR", before);
        EXPECT_EQ(rowsOf(lumeret() / "lumeret.sqlite"), rows);
        EXPECT_TRUE(fs::exists(data() / setAsideName / "lumeret.sqlite"));
    }
    qputenv("TMPDIR", before);
}

// The move failing once ours is set aside puts ours back: the earlier folder and ours stay as they
// were. Here the data folder is another user's and sticky, as /tmp is, and the earlier folder that
// user's too, which only the move itself runs into.
TEST_F(LegacyMigrationTest, OurFolderSetAsideGoesBackWhenTheMoveFails) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing an owner needs root";
    }
    // No journal: the check before the move leaves the index as it was.
    makeEarlierDatabase(quillmet() / "Quillmet.sqlite", 2, false);
    makeUnusedCatalogue(lumeret());
    fixtures::UnprivilegedFileAccess::handOver({home});
    for (const fs::path& rootsOwn : {data(), quillmet()}) {
        ASSERT_EQ(::chown(rootsOwn.c_str(), 0, 0), 0);
    }
    fs::permissions(quillmet(), fs::perms::all, fs::perm_options::replace);
    fs::permissions(data(), fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
    expectRefusedAsItWas(
        "\u201C" + quillmet().string() + "\u201D cannot be moved: Operation not permitted. Mend that, then open Lumeret again.",
        true);
    fs::permissions(data(), fs::perms::owner_all, fs::perm_options::replace);
    const fixtures::UnprivilegedFileAccess asUser({home});
    EXPECT_TRUE(run());
    EXPECT_EQ(rowCount(lumeret() / "lumeret.sqlite"), 2);
    EXPECT_TRUE(fs::exists(data() / setAsideName / "lumeret.sqlite"));
}

// An earlier index that a run under sudo left (another user's, which this one may not write) is named
// with its owner and the one command that gives its folder back, before anything is changed (its
// journal is not even folded in); given back, the next launch moves it.
TEST_F(LegacyMigrationTest, AnEarlierIndexOfAnotherUserIsNamedWithTheCommandThatGivesItBack) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing an owner needs root";
    }
    const std::string giveBack = ", then open Lumeret again.";
    const struct {
        const char* name;
        const char* item;  // in the earlier folder; empty: the folder itself
        fs::perms perms;
        const char* said;  // after the item's name
    } cases[] = {
        {"the index", "Quillmet.sqlite", fs::perms(0644), " belongs to another user (root), so Lumeret cannot write to it."},
        {"the index, unreadable", "Quillmet.sqlite", fs::perms(0600),
         " belongs to another user (root), so Lumeret cannot read and write it."},
        {"its journal", "Quillmet.sqlite-wal", fs::perms(0644), " belongs to another user (root), so Lumeret cannot write to it."},
        {"its shared memory", "Quillmet.sqlite-shm", fs::perms(0644),
         " belongs to another user (root), so Lumeret cannot write to it."},
        {"the earlier folder", "", fs::perms(0755), " belongs to another user (root), so Lumeret cannot write to it."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const QStringList rows = freshEarlierFolder();
        const fs::path path = *item.item ? quillmet() / item.item : quillmet();
        ASSERT_TRUE(fs::exists(path));
        fixtures::UnprivilegedFileAccess::handOver({home});
        ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
        fs::permissions(path, item.perms, fs::perm_options::replace);
        expectRefusedAsItWas((*item.item ? "The file \u201C" : "The folder \u201C") + path.string() + "\u201D" + item.said +
                                 " Give it back to your user with \u201Csudo chown -R \"$USER\": '" + quillmet().string() +
                                 "'\u201D" + giveBack,
                             true);
        EXPECT_FALSE(fs::exists(fs::symlink_status(lumeret())));
        const fixtures::UnprivilegedFileAccess asUser({home});
        expectTakenOver(rows);
    }
}

// Our own store (the Lumeret folder, the diagnostic store in it) that cannot go out of the way of the
// earlier folder is named with what is wrong with it and the step that mends it, before anything is
// changed; mended, the next launch moves the earlier folder.
TEST_F(LegacyMigrationTest, OurStoreThatCannotMakeWayIsNamedWithWhatIsWrongAndTheMend) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing an owner needs root";
    }
    const std::string givenBack = " Give it back to your user with \u201Csudo chown -R \"$USER\": '" + lumeret().string() +
                                  "'\u201D, then open Lumeret again.";
    const std::string rootsOwn = " belongs to another user (root), so Lumeret cannot ";
    const struct {
        const char* name;
        bool earlierHistory;  // ours is removed then, else carried along
        bool catalogue;       // an unused one beside our store, which sets the folder aside
        std::vector<const char*> rootsOwn;  // below the Lumeret folder ("" is the folder)
        const char* unusable;               // below the Lumeret folder, with `perms`
        fs::perms perms;
        std::string said;  // after the name of what is unusable
    } cases[] = {
        {"our Lumeret folder left by a run under sudo", false, false,
         {"", "Diagnostics-v2", "Diagnostics-v2/activity", "Diagnostics-v2/essential"}, "", fs::perms(0755),
         rootsOwn + "write to it." + givenBack},
        {"a folder of our store left by a run under sudo, the earlier folder with its own history", true, false,
         {"Diagnostics-v2/activity"}, "Diagnostics-v2/activity", fs::perms(0755), rootsOwn + "write to it." + givenBack},
        {"a folder of our store that cannot be read", false, false, {"Diagnostics-v2/activity"}, "Diagnostics-v2/activity",
         fs::perms(0700), rootsOwn + "read it." + givenBack},
        {"our catalogue left by a run under sudo, which cannot be read", false, true, {"lumeret.sqlite"}, "lumeret.sqlite",
         fs::perms(0600), rootsOwn + "read it." + givenBack},
        {"our diagnostic store the user may not write in", false, false, {}, "Diagnostics-v2", fs::perms(0555),
         " cannot be written. Give your user write access to it, then open Lumeret again."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const QStringList rows = freshEarlierFolder();
        makeOwnDiagnostics(lumeret());
        if (item.catalogue) makeUnusedCatalogue(lumeret());
        if (item.earlierHistory) writeText(quillmet() / "Diagnostics-v2/events.jsonl", "earlier");
        fixtures::UnprivilegedFileAccess::handOver({home});
        for (const char* below : item.rootsOwn) {
            ASSERT_EQ(::chown((*below ? lumeret() / below : lumeret()).c_str(), 0, 0), 0);
        }
        const fs::path unusable = *item.unusable ? lumeret() / item.unusable : lumeret();
        const bool folder = fs::is_directory(unusable);
        fs::permissions(unusable, item.perms, fs::perm_options::replace);
        expectRefusedAsItWas((folder ? "The folder \u201C" : "The file \u201C") + unusable.string() + "\u201D" + item.said, true);
        fs::permissions(unusable, folder ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace);
        const fixtures::UnprivilegedFileAccess asUser({home});
        expectTakenOver(rows);
    }
}

// Our store on a file system of its own cannot go out of the way: the mount point is named, nothing
// on it or in the earlier folder changes, and once unmounted the next launch moves the earlier folder.
TEST_F(LegacyMigrationTest, OurStoreOnAFileSystemOfItsOwnIsNamedWithTheMend) {
    LUMERET_IN_OWN_MOUNTS();
    const struct {
        const char* name;
        std::function<void(LegacyMigrationTest&)> build;  // on "disk", mounted on the point
        const char* point;                                // below the Lumeret folder ("" is the folder)
    } cases[] = {
        {"our Lumeret folder holding our diagnostics",
         [](LegacyMigrationTest& t) { makeOwnDiagnostics(t.home / "disk"); }, ""},
        {"our Lumeret folder holding an unused catalogue",
         [](LegacyMigrationTest& t) { makeUnusedCatalogue(t.home / "disk"); }, ""},
        {"our diagnostic store, the earlier folder with its own history",
         [](LegacyMigrationTest& t) {
             makeOwnDiagnostics(t.home);
             fs::rename(t.home / "Diagnostics-v2", t.home / "disk");
             writeText(t.quillmet() / "Diagnostics-v2/events.jsonl", "earlier");
         },
         "Diagnostics-v2"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const QStringList rows = freshEarlierFolder();
        item.build(*this);
        const fs::path point = *item.point ? lumeret() / item.point : lumeret();
        fs::create_directories(point);
        ASSERT_EQ(fixtures::OwnMounts::bind(home / "disk", point), "");
        expectRefusedAsItWas("The folder \u201C" + point.string() +
                             "\u201D is a mount point, so Lumeret cannot move it out of the way of the previous index "
                             "folder \u201C" +
                             quillmet().string() + "\u201D. Unmount it, then open Lumeret again.");
        ASSERT_EQ(fixtures::OwnMounts::unmount(point), "");
        expectTakenOver(rows);
    }
}

}  // namespace
}  // namespace lumeret
