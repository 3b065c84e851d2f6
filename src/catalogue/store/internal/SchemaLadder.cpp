/*
 * Builds and upgrades the SQLite schema of the catalogue from an ordered list of steps, and uses
 * the same list to judge a schema found in a file. climb picks the steps between two versions,
 * adds the columns each one needs, runs its text and writes user_version last. reference runs
 * climb on a memory database and keeps the objects read after each version. isOwn and isCurrent
 * compare a file's objects with those kept ones, so a changed step changes what they accept as
 * well.
 */
#include "catalogue/store/internal/SchemaLadder.h"

#include "catalogue/DatabaseError.h"
#include "catalogue/store/Statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumeret::SchemaLadder {

namespace {

// The first version's tables, indexes, full-text table and triggers (its tables already with the
// columns later steps add where missing).
constexpr const char* firstVersion = R"sql(
CREATE TABLE IF NOT EXISTS library_groups(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS libraries(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    path TEXT NOT NULL UNIQUE,
    is_online INTEGER NOT NULL DEFAULT 1,
    last_scan REAL,
    group_id INTEGER REFERENCES library_groups(id) ON DELETE SET NULL,
    sort_order INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS audio_files(
    id INTEGER PRIMARY KEY,
    library_id INTEGER NOT NULL REFERENCES libraries(id) ON DELETE CASCADE,
    path TEXT NOT NULL UNIQUE,
    filename TEXT NOT NULL,
    extension TEXT NOT NULL,
    file_size INTEGER NOT NULL,
    modified_at REAL NOT NULL,
    duration REAL,
    sample_rate REAL,
    bit_depth INTEGER,
    channels INTEGER,
    description TEXT,
    scene TEXT,
    take TEXT,
    metadata_json TEXT,
    metadata_search TEXT,
    seen_scan TEXT);
CREATE INDEX IF NOT EXISTS idx_audio_library ON audio_files(library_id);
CREATE INDEX IF NOT EXISTS idx_audio_filename ON audio_files(filename COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_audio_modified ON audio_files(modified_at DESC);
CREATE VIRTUAL TABLE IF NOT EXISTS audio_fts USING fts5(
    filename, description, scene, take, path,
    content='audio_files', content_rowid='id', tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER IF NOT EXISTS audio_ai AFTER INSERT ON audio_files BEGIN
    INSERT INTO audio_fts(rowid, filename, description, scene, take, path)
    VALUES (new.id, new.filename, new.description, new.scene, new.take, new.path);
END;
CREATE TRIGGER IF NOT EXISTS audio_ad AFTER DELETE ON audio_files BEGIN
    INSERT INTO audio_fts(audio_fts, rowid, filename, description, scene, take, path)
    VALUES ('delete', old.id, old.filename, old.description, old.scene, old.take, old.path);
END;
)sql";

// Both tables are keyed by path and have no foreign key to audio_files, so deleting a file's row
// leaves its entry in place, and a row stored later under the same path but a new id meets it
// again.
constexpr const char* step1Tables = R"sql(
CREATE TABLE IF NOT EXISTS favorites(path TEXT PRIMARY KEY, added_at REAL NOT NULL);
CREATE TABLE IF NOT EXISTS recents(path TEXT PRIMARY KEY, used_at REAL NOT NULL);
CREATE INDEX IF NOT EXISTS idx_recents_used ON recents(used_at DESC);
)sql";

// The index names group_id and sort_order, so climb must have added both columns before this text
// runs. The update gives libraries still at 0 their id as place: ids 3 and 7 get 3 and 7, while a
// place already set to another number stays.
constexpr const char* step2Groups = R"sql(
CREATE TABLE IF NOT EXISTS library_groups(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS idx_libraries_group_order ON libraries(group_id,sort_order);
UPDATE libraries SET sort_order=id WHERE sort_order=0;
)sql";

// The statements depend on their order: the default list must exist before the copy looks up its
// id, and favorites must have been made by step1Tables. The copy goes into the first list by
// sort_order, then id, which on a file without lists is the one just inserted. strftime yields
// text, which the REAL affinity of created_at turns into a number. List names are unique
// regardless of ASCII case, so "Takes" and "takes" cannot both be stored.
constexpr const char* step3Lists = R"sql(
CREATE TABLE IF NOT EXISTS favorite_lists(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL COLLATE NOCASE UNIQUE,
    created_at REAL NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS favorite_list_items(
    list_id INTEGER NOT NULL REFERENCES favorite_lists(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    added_at REAL NOT NULL,
    PRIMARY KEY(list_id,path));
CREATE INDEX IF NOT EXISTS idx_favorite_items_path ON favorite_list_items(path);
INSERT INTO favorite_lists(name,created_at,sort_order)
    SELECT 'Favorites', strftime('%s','now'), 0 WHERE NOT EXISTS (SELECT 1 FROM favorite_lists);
INSERT OR IGNORE INTO favorite_list_items(list_id,path,added_at)
    SELECT (SELECT id FROM favorite_lists ORDER BY sort_order,id LIMIT 1), path, added_at FROM favorites;
)sql";

// Like favorites and recents, a count hangs on the path alone and has no foreign key that would
// delete it with the file's row.
constexpr const char* step4Counts = R"sql(
CREATE TABLE IF NOT EXISTS usage_counts(path TEXT PRIMARY KEY, use_count INTEGER NOT NULL DEFAULT 0);
)sql";

// audio_fts keeps no copy of the texts (content='audio_files'), so an update must first hand FTS5
// the old values to remove their entries, then insert the new ones; other values in the 'delete'
// row would leave the index wrong. The WHEN clause spares the index when an update touches none of
// the indexed columns, such as one of seen_scan alone. IS NOT also compares NULLs: a description
// going from NULL to a text counts as changed, which <> would miss.
constexpr const char* step5UpdateTrigger = R"sql(
DROP TRIGGER IF EXISTS audio_au;
CREATE TRIGGER audio_au AFTER UPDATE ON audio_files
WHEN old.filename IS NOT new.filename OR old.description IS NOT new.description
    OR old.scene IS NOT new.scene OR old.take IS NOT new.take OR old.path IS NOT new.path
BEGIN
    INSERT INTO audio_fts(audio_fts, rowid, filename, description, scene, take, path)
    VALUES ('delete', old.id, old.filename, old.description, old.scene, old.take, old.path);
    INSERT INTO audio_fts(rowid, filename, description, scene, take, path)
    VALUES (new.id, new.filename, new.description, new.scene, new.take, new.path);
END;
)sql";

// An FTS5 table cannot be given another column, so metadata_search is added by dropping the table
// and making it anew. The triggers go too, since their inserts name the old set of columns. The
// final 'rebuild' reads the rows already in audio_files, because the new triggers see just the
// changes made after them. It needs audio_files.metadata_search, which this step's column list
// adds beforehand.
constexpr const char* step6FullText = R"sql(
DROP TRIGGER IF EXISTS audio_ai;
DROP TRIGGER IF EXISTS audio_ad;
DROP TRIGGER IF EXISTS audio_au;
DROP TABLE IF EXISTS audio_fts;
CREATE VIRTUAL TABLE audio_fts USING fts5(
    filename, description, scene, take, path, metadata_search,
    content='audio_files', content_rowid='id', tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER audio_ai AFTER INSERT ON audio_files BEGIN
    INSERT INTO audio_fts(rowid, filename, description, scene, take, path, metadata_search)
    VALUES (new.id, new.filename, new.description, new.scene, new.take, new.path, new.metadata_search);
END;
CREATE TRIGGER audio_ad AFTER DELETE ON audio_files BEGIN
    INSERT INTO audio_fts(audio_fts, rowid, filename, description, scene, take, path, metadata_search)
    VALUES ('delete', old.id, old.filename, old.description, old.scene, old.take, old.path, old.metadata_search);
END;
CREATE TRIGGER audio_au AFTER UPDATE ON audio_files
WHEN old.filename IS NOT new.filename OR old.description IS NOT new.description
    OR old.scene IS NOT new.scene OR old.take IS NOT new.take OR old.path IS NOT new.path
    OR old.metadata_search IS NOT new.metadata_search
BEGIN
    INSERT INTO audio_fts(audio_fts, rowid, filename, description, scene, take, path, metadata_search)
    VALUES ('delete', old.id, old.filename, old.description, old.scene, old.take, old.path, old.metadata_search);
    INSERT INTO audio_fts(rowid, filename, description, scene, take, path, metadata_search)
    VALUES (new.id, new.filename, new.description, new.scene, new.take, new.path, new.metadata_search);
END;
INSERT INTO audio_fts(audio_fts) VALUES('rebuild');
)sql";
// Version 8: a trigram index over the texts a plain word searches (library names excepted), the
// candidate filter of fast searches, and an index for the duration order. Its triggers are made with
// the current version's others, by the step after this one.
constexpr const char* step7Trigrams = R"sql(
CREATE INDEX IF NOT EXISTS idx_audio_duration ON audio_files(duration DESC);
DROP TRIGGER IF EXISTS audio_trigram_ai;
DROP TRIGGER IF EXISTS audio_trigram_ad;
DROP TRIGGER IF EXISTS audio_trigram_au;
DROP TABLE IF EXISTS audio_trigram;
CREATE VIRTUAL TABLE audio_trigram USING fts5(
    filename, description, scene, take, channel_names, metadata_search, path, extension,
    content='audio_files', content_rowid='id', tokenize='trigram', detail='none');
INSERT INTO audio_trigram(audio_trigram) VALUES('rebuild');
)sql";

// A library's first scan leaves its rows out of the full-text indexes while the library is listed in
// fulltext_pending, and indexes them at once at its end (or at the next open after a kill): one bulk
// insert costs a fraction of a trigger's insert per row. library_scans names each library's last
// successful scan and the scans begun since, so that unchanged rows need not be rewritten.
constexpr const char* scanStateTables = R"sql(
CREATE TABLE IF NOT EXISTS fulltext_pending(library_id INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS library_scans(
    library_id INTEGER NOT NULL,
    token TEXT NOT NULL,
    complete INTEGER NOT NULL,
    PRIMARY KEY(library_id, token));
)sql";

// The triggers of the current version: a library whose first scan is under way (listed in
// fulltext_pending) is left out of the full-text indexes until its end.
constexpr const char* pendingAwareTriggers = R"sql(
DROP TRIGGER IF EXISTS audio_ai;
DROP TRIGGER IF EXISTS audio_ad;
DROP TRIGGER IF EXISTS audio_au;
DROP TRIGGER IF EXISTS audio_trigram_ai;
DROP TRIGGER IF EXISTS audio_trigram_ad;
DROP TRIGGER IF EXISTS audio_trigram_au;
CREATE TRIGGER audio_ai AFTER INSERT ON audio_files
WHEN NOT EXISTS (SELECT 1 FROM fulltext_pending WHERE library_id=new.library_id)
BEGIN
    INSERT INTO audio_fts(rowid, filename, description, scene, take, path, metadata_search)
    VALUES (new.id, new.filename, new.description, new.scene, new.take, new.path, new.metadata_search);
END;
CREATE TRIGGER audio_ad AFTER DELETE ON audio_files
WHEN NOT EXISTS (SELECT 1 FROM fulltext_pending WHERE library_id=old.library_id)
BEGIN
    INSERT INTO audio_fts(audio_fts, rowid, filename, description, scene, take, path, metadata_search)
    VALUES ('delete', old.id, old.filename, old.description, old.scene, old.take, old.path, old.metadata_search);
END;
CREATE TRIGGER audio_au AFTER UPDATE ON audio_files
WHEN old.filename IS NOT new.filename OR old.description IS NOT new.description
    OR old.scene IS NOT new.scene OR old.take IS NOT new.take OR old.path IS NOT new.path
    OR old.metadata_search IS NOT new.metadata_search OR old.library_id IS NOT new.library_id
BEGIN
    INSERT INTO audio_fts(audio_fts, rowid, filename, description, scene, take, path, metadata_search)
    SELECT 'delete', old.id, old.filename, old.description, old.scene, old.take, old.path, old.metadata_search
    WHERE NOT EXISTS (SELECT 1 FROM fulltext_pending WHERE library_id=old.library_id);
    INSERT INTO audio_fts(rowid, filename, description, scene, take, path, metadata_search)
    SELECT new.id, new.filename, new.description, new.scene, new.take, new.path, new.metadata_search
    WHERE NOT EXISTS (SELECT 1 FROM fulltext_pending WHERE library_id=new.library_id);
END;
CREATE TRIGGER audio_trigram_ai AFTER INSERT ON audio_files
WHEN NOT EXISTS (SELECT 1 FROM fulltext_pending WHERE library_id=new.library_id)
BEGIN
    INSERT INTO audio_trigram(rowid, filename, description, scene, take, channel_names, metadata_search, path, extension)
    VALUES (new.id, new.filename, new.description, new.scene, new.take, new.channel_names, new.metadata_search,
            new.path, new.extension);
END;
CREATE TRIGGER audio_trigram_ad AFTER DELETE ON audio_files
WHEN NOT EXISTS (SELECT 1 FROM fulltext_pending WHERE library_id=old.library_id)
BEGIN
    INSERT INTO audio_trigram(audio_trigram, rowid, filename, description, scene, take, channel_names,
                              metadata_search, path, extension)
    VALUES ('delete', old.id, old.filename, old.description, old.scene, old.take, old.channel_names,
            old.metadata_search, old.path, old.extension);
END;
CREATE TRIGGER audio_trigram_au AFTER UPDATE ON audio_files
WHEN old.filename IS NOT new.filename OR old.description IS NOT new.description
    OR old.scene IS NOT new.scene OR old.take IS NOT new.take OR old.channel_names IS NOT new.channel_names
    OR old.metadata_search IS NOT new.metadata_search OR old.path IS NOT new.path
    OR old.extension IS NOT new.extension OR old.library_id IS NOT new.library_id
BEGIN
    INSERT INTO audio_trigram(audio_trigram, rowid, filename, description, scene, take, channel_names,
                              metadata_search, path, extension)
    SELECT 'delete', old.id, old.filename, old.description, old.scene, old.take, old.channel_names,
           old.metadata_search, old.path, old.extension
    WHERE NOT EXISTS (SELECT 1 FROM fulltext_pending WHERE library_id=old.library_id);
    INSERT INTO audio_trigram(rowid, filename, description, scene, take, channel_names, metadata_search, path, extension)
    SELECT new.id, new.filename, new.description, new.scene, new.take, new.channel_names, new.metadata_search,
           new.path, new.extension
    WHERE NOT EXISTS (SELECT 1 FROM fulltext_pending WHERE library_id=new.library_id);
END;
)sql";

// A column given to a table that an earlier version may have made without it.
struct Column {
    const char* table;
    const char* name;
    // Follows the name in ALTER TABLE ADD COLUMN, so it must satisfy that statement: a NOT NULL
    // column needs a default that is not NULL, as sort_order has with 0, and a column with
    // REFERENCES must default to NULL when foreign keys are enforced, as group_id does.
    const char* declaration;
};

// One rung of the ladder. Several steps may reach the same version; they then run in the order of
// the list.
struct Step {
    int reaches;                  // the version a file has after it
    bool repeats;                 // runs again at the current version
    std::vector<Column> columns;  // added where missing, before the text runs
    const char* sql;
};

// Every step can run again where it already ran: tables and indexes are made only where missing,
// columns added only where missing, the default list inserted only where none exists, the copy
// ignores rows already there, and triggers and full-text tables are dropped before they are made.
const std::vector<Step>& steps() {
    // The order of the entries is the order of execution, and later ones rely on earlier ones:
    // pendingAwareTriggers writes to audio_trigram from step7Trigrams and asks fulltext_pending
    // from scanStateTables. Were the triggers made without those tables, the next insert into
    // audio_files would fail.
    static const std::vector<Step> ladder {
        {1, false, {}, firstVersion},
        {2, false, {{"audio_files", "channel_names", "TEXT"}}, step1Tables},
        {3, false,
         {{"libraries", "group_id", "INTEGER REFERENCES library_groups(id) ON DELETE SET NULL"},
          {"libraries", "sort_order", "INTEGER NOT NULL DEFAULT 0"}},
         step2Groups},
        {4, false, {}, step3Lists},
        {5, false, {}, step4Counts},
        {6, false, {}, step5UpdateTrigger},
        {7, false, {{"audio_files", "metadata_json", "TEXT"}, {"audio_files", "metadata_search", "TEXT"}}, step6FullText},
        {8, false, {}, step7Trigrams},
        // Earlier builds of the current version made neither.
        {8, true, {}, scanStateTables},
        {8, true, {}, pendingAwareTriggers},
    };
    return ladder;
}

// From 5 to 8 the steps reaching 6, 7 and 8 run. From 8 to 8 just the two repeating ones do, as 8
// > 8 is false for step7Trigrams. From 6 to 7 the repeating steps stay out because they reach 8,
// which keeps the reference schema of version 7 free of their tables.
bool runs(const Step& step, int from, int to) { return (step.reaches > from || step.repeats) && step.reaches <= to; }

// Runs all statements of the text in turn. sqlite3_exec stops at the first that fails, and those
// before it have then taken effect, so undoing them is up to the transaction around the climb.
void execute(sqlite3* connection, const std::string& sql) {
    if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw DatabaseError::sqlite(DatabaseError::Stage::execute, sqlite3_errcode(connection),
                                    sqlite3_extended_errcode(connection));
    }
}

void addColumnIfMissing(sqlite3* connection, const Column& column) {
    // Table, column and declaration are fixed texts of the ladder, never user input.
    sqlite3_stmt* info = nullptr;
    if (sqlite3_prepare_v2(connection, (std::string("PRAGMA table_info(") + column.table + ");").c_str(), -1, &info,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(info);
        throw DatabaseError::sqlite(DatabaseError::Stage::prepare, sqlite3_errcode(connection),
                                    sqlite3_extended_errcode(connection));
    }
    Statement statement(info);
    while (statement.step() == SQLITE_ROW) {
        // Column 1 of table_info is the column's name; column 0 is its position.
        if (!statement.isNull(1) && statement.text(1) == QLatin1String(column.name)) return;
    }
    execute(connection, std::string("ALTER TABLE ") + column.table + " ADD COLUMN " + column.name + " " +
                            column.declaration + ";");
}

// The columns of existing tables that the steps from a stored version add.
std::set<std::pair<QString, QString>> addedColumns(int from) {
    // Holds pairs of table and column. From version 6 these are metadata_json and metadata_search
    // of audio_files; from version 2 group_id and sort_order of libraries come as well; from
    // version 8 there are none, because the repeating steps add no columns.
    std::set<std::pair<QString, QString>> added;
    for (const Step& step : steps()) {
        // Uses the same test as climb with the current version as goal, so a column counts as
        // still to come exactly when a full upgrade would run the step that adds it.
        if (!runs(step, from, current)) continue;
        for (const Column& column : step.columns) added.insert({QLatin1String(column.table), QLatin1String(column.name)});
    }
    return added;
}

// Compares one found object with one form of ours, and is looser than equality in two places: a
// trigger's text is not compared, and a table may lack columns listed in added.
bool fits(const QString& name, const SchemaObject& found, const SchemaObject& ours,
          const std::set<std::pair<QString, QString>>& added) {
    // The table matters for indexes and triggers: one with our name but set on another table is
    // refused. The module tells an FTS5 table from an ordinary table of the same name.
    if (found.type != ours.type || found.table != ours.table || found.module != ours.module) return false;
    if (found.type == QLatin1String("trigger")) return true;
    // Indexes end here, and so would a view.
    if (found.type != QLatin1String("table")) return found.definition == ours.definition;
    // A column we do not know, or one declared otherwise, refuses the table. The columns are
    // looked up by name, so their order is not compared and one appended by ALTER TABLE fits as
    // well as one declared in place.
    for (const auto& [column, declaration] : found.columns) {
        const auto own = ours.columns.find(column);
        if (own == ours.columns.end() || own->second != declaration) return false;
    }
    // A version 6 file without audio_files.metadata_json passes, since the step to 7 adds it.
    // Without audio_files.filename it is refused, since no step would.
    for (const auto& [column, declaration] : ours.columns) {
        if (!found.columns.contains(column) && !added.contains({name, column})) return false;
    }
    return true;
}

}  // namespace

// Begins no transaction itself. An exception leaves the loop at the failing step, before
// user_version is written.
void climb(sqlite3* connection, int from, int to) {
    for (const Step& step : steps()) {
        if (!runs(step, from, to)) continue;
        // Columns come before the text because the text may use them at once, as the index on
        // sort_order in step2Groups does.
        for (const Column& column : step.columns) addColumnIfMissing(connection, column);
        execute(connection, step.sql);
    }
    if (from != to) execute(connection, "PRAGMA user_version=" + std::to_string(to) + ";");
}

// The schemas are built at the first call and then shared; C++ runs this initialisation once even
// when threads race for it. If building throws, nothing is kept and the next call tries again.
const SchemaObjects& reference(int version) {
    static const auto schemas = [] {
        // Indexed by version, so there are nine slots for eight versions. Slot 0 stays empty, and
        // the clamp below keeps it from being returned.
        std::array<SchemaObjects, current + 1> made;
        std::unique_ptr<sqlite3, int (*)(sqlite3*)> connection(
            openSQLite(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), sqlite3_close);
        // One database climbs a version at a time and is read after each, so made[7] holds the
        // schema before step7Trigrams and the repeating steps have run.
        for (int version = 1; version <= current; ++version) {
            climb(connection.get(), version - 1, version);
            made[version] = SchemaObjectsReader::read(connection.get());
        }
        return made;
    }();
    // A stored version of 0 or less is answered with version 1, and one above current with
    // current.
    return schemas[std::clamp(version, 1, current)];
}

// Each object is judged alone, and different objects may match different versions. That is how a
// half-finished upgrade passes: audio_fts may still match version 6 while audio_trigram, already
// made, matches version 8.
bool isOwn(const SchemaObjects& found, int version) {
    const auto added = addedColumns(version);
    // An empty schema skips the loop and is accepted.
    for (const auto& [name, object] : found) {
        bool matched = false;
        // Forms older than the stored version are not tried. An audio_fts without metadata_search
        // passes in a version 6 file through form 6, but not in a version 7 file, as the columns
        // in added belong to audio_files and not to audio_fts.
        for (int form = std::max(version, 1); form <= current && !matched; ++form) {
            const auto own = reference(form).find(name);
            matched = own != reference(form).end() && fits(name, object, own->second, added);
        }
        // One foreign object is enough to refuse the whole file.
        if (!matched) return false;
    }
    return true;
}

// Full equality of both maps: an extra or absent object counts, and so does a trigger's text,
// which fits leaves out.
bool isCurrent(const SchemaObjects& found) { return found == reference(current); }

}  // namespace lumeret::SchemaLadder
