// What opening does to the file in the catalogue's place: another program's file, at any version, is
// refused and left exactly as it was, without a write; our own files of every version, and our own
// creation cut short anywhere, are completed by the next open.
#include "CatalogueFixture.h"
#include "FailingDisk.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"

#include "catalogue/exchange/IndexExchange.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/internal/SchemaLadder.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QCryptographicHash>
#include <QFile>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace lumeret {
namespace {

using namespace lumeret::testing;
namespace fs = std::filesystem;

std::string hash(const fs::path& file) {
    return QCryptographicHash::hash(fileBytes(file.string()), QCryptographicHash::Sha256).toHex().toStdString();
}

std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    return found;
}

// The kinds and names of a catalogue's objects, in order.
QStringList objects(Database& database) {
    return column(database, "SELECT type||' '||name FROM sqlite_master ORDER BY name;");
}

QStringList freshObjects() {
    fixtures::TempDir dir;
    Database fresh(QString::fromStdString((dir / "fresh.sqlite").string()));
    return objects(fresh);
}

// A catalogue our creation made, its version never written: what a creation killed before its end
// left, before the creation was one transaction.
void unversionedCatalogue(const fs::path& file) {
    { Database made(QString::fromStdString(file.string())); }
    rawExecute(file.string(), "PRAGMA user_version=0;");
}

// A catalogue of `version` as our ladder makes it (0: the first version's, its version never written).
void ladderCatalogue(const fs::path& file, int version) {
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &connection), SQLITE_OK);
    SchemaLadder::climb(connection, 0, std::max(version, 1));
    sqlite3_close(connection);
    if (version < 1) rawExecute(file.string(), "PRAGMA user_version=0;");
}

struct Case {
    std::string name;
    std::function<void(const fs::path& file)> make;
};

// Opening refuses the file as no database: the file, its log and the folder's names stay exactly as
// they were. A file judged before anything is written sees no write at all (a rolled-back upgrade
// writes its journal, which then goes).
void expectRefusedUntouched(const Case& item, bool judgedBeforeWriting = true) {
    SCOPED_TRACE(item.name);
    fixtures::TempDir dir;
    const fs::path file = dir / "lumeret.sqlite";
    item.make(file);
    const std::string before = hash(file);
    const fs::path log = file.string() + "-wal";
    const std::string logBefore = fs::exists(log) ? hash(log) : std::string();
    const auto beside = names(dir.path());
    FailingDisk disk(FailingDisk::Mode::count);
    try {
        Database database(QString::fromStdString(file.string()));
        ADD_FAILURE() << "opened";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::sqlite);
        EXPECT_EQ(error.stage(), DatabaseError::Stage::open);
        EXPECT_EQ(error.code(), SQLITE_NOTADB);
    }
    if (judgedBeforeWriting) {
        EXPECT_EQ(disk.contentWrites(), 0);
    }
    EXPECT_EQ(hash(file), before);
    EXPECT_EQ(fs::exists(log) ? hash(log) : std::string(), logBefore);
    EXPECT_EQ(names(dir.path()), beside);
}

// Other programs number their files too: at every version a file is judged before anything is
// written, whatever its journal.
TEST(DatabaseFileTest, AnotherProgramsFileIsRefusedUntouchedAtEveryVersion) {
    struct Kind {
        const char* name;
        bool onOurCatalogue;  // added to a catalogue of ours of that version
        const char* sql;
    };
    const std::vector<Kind> kinds {
        {"our catalogue and a table of another program", true, "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('kept');"},
        {"a table named like ours with a column of its own", false,
         "CREATE TABLE libraries(id INTEGER PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE, title TEXT);"
         "INSERT INTO libraries(name,path,title) VALUES('kept','/kept','kept');"},
        // Every column of ours, declared as ours, and one more: what the ladder cannot remove.
        {"a table named like ours with all of our columns and one of its own", false,
         "CREATE TABLE libraries(id INTEGER PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE,"
         " is_online INTEGER NOT NULL DEFAULT 1, last_scan REAL,"
         " group_id INTEGER REFERENCES library_groups(id) ON DELETE SET NULL, sort_order INTEGER NOT NULL DEFAULT 0,"
         " title TEXT); INSERT INTO libraries(name,path,title) VALUES('kept','/kept','kept');"},
        {"a table with our columns, declared otherwise", false,
         "CREATE TABLE libraries(id INTEGER PRIMARY KEY, name TEXT, path TEXT, is_online INTEGER, last_scan REAL);"},
        // The launch's first read of the libraries needs their paths, which no step adds.
        {"a table named like ours with too few of our columns to work", false,
         "CREATE TABLE libraries(id INTEGER PRIMARY KEY, name TEXT NOT NULL); INSERT INTO libraries(name) VALUES('kept');"},
    };
    for (int version = 0; version <= Database::catalogueVersion; ++version) {
        for (const char* journal : {"DELETE", "WAL"}) {
            for (const Kind& kind : kinds) {
                expectRefusedUntouched({std::string(kind.name) + " at version " + std::to_string(version) + ", journal " + journal,
                                        [&](const fs::path& file) {
                                            if (kind.onOurCatalogue) ladderCatalogue(file, version);
                                            rawExecute(file.string(), std::string("PRAGMA journal_mode=") + journal + ";" +
                                                                          kind.sql + "PRAGMA user_version=" +
                                                                          std::to_string(version) + ";");
                                        }});
            }
        }
    }
}

// Nothing in it but objects of ours, yet the steps from its version cannot make it a catalogue: the
// reads after the open would fail on it at every start. Refused, and the upgrade leaves no trace.
TEST(DatabaseFileTest, FileTheLadderCannotCompleteIsRefusedUntouched) {
    const auto own = [](int version, std::string sql) {
        return [version, sql](const fs::path& file) {
            ladderCatalogue(file, version);
            rawExecute(file.string(), sql);
        };
    };
    const std::vector<Case> cases {
        {"current, without its sound lists", own(8, "DROP TABLE favorite_list_items; DROP TABLE favorite_lists;")},
        {"current and write-ahead logged, without its sound lists",
         own(8, "PRAGMA journal_mode=WAL; DROP TABLE favorite_list_items; DROP TABLE favorite_lists;")},
        {"version 5, without its libraries", own(5, "DROP TABLE libraries;")},
    };
    for (const Case& item : cases) expectRefusedUntouched(item, false);
}

TEST(DatabaseFileTest, AnotherProgramsFileIsRefusedAndLeftAsItWas) {
    const auto sql = [](std::string text) { return [text](const fs::path& file) { rawExecute(file.string(), text); }; };
    const std::vector<Case> cases {
        {"tables of its own",
         sql("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); CREATE INDEX notes_body ON notes(body);"
             "INSERT INTO notes(body) VALUES('kept');")},
        {"tables of its own, write-ahead logged",
         sql("PRAGMA journal_mode=WAL; CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes(body) VALUES('kept');")},
        {"a table named like ours beside its own",
         sql("CREATE TABLE libraries(id INTEGER PRIMARY KEY, title TEXT); CREATE TABLE shelves(library INTEGER, name TEXT);"
             "INSERT INTO libraries(title) VALUES('kept');")},
        {"only a table named like ours, with columns of its own",
         sql("CREATE TABLE libraries(id INTEGER PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE, title TEXT);")},
        {"a view named like our table", sql("CREATE VIEW recents AS SELECT '/a.wav' AS path, 0 AS used_at;")},
        {"a full-text table of another module named like ours", sql("CREATE VIRTUAL TABLE audio_fts USING fts4(filename);")},
        // As a program with an extension of its own made it.
        {"a table named like ours of a module not loaded here",
         sql("PRAGMA writable_schema=ON; INSERT INTO sqlite_master(type,name,tbl_name,rootpage,sql) VALUES "
             "('table','audio_fts','audio_fts',0,'CREATE VIRTUAL TABLE audio_fts USING spellfix1(filename)');")},
        // Its program was killed with changes still in the log: they are its, to fold in when it opens again.
        {"write-ahead logged, with changes only in the log",
         [](const fs::path& file) {
             writeWithLogLeftOver(file.string(), "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('kept');");
         }},
        {"our catalogue and a table of another program",
         [](const fs::path& file) {
             unversionedCatalogue(file);
             rawExecute(file.string(), "CREATE TABLE notes(body TEXT);");
         }},
        // In the way of a table the upgrade from version 3 makes.
        {"a catalogue of version 3 and a view named like our table",
         [](const fs::path& file) {
             ladderCatalogue(file, 3);
             rawExecute(file.string(), "CREATE VIEW favorite_lists AS SELECT 1 AS id, 'x' AS name, 0 AS created_at, 0 AS sort_order;");
         }},
    };
    for (const Case& item : cases) expectRefusedUntouched(item);
}

TEST(DatabaseFileTest, EmptyOrOwnFilesOpenAsCompleteCatalogues) {
    std::vector<Case> cases {
        {"no file", [](const fs::path&) {}},
        {"an empty file",
         [](const fs::path& file) { ASSERT_TRUE(QFile(QString::fromStdString(file.string())).open(QIODevice::WriteOnly)); }},
        {"a complete catalogue", [](const fs::path& file) { Database made(QString::fromStdString(file.string())); }},
        {"our creation before its version was written", unversionedCatalogue},
        // An earlier build created table by table, each on its own.
        {"an earlier build's creation cut short after two tables",
         [](const fs::path& file) {
             rawExecute(file.string(), "CREATE TABLE library_groups(id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                              "sort_order INTEGER NOT NULL DEFAULT 0);"
                              "CREATE TABLE libraries(id INTEGER PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE,"
                              " is_online INTEGER NOT NULL DEFAULT 1, last_scan REAL,"
                              " group_id INTEGER REFERENCES library_groups(id) ON DELETE SET NULL,"
                              " sort_order INTEGER NOT NULL DEFAULT 0);");
         }},
    };
    for (int version = 0; version <= Database::catalogueVersion; ++version) {
        cases.push_back({"our catalogue of version " + std::to_string(version),
                         [version](const fs::path& file) { ladderCatalogue(file, version); }});
    }
    const QStringList complete = freshObjects();
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        fixtures::TempDir dir;
        const fs::path file = dir / "lumeret.sqlite";
        item.make(file);
        try {
            Database database(QString::fromStdString(file.string()));
            EXPECT_EQ(objects(database), complete);
            EXPECT_EQ(scalarInt(database, "PRAGMA user_version;"), Database::catalogueVersion);
            EXPECT_EQ(scalar(database, "PRAGMA journal_mode;"), QStringLiteral("wal"));
            EXPECT_EQ(column(database, "SELECT name FROM favorite_lists;"), QStringList {QStringLiteral("Favorites")});
        } catch (const DatabaseError& error) {
            ADD_FAILURE() << "refused: " << error.what();
        }
    }
}

// The version is the last four bytes of the header's first 64.
int headerVersion(const QByteArray& file) {
    if (file.size() < 64) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(file.constData()) + 60;
    return static_cast<int>((p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
}

// A first creation stopped at each of its writes, by a kill or by a write that fails: a failed open
// leaves no file or a complete one, never a part, and the next open ends with a complete catalogue.
TEST(DatabaseFileTest, CreationStoppedAtAnyWriteCompletesOnTheNextOpen) {
    const QStringList complete = freshObjects();
    int writes = 0;
    {
        fixtures::TempDir dir;
        FailingDisk disk(FailingDisk::Mode::count);
        { Database counted(QString::fromStdString((dir / "lumeret.sqlite").string())); }
        writes = disk.writes();
    }
    ASSERT_GT(writes, 10);
    for (const auto mode : {FailingDisk::Mode::freeze, FailingDisk::Mode::failOne}) {
        for (int at = 1; at <= writes; ++at) {
            SCOPED_TRACE(::testing::Message() << (mode == FailingDisk::Mode::freeze ? "killed" : "failed") << " at write "
                                              << at << " of " << writes);
            fixtures::TempDir dir;
            const fs::path file = dir / "lumeret.sqlite";
            bool opened = true;
            {
                FailingDisk disk(mode, at);
                try {
                    Database database(QString::fromStdString(file.string()));
                } catch (const DatabaseError&) {
                    opened = false;
                }
            }
            if (mode == FailingDisk::Mode::failOne && !opened) {
                const QByteArray left = fileBytes(file.string());
                EXPECT_TRUE(left.isEmpty() || headerVersion(left) == Database::catalogueVersion) << headerVersion(left);
            }
            Database database(QString::fromStdString(file.string()));
            EXPECT_EQ(objects(database), complete);
            EXPECT_EQ(scalarInt(database, "PRAGMA user_version;"), Database::catalogueVersion);
            EXPECT_EQ(scalar(database, "PRAGMA journal_mode;"), QStringLiteral("wal"));
            EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM favorite_lists;"), 1);
        }
    }
}

void writeFile(const fs::path& file, const QByteArray& bytes) {
    QFile out(QString::fromStdString(file.string()));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(bytes), bytes.size());
}

// Each entry of a folder with its file number and bytes.
std::map<std::string, std::pair<ino_t, QByteArray>> entries(const fs::path& folder) {
    std::map<std::string, std::pair<ino_t, QByteArray>> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        found[entry.path().filename().string()] = {info.st_ino, fileBytes(entry.path().string())};
    }
    return found;
}

// A creation that fails at any of its writes takes back the file it made with its logs, and only
// those: a file that was in the catalogue's place stays that file, and a log that was there stays as
// it was.
TEST(DatabaseFileTest, FailedCreationLeavesOnlyWhatWasThereBefore) {
    int writes = 0;
    {
        fixtures::TempDir dir;
        FailingDisk disk(FailingDisk::Mode::count);
        { Database counted(QString::fromStdString((dir / "lumeret.sqlite").string())); }
        writes = disk.writes();
    }
    const std::vector<Case> befores {
        {"nothing", [](const fs::path&) {}},
        {"an empty file", [](const fs::path& file) { writeFile(file, {}); }},
        // SQLite itself drops a write-ahead log beside an empty file, but not the log's index.
        {"a log index of no catalogue", [](const fs::path& file) { writeFile(file.string() + "-shm", "kept"); }},
    };
    for (const Case& before : befores) {
        int failed = 0;
        for (int at = 1; at <= writes; ++at) {
            SCOPED_TRACE(before.name + ", failed at write " + std::to_string(at) + " of " + std::to_string(writes));
            fixtures::TempDir dir;
            const fs::path file = dir / "lumeret.sqlite";
            before.make(file);
            const auto found = entries(dir.path());
            FailingDisk disk(FailingDisk::Mode::failOne, at);
            auto change = CatalogueFileChange::none;
            try {
                Database database(QString::fromStdString(file.string()), &change);
                continue;
            } catch (const DatabaseError&) {
                ++failed;
            }
            const auto left = entries(dir.path());
            if (found.contains("lumeret.sqlite")) {
                // Its own rollback may still need a journal beside it.
                ASSERT_TRUE(left.contains("lumeret.sqlite"));
                EXPECT_EQ(left.at("lumeret.sqlite").first, found.at("lumeret.sqlite").first);
            } else {
                EXPECT_EQ(left, found);
                // What the open made, it took back.
                EXPECT_EQ(change, CatalogueFileChange::none);
            }
        }
        EXPECT_GT(failed, 0) << before.name;
    }
}

// A sync or backup tool renames its copy of the catalogue, with the logs that hold its latest changes,
// into the place of the file a start is creating, just as one of the start's writes fails: the start
// takes back only what it made, so the copy and its logs stay exactly as the tool left them, with no
// journal of the start's beside them to be played into the copy when it is next opened.
TEST(DatabaseFileTest, FailedCreationLeavesAFilePutInItsPlaceWithItsLogs) {
    int writes = 0;
    {
        fixtures::TempDir dir;
        FailingDisk disk(FailingDisk::Mode::count);
        { Database counted(QString::fromStdString((dir / "lumeret.sqlite").string())); }
        writes = disk.writes();
    }
    const std::vector<std::string> suffixes {"", "-wal", "-shm"};
    fixtures::TempDir backup;
    const fs::path copy = backup / "lumeret.sqlite";
    writeWithLogLeftOver(copy.string(), "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('kept');");
    std::map<std::string, QByteArray> restored;
    for (const std::string& suffix : suffixes) restored["lumeret.sqlite" + suffix] = fileBytes(copy.string() + suffix);
    ASSERT_FALSE(restored.at("lumeret.sqlite-wal").isEmpty()) << "the copy's changes are in its log";

    int failed = 0;
    for (int at = 1; at <= writes; ++at) {
        SCOPED_TRACE("put in place and failed at write " + std::to_string(at) + " of " + std::to_string(writes));
        fixtures::TempDir dir;
        const fs::path file = dir / "lumeret.sqlite";
        const fs::path staged = dir / "staged";
        fs::create_directory(staged);
        for (const std::string& suffix : suffixes) fs::copy_file(copy.string() + suffix, (staged / "lumeret.sqlite").string() + suffix);
        FailingDisk disk(FailingDisk::Mode::failOne, at);
        disk.beforeWrite(at, [&] {
            for (const std::string& suffix : suffixes) fs::rename((staged / "lumeret.sqlite").string() + suffix, file.string() + suffix);
        });
        try {
            Database database(QString::fromStdString(file.string()));
            continue;
        } catch (const DatabaseError&) {
            ++failed;
        }
        fs::remove(staged);
        std::map<std::string, QByteArray> left;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            left[entry.path().filename().string()] = fileBytes(entry.path().string());
        }
        for (const auto& [name, bytes] : restored) {
            EXPECT_TRUE(left.contains(name) && left.at(name) == bytes) << name << (left.contains(name) ? " changed" : " removed");
        }
        for (const auto& [name, bytes] : left) EXPECT_TRUE(restored.contains(name)) << name << " left beside the copy";
    }
    EXPECT_GT(failed, 0);
}

// A journal beside the place where a start creates the catalogue belongs to whoever left it. One that
// SQLite takes for none (empty, as journal_mode=TRUNCATE leaves it) and this user may not open stops
// the creation at its first write: the start takes back the file it made, and leaves that journal
// exactly as it was.
TEST(DatabaseFileTest, FailedCreationLeavesAJournalThatWasThere) {
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        fs::perms permissions;
        bool ofAnotherUser;  // left by a run as the superuser
    } journals[] = {
        {"an empty journal without read and write access", fs::perms::none, false},
        {"an empty journal of another user", fs::perms::owner_read | fs::perms::owner_write, true},
    };
    for (const auto& [name, permissions, ofAnotherUser] : journals) {
        SCOPED_TRACE(name);
        // Only the superuser can give a file to someone else.
        if (ofAnotherUser && !root) continue;
        fixtures::TempDir dir;
        const fs::path file = dir / "lumeret.sqlite";
        const fs::path journal = file.string() + "-journal";
        writeFile(journal, {});
        fs::permissions(journal, permissions);
        if (root) fixtures::UnprivilegedFileAccess::handOver({dir.path()});
        if (ofAnotherUser) {
            ASSERT_EQ(::lchown(journal.c_str(), 0, 0), 0);
        }
        // Its owner and permissions, beside its number and bytes.
        const auto owned = [&] {
            struct stat info {};
            if (::lstat(journal.c_str(), &info) != 0) return std::string("gone");
            return "owner " + std::to_string(info.st_uid) + ", mode " + std::to_string(info.st_mode);
        };
        const auto found = entries(dir.path());
        const std::string ownedBefore = owned();
        auto change = CatalogueFileChange::created;
        try {
            fixtures::UnprivilegedFileAccess asUser({});
            Database database(QString::fromStdString(file.string()), &change);
            ADD_FAILURE() << "created";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.code(), SQLITE_CANTOPEN) << error.what();
        }
        EXPECT_EQ(entries(dir.path()), found);
        EXPECT_EQ(change, CatalogueFileChange::none);
        EXPECT_EQ(owned(), ownedBefore);
    }
}

// A catalogue kept on another disk and linked back opens through its link; with that disk away (its
// mount point bare, or not even that) the open makes nothing through the link and is refused as a
// file that cannot be opened. A file there that is no catalogue is refused with its log as it was,
// the log being beside the file the link leads to. The link stays as it was, and an opened catalogue
// can still be exported.
TEST(DatabaseFileTest, ACatalogueAtALinkOpensWhereItLeadsAndIsNeverMadeThere) {
    const auto catalogue = [](const fs::path& target) {
        { Database made(QString::fromStdString(target.string())); }
        rawExecute(target.string(), "INSERT INTO libraries(name, path) VALUES('Effects', '/effects');");
    };
    const struct {
        const char* name;
        const char* target;  // under the test's folder
        std::function<void(const fs::path& target)> make;
        int refusedWith;  // SQLite's code, 0 when it opens
        const char* dataFolder = "data";  // where the link is, under the test's folder
    } rows[] = {
        {"a link to a catalogue", "disk/lumeret.sqlite", catalogue, 0},
        // What would end a URI's path, or start its parameters, is a name like any other.
        {"a link to a catalogue, in a folder named with a URI's signs", "disk/lumeret.sqlite", catalogue, 0,
         "data?mode=rwc&vfs=unix#%3F"},
        {"a link to another program's file with changes only in its log", "disk/lumeret.sqlite",
         [](const fs::path& target) {
             writeWithLogLeftOver(target.string(), "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('kept');");
         },
         SQLITE_NOTADB},
        {"a link into a bare mount point", "disk/lumeret.sqlite", [](const fs::path&) {}, SQLITE_CANTOPEN},
        {"a link into a folder that is not there", "disk/Lumeret/lumeret.sqlite", [](const fs::path&) {}, SQLITE_CANTOPEN},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fixtures::TempDir dir;
        const fs::path target = dir / row.target;
        fs::create_directories(dir / "disk");
        row.make(target);
        const fs::path data = dir / row.dataFolder;
        fs::create_directory(data);
        const fs::path link = data / "lumeret.sqlite";
        fs::create_symlink(target, link);
        // Each name there with the digest of its bytes; the log's index is SQLite's to rebuild.
        const auto digests = [&] {
            std::map<std::string, std::string> found;
            for (const auto& entry : fs::directory_iterator(dir / "disk")) {
                const std::string name = entry.path().filename().string();
                found[name] = name.ends_with("-shm") ? "the log's index" : hash(entry.path());
            }
            return found;
        };
        const auto atTarget = digests();
        try {
            Database database(QString::fromStdString(link.string()));
            EXPECT_EQ(row.refusedWith, 0) << "opened";
            EXPECT_EQ(column(database, "SELECT name FROM libraries;").join(u',').toStdString(), "Effects");
            // What it attaches it may still make.
            const fs::path exported = dir / "exported.sqlite";
            IndexExchange::exportIndex(database, QString::fromStdString(exported.string()));
            EXPECT_TRUE(fs::is_regular_file(exported));
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.stage(), DatabaseError::Stage::open) << error.what();
            EXPECT_EQ(error.code(), row.refusedWith) << error.what();
        }
        EXPECT_EQ(fs::read_symlink(link), target);
        EXPECT_EQ(names(data), std::set<std::string> {"lumeret.sqlite"});
        if (row.refusedWith != 0) {
            EXPECT_EQ(digests(), atTarget);
        } else {
            EXPECT_EQ(names(dir / "disk"), std::set<std::string> {"lumeret.sqlite"});
        }
    }
}

}  // namespace
}  // namespace lumeret
