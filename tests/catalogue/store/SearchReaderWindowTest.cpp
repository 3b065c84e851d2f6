// Windows with a negative offset or limit, as the library's face may be given them: the fast path
// answers as the statement's OFFSET and LIMIT do.
#include "../search/SearchGenerator.h"

#include "catalogue/store/Database.h"
#include "catalogue/store/SearchReader.h"
#include "catalogue/store/SearchSQL.h"
#include "catalogue/store/Statement.h"
#include "catalogue/store/internal/SearchCache.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace lumeret {
namespace {

// Hands limit and offset to the built statement unchanged, so SQLite itself decides what a
// negative value means, and its answer is the reference for the reader. Note the order: build
// takes the limit before the offset, while this helper takes the offset first.
std::vector<qint64> statementIDs(Database& database, const SearchQuery& query, qint64 offset, qint64 limit) {
    return database.queue().syncResult([&] {
        const SearchSQL::Built built = SearchSQL::build(query, false, limit, offset);
        Statement statement = database.prepare(built.sql);
        // SQLite numbers its parameters from 1, so the binding at index 0 goes to parameter 1.
        for (qsizetype i = 0; i < built.bindings.size(); ++i) statement.bindText(static_cast<int>(i + 1), built.bindings[i]);
        std::vector<qint64> ids;
        while (statement.step() == SQLITE_ROW) ids.push_back(statement.int64(0));
        return ids;
    });
}

// Asks the reader for the same window and keeps its order, so the two helpers can be compared
// element by element.
std::vector<qint64> readerIDs(Database& database, const SearchQuery& query, qint64 offset, qint64 limit) {
    std::vector<qint64> ids;
    for (const AudioRecord& record : SearchReader(database).results(query, offset, limit)) ids.push_back(record.id);
    return ids;
}

TEST(SearchReaderWindowTest, NegativeOffsetsAndLimitsAreAnsweredAsTheStatementDoes) {
    Database database(QStringLiteral(":memory:"));
    testing::generateCatalogue(database, 600, 5);
    struct Window {
        qint64 offset;
        qint64 limit;
    };
    // In SQLite a negative OFFSET counts as 0 and a negative LIMIT means no limit. So {-1, 10}
    // gives the first ten rows, {5, -7} everything after the fifth, and {-3, 0} nothing.
    const Window windows[] = {{-1, 10}, {-50, -1}, {0, -1}, {3, -1}, {5, -7}, {-3, 0}, {0, 0}, {2, 4}};
    // Texts with trigram candidates (remembered ids) and without.
    for (const char* text : {"door", "\"door\"", "t%n", ""}) {
        SearchQuery query;
        query.text = QString::fromUtf8(text);
        const qint64 total = SearchReader(database).resultCount(query);
        // With no matches the windows would all be empty and agree without proving anything.
        ASSERT_GT(total, 0) << text;
        for (const bool counted : {false, true}) {
            for (const Window& w : windows) {
                SCOPED_TRACE(::testing::Message() << text << " offset " << w.offset << " limit " << w.limit
                                                << (counted ? " after the count" : " first"));
                if (counted) {
                    (void)SearchReader(database).resultCount(query);
                } else {
                    // The count above, or an earlier window, may have left a valid cache. Marking
                    // it invalid on the database's queue makes this pass start without remembered
                    // ids.
                    database.queue().syncResult([&] { return database.searchCache().valid = false; });
                }
                EXPECT_EQ(readerIDs(database, query, w.offset, w.limit), statementIDs(database, query, w.offset, w.limit));
            }
        }
    }
}

}  // namespace
}  // namespace lumeret
