// The catalogue's statement in its cheaper forms, which answer while the search index is not
// current: a trigram candidate filter checked again by each clause's own condition, a walk of the
// sort order that stops after the window, and the remembered ordered ids of the last counted search.
#include "catalogue/store/internal/StatementSearch.h"

#include "catalogue/store/Database.h"
#include "catalogue/store/SearchSQL.h"
#include "catalogue/store/internal/RecordCodec.h"
#include "catalogue/store/internal/SearchCache.h"
#include "platform/CancellationError.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <tuple>

namespace lumeret {

namespace {

constexpr int progressPeriod = 2000;
// Up to this many candidates a first window reads the candidates; above, it first walks the sort
// order, which meets frequent matches early unless they gather late in that order: a walk that
// has not filled its window within walkBudget gives way to the candidates.
constexpr qint64 candidateWalkLimit = 20000;
constexpr auto walkBudget = std::chrono::milliseconds(40);
// A later window this near the start of a search not counted with its ids is read by walking the
// order with OFFSET; farther ones read the ordered ids once.
constexpr qint64 offsetWalkLimit = 20000;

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

// Installs the progress handler for one statement when there is a closure; removes it on every way out.
class ProgressGuard {
public:
    ProgressGuard(sqlite3* connection, const std::function<bool()>& isCancelled)
        : connection_(connection), box_{&isCancelled}, installed_(static_cast<bool>(isCancelled)) {
        if (installed_) {
            sqlite3_progress_handler(connection_, progressPeriod, progressHandler, &box_);
        }
    }
    ~ProgressGuard() {
        if (installed_) {
            sqlite3_progress_handler(connection_, 0, nullptr, nullptr);
        }
    }
    ProgressGuard(const ProgressGuard&) = delete;
    ProgressGuard& operator=(const ProgressGuard&) = delete;

private:
    sqlite3* connection_;
    CancelBox box_;
    bool installed_;
};

// Orders whose rows an index gives in order, so a window can stop early.
bool orderHasIndex(const SearchQuery& query) {
    if (query.sortColumn) {
        return false;
    }
    return query.scope != SearchQuery::Scope::recent;
}

struct Plan {
    SearchTerms terms;
    SearchSQL::Candidates candidates;  // per clause; at most one is set, for all filtered clauses
    qint64 estimate = std::numeric_limits<qint64>::max();  // candidates of that clause, up to the walk limit
    bool hasCandidates() const { return candidates.any(); }
};

class Runner {
public:
    explicit Runner(Database& database) : database_(database) {}

    qint64 scalar(const char* sql, const QStringList& bindings = {}) {
        Statement statement = database_.prepare(sql);
        bindAll(statement, bindings);
        return statement.step() == SQLITE_ROW ? statement.int64(0) : 0;
    }

    bool hasTrigramIndex() {
        return scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='audio_trigram';") > 0;
    }

    // Candidates from the clauses with a trigram filter, except those where a library name matches
    // one of the words (the index does not hold library names).
    Plan plan(const SearchQuery& query) {
        Plan plan;
        plan.terms = SearchSQL::terms(query);
        plan.candidates.matches.resize(plan.terms.clauses.size());
        if (plan.terms.clauses.empty() || !hasTrigramIndex()) {
            return plan;
        }
        // Every clause with a filter narrows the candidates: the index intersects them.
        QStringList matches;
        qsizetype first = -1;
        for (size_t i = 0; i < plan.terms.clauses.size(); ++i) {
            const QString match = SearchSQL::trigramMatch(plan.terms.clauses[i]);
            if (match.isEmpty() || libraryNameMatches(plan.terms.clauses[i])) {
                continue;
            }
            if (first < 0) {
                first = static_cast<qsizetype>(i);
            }
            matches.append(QLatin1Char('(') + match + QLatin1Char(')'));
        }
        if (first >= 0) {
            const QString combined = matches.join(QStringLiteral(" AND "));
            plan.estimate =
                scalar("SELECT COUNT(*) FROM (SELECT 1 FROM audio_trigram WHERE audio_trigram MATCH ? LIMIT ?);",
                       {combined, QString::number(candidateWalkLimit)});
            plan.candidates.matches[static_cast<size_t>(first)] = combined;
            // A library in its first scan has no rows in the trigram index yet: all of them are candidates.
            const qint64 unindexed =
                scalar("SELECT COUNT(*) FROM (SELECT 1 FROM audio_files WHERE library_id IN "
                       "(SELECT library_id FROM fulltext_pending) LIMIT ?);",
                       {QString::number(candidateWalkLimit)});
            plan.candidates.withUnindexed = unindexed > 0;
            plan.estimate = std::min(plan.estimate + unindexed, candidateWalkLimit);
        }
        return plan;
    }

    std::vector<qint64> ids(const SearchQuery& query, const Plan& plan, const std::function<bool()>& isCancelled) {
        const SearchSQL::Built built = SearchSQL::buildFast(query, plan.terms, SearchSQL::Shape::ids, plan.candidates);
        Statement statement = database_.prepare(built.sql);
        bindAll(statement, built.bindings);
        ProgressGuard guard(database_.handle(), isCancelled);
        std::vector<qint64> ids;
        int result = statement.step();
        while (result == SQLITE_ROW) {
            ids.push_back(statement.int64(0));
            result = statement.step();
        }
        if (result == SQLITE_INTERRUPT) {
            throw CancellationError();
        }
        if (result != SQLITE_DONE) {
            database_.throwSqlite(DatabaseError::Stage::execute);
        }
        return ids;
    }

    // A first window. With candidates it reads all of them in order once and remembers the ids, so
    // the count and later windows that follow cost nothing more.
    std::vector<AudioRecord> page(const SearchQuery& query, const Plan& plan, qint64 offset, qint64 limit) {
        const bool walkFirst = !plan.hasCandidates() || (orderHasIndex(query) && plan.estimate >= candidateWalkLimit);
        if (walkFirst) {
            if (!plan.hasCandidates()) {
                return readPage(query, plan, offset, limit, {});
            }
            const auto deadline = std::chrono::steady_clock::now() + walkBudget;
            const std::function<bool()> overBudget = [deadline] { return std::chrono::steady_clock::now() > deadline; };
            try {
                return readPage(query, plan, offset, limit, overBudget);
            } catch (const CancellationError&) {
            }
        }
        std::vector<qint64> found = ids(query, plan, {});
        std::vector<AudioRecord> rows = rowsByID(query, found, offset, limit);
        remember(query, std::move(found));
        return rows;
    }

    qint64 count(const SearchQuery& query, const Plan& plan, const std::function<bool()>& isCancelled) {
        const SearchSQL::Built built = SearchSQL::buildFast(query, plan.terms, SearchSQL::Shape::count, plan.candidates);
        Statement statement = database_.prepare(built.sql);
        bindAll(statement, built.bindings);
        ProgressGuard guard(database_.handle(), isCancelled);
        const int result = statement.step();
        if (result == SQLITE_ROW) {
            return statement.int64(0);
        }
        if (result == SQLITE_INTERRUPT) {
            throw CancellationError();
        }
        database_.throwSqlite(DatabaseError::Stage::execute);
    }

    // The window by walking the sort order (no candidate filter).
    std::vector<AudioRecord> readPage(const SearchQuery& query, const Plan& plan, qint64 offset, qint64 limit,
                                      const std::function<bool()>& isCancelled) {
        const SearchSQL::Candidates none;
        const SearchSQL::Built built =
            SearchSQL::buildFast(query, plan.terms, SearchSQL::Shape::page, none, limit, offset);
        Statement statement = database_.prepare(built.sql);
        bindAll(statement, built.bindings);
        ProgressGuard guard(database_.handle(), isCancelled);
        std::vector<AudioRecord> rows;
        int result = statement.step();
        while (result == SQLITE_ROW) {
            rows.push_back(RecordCodec::decodeRecord(statement));
            result = statement.step();
        }
        if (result == SQLITE_INTERRUPT && isCancelled) {
            throw CancellationError();
        }
        // A failing step must not pass for a complete (shorter) page.
        database_.checkDone(result);
        return rows;
    }

    std::vector<AudioRecord> rowsByID(const SearchQuery& query, const std::vector<qint64>& ids, qint64 offset,
                                      qint64 limit) {
        std::vector<AudioRecord> rows;
        // As the statement's LIMIT and OFFSET: a negative offset is 0, a negative limit is none.
        const qint64 size = static_cast<qint64>(ids.size());
        offset = std::max<qint64>(offset, 0);
        if (offset >= size || limit == 0) {
            return rows;
        }
        limit = limit < 0 ? size - offset : std::min(limit, size - offset);
        const SearchSQL::Built built = SearchSQL::rowByID(query);
        Statement statement = database_.prepare(built.sql);
        bindAll(statement, built.bindings);
        const int idPosition = static_cast<int>(built.bindings.size()) + 1;
        const qint64 end = offset + limit;
        rows.reserve(static_cast<size_t>(end - offset));
        for (qint64 i = offset; i < end; ++i) {
            statement.reset();
            statement.bindInt64(idPosition, ids[static_cast<size_t>(i)]);
            const int result = statement.step();
            if (result == SQLITE_ROW) {
                rows.push_back(RecordCodec::decodeRecord(statement));
            } else {
                database_.checkDone(result);
            }
        }
        return rows;
    }

    // Changes made through this connection, the data version that tells of other connections', and
    // the rollbacks that undid changes counted already.
    std::tuple<qint64, qint64, qint64> version() {
        return {static_cast<qint64>(sqlite3_total_changes64(database_.handle())), scalar("PRAGMA data_version;"),
                database_.rollbackCount()};
    }

    const std::vector<qint64>* cachedIDs(const SearchQuery& query) {
        SearchCache& cache = database_.searchCache();
        // The text compares exactly: canonically equivalent spellings may search different patterns.
        if (!cache.valid || cache.query != query || cache.query.text != query.text) {
            return nullptr;
        }
        if (version() != std::make_tuple(cache.changes, cache.dataVersion, cache.rollbacks)) {
            cache = SearchCache{};
            return nullptr;
        }
        return &cache.ids;
    }

    void remember(const SearchQuery& query, std::vector<qint64> ids) {
        SearchCache& cache = database_.searchCache();
        const auto [changes, dataVersion, rollbacks] = version();
        cache.valid = true;
        cache.query = query;
        cache.changes = changes;
        cache.dataVersion = dataVersion;
        cache.rollbacks = rollbacks;
        cache.ids = std::move(ids);
    }

private:
    bool libraryNameMatches(const SearchTerms::Clause& clause) {
        for (const QString& word : SearchSQL::clauseWords(clause)) {
            if (scalar("SELECT EXISTS(SELECT 1 FROM libraries WHERE name LIKE ? COLLATE NOCASE);",
                       {QLatin1Char('%') + word + QLatin1Char('%')}) != 0) {
                return true;
            }
        }
        return false;
    }

    Database& database_;
};

}  // namespace

std::vector<AudioRecord> StatementSearch::results(Database& database, const SearchQuery& query, qint64 offset,
                                                 qint64 limit) {
    Runner runner(database);
    if (const std::vector<qint64>* ids = runner.cachedIDs(query)) {
        return runner.rowsByID(query, *ids, offset, limit);
    }
    const Plan plan = runner.plan(query);
    if (offset <= 0) {
        return runner.page(query, plan, offset, limit);
    }
    if (!plan.hasCandidates() && offset + limit <= offsetWalkLimit) {
        return runner.readPage(query, plan, offset, limit, {});
    }
    // A later window of a search not counted yet: its ordered ids, once.
    std::vector<qint64> ids = runner.ids(query, plan, {});
    std::vector<AudioRecord> rows = runner.rowsByID(query, ids, offset, limit);
    runner.remember(query, std::move(ids));
    return rows;
}

qint64 StatementSearch::count(Database& database, const SearchQuery& query, const std::function<bool()>& isCancelled) {
    Runner runner(database);
    if (const std::vector<qint64>* ids = runner.cachedIDs(query)) {
        if (isCancelled && isCancelled()) {
            throw CancellationError();
        }
        return static_cast<qint64>(ids->size());
    }
    const Plan plan = runner.plan(query);
    if (!plan.hasCandidates()) {
        // Without candidates the ordered ids cost a walk of the whole order; a later window
        // reads them when it is needed.
        return runner.count(query, plan, isCancelled);
    }
    std::vector<qint64> ids = runner.ids(query, plan, isCancelled);
    const auto total = static_cast<qint64>(ids.size());
    runner.remember(query, std::move(ids));
    return total;
}

}  // namespace lumeret
