#include "catalogue/store/Database.h"

#include "catalogue/search/internal/ExactMatch.h"
#include "catalogue/store/DatabaseTransaction.h"
#include "catalogue/store/internal/FullTextPending.h"
#include "catalogue/store/internal/ScanSQL.h"
#include "catalogue/store/internal/ScanTokens.h"
#include "catalogue/store/internal/SearchCache.h"
#include "catalogue/store/internal/SearchIndex.h"
#include "catalogue/store/internal/SchemaObjects.h"

#include <QFile>

#include <sqlite3.h>


namespace lumeret {

namespace {

constexpr int misuse = SQLITE_MISUSE;

// First forms of the tables, indexes, full-text table and triggers; on a current file they all
// exist and nothing changes.
constexpr const char* baseStatements = R"sql(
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

constexpr const char* step1Tables = R"sql(
CREATE TABLE IF NOT EXISTS favorites(path TEXT PRIMARY KEY, added_at REAL NOT NULL);
CREATE TABLE IF NOT EXISTS recents(path TEXT PRIMARY KEY, used_at REAL NOT NULL);
CREATE INDEX IF NOT EXISTS idx_recents_used ON recents(used_at DESC);
)sql";

constexpr const char* step2Groups = R"sql(
CREATE TABLE IF NOT EXISTS library_groups(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS idx_libraries_group_order ON libraries(group_id,sort_order);
UPDATE libraries SET sort_order=id WHERE sort_order=0;
)sql";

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

constexpr const char* step4Counts = R"sql(
CREATE TABLE IF NOT EXISTS usage_counts(path TEXT PRIMARY KEY, use_count INTEGER NOT NULL DEFAULT 0);
)sql";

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
// candidate filter of fast searches, and an index for the duration order.
constexpr const char* step7Trigrams = R"sql(
CREATE INDEX IF NOT EXISTS idx_audio_duration ON audio_files(duration DESC);
DROP TRIGGER IF EXISTS audio_trigram_ai;
DROP TRIGGER IF EXISTS audio_trigram_ad;
DROP TRIGGER IF EXISTS audio_trigram_au;
DROP TABLE IF EXISTS audio_trigram;
CREATE VIRTUAL TABLE audio_trigram USING fts5(
    filename, description, scene, take, channel_names, metadata_search, path, extension,
    content='audio_files', content_rowid='id', tokenize='trigram', detail='none');
CREATE TRIGGER audio_trigram_ai AFTER INSERT ON audio_files BEGIN
    INSERT INTO audio_trigram(rowid, filename, description, scene, take, channel_names, metadata_search, path, extension)
    VALUES (new.id, new.filename, new.description, new.scene, new.take, new.channel_names, new.metadata_search,
            new.path, new.extension);
END;
CREATE TRIGGER audio_trigram_ad AFTER DELETE ON audio_files BEGIN
    INSERT INTO audio_trigram(audio_trigram, rowid, filename, description, scene, take, channel_names,
                              metadata_search, path, extension)
    VALUES ('delete', old.id, old.filename, old.description, old.scene, old.take, old.channel_names,
            old.metadata_search, old.path, old.extension);
END;
CREATE TRIGGER audio_trigram_au AFTER UPDATE ON audio_files
WHEN old.filename IS NOT new.filename OR old.description IS NOT new.description
    OR old.scene IS NOT new.scene OR old.take IS NOT new.take OR old.channel_names IS NOT new.channel_names
    OR old.metadata_search IS NOT new.metadata_search OR old.path IS NOT new.path
    OR old.extension IS NOT new.extension
BEGIN
    INSERT INTO audio_trigram(audio_trigram, rowid, filename, description, scene, take, channel_names,
                              metadata_search, path, extension)
    VALUES ('delete', old.id, old.filename, old.description, old.scene, old.take, old.channel_names,
            old.metadata_search, old.path, old.extension);
    INSERT INTO audio_trigram(rowid, filename, description, scene, take, channel_names, metadata_search, path, extension)
    VALUES (new.id, new.filename, new.description, new.scene, new.take, new.channel_names, new.metadata_search,
            new.path, new.extension);
END;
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

// The marker the current triggers carry; older ones are replaced at open.
constexpr const char* pendingTriggerMarker = "fulltext_pending";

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

// What a catalogue of ours may hold: the objects our creation makes, read once from a private one.
const SchemaObjects& ownObjects() {
    static const SchemaObjects objects = [] {
        Database reference(QStringLiteral(":memory:"));
        return reference.queue().syncResult([&] { return SchemaObjectsReader::read(reference); });
    }();
    return objects;
}

bool scanTriggersCurrent(Database& database) {
    Statement trigger =
        database.prepare("SELECT sql FROM sqlite_master WHERE type='trigger' AND name='audio_trigram_au';");
    return trigger.step() == SQLITE_ROW && !trigger.isNull(0) &&
           trigger.text(0).contains(QLatin1String(pendingTriggerMarker));
}

}  // namespace

void Database::Closer::operator()(sqlite3* connection) const { sqlite3_close(connection); }

Database::Database(const QString& path)
    : databasePath_(path), searchIndex_(std::make_unique<SearchIndex>()),
      searchCache_(std::make_unique<SearchCache>()), scanTokens_(std::make_unique<ScanTokens>()),
      queue_("lumeret.database") {
    const QByteArray utf8Path = path.toUtf8();
    sqlite3* connection =
        openSQLite(utf8Path.constData(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
    handle_.reset(connection);
    // A log that was there before this connection holds what its writer has not folded into the file
    // yet (another program's, or a newer version's): a start that gives up on the file leaves it to
    // that writer instead of folding it in as the connection closes.
    struct LogLeftOnFailure {
        sqlite3* connection;
        bool armed;
        ~LogLeftOnFailure() {
            if (armed) sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        }
    } logLeftOnFailure {connection, QFile::exists(path + QStringLiteral("-wal"))};

    const auto install = [connection](const char* name, int flags, void (*function)(sqlite3_context*, int, sqlite3_value**),
                                      const QString& what) {
        if (sqlite3_create_function_v2(connection, name, 2, SQLITE_UTF8 | flags, nullptr, function, nullptr, nullptr,
                                       nullptr) != SQLITE_OK) {
            throw DatabaseError::open(QStringLiteral("Could not install the ") + what + QStringLiteral(" function: ") +
                                      QString::fromUtf8(sqlite3_errmsg(connection)));
        }
    };
    install("lumeret_exact", SQLITE_DETERMINISTIC, lumeretExactMatch, QStringLiteral("exact-search"));
    // Only a statement of ours can bind its list.
    install("lumeret_kept", SQLITE_DIRECTONLY, ScanSQL::keptFunction, QStringLiteral("scan"));
    // Checked before any pragma that writes, so a newer version's file is left exactly as it is: the
    // ladder cannot know what that version changed, and lowering its number would hide the change.
    if (const int version = userVersion(); version > catalogueVersion) {
        throw DatabaseError::open(QStringLiteral("The sound index was made by a newer version of Lumeret (index format ") +
                                  QString::number(version) + QStringLiteral("; this version reads up to format ") +
                                  QString::number(catalogueVersion) +
                                  QStringLiteral("). Install the newer version of Lumeret to open it."));
    }
    // Settings of this connection alone: nothing reaches the file before migrate() has judged it ours.
    execute("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000;");
    // A larger page cache and a memory map keep a million-row catalogue's indexes in memory.
    execute("PRAGMA cache_size=-65536; PRAGMA mmap_size=268435456;");
    // Every row a scan writes fires triggers, so SQLite keeps a statement journal of the pages it
    // touches; past 64 KiB that journal is a temporary file, written page by page for every row. Set
    // before anything temporary exists: changing it drops the connection's temporary objects.
    execute("PRAGMA temp_store=MEMORY;");
    // A row that INSERT OR REPLACE (or UPDATE OR REPLACE) deletes fires the delete triggers too, so
    // the full-text indexes and the search journal forget it.
    execute("PRAGMA recursive_triggers=ON;");
    // Searches drop what they remember from inside a transaction that is then undone.
    sqlite3_rollback_hook(
        connection, [](void* rollbacks) { ++*static_cast<qint64*>(rollbacks); }, &rollbacks_);
    migrate();
    logLeftOnFailure.armed = false;
    // After the schema's commit: the switch cannot be part of a transaction, and rewrites the header.
    execute("PRAGMA journal_mode=WAL;");
    indexInterruptedFirstScans();
    searchIndex_->attach(connection);
}

Database::~Database() {
    // Queued load blocks must not set off more of the load while the queue drains.
    searchIndex_->stop();
}

void Database::execute(const char* sql) {
    char* message = nullptr;
    const int result = sqlite3_exec(handle_.get(), sql, nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
        sqlite3_free(message);
        throwSqlite(DatabaseError::Stage::execute);
    }
}

Statement Database::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle_.get(), sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        throwSqlite(DatabaseError::Stage::prepare);
    }
    return Statement(statement);
}

void Database::throwSqlite(DatabaseError::Stage stage) const {
    if (!handle_) {
        throw DatabaseError::sqlite(stage, misuse, misuse);
    }
    throw DatabaseError::sqlite(stage, sqlite3_errcode(handle_.get()), sqlite3_extended_errcode(handle_.get()));
}

void Database::checkDone(int stepResult) const {
    if (stepResult != SQLITE_DONE) {
        throwSqlite(DatabaseError::Stage::execute);
    }
}

int Database::userVersion() {
    Statement statement = prepare("PRAGMA user_version;");
    return statement.step() == SQLITE_ROW ? statement.int32(0) : 0;
}

void Database::migrate() {
    const int version = userVersion();
    if (version == catalogueVersion) {
        // On a current file these find everything in place and write nothing.
        execute(baseStatements);
        execute(scanStateTables);
        if (!scanTriggersCurrent(*this)) {
            inTransaction(*this, [&] { execute(pendingAwareTriggers); });
        }
        return;
    }
    // Every SQLite file has version 0 until its program sets one: it is a catalogue only when it holds
    // nothing yet, or nothing but what our own creation makes (an earlier build's creation cut short,
    // a first-version catalogue). Judged before anything is written.
    if (version == 0) {
        const SchemaObjects found = SchemaObjectsReader::read(*this);
        if (!found.empty() && !SchemaObjectsReader::within(found, ownObjects())) {
            // To the catalogue, another program's file is no database: SQLite's own answer for one.
            throw DatabaseError::sqlite(DatabaseError::Stage::open, SQLITE_NOTADB, SQLITE_NOTADB);
        }
    }
    // One transaction: a failure, or a kill part-way, leaves the file as it was.
    inTransaction(*this, [&] {
        execute(baseStatements);
        execute(scanStateTables);
        if (version <= 1) {
            addColumnIfMissing("channel_names", "audio_files", "TEXT");
            execute(step1Tables);
        }
        if (version <= 2) {
            addColumnIfMissing("group_id", "libraries", "INTEGER REFERENCES library_groups(id) ON DELETE SET NULL");
            addColumnIfMissing("sort_order", "libraries", "INTEGER NOT NULL DEFAULT 0");
            execute(step2Groups);
        }
        if (version <= 3) {
            execute(step3Lists);
        }
        if (version <= 4) {
            execute(step4Counts);
        }
        if (version <= 5) {
            execute(step5UpdateTrigger);
        }
        if (version <= 6) {
            addColumnIfMissing("metadata_json", "audio_files", "TEXT");
            addColumnIfMissing("metadata_search", "audio_files", "TEXT");
            execute(step6FullText);
        }
        execute(step7Trigrams);
        setUserVersion(catalogueVersion);
        // Step 7 made the triggers without the pass over libraries being indexed in bulk.
        execute(pendingAwareTriggers);
    });
}

void Database::indexInterruptedFirstScans() {
    // A first scan killed before its end left its rows out of the indexes.
    std::vector<qint64> pending;
    {
        Statement libraries = prepare("SELECT library_id FROM fulltext_pending;");
        while (libraries.step() == SQLITE_ROW) {
            pending.push_back(libraries.int64(0));
        }
    }
    for (const qint64 libraryID : pending) {
        inTransaction(*this, [&] { FullTextPending::complete(*this, libraryID); });
    }
}

void Database::addColumnIfMissing(const char* column, const char* table, const char* declaration) {
    // Table, column and declaration are fixed texts of the migration, never user input.
    Statement info = prepare(std::string("PRAGMA table_info(") + table + ");");
    while (info.step() == SQLITE_ROW) {
        if (!info.isNull(1) && info.text(1) == QLatin1String(column)) {
            return;
        }
    }
    execute((std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + declaration + ";").c_str());
}

void Database::setUserVersion(int version) {
    execute(("PRAGMA user_version=" + std::to_string(version) + ";").c_str());
}

}  // namespace lumeret
