#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace lumeret {

// One compiled SQLite statement, finalized when it goes. Text is bound as a copy (SQLITE_TRANSIENT).
class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
    ~Statement();
    Statement(Statement&& other) noexcept : statement_(other.statement_) { other.statement_ = nullptr; }
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return statement_; }
    void finalize();

    // Positions are 1-based. Binding results are not checked: a bad position is a programming error
    // that the following step reports.
    void bindText(int position, const QString& value);
    void bindText(int position, const std::optional<QString>& value);
    void bindInt64(int position, qint64 value);
    void bindInt64(int position, const std::optional<qint64>& value);
    void bindDouble(int position, double value);
    void bindDouble(int position, const std::optional<double>& value);
    void bindNull(int position);
    // Bytes already in UTF-8, bound as they are.
    void bindUTF8(int position, std::string_view value);

    // The SQLite result code of one step (SQLITE_ROW, SQLITE_DONE or an error).
    int step();
    void reset();
    void clearBindings();

    // Columns are 0-based.
    bool isNull(int column) const;
    qint64 int64(int column) const;
    int int32(int column) const;
    double real(int column) const;
    // UTF-8 up to the first NUL, invalid sequences replaced; NULL gives an empty text.
    QString text(int column) const;
    std::optional<QString> optionalText(int column) const;
    // The column's bytes as stored.
    std::string utf8(int column) const;

private:
    sqlite3_stmt* statement_ = nullptr;
};

// Opens a SQLite connection with the given flags, or throws DatabaseError at the open stage with the
// connection's codes (the half-open connection is closed).
sqlite3* openSQLite(const char* fileName, int flags);

// The "file:" URI that names the file at `path` (its bytes) to SQLite, with one query parameter such
// as "mode=rw"; open it with SQLITE_OPEN_URI. Every byte of the path but unreserved ones and slashes
// is escaped, so no name can end the path, add a parameter or be read as an escape.
QByteArray sqliteFileURI(const QByteArray& path, const char* parameter);

}  // namespace lumeret
