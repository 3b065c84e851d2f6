// Search queries: pages of rows and the interruptible count. Both answer exactly the rows of the
// reference statement (SearchSQL::build) in its order, from the in-memory search index: the query's
// rows are found there, and only the rows of the window are read from the catalogue. While the index
// is loading or catching up with changes, the statement answers in its cheaper forms
// (StatementSearch) and the load goes on between searches.
#include "catalogue/store/SearchReader.h"

#include "catalogue/store/Database.h"
#include "catalogue/store/SearchSQL.h"
#include "catalogue/store/internal/ReadConnections.h"
#include "catalogue/store/internal/RecordCodec.h"
#include "catalogue/store/internal/SearchCache.h"
#include "catalogue/store/internal/SearchIndex.h"
#include "catalogue/store/internal/StatementSearch.h"


#include <sqlite3.h>

namespace lumeret {

namespace {

// One read transaction around a search, so that the index, the query's rows and the window's rows
// come from one state of the catalogue. Inside a transaction already open on the connection it
// does nothing.
class ReadSnapshot {
public:
    explicit ReadSnapshot(Database& database) : database_(database), owned_(sqlite3_get_autocommit(database.handle()) != 0) {
        if (owned_) {
            database_.execute("BEGIN;");
        }
    }
    ~ReadSnapshot() {
        if (owned_) {
            database_.readConnections().leave();
            sqlite3_exec(database_.handle(), "COMMIT;", nullptr, nullptr, nullptr);
        }
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

    // The readers joined to this transaction, which begins again with theirs; only a transaction of
    // its own may begin again.
    StatementSearch::Readers readers() {
        if (!owned_) {
            return {};
        }
        return [this]() -> ReadConnections* {
            ReadConnections& readers = database_.readConnections();
            return readers.join() ? &readers : nullptr;
        };
    }

private:
    Database& database_;
    bool owned_;
};

Statement boundStatement(Database& database, const SearchSQL::Built& built) {
    Statement statement = database.prepare(built.sql);
    for (qsizetype i = 0; i < built.bindings.size(); ++i) {
        statement.bindText(static_cast<int>(i + 1), built.bindings[i]);
    }
    return statement;
}

std::vector<AudioRecord> rowsByID(Database& database, const SearchQuery& query, const std::vector<qint64>& ids) {
    std::vector<AudioRecord> rows;
    if (ids.empty()) {
        return rows;
    }
    const SearchSQL::Built built = SearchSQL::rowByID(query);
    Statement statement = boundStatement(database, built);
    const int idPosition = static_cast<int>(built.bindings.size()) + 1;
    rows.reserve(ids.size());
    for (qint64 id : ids) {
        statement.reset();
        statement.bindInt64(idPosition, id);
        const int result = statement.step();
        if (result == SQLITE_ROW) {
            rows.push_back(RecordCodec::decodeRecord(statement));
        } else {
            database.checkDone(result);
        }
    }
    return rows;
}

// Whether the index may answer now; otherwise its load is set going for later searches.
bool indexAnswers(Database& database) {
    SearchIndex& index = database.searchIndex();
    if (index.isCurrent(database)) {
        // What the statement remembered (a large result's rows and names) is not needed any more.
        if (database.searchCache().valid) {
            database.searchCache() = SearchCache{};
        }
        return true;
    }
    index.scheduleLoad(database);
    return false;
}

}  // namespace

std::vector<AudioRecord> SearchReader::results(const SearchQuery& query, qint64 offset, qint64 limit) {
    return database_.queue().syncResult([&] {
        ReadSnapshot snapshot(database_);
        if (!indexAnswers(database_)) {
            return StatementSearch::results(database_, query, offset, limit, snapshot.readers());
        }
        return rowsByID(database_, query, database_.searchIndex().window(database_, query, offset, limit));
    });
}

qint64 SearchReader::resultCount(const SearchQuery& query, const std::function<bool()>& isCancelled) {
    return database_.queue().syncResult([&]() -> qint64 {
        ReadSnapshot snapshot(database_);
        if (!indexAnswers(database_)) {
            return StatementSearch::count(database_, query, isCancelled, snapshot.readers());
        }
        return database_.searchIndex().count(database_, query, isCancelled);
    });
}

SearchReader::IndexSize SearchReader::indexSize() {
    return database_.queue().syncResult([&] {
        ReadSnapshot snapshot(database_);
        SearchIndex& index = database_.searchIndex();
        index.load(database_);
        return IndexSize{index.rowCount(), index.memoryBytes()};
    });
}

}  // namespace lumeret

namespace lumeret {

void SearchReader::startIndexLoad() {
    database_.queue().async([&database = database_] { database.searchIndex().scheduleLoad(database); });
}

void SearchReader::loadIndex() {
    database_.queue().sync([&] {
        ReadSnapshot snapshot(database_);
        database_.searchIndex().load(database_);
    });
}

bool SearchReader::indexIsCurrent() {
    return database_.queue().syncResult([&] { return database_.searchIndex().isCurrent(database_); });
}

void SearchReader::holdIndexLoad(bool held) {
    database_.queue().sync([&] { database_.searchIndex().holdLoad(database_, held); });
}

void SearchReader::setEvaluationHook(std::function<void()> hook) { SearchIndex::setEvaluationHook(std::move(hook)); }

void SearchReader::setIndexLoadHook(std::function<void()> hook) { SearchIndex::setLoadBlockHook(std::move(hook)); }

void SearchReader::forgetRememberedResults() {
    database_.queue().sync([&] {
        database_.searchIndex().forgetResult();
        database_.searchCache() = SearchCache{};
    });
}

}  // namespace lumeret
