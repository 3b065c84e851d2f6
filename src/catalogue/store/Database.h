#pragma once

#include "catalogue/DatabaseError.h"
#include "catalogue/store/Statement.h"
#include "platform/SerialQueue.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

struct sqlite3;

namespace lumeret {

class ReadConnections;
struct SearchCache;
class SearchIndex;
class ScanTokens;

// What opening a catalogue file has done to it so far: nothing, made a new catalogue of a missing or
// empty file, or updated the catalogue there (its schema, its journal, indexes a killed scan left).
enum class CatalogueFileChange { none, created, updated };

// The one owner of a connection to a catalogue file: opening, migration, statements and the queue.
// Every operation runs in one synchronous block on the database queue; callers on any thread block
// until it has run. The stores (LibraryStore, FavoriteListStore, ScanWriter, SearchReader) work over it.
class Database {
public:
    // The schema that index files are exchanged in (other installations read exactly this one).
    static constexpr int schemaVersion = 7;
    // This catalogue's own version: the exchanged schema plus the trigram search index.
    static constexpr int catalogueVersion = 8;

    // Opens or creates the file (its folder must exist), installs lumeret_exact, sets the pragmas
    // and migrates to the current schema. ":memory:" gives a private in-memory catalogue. Another
    // program's SQLite file, whatever its version, is refused as SQLITE_NOTADB at the open stage and
    // left as it was. `change`, when given, follows what the open writes, also when it throws.
    explicit Database(const QString& path, CatalogueFileChange* change = nullptr);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const QString& databasePath() const { return databasePath_; }
    SerialQueue& queue() { return queue_; }

    // Primitives for catalogue operations; call them only inside a block on queue().
    // Runs one or several statements; throws DatabaseError::sqlite with the execute stage.
    void execute(const char* sql);
    // Compiles the first statement of the text; throws DatabaseError::sqlite with the prepare stage.
    Statement prepare(const char* sql);
    Statement prepare(const std::string& sql) { return prepare(sql.c_str()); }
    // The failure of a checked step: the connection's primary and extended codes (21 without one).
    [[noreturn]] void throwSqlite(DatabaseError::Stage stage) const;
    // Throws unless the step result is SQLITE_DONE.
    void checkDone(int stepResult) const;
    sqlite3* handle() const { return handle_.get(); }
    // The in-memory search index (see SearchReader); only on the queue.
    SearchIndex& searchIndex() { return *searchIndex_; }
    // Search state kept between the blocks of one statement search (see StatementSearch); only on the queue.
    SearchCache& searchCache() { return *searchCache_; }
    // Connections that read the parts of a large statement search at once (see StatementSearch); only
    // on the queue.
    ReadConnections& readConnections() { return *readConnections_; }
    // The scans begun on this connection and not ended (see ScanTokens); only on the queue.
    ScanTokens& scanTokens() { return *scanTokens_; }
    // Transactions rolled back on this connection so far: what searches remember from inside one is
    // kept only while this stays the same. Only on the queue.
    qint64 rollbackCount() const { return rollbacks_; }

private:
    struct Closer {
        void operator()(sqlite3* connection) const;
    };

    // Brings the schema to the current one; true when it wrote.
    bool migrate();
    // Indexes the rows a killed first scan left out of the full-text indexes, one library at a time,
    // telling `indexed` after each.
    void indexInterruptedFirstScans(const std::function<void()>& indexed);
    int userVersion();
    QString journalMode();

    std::unique_ptr<sqlite3, Closer> handle_;
    QString databasePath_;
    std::unique_ptr<SearchIndex> searchIndex_;
    std::unique_ptr<SearchCache> searchCache_;
    std::unique_ptr<ScanTokens> scanTokens_;
    // Closed before the connection, which so stays the last one to the file.
    std::unique_ptr<ReadConnections> readConnections_;
    qint64 rollbacks_ = 0;
    // Last: blocks still queued run before the index and the connection go.
    SerialQueue queue_;
};

}  // namespace lumeret
