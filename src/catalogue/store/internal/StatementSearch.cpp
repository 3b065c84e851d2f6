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
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace lumeret {

namespace {

constexpr int progressPeriod = 2000;
// Up to this many candidates a first window reads the candidates; above, it first walks the sort
// order, which meets frequent matches early unless they gather late in that order: a walk that
// has not filled its window within walkBudget gives way to the candidates.
constexpr qint64 candidateWalkLimit = 20000;
constexpr auto walkBudget = std::chrono::milliseconds(15);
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

// Orders that are the file names' (the statement's "a.filename COLLATE NOCASE,a.id"), which this
// code can put rows in without the statement's sort.
bool sortsByName(const SearchQuery& query) {
    return !query.sortColumn && query.scope != SearchQuery::Scope::recent &&
           (query.sort == SearchQuery::Sort::relevance || query.sort == SearchQuery::Sort::filename);
}

unsigned char foldedAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c; }

// SQLite's NOCASE: ASCII letters folded, bytes compared up to the shorter length or a NUL, then the
// shorter text first; equal names by id.
bool nameBefore(const std::pair<std::string, qint64>& a, const std::pair<std::string, qint64>& b) {
    const std::size_t n = std::min(a.first.size(), b.first.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = foldedAscii(static_cast<unsigned char>(a.first[i]));
        const unsigned char y = foldedAscii(static_cast<unsigned char>(b.first[i]));
        if (x != y || x == 0) {
            if (x != y) {
                return x < y;
            }
            break;  // both at a NUL: the lengths decide
        }
    }
    if (a.first.size() != b.first.size()) {
        return a.first.size() < b.first.size();
    }
    return a.second < b.second;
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

    // The rows with their file names in one pass and in no order, for the file-name order; nothing
    // when a file name is not text (the statement sorts the other storage classes its own way).
    std::optional<std::vector<std::pair<std::string, qint64>>> namedIDs(const SearchQuery& query, const Plan& plan,
                                                                         const std::function<bool()>& isCancelled) {
        const SearchSQL::Built built =
            SearchSQL::buildFast(query, plan.terms, SearchSQL::Shape::namedIDs, plan.candidates);
        Statement statement = database_.prepare(built.sql);
        bindAll(statement, built.bindings);
        ProgressGuard guard(database_.handle(), isCancelled);
        std::vector<std::pair<std::string, qint64>> named;
        int result = statement.step();
        while (result == SQLITE_ROW) {
            sqlite3_stmt* row = statement.get();
            if (sqlite3_column_type(row, 1) != SQLITE_TEXT) {
                return std::nullopt;
            }
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
            named.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(row, 1))),
                               sqlite3_column_int64(row, 0));
            result = statement.step();
        }
        if (result == SQLITE_INTERRUPT) {
            throw CancellationError();
        }
        if (result != SQLITE_DONE) {
            database_.throwSqlite(DatabaseError::Stage::execute);
        }
        return named;
    }

    // A first window. With candidates it reads all of them once (in order, or for the file-name order
    // with their names) and remembers them, so the count and later windows that follow cost nothing more.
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
        if (sortsByName(query)) {
            if (auto named = namedIDs(query, plan, {})) {
                // Only the window's rows are put in order now.
                const auto size = static_cast<qint64>(named->size());
                const qint64 start = std::max<qint64>(offset, 0);
                const qint64 end = limit < 0 ? size : std::min(size, start + limit);
                std::vector<qint64> window;
                if (start < end) {
                    std::vector<std::uint32_t> order(named->size());
                    for (std::size_t i = 0; i < order.size(); ++i) {
                        order[i] = static_cast<std::uint32_t>(i);
                    }
                    std::partial_sort(order.begin(), order.begin() + end, order.end(),
                                      [&](std::uint32_t a, std::uint32_t b) { return nameBefore((*named)[a], (*named)[b]); });
                    for (qint64 i = start; i < end; ++i) {
                        window.push_back((*named)[order[static_cast<std::size_t>(i)]].second);
                    }
                }
                std::vector<AudioRecord> rows = rowsByID(query, window, 0, -1);
                rememberUnordered(query, std::move(*named));
                return rows;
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

    // The remembered rows of the query while the catalogue is unchanged, or null.
    SearchCache* cached(const SearchQuery& query) {
        SearchCache& cache = database_.searchCache();
        // The text compares exactly: canonically equivalent spellings may search different patterns.
        if (!cache.valid || cache.query != query || cache.query.text != query.text) {
            return nullptr;
        }
        if (version() != std::make_tuple(cache.changes, cache.dataVersion, cache.rollbacks)) {
            cache = SearchCache{};
            return nullptr;
        }
        return &cache;
    }

    const std::vector<qint64>* cachedIDs(const SearchQuery& query) {
        SearchCache* cache = cached(query);
        if (!cache) {
            return nullptr;
        }
        if (!cache->unordered.empty()) {
            std::sort(cache->unordered.begin(), cache->unordered.end(), nameBefore);
            cache->ids.reserve(cache->unordered.size());
            for (const auto& [name, id] : cache->unordered) {
                cache->ids.push_back(id);
            }
            cache->unordered = {};
        }
        return &cache->ids;
    }

    std::optional<qint64> cachedCount(const SearchQuery& query) {
        const SearchCache* cache = cached(query);
        if (!cache) {
            return std::nullopt;
        }
        return static_cast<qint64>(cache->unordered.empty() ? cache->ids.size() : cache->unordered.size());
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
        cache.unordered = {};
    }

    void rememberUnordered(const SearchQuery& query, std::vector<std::pair<std::string, qint64>> named) {
        remember(query, {});
        database_.searchCache().unordered = std::move(named);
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
    if (const std::optional<qint64> remembered = runner.cachedCount(query)) {
        if (isCancelled && isCancelled()) {
            throw CancellationError();
        }
        return *remembered;
    }
    const Plan plan = runner.plan(query);
    if (!plan.hasCandidates()) {
        // Without candidates the ordered ids cost a walk of the whole order; a later window
        // reads them when it is needed.
        return runner.count(query, plan, isCancelled);
    }
    if (sortsByName(query)) {
        if (auto named = runner.namedIDs(query, plan, isCancelled)) {
            const auto total = static_cast<qint64>(named->size());
            runner.rememberUnordered(query, std::move(*named));
            return total;
        }
    }
    std::vector<qint64> ids = runner.ids(query, plan, isCancelled);
    const auto total = static_cast<qint64>(ids.size());
    runner.remember(query, std::move(ids));
    return total;
}

}  // namespace lumeret
