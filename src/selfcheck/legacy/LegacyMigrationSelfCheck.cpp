/*
 * Runs the migration of an earlier support folder against folders prepared for one situation per
 * case, then checks what is left on disk and in the database. A case gets its own folder, lays out
 * previous/ with real SQLite files or plain bytes, and calls the migration, expecting either
 * success or an exception. Success is judged by counting rows in the moved index, refusal by
 * finding the source bytes unchanged. run() gives the cases a shared temporary root and puts the
 * case label in front of an error.
 */
#include "selfcheck/legacy/LegacyMigrationSelfCheck.h"

#include "catalogue/migration/LegacyMigration.h"
#include "platform/NativeError.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/legacy/MigrationCases.h"

#include <QFile>

#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace lumeret::LegacyMigrationSelfCheck {

FixtureDatabase::FixtureDatabase(const QString& path) {
    const int result = sqlite3_open_v2(QFile::encodeName(path).constData(), &handle_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (result != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and a constructor that
        // throws gets no destructor call, so the handle has to be released here.
        close();
        throw SelfCheckError::assertion(QStringLiteral("migration fixture database open"));
    }
}

FixtureDatabase::~FixtureDatabase() { close(); }

// May run more than once for an object, as when a case closes early and the destructor follows:
// SQLite ignores a null handle, so clearing it makes the second call do nothing.
void FixtureDatabase::close() {
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
}

// One text may hold several statements separated by semicolons. They run in order and stop at the
// first that fails, with the earlier ones already carried out.
void FixtureDatabase::sql(const char* text) {
    expect(sqlite3_exec(handle_, text, nullptr, nullptr, nullptr) == SQLITE_OK,
           QStringLiteral("migration fixture SQL failed"));
}

qint64 FixtureDatabase::count() {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle_, "SELECT count(*) FROM favorites", -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw SelfCheckError::assertion(QStringLiteral("migration count prepare: ") +
                                        QString::fromUtf8(sqlite3_errmsg(handle_)));
    }
    // The value is copied out before the statement is finalised, and the failure is raised only
    // afterwards, so that a throw does not leave the statement open.
    const bool row = sqlite3_step(statement) == SQLITE_ROW;
    const qint64 value = row ? sqlite3_column_int64(statement, 0) : 0;
    sqlite3_finalize(statement);
    expect(row, QStringLiteral("migration count read"));
    return value;
}

// Creates the previous folder but only names the current one, because several cases later assert
// that a refused migration did not create it. A case that needs an existing destination makes it
// itself.
std::pair<QString, QString> locations(const QString& folder) {
    const QString previous = folder + QStringLiteral("/previous");
    std::error_code error;
    std::filesystem::create_directories(localPath(previous), error);
    if (error) {
        throw NativeError::fromErrorCode(error);
    }
    return {previous, folder + QStringLiteral("/current")};
}

bool exists(const QString& path) {
    std::error_code error;
    // Looks at the entry itself and does not follow a link, so a dangling link still counts as
    // present. A lookup that fails for another reason reads as absent.
    return std::filesystem::exists(std::filesystem::symlink_status(localPath(path), error));
}

void makeLink(const QString& target, const QString& link) {
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) != 0) {
        throw NativeError::fileWrite(errno);
    }
}

void removeFile(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        throw NativeError::fileWrite(errno);
    }
}

void expectThrow(const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        // An exception of any type counts as the expected failure. The throw below stands outside
        // the try block, so this handler cannot swallow it.
        return;
    }
    throw SelfCheckError::assertion(QStringLiteral("unsafe migration must fail"));
}

void expectRefusal(const QString& previous, const QString& current) {
    expectThrow([&] { LegacyMigration::migrateSupportDirectory(previous, current, legacyName); });
}

namespace {

void migrate(const QString& previous, const QString& current) {
    LegacyMigration::migrateSupportDirectory(previous, current, legacyName);
}

void makeFolder(const QString& path) {
    std::error_code error;
    std::filesystem::create_directories(localPath(path), error);
    if (error) {
        throw NativeError::fromErrorCode(error);
    }
}

// The names start with a slash because they are appended directly to a folder path. The first two
// are what the earlier application left, the third is the name the index has after migration.
const QString earlierDatabase = QStringLiteral("/Quillmet.sqlite");
const QString earlierJournal = QStringLiteral("/Quillmet.sqlite-wal");
const QString currentDatabase = QStringLiteral("/lumeret.sqlite");
const char* const favoritesTable = "CREATE TABLE favorites(id INTEGER PRIMARY KEY, name TEXT);";

// Builds a database whose rows exist only in its write-ahead log. The main file is captured when
// it holds the table but no rows, the log after two rows are committed, and both are put back once
// the connection is closed. A migration that dropped or ignored the log would give a count of 0
// instead of 2.
void walMigration(const QString& folder) {
    const auto [previous, current] = locations(folder);
    {
        FixtureDatabase db(previous + earlierDatabase);
        // With automatic checkpoints off, the later insert stays in the log. The explicit
        // checkpoint first moves the table definition into the main file and empties the log, so
        // the captured log starts with the insert.
        db.sql((QByteArray("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; ") + favoritesTable +
                " PRAGMA wal_checkpoint(TRUNCATE);")
                   .constData());
        const QByteArray main = readBytes(previous + earlierDatabase);
        db.sql("INSERT INTO favorites VALUES (1, 'Rain'), (2, 'Wind');");
        const QByteArray wal = readBytes(previous + earlierJournal);
        expect(!wal.isEmpty(), QStringLiteral("fixture contains committed WAL rows"));
        // Closing checkpoints and deletes the log; put back what an earlier application left.
        db.close();
        writeBytes(previous + earlierDatabase, main);
        writeBytes(previous + earlierJournal, wal);
    }
    makeFolder(previous + QStringLiteral("/Diagnostics-v2"));
    writeBytes(previous + QStringLiteral("/Diagnostics-v2/events.jsonl"), "sanitized history");
    writeBytes(previous + QStringLiteral("/quillmet-debug.jsonl"), "old plain log");

    migrate(previous, current);
    expect(!exists(previous), QStringLiteral("successful migration removes the previous support path"));
    expect(!exists(current + earlierJournal), QStringLiteral("previous WAL filename removed after checkpoint"));
    FixtureDatabase migrated(current + currentDatabase);
    expect(migrated.count() == 2, QStringLiteral("committed WAL rows survive rename"));
    expect(exists(current + QStringLiteral("/Diagnostics-v2/events.jsonl")),
           QStringLiteral("sanitized history survives migration"));
    expect(!exists(current + QStringLiteral("/quillmet-debug.jsonl")), QStringLiteral("previous plain log removed"));
    // The previous folder is gone by now, so this second run has nothing to move. It must return
    // without an error and leave the index, still open through migrated, at two rows.
    migrate(previous, current);
    expect(migrated.count() == 2, QStringLiteral("retry leaves migrated index intact"));
}

void corruptDatabaseRetained(const QString& folder) {
    const auto [previous, current] = locations(folder);
    const QByteArray text = "not a SQLite database";
    writeBytes(previous + earlierDatabase, text);
    expectRefusal(previous, current);
    expect(readBytes(previous + earlierDatabase) == text, QStringLiteral("corrupt source remains byte-for-byte intact"));
    expect(!exists(current), QStringLiteral("corruption creates no destination"));
}

void conflictingIndexesRetained(const QString& folder) {
    const auto [previous, current] = locations(folder);
    // Unlike the other cases, both sides hold an index under their own name, so the migration
    // cannot pick one without losing the other.
    makeFolder(current);
    writeBytes(previous + earlierDatabase, "previous data");
    writeBytes(current + currentDatabase, "current data");
    expectRefusal(previous, current);
    expect(QString::fromUtf8(readBytes(previous + earlierDatabase)) == QStringLiteral("previous data"),
           QStringLiteral("conflict retains previous data"));
    expect(QString::fromUtf8(readBytes(current + currentDatabase)) == QStringLiteral("current data"),
           QStringLiteral("conflict does not overwrite current data"));
    // Taking the database away leaves the previous folder empty, and the same pair of paths must
    // now migrate without a conflict.
    removeFile(previous + earlierDatabase);
    migrate(previous, current);
    expect(!exists(previous), QStringLiteral("empty leftover source can be cleaned beside current data"));
}

// Starts from the state between two steps: the database already has its current name but still
// lies in the previous folder. The inner scope closes the connection before the folder is moved.
void interruptedRenameResumes(const QString& folder) {
    const auto [previous, current] = locations(folder);
    {
        FixtureDatabase db(previous + currentDatabase);
        db.sql((QByteArray(favoritesTable) + " INSERT INTO favorites VALUES (7, 'Recovered');").constData());
    }
    migrate(previous, current);
    FixtureDatabase migrated(current + currentDatabase);
    expect(migrated.count() == 1, QStringLiteral("interrupted database rename resumes without loss"));
}

void symbolicLinkRetained(const QString& folder) {
    const auto [previous, current] = locations(folder);
    const QString external = folder + QStringLiteral("/external.sqlite");
    const QByteArray text = "external user data";
    writeBytes(external, text);
    // The link stands exactly where the migration expects the database, while its target lies
    // outside both support folders.
    makeLink(external, previous + earlierDatabase);
    expectRefusal(previous, current);
    expect(readBytes(external) == text, QStringLiteral("linked external file is never modified"));
    expect(!exists(current), QStringLiteral("linked database is not moved"));
}

// Row 1 is committed on its own; row 2 belongs to a transaction left open, whose write lock keeps
// the migration out. The rollback drops row 2 and the end of the scope closes the writer, so the
// retry finds one row.
void busyDatabaseRetained(const QString& folder) {
    const auto [previous, current] = locations(folder);
    {
        FixtureDatabase writer(previous + earlierDatabase);
        writer.sql((QByteArray("PRAGMA journal_mode=WAL; ") + favoritesTable +
                    " INSERT INTO favorites VALUES (1, 'Saved'); BEGIN IMMEDIATE; INSERT INTO favorites VALUES (2, "
                    "'Pending');")
                       .constData());
        // The migration waits out its busy timeout of about 3 s before it refuses.
        expectRefusal(previous, current);
        expect(exists(previous + earlierDatabase), QStringLiteral("busy source is retained"));
        expect(!exists(current), QStringLiteral("busy index is never moved"));
        writer.sql("ROLLBACK;");
    }
    migrate(previous, current);
    FixtureDatabase migrated(current + currentDatabase);
    expect(migrated.count() == 1, QStringLiteral("migration retries after writer closes transaction"));
}

void unexpectedJournalRetained(const QString& folder) {
    const auto [previous, current] = locations(folder);
    {
        // The index has its current name while the log beside it has the earlier one, so the log
        // does not belong to this database by name and its content cannot be replayed into it.
        FixtureDatabase db(previous + currentDatabase);
        db.sql((QByteArray(favoritesTable) + " INSERT INTO favorites VALUES (1, 'Saved');").constData());
    }
    const QByteArray journal = "unexpected committed journal";
    writeBytes(previous + earlierJournal, journal);
    // The folder is moved before the log is found: what follows is read from the current folder.
    expectRefusal(previous, current);
    expect(readBytes(current + earlierJournal) == journal,
           QStringLiteral("nonempty previous journal remains fatal and is never deleted"));
    {
        FixtureDatabase migrated(current + currentDatabase);
        expect(migrated.count() == 1, QStringLiteral("index retained alongside unexpected journal"));
    }
    // A later launch finds no previous folder and must still not take the migration for done.
    expectRefusal(previous, current);
    expect(readBytes(current + earlierJournal) == journal,
           QStringLiteral("a later launch still refuses the unexpected journal"));
}

}  // namespace

void run() {
    const TemporaryFolder root(QStringLiteral("lumeret-migration-"));
    const auto in = [&](const char* name) { return root.filePath(QString::fromLatin1(name)); };
    // A case that works on files gets its own subfolder, so what one leaves behind cannot affect
    // the next. The lambdas refer to root through in, which is why root is declared first and
    // outlives them.
    const std::pair<QString, std::function<void()>> cases[] = {
        {QStringLiteral("walMigration"), [&] { walMigration(in("wal")); }},
        {QStringLiteral("corruptDatabaseRetained"), [&] { corruptDatabaseRetained(in("corrupt")); }},
        {QStringLiteral("conflictingIndexesRetained"), [&] { conflictingIndexesRetained(in("conflict")); }},
        {QStringLiteral("interruptedRenameResumes"), [&] { interruptedRenameResumes(in("resume")); }},
        {QStringLiteral("symbolicLinkRetained"), [&] { symbolicLinkRetained(in("link")); }},
        {QStringLiteral("busyDatabaseRetained"), [&] { busyDatabaseRetained(in("busy")); }},
        {QStringLiteral("staging cleanup"), [&] { stagingCleanup(in("staging")); }},
        {QStringLiteral("preferences"), [] { preferenceMigration(); }},
        {QStringLiteral("physical preferences"), [&] { physicalPreferenceCleanup(in("physical-preferences")); }},
        {QStringLiteral("cleanup permissions"), [] { cleanupPermissions(); }},
        {QStringLiteral("unexpected journal"), [&] { unexpectedJournalRetained(in("journal")); }},
    };
    for (const auto& [label, body] : cases) {
        try {
            body();
        } catch (...) {
            // An inner assertion is escaped once more inside the outer one: a failure x in
            // walMigration reads assertion("walMigration: assertion(\"x\")"). Throwing here ends
            // the loop, so later cases do not run.
            throw SelfCheckError::assertion(label + QStringLiteral(": ") +
                                            SelfCheckError::textForm(std::current_exception()));
        }
    }
}

}  // namespace lumeret::LegacyMigrationSelfCheck
