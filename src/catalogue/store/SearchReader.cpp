// Search queries: pages of rows and the interruptible count.
#include "catalogue/store/SearchReader.h"

#include "catalogue/store/Database.h"

#include "catalogue/store/SearchSQL.h"
#include "catalogue/store/internal/RecordCodec.h"
#include "platform/CancellationError.h"

#include <sqlite3.h>

namespace lumeret {

namespace {

constexpr int progressPeriod = 2000;

void bindAll(Statement& statement, const QStringList& bindings) {
    for (qsizetype i = 0; i < bindings.size(); ++i) {
        statement.bindText(static_cast<int>(i + 1), bindings[i]);
    }
}

struct CancelBox {
    const std::function<bool()>* check;
};

int progressHandler(void* context) {
    if (!context) {
        return 0;
    }
    const auto* box = static_cast<const CancelBox*>(context);
    return (*box->check)() ? 1 : 0;
}

}  // namespace

std::vector<AudioRecord> SearchReader::results(const SearchQuery& query, qint64 offset, qint64 limit) {
    const SearchSQL::Built built = SearchSQL::build(query, false, limit, offset);
    return database_.queue().syncResult([&] {
        Statement statement = database_.prepare(built.sql);
        bindAll(statement, built.bindings);
        std::vector<AudioRecord> rows;
        int result = statement.step();
        while (result == SQLITE_ROW) {
            rows.push_back(RecordCodec::decodeRecord(statement));
            result = statement.step();
        }
        // A failing step must not pass for a complete (shorter) page.
        database_.checkDone(result);
        return rows;
    });
}

qint64 SearchReader::resultCount(const SearchQuery& query, const std::function<bool()>& isCancelled) {
    const SearchSQL::Built built = SearchSQL::build(query, true);
    return database_.queue().syncResult([&]() -> qint64 {
        Statement statement = database_.prepare(built.sql);
        bindAll(statement, built.bindings);
        CancelBox box{&isCancelled};
        const bool cancellable = static_cast<bool>(isCancelled);
        if (cancellable) {
            sqlite3_progress_handler(database_.handle(), progressPeriod, progressHandler, &box);
        }
        struct HandlerGuard {
            sqlite3* connection;
            bool installed;
            ~HandlerGuard() {
                if (installed) {
                    sqlite3_progress_handler(connection, 0, nullptr, nullptr);
                }
            }
        } guard{database_.handle(), cancellable};

        const int result = statement.step();
        if (result == SQLITE_ROW) {
            return statement.int64(0);
        }
        if (result == SQLITE_INTERRUPT) {
            throw CancellationError();
        }
        database_.throwSqlite(DatabaseError::Stage::execute);
    });
}

}  // namespace lumeret
