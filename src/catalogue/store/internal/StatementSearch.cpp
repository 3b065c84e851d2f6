// The catalogue's statement in its cheaper forms, which answer while the search index is not
// current: a trigram candidate filter checked again by each clause's own condition, a walk of the
// sort order that stops after the window, and the remembered ordered ids of the last counted search.
#include "catalogue/store/internal/StatementSearch.h"

#include "catalogue/store/Database.h"
#include "catalogue/store/SearchSQL.h"
#include "catalogue/store/internal/ReadConnections.h"
#include "catalogue/store/internal/RecordCodec.h"
#include "catalogue/store/internal/SearchCache.h"
#include "platform/CancellationError.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace lumeret {

namespace {

constexpr int progressPeriod = 2000;
// Up to this many candidates a first window reads the candidates; above, it first walks the sort
// order (beside the candidates where they are read in parts), which meets frequent matches early
// unless they gather late in that order: a walk that has not filled its window within the walk
// budget gives way to the candidates.
constexpr qint64 candidateWalkLimit = 20000;
constexpr auto usualWalkBudget = std::chrono::milliseconds(15);
// A later window this near the start of a search not counted with its ids is read by walking the
// order with OFFSET; farther ones read the ordered ids once.
constexpr qint64 offsetWalkLimit = 20000;
// From this many candidates a pass with their names reads its parts on the readers at once: reading
// the rows, one b-tree search each, is most of a large search's time.
constexpr qint64 usualPartsFrom = candidateWalkLimit;

std::mutex thresholdsLock;
StatementSearch::Thresholds thresholds = StatementSearch::usualThresholds();

StatementSearch::Thresholds currentThresholds() {
    std::lock_guard guard(thresholdsLock);
    return thresholds;
}

using Named = std::vector<std::pair<std::string, qint64>>;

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

// How a pass of ids and names on one connection ended.
enum class Collected { done, notText, interrupted, failed };

// Steps a statement of ids and file names into `named`; it stops at a name that is not text.
Collected collectNamed(Statement& statement, Named& named) {
    int result = statement.step();
    while (result == SQLITE_ROW) {
        sqlite3_stmt* row = statement.get();
        if (sqlite3_column_type(row, 1) != SQLITE_TEXT) {
            return Collected::notText;
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
        named.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(row, 1))),
                           sqlite3_column_int64(row, 0));
        result = statement.step();
    }
    if (result == SQLITE_INTERRUPT) {
        return Collected::interrupted;
    }
    return result == SQLITE_DONE ? Collected::done : Collected::failed;
}

// The positions of the first `count` rows in the name order, in that order.
std::vector<std::uint32_t> firstInNameOrder(const Named& named, std::size_t count) {
    std::vector<std::uint32_t> order(named.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<std::uint32_t>(i);
    }
    const auto middle = order.begin() + static_cast<std::ptrdiff_t>(std::min(count, order.size()));
    std::partial_sort(order.begin(), middle, order.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return nameBefore(named[a], named[b]); });
    order.erase(middle, order.end());
    return order;
}

// A reader that could not read its part: the database's own connection reads the whole pass.
struct ReaderFailed {};

struct Plan {
    SearchTerms terms;
    SearchSQL::Candidates candidates;  // per clause; at most one is set, for all filtered clauses
    qint64 estimate = std::numeric_limits<qint64>::max();  // candidates of that clause, up to the walk limit
    bool hasCandidates() const { return candidates.any(); }
};

class Runner {
public:
    Runner(Database& database, const StatementSearch::Readers& readers)
        : database_(database), readers_(readers), thresholds_(currentThresholds()) {}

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
    // when a file name is not text (the statement sorts the other storage classes its own way). Many
    // candidates are read in parts at once where the readers can join.
    std::optional<Named> namedIDs(const SearchQuery& query, Plan& plan, const std::function<bool()>& isCancelled) {
        if (ReadConnections* readers = joinedReaders(query, plan)) {
            try {
                return namedIDsInParts(query, plan, isCancelled, *readers);
            } catch (const ReaderFailed&) {
            }
        }
        return namedIDsHere(query, plan, isCancelled);
    }

    // The pass on the database's own connection.
    std::optional<Named> namedIDsHere(const SearchQuery& query, const Plan& plan,
                                      const std::function<bool()>& isCancelled) {
        const SearchSQL::Built built =
            SearchSQL::buildFast(query, plan.terms, SearchSQL::Shape::namedIDs, plan.candidates);
        Statement statement = database_.prepare(built.sql);
        bindAll(statement, built.bindings);
        ProgressGuard guard(database_.handle(), isCancelled);
        Named named;
        switch (collectNamed(statement, named)) {
        case Collected::done: return named;
        case Collected::notText: return std::nullopt;
        case Collected::interrupted: throw CancellationError();
        case Collected::failed: break;
        }
        database_.throwSqlite(DatabaseError::Stage::execute);
    }

    // The readers joined to the search's transaction, for a pass over many candidates. That
    // transaction may have begun again on a later state of the catalogue: then the plan is made again.
    ReadConnections* joinedReaders(const SearchQuery& query, Plan& plan) {
        if (!readers_ || !plan.hasCandidates() || plan.estimate < thresholds_.partsFrom) {
            return nullptr;
        }
        const auto before = version();
        ReadConnections* readers = readers_();
        if (version() != before) {
            plan = this->plan(query);
        }
        return readers && plan.hasCandidates() ? readers : nullptr;
    }

    // The pass in parts of the id range, one on each reader. `beside`, when given, runs at the same
    // time on the database's own connection. With firsts, each part also finds its first `head` rows
    // in the name order as it ends: firsts holds them, a run of positions in the rows for each part.
    std::optional<Named> namedIDsInParts(const SearchQuery& query, const Plan& plan,
                                         const std::function<bool()>& isCancelled, ReadConnections& readers,
                                         const std::function<void()>& beside = {}, std::size_t head = 0,
                                         std::vector<std::vector<std::uint32_t>>* firsts = nullptr) {
        // One minimum and one maximum each: together in one SELECT they would read every row.
        Statement bounds =
            database_.prepare("SELECT (SELECT min(id) FROM audio_files),(SELECT max(id) FROM audio_files);");
        if (bounds.step() != SQLITE_ROW || bounds.isNull(0)) {
            if (beside) {
                beside();
            }
            return Named{};
        }
        const __int128 low = bounds.int64(0);
        const __int128 span = static_cast<__int128>(bounds.int64(1)) - low + 1;
        const std::size_t parts = readers.size();
        std::vector<SearchSQL::Built> statements;
        for (std::size_t i = 0; i < parts; ++i) {
            SearchSQL::Candidates candidates = plan.candidates;
            candidates.ids = std::pair{static_cast<qint64>(low + span * static_cast<__int128>(i) / parts),
                                       static_cast<qint64>(low + span * static_cast<__int128>(i + 1) / parts - 1)};
            statements.push_back(SearchSQL::buildFast(query, plan.terms, SearchSQL::Shape::namedIDs, candidates));
        }
        std::vector<Named> found(parts);
        std::vector<std::vector<std::uint32_t>> ordered(parts);
        std::vector<Collected> ends(parts, Collected::failed);
        readers.inParallel(
            [&](std::size_t i, sqlite3* connection) {
                sqlite3_stmt* prepared = nullptr;
                if (sqlite3_prepare_v2(connection, statements[i].sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
                    sqlite3_finalize(prepared);
                    return;
                }
                Statement statement(prepared);
                bindAll(statement, statements[i].bindings);
                ProgressGuard guard(connection, isCancelled);
                ends[i] = collectNamed(statement, found[i]);
                if (firsts && ends[i] == Collected::done) {
                    ordered[i] = firstInNameOrder(found[i], head);
                }
            },
            beside);
        if (std::find(ends.begin(), ends.end(), Collected::interrupted) != ends.end()) {
            throw CancellationError();
        }
        if (std::find(ends.begin(), ends.end(), Collected::failed) != ends.end()) {
            throw ReaderFailed();
        }
        if (std::find(ends.begin(), ends.end(), Collected::notText) != ends.end()) {
            return std::nullopt;
        }
        std::size_t total = 0;
        for (const Named& part : found) {
            total += part.size();
        }
        Named named = std::move(found.front());
        named.reserve(total);
        for (std::size_t i = 1; i < parts; ++i) {
            const auto base = static_cast<std::uint32_t>(named.size());
            for (std::uint32_t& position : ordered[i]) {
                position += base;
            }
            std::move(found[i].begin(), found[i].end(), std::back_inserter(named));
        }
        if (firsts) {
            *firsts = std::move(ordered);
        }
        return named;
    }

    // A window of rows read with their names: only the window's rows are put in order now, the rest
    // when a later window needs them. With firsts (runs of positions in the name order, that together
    // hold the first rows up to the window's end) the window is merged from them.
    std::vector<AudioRecord> namedWindow(const SearchQuery& query, Named named, qint64 offset, qint64 limit,
                                         const std::vector<std::vector<std::uint32_t>>& firsts = {}) {
        const auto size = static_cast<qint64>(named.size());
        const qint64 start = std::max<qint64>(offset, 0);
        const qint64 end = limit < 0 ? size : std::min(size, start + limit);
        std::vector<qint64> window;
        if (start < end && !firsts.empty()) {
            std::vector<std::size_t> next(firsts.size());
            for (qint64 taken = 0; taken < end; ++taken) {
                std::size_t least = firsts.size();
                for (std::size_t run = 0; run < firsts.size(); ++run) {
                    if (next[run] < firsts[run].size() &&
                        (least == firsts.size() ||
                         nameBefore(named[firsts[run][next[run]]], named[firsts[least][next[least]]]))) {
                        least = run;
                    }
                }
                if (taken >= start) {
                    window.push_back(named[firsts[least][next[least]]].second);
                }
                ++next[least];
            }
        } else if (start < end) {
            const std::vector<std::uint32_t> order = firstInNameOrder(named, static_cast<std::size_t>(end));
            for (qint64 i = start; i < end; ++i) {
                window.push_back(named[order[static_cast<std::size_t>(i)]].second);
            }
        }
        std::vector<AudioRecord> rows = rowsByID(query, window, 0, -1);
        rememberUnordered(query, std::move(named));
        return rows;
    }

    // A first window. With candidates it reads all of them once (in order, or for the file-name order
    // with their names) and remembers them, so the count and later windows that follow cost nothing more.
    std::vector<AudioRecord> page(const SearchQuery& query, Plan& plan, qint64 offset, qint64 limit) {
        const bool walkFirst =
            !plan.hasCandidates() || (orderHasIndex(query) && plan.estimate >= thresholds_.walkFrom);
        if (walkFirst) {
            if (!plan.hasCandidates()) {
                return readPage(query, plan, offset, limit, {});
            }
            const auto deadline = std::chrono::steady_clock::now() + thresholds_.walkBudget;
            const std::function<bool()> overBudget = [deadline] { return std::chrono::steady_clock::now() > deadline; };
            if (sortsByName(query)) {
                if (ReadConnections* readers = joinedReaders(query, plan)) {
                    return walkBesideParts(query, plan, offset, limit, overBudget, *readers);
                }
            }
            try {
                return readPage(query, plan, offset, limit, overBudget);
            } catch (const CancellationError&) {
            }
        }
        if (sortsByName(query)) {
            if (auto named = namedIDs(query, plan, {})) {
                return namedWindow(query, std::move(*named), offset, limit);
            }
        }
        std::vector<qint64> found = ids(query, plan, {});
        std::vector<AudioRecord> rows = rowsByID(query, found, offset, limit);
        remember(query, std::move(found));
        return rows;
    }

    // The walk of the order and the pass in parts at once: the walk's window when it fills in time
    // (the parts then end), otherwise the pass's.
    std::vector<AudioRecord> walkBesideParts(const SearchQuery& query, const Plan& plan, qint64 offset, qint64 limit,
                                             const std::function<bool()>& overBudget, ReadConnections& readers) {
        std::optional<std::vector<AudioRecord>> walked;
        std::atomic<bool> answered{false};
        const std::function<bool()> walkAnswered = [&answered] { return answered.load(); };
        std::optional<Named> named;
        std::vector<std::vector<std::uint32_t>> firsts;
        const std::size_t head = limit < 0 ? std::numeric_limits<std::size_t>::max()
                                           : static_cast<std::size_t>(std::max<qint64>(offset, 0) + limit);
        bool partsRead = false;
        try {
            named = namedIDsInParts(
                query, plan, walkAnswered, readers,
                [&] {
                    try {
                        walked = readPage(query, plan, offset, limit, overBudget);
                        answered = true;
                    } catch (const CancellationError&) {
                    }
                },
                head, &firsts);
            partsRead = true;
        } catch (const CancellationError&) {
        } catch (const ReaderFailed&) {
        }
        if (walked) {
            if (partsRead && named) {
                rememberUnordered(query, std::move(*named));  // the count that follows needs them
            }
            return std::move(*walked);
        }
        if (!partsRead) {
            firsts.clear();
            named = namedIDsHere(query, plan, {});
        }
        if (named) {
            return namedWindow(query, std::move(*named), offset, limit, firsts);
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
    const StatementSearch::Readers& readers_;
    const StatementSearch::Thresholds thresholds_;
};

}  // namespace

std::vector<AudioRecord> StatementSearch::results(Database& database, const SearchQuery& query, qint64 offset,
                                                 qint64 limit, const Readers& readers) {
    Runner runner(database, readers);
    if (const std::vector<qint64>* ids = runner.cachedIDs(query)) {
        return runner.rowsByID(query, *ids, offset, limit);
    }
    Plan plan = runner.plan(query);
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

qint64 StatementSearch::count(Database& database, const SearchQuery& query, const std::function<bool()>& isCancelled,
                              const Readers& readers) {
    Runner runner(database, readers);
    if (const std::optional<qint64> remembered = runner.cachedCount(query)) {
        if (isCancelled && isCancelled()) {
            throw CancellationError();
        }
        return *remembered;
    }
    Plan plan = runner.plan(query);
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

StatementSearch::Thresholds StatementSearch::usualThresholds() {
    return {candidateWalkLimit, usualWalkBudget, usualPartsFrom};
}

void StatementSearch::setThresholds(const Thresholds& changed) {
    std::lock_guard guard(thresholdsLock);
    thresholds = changed;
}

}  // namespace lumeret
