/*
 * Opens a SQLite file for exchange, either writable or as a restricted read-only connection, and
 * reads it with strict checks. A read-only connection is locked down in the constructor, before a
 * caller can run a query. Reading then goes through prepare and next, with text converting the
 * values and ordinaryTable checking that a name is a plain table. Failed statements are reported
 * through throwSqlite from the connection's last error, while unacceptable content becomes a
 * validation failure.
 */
#include "catalogue/exchange/ExchangeSQLite.h"

#include "catalogue/CatalogueValidation.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

namespace lumeret {

ExchangeSQLite::ExchangeSQLite(const QString& path, bool readOnly, bool immutable) {
    // The immutable option tells SQLite that the file cannot change, so it skips locking and
    // change detection. That contradicts a writable connection.
    if (immutable && !readOnly) {
        throw validationFailure(DiagnosticReason::invalidSchema, DiagnosticArea::exchange, "immutable_write_requested");
    }
    // Always an absolute path, so a name can never be read as a URI by a library built to allow that.
    QByteArray name = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    int flags = SQLITE_OPEN_FULLMUTEX;
    if (immutable) {
        // The option can only be passed as a URI parameter, so URI parsing is enabled for this
        // case alone.
        name = sqliteFileURI(name, "immutable=1");
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    } else {
        flags |= readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    }
    handle_ = openSQLite(name.constData(), flags);
    if (!readOnly) {
        return;
    }
    // The opened file brings its own schema. These settings keep its triggers and views from
    // running and limit which functions the schema may call.
    const int settings[][2] = {{SQLITE_DBCONFIG_DEFENSIVE, 1},
                               {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                               {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
                               {SQLITE_DBCONFIG_ENABLE_VIEW, 0}};
    for (const auto& setting : settings) {
        if (sqlite3_db_config(handle_, setting[0], setting[1], nullptr) != SQLITE_OK) {
            // The destructor does not run when a constructor throws, so the handle has to be
            // closed here.
            sqlite3_close(handle_);
            handle_ = nullptr;
            throw DatabaseError::open(QStringLiteral("Cannot isolate the selected index."));
        }
    }
    // A failing execute has already copied the error codes into its exception, so closing the
    // handle before rethrowing loses nothing.
    try {
        execute("PRAGMA trusted_schema=OFF; PRAGMA query_only=ON;");
    } catch (...) {
        sqlite3_close(handle_);
        handle_ = nullptr;
        throw;
    }
}

ExchangeSQLite::~ExchangeSQLite() {
    // Statements are finalized by their owners first; close_v2 still releases the file if one is not.
    sqlite3_close_v2(handle_);
}

// The codes describe the most recent call on the connection, so this must run before another
// SQLite call there. Without a handle both codes are SQLITE_MISUSE, which is 21.
void ExchangeSQLite::throwSqlite(DatabaseError::Stage stage) const {
    if (!handle_) {
        throw DatabaseError::sqlite(stage, SQLITE_MISUSE, SQLITE_MISUSE);
    }
    throw DatabaseError::sqlite(stage, sqlite3_errcode(handle_), sqlite3_extended_errcode(handle_));
}

void ExchangeSQLite::execute(const char* sql) {
    char* message = nullptr;
    const int result = sqlite3_exec(handle_, sql, nullptr, nullptr, &message);
    // The message text is dropped because the error is built from the codes; sqlite3_free accepts
    // null.
    sqlite3_free(message);
    if (result != SQLITE_OK) {
        throwSqlite(DatabaseError::Stage::execute);
    }
}

Statement ExchangeSQLite::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    // Empty or comment-only SQL succeeds with a null statement, which could not be stepped, so it
    // is refused too.
    if (sqlite3_prepare_v2(handle_, sql, -1, &statement, nullptr) != SQLITE_OK || statement == nullptr) {
        sqlite3_finalize(statement);
        throwSqlite(DatabaseError::Stage::execute);
    }
    return Statement(statement);
}

// Returns true on a row and false only at the regular end. Errors throw, so a while loop over it
// cannot mistake a failure for the last row.
bool ExchangeSQLite::next(Statement& statement) {
    const int result = statement.step();
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    throwSqlite(DatabaseError::Stage::execute);
}

qint64 ExchangeSQLite::integer(const char* sql) {
    Statement statement = prepare(sql);
    if (!next(statement)) {
        throw validationFailure(DiagnosticReason::invalidSchema, DiagnosticArea::exchange, "no_format_version");
    }
    return statement.int64(0);
}

std::optional<QString> ExchangeSQLite::text(const Statement& statement, int column) const {
    sqlite3_stmt* raw = statement.get();
    // The type is checked before the text is fetched, because fetching may convert the value and
    // leave its type undefined.
    if (sqlite3_column_type(raw, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
    if (bytes == nullptr) {
        return QString();
    }
    // The size is read after sqlite3_column_text, so it counts the bytes of the UTF-8 form.
    const int size = sqlite3_column_bytes(raw, column);
    // QString::fromUtf8 would silently put replacement characters in place of bad bytes, so they
    // are refused beforehand.
    if (!isValidUTF8(bytes, size)) {
        throw validationFailure(DiagnosticReason::invalidMetadata, DiagnosticArea::exchange, "invalid_utf8");
    }
    return QString::fromUtf8(bytes, size);
}

QSet<QString> ExchangeSQLite::ordinaryTable(const char* name) {
    static const QRegularExpression createTable(QStringLiteral("^\\s*CREATE\\s+TABLE\\b"),
                                                QRegularExpression::CaseInsensitiveOption);
    {
        Statement schema = prepare("SELECT type,sql FROM sqlite_schema WHERE name=?;");
        schema.bindText(1, QString::fromLatin1(name));
        if (!next(schema)) {
            throw validationFailure(DiagnosticReason::invalidSchema, DiagnosticArea::exchange, "no_format_version");
        }
        if (schema.isNull(0)) {
            throw validationFailure(DiagnosticReason::invalidSchema, DiagnosticArea::exchange, "missing_value");
        }
        const std::optional<QString> type = text(schema, 0);
        const std::optional<QString> sql = text(schema, 1);
        // Virtual tables also have the type "table". Their SQL starts with CREATE VIRTUAL TABLE,
        // which the pattern does not match, so they are refused here.
        if (type != QStringLiteral("table") || !sql || !createTable.match(*sql).hasMatch()) {
            throw validationFailure(DiagnosticReason::invalidSchema, DiagnosticArea::exchange, "no_format_version");
        }
    }
    // The name is one of the fixed table names of the import, never text from the file.
    Statement info = prepare((std::string("PRAGMA table_info(") + name + ");").c_str());
    QSet<QString> columns;
    while (next(info)) {
        // Column 1 of table_info is the column's name.
        const std::optional<QString> column = text(info, 1);
        if (!column) {
            throw validationFailure(DiagnosticReason::invalidSchema, DiagnosticArea::exchange, "missing_value");
        }
        columns.insert(*column);
    }
    return columns;
}

// Accepts an empty text, but refuses a zero byte even though UTF-8 allows it.
bool ExchangeSQLite::isValidUTF8(const char* bytes, qsizetype size) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = p[i];
        if (lead == 0) {
            return false;
        }
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        char32_t value = 0;
        char32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        // Checked before the following bytes are read: E2 82 at the end leaves two bytes where
        // three are needed.
        if (size - i < length) {
            return false;
        }
        for (int k = 1; k < length; ++k) {
            const unsigned char next = p[i + k];
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            value = (value << 6) | (next & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past Unicode's end. E2 82 AC gives 0x20AC
        // and passes; C0 AF gives 0x2F, below the minimum 0x80; ED A0 80 gives the surrogate
        // 0xD800.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace lumeret
