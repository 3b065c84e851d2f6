#pragma once

#include "catalogue/model/AudioRecord.h"
#include "catalogue/search/SearchQuery.h"

#include <functional>
#include <vector>

namespace lumeret {

class Database;

// Runs searches against the catalogue, each in one block on the database queue.
class SearchReader {
public:
    explicit SearchReader(Database& database) : database_(database) {}

    // A page of rows; throws DatabaseError when a statement cannot be prepared or a step fails. An offset
    // below 0 counts as 0 and a negative limit as no limit, as in the statement.
    std::vector<AudioRecord> results(const SearchQuery& query, qint64 offset, qint64 limit);
    // The number of matching rows. isCancelled runs on the database queue inside the statement;
    // when it answers true the count ends with CancellationError.
    qint64 resultCount(const SearchQuery& query, const std::function<bool()>& isCancelled = {});

    // The search index brought up to date: its rows and the bytes it holds (for benchmarks, and to
    // read the catalogue into memory ahead of the first search).
    struct IndexSize {
        qint64 rows = 0;
        qint64 bytes = 0;
    };
    IndexSize indexSize();

    // Sets the index loading in the background, in blocks between which searches run; until it is
    // current, searches answer from the statement.
    void startIndexLoad();
    // Brings the index up to date now, in one block.
    void loadIndex();
    // Whether the next search answers from the index.
    bool indexIsCurrent();
    // A held load waits until released (a seam for tests).
    void holdIndexLoad(bool held);
    // Forgets the results remembered for the last query, so the next search evaluates afresh, as a
    // user's first search of a text does (for checks that time it).
    void forgetRememberedResults();
    // Runs before every fresh evaluation of a query by the index, in every catalogue of the process (a
    // test slows the evaluation with it); empty for none.
    static void setEvaluationHook(std::function<void()> hook);
    // Runs on the database queue before every block of a background index load, in every catalogue of
    // the process (a test holds the load with it); empty for none.
    static void setIndexLoadHook(std::function<void()> hook);

private:
    Database& database_;
};

}  // namespace lumeret
