#pragma once

#include "catalogue/DatabaseError.h"
#include "catalogue/store/Statement.h"

#include <QSet>
#include <QString>

#include <optional>

struct sqlite3;

namespace lumeret {

// One SQLite connection to a file other than the catalogue: an index from outside (read-only and
// isolated from everything the file's schema could make SQLite run) or a private scratch file.
// Owned by one operation at a time; closed when it goes.
class ExchangeSQLite {
public:
    // readOnly false: read-write, creating the file. readOnly true: read-only, with defensive mode on,
    // triggers, views and schema trust off and query_only set. immutable (read-only only) opens the
    // path as a "file:" URI with immutable=1, so SQLite neither locks the file nor looks for journals.
    ExchangeSQLite(const QString& path, bool readOnly, bool immutable);
    ~ExchangeSQLite();
    ExchangeSQLite(const ExchangeSQLite&) = delete;
    ExchangeSQLite& operator=(const ExchangeSQLite&) = delete;

    sqlite3* handle() const { return handle_; }

    // Runs one or more statements.
    void execute(const char* sql);
    // Compiles the whole text as one statement.
    Statement prepare(const char* sql);
    // Steps once: true when a row is ready, false when done.
    bool next(Statement& statement);
    // The first column of the first row; no row is a "no_format_version" failure.
    qint64 integer(const char* sql);
    // NULL gives nullopt; otherwise the bytes must be UTF-8 without a zero byte ("invalid_utf8").
    std::optional<QString> text(const Statement& statement, int column) const;
    // The columns of a plain table called name; a view, a virtual table or a missing table is
    // refused from the schema alone, without evaluating anything. name is a fixed table name.
    QSet<QString> ordinaryTable(const char* name);

    // DatabaseError::sqlite with the connection's primary and extended codes.
    [[noreturn]] void throwSqlite(DatabaseError::Stage stage) const;

    // Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
    static bool isValidUTF8(const char* bytes, qsizetype size);

private:
    sqlite3* handle_ = nullptr;
};

}  // namespace lumeret
