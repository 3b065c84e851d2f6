// Catalogues written at every earlier schema version, opened and migrated to the current one.
#include "CatalogueFixture.h"
#include "FailingDisk.h"
#include "fixtures/TempDir.h"

#include "catalogue/store/Database.h"
#include "catalogue/store/SearchReader.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QFile>

#include <filesystem>
#include <optional>

#include <string>

namespace lumeret {
namespace {

using namespace lumeret::testing;

// The schema as each earlier version left it, cumulatively.
const char* const versionOne = R"sql(
CREATE TABLE libraries(id INTEGER PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE,
    is_online INTEGER NOT NULL DEFAULT 1, last_scan REAL);
CREATE TABLE audio_files(id INTEGER PRIMARY KEY,
    library_id INTEGER NOT NULL REFERENCES libraries(id) ON DELETE CASCADE, path TEXT NOT NULL UNIQUE,
    filename TEXT NOT NULL, extension TEXT NOT NULL, file_size INTEGER NOT NULL, modified_at REAL NOT NULL,
    duration REAL, sample_rate REAL, bit_depth INTEGER, channels INTEGER, description TEXT, scene TEXT,
    take TEXT, seen_scan TEXT);
CREATE INDEX idx_audio_library ON audio_files(library_id);
CREATE INDEX idx_audio_filename ON audio_files(filename COLLATE NOCASE);
CREATE INDEX idx_audio_modified ON audio_files(modified_at DESC);
CREATE VIRTUAL TABLE audio_fts USING fts5(filename, description, scene, take, path,
    content='audio_files', content_rowid='id', tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER audio_ai AFTER INSERT ON audio_files BEGIN
    INSERT INTO audio_fts(rowid, filename, description, scene, take, path)
    VALUES (new.id, new.filename, new.description, new.scene, new.take, new.path); END;
CREATE TRIGGER audio_ad AFTER DELETE ON audio_files BEGIN
    INSERT INTO audio_fts(audio_fts, rowid, filename, description, scene, take, path)
    VALUES ('delete', old.id, old.filename, old.description, old.scene, old.take, old.path); END;
CREATE TRIGGER audio_au AFTER UPDATE ON audio_files BEGIN
    INSERT INTO audio_fts(audio_fts, rowid, filename, description, scene, take, path)
    VALUES ('delete', old.id, old.filename, old.description, old.scene, old.take, old.path);
    INSERT INTO audio_fts(rowid, filename, description, scene, take, path)
    VALUES (new.id, new.filename, new.description, new.scene, new.take, new.path); END;
INSERT INTO libraries(name,path) VALUES('Lib','/lib'), ('Other','/other');
INSERT INTO audio_files(library_id,path,filename,extension,file_size,modified_at,description)
    VALUES (1,'/lib/gravel.wav','gravel.wav','wav',10,1,'gravel crunch'),
           (2,'/other/door.wav','door.wav','wav',10,2,'door slam');
)sql";

const char* const versionTwo = R"sql(
ALTER TABLE audio_files ADD COLUMN channel_names TEXT;
CREATE TABLE favorites(path TEXT PRIMARY KEY, added_at REAL NOT NULL);
CREATE TABLE recents(path TEXT PRIMARY KEY, used_at REAL NOT NULL);
CREATE INDEX idx_recents_used ON recents(used_at DESC);
UPDATE audio_files SET channel_names='Boom' WHERE id=2;
INSERT INTO favorites(path,added_at) VALUES ('/lib/gravel.wav', 111.5), ('/gone/old.wav', 222.25);
INSERT INTO recents(path,used_at) VALUES ('/other/door.wav', 50);
)sql";

// Both libraries first get their id as sort_order, giving 1 and 2. Library 2 is then moved to
// position 7 in group 1. That differs from the id-based default, so a migration that numbered the
// libraries again would show up as 2 instead of 7.
const char* const versionThree = R"sql(
CREATE TABLE library_groups(id INTEGER PRIMARY KEY, name TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0);
ALTER TABLE libraries ADD COLUMN group_id INTEGER REFERENCES library_groups(id) ON DELETE SET NULL;
ALTER TABLE libraries ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;
CREATE INDEX idx_libraries_group_order ON libraries(group_id,sort_order);
UPDATE libraries SET sort_order=id WHERE sort_order=0;
INSERT INTO library_groups(name) VALUES('Group');
UPDATE libraries SET group_id=1, sort_order=7 WHERE id=2;
)sql";

// The first list gets id 1 because the table is empty, which is what the literal 1 in the copying
// SELECT relies on. With two favourites copied and one path added to Walla, the seed holds three
// items in two lists. The older favorites table stays in place, so a migration that copied from it
// again would have rows to copy.
const char* const versionFour = R"sql(
CREATE TABLE favorite_lists(id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE UNIQUE,
    created_at REAL NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0);
CREATE TABLE favorite_list_items(list_id INTEGER NOT NULL REFERENCES favorite_lists(id) ON DELETE CASCADE,
    path TEXT NOT NULL, added_at REAL NOT NULL, PRIMARY KEY(list_id,path));
CREATE INDEX idx_favorite_items_path ON favorite_list_items(path);
INSERT INTO favorite_lists(name,created_at,sort_order) VALUES('Favorites',5,0), ('Walla',6,1);
INSERT INTO favorite_list_items(list_id,path,added_at) SELECT 1, path, added_at FROM favorites;
INSERT INTO favorite_list_items(list_id,path,added_at) VALUES(2,'/other/door.wav',7);
)sql";

// The count of 4 differs from the column default of 0, so a table that was dropped and created
// anew during migration can be told from one that was kept.
const char* const versionFive = R"sql(
CREATE TABLE usage_counts(path TEXT PRIMARY KEY, use_count INTEGER NOT NULL DEFAULT 0);
INSERT INTO usage_counts(path,use_count) VALUES('/other/door.wav', 4);
)sql";

// The comparisons use IS NOT because description, scene and take may be NULL. With <> a change
// from NULL to text would compare as NULL and the trigger would not fire, leaving the index behind
// the row. The delete half passes the old values, since an external-content index cannot look up
// what it had indexed once the row has changed.
const char* const versionSix = R"sql(
DROP TRIGGER audio_au;
CREATE TRIGGER audio_au AFTER UPDATE ON audio_files
WHEN old.filename IS NOT new.filename OR old.description IS NOT new.description OR old.scene IS NOT new.scene
    OR old.take IS NOT new.take OR old.path IS NOT new.path BEGIN
    INSERT INTO audio_fts(audio_fts, rowid, filename, description, scene, take, path)
    VALUES ('delete', old.id, old.filename, old.description, old.scene, old.take, old.path);
    INSERT INTO audio_fts(rowid, filename, description, scene, take, path)
    VALUES (new.id, new.filename, new.description, new.scene, new.take, new.path); END;
)sql";

// An FTS5 table cannot gain a column through ALTER TABLE, so the index and the triggers that write
// to it are dropped and made again with metadata_search. The new index starts empty even though
// audio_files has rows, hence the 'rebuild'. The tin.wav row comes after it and is indexed by the
// insert trigger, so from this version on there are three audio rows instead of two.
const char* const versionSeven = R"sql(
ALTER TABLE audio_files ADD COLUMN metadata_json TEXT;
ALTER TABLE audio_files ADD COLUMN metadata_search TEXT;
DROP TRIGGER audio_ai;
DROP TRIGGER audio_ad;
DROP TRIGGER audio_au;
DROP TABLE audio_fts;
CREATE VIRTUAL TABLE audio_fts USING fts5(filename, description, scene, take, path, metadata_search,
    content='audio_files', content_rowid='id', tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER audio_ai AFTER INSERT ON audio_files BEGIN
    INSERT INTO audio_fts(rowid, filename, description, scene, take, path, metadata_search)
    VALUES (new.id, new.filename, new.description, new.scene, new.take, new.path, new.metadata_search); END;
CREATE TRIGGER audio_ad AFTER DELETE ON audio_files BEGIN
    INSERT INTO audio_fts(audio_fts, rowid, filename, description, scene, take, path, metadata_search)
    VALUES ('delete', old.id, old.filename, old.description, old.scene, old.take, old.path, old.metadata_search); END;
CREATE TRIGGER audio_au AFTER UPDATE ON audio_files
WHEN old.filename IS NOT new.filename OR old.description IS NOT new.description OR old.scene IS NOT new.scene
    OR old.take IS NOT new.take OR old.path IS NOT new.path OR old.metadata_search IS NOT new.metadata_search BEGIN
    INSERT INTO audio_fts(audio_fts, rowid, filename, description, scene, take, path, metadata_search)
    VALUES ('delete', old.id, old.filename, old.description, old.scene, old.take, old.path, old.metadata_search);
    INSERT INTO audio_fts(rowid, filename, description, scene, take, path, metadata_search)
    VALUES (new.id, new.filename, new.description, new.scene, new.take, new.path, new.metadata_search); END;
INSERT INTO audio_fts(audio_fts) VALUES('rebuild');
INSERT INTO audio_files(library_id,path,filename,extension,file_size,modified_at,metadata_search)
    VALUES (1,'/lib/tin.wav','tin.wav','wav',10,3,'roof');
)sql";

// The first builds of version 8: a trigram index with triggers that index every row at once, and no
// tables for the state of scans.
const char* const versionEight = R"sql(
CREATE INDEX idx_audio_duration ON audio_files(duration DESC);
CREATE VIRTUAL TABLE audio_trigram USING fts5(filename, description, scene, take, channel_names, metadata_search, path,
    extension, content='audio_files', content_rowid='id', tokenize='trigram', detail='none');
CREATE TRIGGER audio_trigram_ai AFTER INSERT ON audio_files BEGIN
    INSERT INTO audio_trigram(rowid, filename, description, scene, take, channel_names, metadata_search, path, extension)
    VALUES (new.id, new.filename, new.description, new.scene, new.take, new.channel_names, new.metadata_search,
            new.path, new.extension); END;
CREATE TRIGGER audio_trigram_ad AFTER DELETE ON audio_files BEGIN
    INSERT INTO audio_trigram(audio_trigram, rowid, filename, description, scene, take, channel_names, metadata_search,
                              path, extension)
    VALUES ('delete', old.id, old.filename, old.description, old.scene, old.take, old.channel_names,
            old.metadata_search, old.path, old.extension); END;
CREATE TRIGGER audio_trigram_au AFTER UPDATE ON audio_files BEGIN
    INSERT INTO audio_trigram(audio_trigram, rowid, filename, description, scene, take, channel_names, metadata_search,
                              path, extension)
    VALUES ('delete', old.id, old.filename, old.description, old.scene, old.take, old.channel_names,
            old.metadata_search, old.path, old.extension);
    INSERT INTO audio_trigram(rowid, filename, description, scene, take, channel_names, metadata_search, path, extension)
    VALUES (new.id, new.filename, new.description, new.scene, new.take, new.channel_names, new.metadata_search,
            new.path, new.extension); END;
INSERT INTO audio_trigram(audio_trigram) VALUES('rebuild');
)sql";

// A catalogue as the application of that version wrote it; 0 is an older name for the first version.
void buildAtVersion(const std::string& file, int version) {
    // SQLite normally leaves foreign keys off for a new connection, so the script turns them on to
    // have the seed rows checked against their REFERENCES clauses.
    std::string sql = "PRAGMA foreign_keys=ON;";
    // The position in this array is the version minus one. A new schema step has to be appended
    // here before a higher version can be built, since the loop below does not check the upper
    // bound.
    const char* const steps[] = {versionOne, versionTwo, versionThree, versionFour, versionFive, versionSix, versionSeven,
                                 versionEight};
    // Steps are cumulative: version 3 runs entries 0, 1 and 2. The lower bound of 1 means that -3,
    // 0 and 1 all give the first schema and differ just in the number stamped on the file.
    for (int v = 1; v <= std::max(version, 1); ++v) {
        sql += steps[v - 1];
    }
    // The number is stamped as given, not clamped like the loop bound, so a file can carry 0 or -3
    // over a first-version schema.
    sql += "PRAGMA user_version=" + std::to_string(version) + ";";
    rawExecute(file, sql);
}

// Sets the text alone and leaves the other fields of the query at their defaults. Double quotes
// inside the text are passed on as part of the query, which is how the tests ask for a phrase.
SearchQuery textQuery(const QString& text) {
    SearchQuery query;
    query.text = text;
    return query;
}

// The parameter is the user_version stamped on the old file. Expectations that depend on the seed
// data branch on it, because later versions hold rows that earlier ones could not.
class MigrationTest : public ::testing::TestWithParam<int> {};

// Builds an old file, opens it once through Database and compares the outcome with a newly created
// catalogue and with the seed rows. The trigram probe uses three letters, which make a single
// token, because an index with detail='none' cannot answer phrases of several tokens. Of the seed
// rows, gravel.wav contains "ave" while door.wav and tin.wav do not, so both counts come to 1.
TEST_P(MigrationTest, EarlierCatalogueReachesTheCurrentSchemaWithItsData) {
    const int version = GetParam();
    fixtures::TempDir dir;
    const std::string file = (dir / "lumeret.sqlite").string();
    buildAtVersion(file, version);

    QStringList fresh;
    {
        Database made(QString::fromStdString((dir / "fresh.sqlite").string()));
        // Type and name are compared, not the SQL text, because a table extended by ALTER TABLE
        // can store a different text from one created in a single statement. Taking the list from
        // a fresh database means that objects added to the schema later are expected here without
        // editing the test.
        fresh = column(made, "SELECT type||' '||name FROM sqlite_master ORDER BY name;");
    }
    Database database(QString::fromStdString(file));
    EXPECT_EQ(scalarInt(database, "PRAGMA user_version;"), 8);
    EXPECT_EQ(column(database, "SELECT type||' '||name FROM sqlite_master ORDER BY name;"), fresh);
    // The column order matters as well as the names: the expected list has metadata_search last,
    // after path.
    EXPECT_EQ(column(database, "SELECT name FROM pragma_table_info('audio_fts');"),
              (QStringList{"filename", "description", "scene", "take", "path", "metadata_search"}));
    for (const char* name : {"channel_names", "metadata_json", "metadata_search"}) {
        EXPECT_TRUE(column(database, "SELECT name FROM pragma_table_info('audio_files');").contains(QLatin1String(name)));
    }
    EXPECT_EQ(column(database, "SELECT name FROM sqlite_master WHERE type='table' AND name IN "
                               "('usage_counts','favorite_lists','favorite_list_items','recents','library_groups') "
                               "ORDER BY name;").size(), 5);
    // Seven are the three on audio_files from version 1, one each from versions 2, 3 and 4, and
    // the duration index from version 8. The pattern leaves out the indexes SQLite makes itself
    // for UNIQUE and PRIMARY KEY, whose names start with sqlite_autoindex. An index added to the
    // schema with this prefix changes the number.
    EXPECT_EQ(column(database, "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%';").size(), 7);
    // The trigram index is filled from the old rows.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_trigram WHERE audio_trigram MATCH '\"ave\"';"),
              scalarInt(database, "SELECT COUNT(*) FROM audio_files WHERE filename LIKE '%ave%' OR description LIKE '%ave%' "
                                  "OR path LIKE '%ave%';"));

    // The rebuilt full-text index serves exact phrases over old rows.
    SearchQuery phrase = textQuery(QStringLiteral("\"gravel crunch\""));
    ASSERT_EQ(SearchReader(database).results(phrase, 0, 10).size(), 1u);
    // The word door occurs in the filename, the path and the description of the same row, and
    // still has to count as one result.
    EXPECT_EQ(SearchReader(database).resultCount(textQuery(QStringLiteral("door"))), 1);

    // Library order and groups.
    if (version <= 2) {
        // These files had no sort_order column, so the migration has to fill it from the ids: 1
        // and 2, not the default 0.
        EXPECT_EQ(column(database, "SELECT sort_order FROM libraries ORDER BY id;"), (QStringList{"1", "2"}));
    } else {
        // Position 7 and group 1 were set in the old file, and must survive instead of being
        // replaced by the id.
        EXPECT_EQ(column(database, "SELECT sort_order||'/'||group_id FROM libraries WHERE id=2;"), QStringList{"7/1"});
    }

    // Sound lists: the old single list moves into the first list, keeping its times.
    if (version <= 1) {
        // There were no favourites to move at this version, yet the default list has to exist,
        // empty.
        EXPECT_EQ(column(database, "SELECT name FROM favorite_lists;"), QStringList{"Favorites"});
        EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM favorite_list_items;"), 0);
    } else if (version <= 3) {
        EXPECT_EQ(column(database, "SELECT name FROM favorite_lists;"), QStringList{"Favorites"});
        // The path without an audio row is expected too, so the move must not join against
        // audio_files. The times show that added_at was copied and not set to the moment of
        // migration.
        EXPECT_EQ(column(database, "SELECT path||'@'||added_at FROM favorite_list_items ORDER BY path;"),
                  (QStringList{"/gone/old.wav@222.25", "/lib/gravel.wav@111.5"}));
    } else {
        EXPECT_EQ(column(database, "SELECT name FROM favorite_lists ORDER BY sort_order;"), (QStringList{"Favorites", "Walla"}));
        // Two items in Favorites and one in Walla. The lists already existed, so the move from the
        // old single list must add nothing.
        EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM favorite_list_items;"), 3);
    }
    if (version >= 5) {
        EXPECT_EQ(scalarInt(database, "SELECT use_count FROM usage_counts;"), 4);
    }

    // The update trigger is the current one: metadata text is indexed, unindexed columns are not.
    run(database, "UPDATE audio_files SET metadata_search='splinter' WHERE id=1;");
    EXPECT_EQ(SearchReader(database).resultCount(textQuery(QStringLiteral("\"splinter\""))), 1);
    // Empties the index while leaving audio_files alone. Any row found in it afterwards must have
    // been put back by a trigger, which makes the next update a test of whether the trigger fires.
    run(database, "INSERT INTO audio_fts(audio_fts) VALUES('delete-all');");
    // Touches every row, but in columns that audio_fts does not hold. If the trigger fired, it
    // would insert row 1 again with its text 'splinter'.
    run(database, "UPDATE audio_files SET seen_scan='x', channel_names='L';");
    // MATCH is needed here because it consults the index. A plain count over an external-content
    // table would read the rows of audio_files and would not show that the index is empty.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_fts WHERE audio_fts MATCH 'splinter';"), 0);
}

// Opens the file, sets the version back and opens it again, so that steps meet a schema which
// already has their tables, columns and rows. A step that creates or copies without checking would
// fail or leave duplicates.
TEST_P(MigrationTest, RepeatingTheLadderChangesNothing) {
    const int version = GetParam();
    fixtures::TempDir dir;
    const std::string file = (dir / "lumeret.sqlite").string();
    buildAtVersion(file, version);
    QStringList items;
    QStringList schema;
    {
        Database database(QString::fromStdString(file));
        items = column(database, "SELECT list_id||path||added_at FROM favorite_list_items ORDER BY 1;");
        // The full SQL text is compared here, unlike the names in the test above: both readings
        // come from the same file, so even a trigger recreated with different wording would count
        // as a change.
        schema = column(database, "SELECT sql FROM sqlite_master ORDER BY name;");
    }
    // As if the version had never been written: every step runs again.
    rawExecute(file, "PRAGMA user_version=" + std::to_string(version) + ";");
    Database again(QString::fromStdString(file));
    EXPECT_EQ(column(again, "SELECT list_id||path||added_at FROM favorite_list_items ORDER BY 1;"), items);
    EXPECT_EQ(column(again, "SELECT sql FROM sqlite_master ORDER BY name;"), schema);
    // Files from version 4 on bring Favorites and Walla. Earlier ones have the single list made by
    // the migration, and the second run must not add another.
    EXPECT_EQ(scalarInt(again, "SELECT COUNT(*) FROM favorite_lists;"), version >= 4 ? 2 : 1);
    EXPECT_EQ(SearchReader(again).resultCount(textQuery(QStringLiteral("gravel"))), 1);
}

// 8: as the first builds of the current version left it.
INSTANTIATE_TEST_SUITE_P(EveryEarlierVersion, MigrationTest, ::testing::Values(-3, 0, 1, 2, 3, 4, 5, 6, 7, 8));

TEST(MigrationLadderTest, NewerVersionIsRefusedAndLeftByteForByte) {
    // Journal modes matter: opening would otherwise switch a rollback-journal file to WAL.
    for (const char* journal : {"WAL", "DELETE"}) {
        // 9 is the first number above the current version, and 2147483647 is the largest that the
        // signed 32-bit user_version can hold.
        for (const int version : {9, 99, 2147483647}) {
            SCOPED_TRACE(::testing::Message() << journal << " " << version);
            fixtures::TempDir dir;
            const std::string file = (dir / "lumeret.sqlite").string();
            { Database current(QString::fromStdString(file)); }
            // Starts from a complete current catalogue, so the version number and one unknown
            // table are what set it apart. The journal mode is set explicitly because it is stored
            // in the file and would change its bytes if opening switched it.
            rawExecute(file, std::string("PRAGMA journal_mode=") + journal + "; CREATE TABLE future_things(x); PRAGMA user_version=" +
                                 std::to_string(version) + ";");
            const QByteArray before = fileBytes(file);
            try {
                Database database(QString::fromStdString(file));
                // Reached when the constructor does not throw. The failure is recorded without
                // ending the test, so the byte comparison below still runs.
                ADD_FAILURE() << "opened";
            } catch (const DatabaseError& error) {
                EXPECT_EQ(error.kind(), DatabaseError::Kind::open);
                EXPECT_TRUE(error.userMessage().contains(QStringLiteral("newer version of Lumeret (index format ") +
                                                         QString::number(version)))
                    << error.userMessage().toStdString();
            }
            EXPECT_EQ(fileBytes(file), before);
            // A leftover log would mean that the file had been opened in WAL mode and not closed
            // properly, even if its own bytes were unchanged.
            EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
        }
    }
    {
        // A newer version killed with changes still in its log: they are for it to fold in.
        fixtures::TempDir dir;
        const std::string file = (dir / "lumeret.sqlite").string();
        writeWithLogLeftOver(file, "CREATE TABLE future_things(x); INSERT INTO future_things VALUES(1); PRAGMA user_version=9;");
        const QByteArray before = fileBytes(file);
        const QByteArray logBefore = fileBytes(file + "-wal");
        EXPECT_THROW(Database(QString::fromStdString(file)), DatabaseError);
        // Both files are compared because folding the log in writes to the main file, and the last
        // connection to close normally removes the log.
        EXPECT_EQ(fileBytes(file), before);
        EXPECT_EQ(fileBytes(file + "-wal"), logBefore);
    }
    fixtures::TempDir dir;
    const std::string file = (dir / "lumeret.sqlite").string();
    { Database current(QString::fromStdString(file)); }
    // The other side of the boundary: a file stamped with exactly the current version has to open,
    // so the refusal must test for greater, not for greater or equal.
    rawExecute(file, "PRAGMA user_version=" + std::to_string(Database::catalogueVersion) + ";");
    EXPECT_NO_THROW(Database(QString::fromStdString(file)));
}

// Reads the version through SQLite directly, since opening a Database would migrate the file and
// hide what the failed upgrade left. Returns -1 if the file cannot be opened or the query gives no
// row. The read also makes SQLite roll back a journal left by an interrupted transaction.
int storedVersion(const std::string& file) {
    sqlite3* connection = nullptr;
    int version = -1;
    if (sqlite3_open(file.c_str(), &connection) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(connection, "PRAGMA user_version;", -1, &statement, nullptr);
        if (sqlite3_step(statement) == SQLITE_ROW) version = sqlite3_column_int(statement, 0);
        // The statement has to be finalized before the connection is closed, or sqlite3_close
        // would refuse with SQLITE_BUSY. A null statement, after a failed prepare, is accepted.
        sqlite3_finalize(statement);
    }
    // Runs after a failed open too, because sqlite3_open usually hands back a connection that must
    // be released even then.
    sqlite3_close(connection);
    return version;
}

// An upgrade stopped by a write that fails, at each of its writes: the file is left as it was, the steps
// before the failing one undone too and the version kept, or already upgraded (the failure came after
// the commit); either way a later open completes it with the data.
TEST(MigrationLadderTest, FailedStepKeepsTheVersionAndCompletesOnALaterOpen) {
    fixtures::TempDir dir;
    const std::string original = (dir / "original.sqlite").string();
    buildAtVersion(original, 3);
    const QByteArray before = fileBytes(original);
    int writes = 0;
    {
        const std::string file = (dir / "counted.sqlite").string();
        std::filesystem::copy_file(original, file);
        // The counting run uses its own copy so the original stays at version 3. The Database
        // lives in an inner scope and is closed before the count is read, so writes made while
        // closing are included.
        testing::FailingDisk disk(testing::FailingDisk::Mode::count);
        { Database counted(QString::fromStdString(file)); }
        writes = disk.writes();
    }
    // Guards against a count so low that the loop below would prove little or not run at all.
    ASSERT_GT(writes, 5);
    int undone = 0;
    for (int at = 1; at <= writes; ++at) {
        SCOPED_TRACE(::testing::Message() << "failed at write " << at << " of " << writes);
        // A new copy for each round, so no round starts from a file that an earlier one had
        // already upgraded or damaged.
        const std::string file = (dir / ("at" + std::to_string(at) + ".sqlite")).string();
        std::filesystem::copy_file(original, file);
        std::optional<DatabaseError::Stage> failed;
        {
            // Declared outside the try block so that it outlives the Database, including its
            // destructor. It ends with this scope, so the checks and the second open below write
            // normally.
            testing::FailingDisk disk(testing::FailingDisk::Mode::failOne, at);
            try {
                Database database(QString::fromStdString(file));
            } catch (const DatabaseError& error) {
                failed = error.stage();
            }
        }
        // As the next program to open it finds it, a journal left behind played back.
        if (storedVersion(file) == 3) {
            ++undone;
            // An empty optional compares unequal to any stage, so an open that reported success
            // while leaving version 3 fails here as well.
            EXPECT_EQ(failed, DatabaseError::Stage::execute);
            EXPECT_EQ(fileBytes(file), before);
        } else {
            // Just 3 and 8 are accepted. A value between them, such as 5, would mean that the
            // steps had been committed one by one and not together.
            EXPECT_EQ(storedVersion(file), 8);
        }
        Database database(QString::fromStdString(file));
        EXPECT_EQ(scalarInt(database, "PRAGMA user_version;"), 8);
        // The old file has two favourites. Finding two items after the second open shows that they
        // were neither lost with the failed attempt nor copied twice.
        EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM favorite_list_items;"), 2);
    }
    // Without this the test could pass with each failure falling after the commit, and the
    // rollback branch never exercised.
    EXPECT_GT(undone, 0);
}

}  // namespace
}  // namespace lumeret
