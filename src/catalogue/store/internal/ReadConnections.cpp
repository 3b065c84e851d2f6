#include "catalogue/store/internal/ReadConnections.h"

#include "catalogue/search/internal/ExactMatch.h"
#include "catalogue/store/Database.h"
#include "platform/WorkerPool.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace lumeret {

namespace {

// Six readers bring a large search's pass to between a third and a quarter of its time on one
// connection, and hold that better than four on a machine busy with other work; eight gain nothing
// more, and each one keeps a worker from the rest of the program.
constexpr int maximumReaders = 6;

// The readers never write, and read the file through a map (as much of it as SQLite maps, 2 GiB), so
// their own page caches stay small. A map also costs a reader that has not read the file before far
// less than reading its pages in.
constexpr const char* readerSettings =
    "PRAGMA query_only=1; PRAGMA mmap_size=2147418112; PRAGMA cache_size=-4096; PRAGMA temp_store=MEMORY;";

std::mutex hookLock;
std::function<void(ReadConnections::Stage)> joinHook;

void runHook(ReadConnections::Stage stage) {
    std::function<void(ReadConnections::Stage)> hook;
    {
        std::lock_guard guard(hookLock);
        hook = joinHook;
    }
    if (hook) hook(stage);
}

bool run(sqlite3* connection, const char* sql) {
    return sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

void ReadConnections::Closer::operator()(sqlite3* connection) const { sqlite3_close(connection); }

ReadConnections::ReadConnections(Database& database) : database_(database) {}

ReadConnections::~ReadConnections() { leave(); }

void ReadConnections::setJoinHook(std::function<void(Stage)> hook) {
    std::lock_guard guard(hookLock);
    joinHook = std::move(hook);
}

bool ReadConnections::open() {
    if (opened_ || unavailable_) {
        return opened_;
    }
    unavailable_ = true;  // until every connection has opened
    const char* file = sqlite3_db_filename(database_.handle(), "main");
    // Two at least, so that a search takes the same route on every machine; on one core they read in turn.
    const int count = std::clamp(WorkerPool::shared().threadCount(), 2, maximumReaders);
    if (!file || !*file) {
        return false;  // in memory
    }
    try {
        // The lock connection only ever begins and rolls back; it is opened for writing because only a
        // writer can hold the write lock. Neither it nor a reader makes a file that is not there, and
        // neither waits for a lock: a busy catalogue is read on the database connection alone.
        lock_.reset(openSQLite(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
        for (int i = 0; i < count; ++i) {
            Connection reader(openSQLite(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX));
            if (!run(reader.get(), readerSettings) ||
                sqlite3_create_function_v2(reader.get(), "lumeret_exact", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                           nullptr, lumeretExactMatch, nullptr, nullptr, nullptr) != SQLITE_OK) {
                throw DatabaseError::open(QStringLiteral("A search reader could not be set up."));
            }
            readers_.push_back(std::move(reader));
        }
    } catch (const DatabaseError&) {
        readers_.clear();
        lock_.reset();
        return false;
    }
    unavailable_ = false;
    opened_ = true;
    return true;
}

bool ReadConnections::join() {
    if (joined_) {
        return true;
    }
    if (!open()) {
        return false;
    }
    runHook(Stage::before);
    if (!run(lock_.get(), "BEGIN IMMEDIATE;")) {
        return false;  // a writer holds the lock: no state the readers could be sure to share
    }
    sqlite3* connection = database_.handle();
    // No commit can come from here until the lock goes: every transaction begun now sees the last one.
    const bool restarted = run(connection, "COMMIT; BEGIN; PRAGMA schema_version;");
    if (!restarted && sqlite3_get_autocommit(connection)) {
        run(connection, "BEGIN;");
    }
    if (restarted) {
        runHook(Stage::locked);
    }
    bool begun = restarted;
    for (std::size_t i = 0; begun && i < readers_.size(); ++i) {
        begun = run(readers_[i].get(), "BEGIN; PRAGMA schema_version;");
    }
    run(lock_.get(), "ROLLBACK;");
    if (!begun) {
        endReaders();
        return false;
    }
    joined_ = true;
    runHook(Stage::joined);
    return true;
}

void ReadConnections::leave() {
    endReaders();
    joined_ = false;
}

void ReadConnections::endReaders() {
    for (const Connection& reader : readers_) {
        if (!sqlite3_get_autocommit(reader.get())) {
            run(reader.get(), "ROLLBACK;");
        }
    }
}

void ReadConnections::inParallel(const std::function<void(std::size_t, sqlite3*)>& part,
                                 const std::function<void()>& beside) {
    // beside() first: the work is taken in index order, and it is the one that can answer soonest.
    const std::size_t first = beside ? 1 : 0;
    const std::size_t count = readers_.size() + first;
    WorkerPool::shared().parallelFor(
        count,
        [&](std::size_t i) {
            if (i < first) {
                beside();
            } else {
                part(i - first, readers_[i - first].get());
            }
        },
        static_cast<int>(count));
}

}  // namespace lumeret
