/*
 * Carries values between Qt or standard types and one SQLite prepared statement, and opens the
 * connections such statements run on. Values are bound first, step() then runs to a row, and the
 * column readers take from that current row. A statement that has been stepped needs reset()
 * before it takes new values. An empty optional becomes SQL NULL on the way in, and step() hands
 * its result code to the caller, whereas openSQLite throws.
 */
#include "catalogue/store/Statement.h"

#include "catalogue/DatabaseError.h"

#include <sqlite3.h>

#include <cstring>

namespace lumeret {

Statement::~Statement() { finalize(); }

// The self check matters because finalize() would destroy the very handle about to be taken.
// Clearing the other side leaves one owner, so the handle is finalized once.
Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        finalize();
        statement_ = other.statement_;
        other.statement_ = nullptr;
    }
    return *this;
}

void Statement::finalize() {
    if (statement_) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
}

void Statement::bindText(int position, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    // SQLite must copy here, since the converted bytes die on return. A null QString binds as
    // empty text, not NULL.
    sqlite3_bind_text(statement_, position, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void Statement::bindText(int position, const std::optional<QString>& value) {
    if (value) {
        bindText(position, *value);
    } else {
        bindNull(position);
    }
}

void Statement::bindUTF8(int position, std::string_view value) {
    sqlite3_bind_text(statement_, position, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

std::string Statement::utf8(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    // The length is asked after the conversion to text, so it counts UTF-8 bytes, and embedded
    // NULs are kept.
    return bytes ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}

void Statement::bindInt64(int position, qint64 value) { sqlite3_bind_int64(statement_, position, value); }

void Statement::bindInt64(int position, const std::optional<qint64>& value) {
    if (value) {
        bindInt64(position, *value);
    } else {
        bindNull(position);
    }
}

void Statement::bindDouble(int position, double value) { sqlite3_bind_double(statement_, position, value); }

void Statement::bindDouble(int position, const std::optional<double>& value) {
    if (value) {
        bindDouble(position, *value);
    } else {
        bindNull(position);
    }
}

void Statement::bindNull(int position) { sqlite3_bind_null(statement_, position); }

int Statement::step() { return sqlite3_step(statement_); }

// Bindings survive a reset; clearBindings() is what sets them back to NULL.
void Statement::reset() { sqlite3_reset(statement_); }

void Statement::clearBindings() { sqlite3_clear_bindings(statement_); }

bool Statement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

// SQL NULL reads as 0 here and in int32() and real(), so ask isNull() first where the difference
// counts.
qint64 Statement::int64(int column) const { return sqlite3_column_int64(statement_, column); }

int Statement::int32(int column) const { return sqlite3_column_int(statement_, column); }

double Statement::real(int column) const { return sqlite3_column_double(statement_, column); }

QString Statement::text(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (!bytes) {
        return QString();
    }
    return QString::fromUtf8(bytes, static_cast<qsizetype>(std::strlen(bytes)));
}

std::optional<QString> Statement::optionalText(int column) const {
    if (isNull(column)) {
        return std::nullopt;
    }
    return text(column);
}

sqlite3* openSQLite(const char* fileName, int flags) {
    sqlite3* connection = nullptr;
    const int result = sqlite3_open_v2(fileName, &connection, flags, nullptr);
    if (result != SQLITE_OK || connection == nullptr) {
        int code = SQLITE_CANTOPEN;
        int extended = SQLITE_CANTOPEN;
        if (connection) {
            // The codes live in the connection, so they are read before it closes.
            code = sqlite3_errcode(connection);
            extended = sqlite3_extended_errcode(connection);
            sqlite3_close(connection);
        }
        throw DatabaseError::sqlite(DatabaseError::Stage::open, code, extended);
    }
    return connection;
}

QByteArray sqliteFileURI(const QByteArray& path, const char* parameter) {
    return (path.startsWith('/') ? "file://" : "file:") + path.toPercentEncoding("/") + '?' + parameter;
}

}  // namespace lumeret
