#include "catalogue/store/Database.h"

#include "catalogue/search/internal/ExactMatch.h"
#include "catalogue/store/DatabaseTransaction.h"
#include "catalogue/store/internal/FullTextPending.h"
#include "catalogue/store/internal/ReadConnections.h"
#include "catalogue/store/internal/ScanSQL.h"
#include "catalogue/store/internal/ScanTokens.h"
#include "catalogue/store/internal/SearchCache.h"
#include "catalogue/store/internal/SearchIndex.h"
#include "catalogue/store/internal/SchemaLadder.h"
#include "catalogue/store/internal/SchemaObjects.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include <sys/stat.h>


namespace lumeret {

namespace {

constexpr int misuse = SQLITE_MISUSE;

static_assert(SchemaLadder::current == Database::catalogueVersion);

// To the catalogue, another program's file is no database: SQLite's own answer for one.
[[noreturn]] void refuseAsForeign() { throw DatabaseError::sqlite(DatabaseError::Stage::open, SQLITE_NOTADB, SQLITE_NOTADB); }

std::optional<struct stat> entryStatus(const QByteArray& path) {
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) return std::nullopt;
    return info;
}

// The catalogue file and its logs as an open finds them. When the open fails on a file it created, it
// takes back what it made, through the file layer SQLite wrote with: that file (the one it created, by
// device and number) and the logs that were not there before. A file that was there before keeps its
// logs, which may hold what its writer still needs, and so does one put in the file's place during the
// open (a sync or backup tool restoring its copy) - all but a rollback journal the open left.
class FilesMadeByOpen {
public:
    explicit FilesMadeByOpen(const QByteArray& path) : path_(path) {
        for (size_t i = 0; i < suffixes.size(); ++i) {
            // What cannot be looked at counts as there: it is never removed.
            struct stat info {};
            there_[i] = ::lstat((path_ + suffixes[i]).constData(), &info) == 0 || errno != ENOENT;
        }
    }

    // Opens the connection, making the file only where nothing had its name. A catalogue kept on
    // another disk and linked back opens through its link, but is never made through it: with that
    // disk away, a new, empty catalogue would stand under its bare mount point. Where something has
    // the name, the file is named by a URI whose mode opens it without making it, so the refusal
    // cannot race with the link changing, while the connection keeps the right to make the files it
    // attaches (an export).
    sqlite3* open() const {
        constexpr int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
        if (!there_[0]) return openSQLite(path_.constData(), flags);
        return openSQLite(sqliteFileURI(path_, "mode=rw").constData(), flags | SQLITE_OPEN_URI);
    }

    void opened(sqlite3* connection) {
        sqlite3_file_control(connection, "main", SQLITE_FCNTL_VFS_POINTER, &vfs_);
        if (there_[0]) return;
        if (const auto info = entryStatus(path_); info && S_ISREG(info->st_mode)) made_ = {info->st_dev, info->st_ino};
    }

    // After the connection has closed. True when the open had created the file and it is gone again.
    bool takeBack() const {
        if (there_[0]) return false;
        const auto file = entryStatus(path_);
        if (!file) return true;
        // Failed before the file was seen: only an empty one can be sure to hold nothing of anyone's.
        const bool ours = S_ISREG(file->st_mode) && (made_ ? made_->first == file->st_dev && made_->second == file->st_ino
                                                           : file->st_size == 0);
        sqlite3_vfs* vfs = vfs_ ? vfs_ : sqlite3_vfs_find(nullptr);
        for (size_t i = suffixes.size() - 1; i > 0; --i) {
            // The catalogue's log is write-ahead, never a rollback journal: one that came during the open
            // is the open's own, and the next open of whatever file stands here would play it into that file.
            if (!ours && i != journal) continue;
            const QByteArray log = path_ + suffixes[i];
            if (const auto info = entryStatus(log); !there_[i] && info && S_ISREG(info->st_mode)) {
                vfs->xDelete(vfs, log.constData(), 0);
            }
        }
        return ours && vfs->xDelete(vfs, path_.constData(), 0) == SQLITE_OK && !entryStatus(path_);
    }

private:
    static constexpr std::array<const char*, 4> suffixes {"", "-journal", "-wal", "-shm"};
    static constexpr size_t journal = 1;
    QByteArray path_;
    std::array<bool, 4> there_ {};
    std::optional<std::pair<dev_t, ino_t>> made_;
    sqlite3_vfs* vfs_ = nullptr;
};

}  // namespace

void Database::Closer::operator()(sqlite3* connection) const { sqlite3_close(connection); }

Database::Database(const QString& path, CatalogueFileChange* change)
    : databasePath_(path), searchIndex_(std::make_unique<SearchIndex>()),
      searchCache_(std::make_unique<SearchCache>()), scanTokens_(std::make_unique<ScanTokens>()),
      readConnections_(std::make_unique<ReadConnections>(*this)), queue_("lumeret.database") {
    // Empty or missing, the file becomes a new catalogue; otherwise what stays written updated it.
    const bool existed = QFileInfo(path).size() > 0;
    const auto wrote = [&] {
        if (change) *change = existed ? CatalogueFileChange::updated : CatalogueFileChange::created;
    };
    const QByteArray utf8Path = path.toUtf8();
    // A start that gives up leaves no file it made: closed first, as closing may still write the logs.
    struct MadeTakenBackOnFailure {
        FilesMadeByOpen made;
        std::unique_ptr<sqlite3, Closer>& handle;
        CatalogueFileChange* change;
        bool armed = true;
        ~MadeTakenBackOnFailure() {
            if (!armed) return;
            handle.reset();
            if (made.takeBack() && change) *change = CatalogueFileChange::none;
        }
    } madeTakenBackOnFailure {FilesMadeByOpen(utf8Path), handle_, change};
    sqlite3* connection = madeTakenBackOnFailure.made.open();
    handle_.reset(connection);
    madeTakenBackOnFailure.made.opened(connection);
    // A log that was there before this connection holds what its writer has not folded into the file
    // yet (another program's, or a newer version's): a start that gives up on the file leaves it to
    // that writer instead of folding it in as the connection closes. It is looked for where SQLite
    // keeps it: beside the file it opened, which for a catalogue at a link is where the link leads.
    struct LogLeftOnFailure {
        sqlite3* connection;
        bool armed;
        ~LogLeftOnFailure() {
            if (armed) sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        }
    };
    const char* opened = sqlite3_db_filename(connection, "main");
    LogLeftOnFailure logLeftOnFailure {
        connection, opened && *opened && QFile::exists(QFile::decodeName(sqlite3_filename_wal(opened)))};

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
    install("lumeret_kept_under", SQLITE_DIRECTONLY, ScanSQL::keptUnderFunction, QStringLiteral("scan"));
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
    if (migrate()) wrote();
    logLeftOnFailure.armed = false;
    // After the schema's commit: the switch cannot be part of a transaction, and rewrites the header.
    if (journalMode() != QLatin1String("wal")) {
        execute("PRAGMA journal_mode=WAL;");
        wrote();
    }
    indexInterruptedFirstScans(wrote);
    madeTakenBackOnFailure.armed = false;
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

bool Database::migrate() {
    const int version = userVersion();
    const SchemaObjects found = SchemaObjectsReader::read(handle_.get());
    // A current catalogue needs nothing, not even the write lock.
    if (version == catalogueVersion && SchemaLadder::isCurrent(found)) return false;
    // Every SQLite file has version 0 until its program sets one, and other programs set theirs:
    // whatever the version, the file is judged before anything is written.
    if (!SchemaLadder::isOwn(found, version)) refuseAsForeign();
    // One transaction: a failure, or a kill part-way, leaves the file as it was. What the ladder
    // leaves must be the current schema exactly, or the opens, searches and reads that follow could
    // fail on it at every start; then none of it stays.
    inTransaction(*this, [&] {
        SchemaLadder::climb(handle_.get(), version);
        if (!SchemaLadder::isCurrent(SchemaObjectsReader::read(handle_.get()))) refuseAsForeign();
    });
    return true;
}

QString Database::journalMode() {
    Statement statement = prepare("PRAGMA journal_mode;");
    return statement.step() == SQLITE_ROW ? statement.text(0) : QString();
}

void Database::indexInterruptedFirstScans(const std::function<void()>& indexed) {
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
        indexed();
    }
}

}  // namespace lumeret
