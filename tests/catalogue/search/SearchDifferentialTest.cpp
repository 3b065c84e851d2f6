#include "SearchGenerator.h"
#include "SearchCatalogue.h"

#include "CatalogueFixture.h"
#include "fixtures/TempDir.h"

#include "catalogue/search/ContinuousResultsModel.h"
#include "catalogue/search/SearchTerms.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/SearchReader.h"
#include "catalogue/store/SearchSQL.h"
#include "catalogue/store/Statement.h"
#include "catalogue/store/DatabaseTransaction.h"
#include "catalogue/store/internal/FullTextPending.h"
#include "catalogue/store/internal/ReadConnections.h"
#include "catalogue/store/internal/StatementSearch.h"
#include "platform/CancellationError.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <functional>
#include <thread>
#include <tuple>

namespace lumeret {
namespace {

using namespace lumeret::testing;

SearchQuery textQuery(const QString& text) {
    SearchQuery query;
    query.text = text;
    return query;
}

// Which answers a comparison reads: the index's, or the statement's cheaper forms, which answer
// while the index is not current (its load held until a comparison through the index).
enum class Path { statement, index };
constexpr Path bothPaths[] = {Path::statement, Path::index};

const char* pathName(Path path) { return path == Path::index ? "through the index" : "through the statement"; }

void expectSameAsReference(Database& database, const std::vector<SearchQuery>& queries, int& compared,
                           Path path = Path::index) {
    SearchReader reader(database);
    reader.holdIndexLoad(path == Path::statement);
    for (size_t i = 0; i < queries.size(); ++i) {
        const QStringList differences =
            differencesFromReference(database, queries[i], static_cast<int>(i), path == Path::index);
        EXPECT_TRUE(differences.isEmpty()) << pathName(path) << ": " << describe(queries[i]).toStdString() << "\n  "
                                           << differences.join(QStringLiteral("\n  ")).toStdString();
        ++compared;
    }
    EXPECT_EQ(reader.indexIsCurrent(), path == Path::index) << pathName(path);
}

// Every query compared through the statement, then through the index.
void expectBothPathsSameAsReference(Database& database, const std::vector<SearchQuery>& queries) {
    int compared = 0;
    for (Path path : bothPaths) {
        expectSameAsReference(database, queries, compared, path);
    }
}

// Generated catalogues and queries: every page and count of the fast path equals the reference
// statement's, row for row.
TEST(SearchDifferentialTest, GeneratedQueriesMatchTheReferenceStatement) {
    int compared = 0;
    for (quint64 seed : {11ull, 29ull}) {
        Database database(QStringLiteral(":memory:"));
        const GeneratedCatalogue catalogue = generateCatalogue(database, 3000, seed);
        for (Path path : bothPaths) {
            expectSameAsReference(database, generateQueries(catalogue, 150, seed * 7), compared, path);
        }
    }
    EXPECT_EQ(compared, 600);
}

// Every query the search benchmark measures, on the benchmark's own catalogue.
TEST(SearchDifferentialTest, BenchmarkQueriesMatchTheReferenceStatement) {
    Database database(QStringLiteral(":memory:"));
    bench::buildSearchCatalogue(database, 6000, true);
    std::vector<SearchQuery> queries;
    for (const char* text : bench::queryTexts) {
        queries.push_back(textQuery(QString::fromUtf8(text)));
    }
    int compared = 0;
    for (Path path : bothPaths) {
        expectSameAsReference(database, queries, compared, path);
    }
    EXPECT_EQ(compared, 2 * static_cast<int>(std::size(bench::queryTexts)));
}

// Hard cases: folding, phrases (also over channel names, library names and extensions), exclusions,
// alternatives, UCS codes, wildcards and short words; in every scope with and without a list, every
// sort, and every sort column both ways.
TEST(SearchDifferentialTest, HardCasesMatchTheReferenceStatement) {
    Database database(QStringLiteral(":memory:"));
    const GeneratedCatalogue catalogue = generateCatalogue(database, 2500, 61);
    const char* const texts[] = {
        "BA\u00F1o", "ban\u0303o", "STRASSE", "stra\u00DFe", "\"strasse\"", "\uFF34\uFF29\uFF2E", "\"\uFF54in\"",
        "\u212Aelvin", "\"tin box\"", "\"tin\"", "\"lav\"", "\"boom lav\"", "\"alpha\"", "\"wav\"", "\"forest\"",
        "-door", "rain -wind -tin", "door -\"tin\"", "door/water/ROCKS", "/water/wind", "-rain/wood", "WATRFlow",
        "roc\u212As", "rainhvy", "t%n", "a_b", "100%", "%", "forest", "biblioth\u00E8que", "BIBLIOTH", "i", "zz",
        "\u00FC", "a", "  door  ", "\u0418\u0432", "caf\u00E9 -\"caf\u00E9\"",
        // Alternatives that hold one another, and words found only at a row text's very end.
        "door/do/oor", "water -wind/win", "-rain/ra", "wav", "av", "rain wav",
    };
    std::vector<SearchQuery> queries;
    for (const char* text : texts) {
        for (SearchQuery::Scope scope : SearchQuery::allScopes()) {
            for (std::optional<qint64> list : {std::optional<qint64>(), std::optional<qint64>(catalogue.lists[0])}) {
                SearchQuery query = textQuery(QString::fromUtf8(text));
                query.scope = scope;
                query.favoriteListID = list;
                queries.push_back(query);
            }
        }
    }
    for (const char* text : {"", "door", "\"tin\"", "-water"}) {
        for (SearchQuery::Sort sort : SearchQuery::allSorts()) {
            SearchQuery query = textQuery(QString::fromUtf8(text));
            query.sort = sort;
            query.libraryIDs = {catalogue.libraries[0], catalogue.libraries[2]};
            queries.push_back(query);
            query.scope = SearchQuery::Scope::recent;
            queries.push_back(query);
        }
        for (const ResultColumn& column : ResultColumn::allCases()) {
            for (bool ascending : {true, false}) {
                SearchQuery query = textQuery(QString::fromUtf8(text));
                query.sortColumn = column;
                query.sortAscending = ascending;
                queries.push_back(query);
            }
        }
    }
    int compared = 0;
    for (Path path : bothPaths) {
        expectSameAsReference(database, queries, compared, path);
    }
    EXPECT_EQ(compared, 2 * static_cast<int>(queries.size()));
}

// A word found only in the last bytes of a row's texts (its extension), for rows whose texts end at
// every length around the width the scan compares at once; alone and after a narrowing word.
TEST(SearchDifferentialTest, WordsAtTheVeryEndOfARowAreFound) {
    Database database(QStringLiteral(":memory:"));
    database.queue().sync([&] {
        database.execute("INSERT INTO libraries(name,path) VALUES('L','/l');");
        Statement insert = database.prepare(
            "INSERT INTO audio_files(library_id,path,filename,extension,file_size,modified_at,description,"
            "metadata_json,metadata_search,seen_scan) VALUES(1,?,?,?,10,1.0,?,'{}','','g');");
        for (int length = 0; length < 48; ++length) {
            for (const char* extension : {"qend", "xq", "zzqend"}) {
                const QString name = QString(length, QLatin1Char('k'));
                insert.reset();
                insert.bindText(1, QStringLiteral("/l/") + name + QString::number(length) + QLatin1String(extension));
                insert.bindText(2, name);
                insert.bindText(3, QString::fromLatin1(extension));
                insert.bindText(4, length % 2 ? QStringLiteral("odd") : QString());
                database.checkDone(insert.step());
            }
        }
    });
    std::vector<SearchQuery> queries;
    for (const char* text : {"qend", "end", "xq", "zzqend", "odd qend", "odd xq", "-qend", "qend/xq"}) {
        queries.push_back(textQuery(QString::fromUtf8(text)));
    }
    int compared = 0;
    for (Path path : bothPaths) {
        expectSameAsReference(database, queries, compared, path);
    }
    EXPECT_EQ(compared, 2 * static_cast<int>(queries.size()));
}

// Names the name order cannot compare as lowered bytes (a blob, a NUL inside, a number) beside
// plain ones that differ only in case: present when the index is read, or arriving after.
TEST(SearchDifferentialTest, NamesOfEveryStorageClassSortAsTheStatement) {
    auto insertNames = [](Database& database, const char* names) {
        database.queue().sync([&] {
            database.execute("INSERT OR IGNORE INTO libraries(id,name,path) VALUES(1,'L','/l');");
            const std::string insert = std::string("INSERT INTO audio_files(library_id,path,filename,extension,"
                                                   "file_size,modified_at,metadata_json,metadata_search,seen_scan) "
                                                   "SELECT 1,'/l/' || column1,column2,'wav',10,1.0,'{}','','g' "
                                                   "FROM (VALUES ") +
                                       names + ");";
            database.execute(insert.c_str());
        });
    };
    const char* const plain = "(1,'Kb'),(2,'kB'),(3,'ka'),(4,'KA'),(5,'k\u00E9'),(6,'K_'),(7,'k'),(8,'kb'),(9,'Kb')";
    const char* const others = "(10,CAST(x'6B00FF' AS TEXT)),(11,x'6B62'),(12,17),(13,'k' || char(0) || 'a')";
    const std::vector<SearchQuery> queries{textQuery(QString()), textQuery(QStringLiteral("k")),
                                           textQuery(QStringLiteral("-a"))};
    int compared = 0;
    Database arriving(QStringLiteral(":memory:"));
    insertNames(arriving, plain);
    expectSameAsReference(arriving, queries, compared);
    insertNames(arriving, others);
    expectSameAsReference(arriving, queries, compared);
    Database present(QStringLiteral(":memory:"));
    insertNames(present, others);
    insertNames(present, plain);
    for (Path path : bothPaths) {
        expectSameAsReference(present, queries, compared, path);
    }
    EXPECT_EQ(compared, 4 * static_cast<int>(queries.size()));
}

// The index follows every kind of change made through the connection, row by row, and reads
// everything again after a change by another connection.
TEST(SearchDifferentialTest, IndexFollowsChanges) {
    fixtures::TempDir dir;
    const QString file = QString::fromStdString((dir / "lumeret.sqlite").string());
    Database database(file);
    const GeneratedCatalogue catalogue = generateCatalogue(database, 1200, 83);
    std::vector<SearchQuery> queries{textQuery(QStringLiteral("door")), textQuery(QStringLiteral("\"tin\"")),
                                     textQuery(QString()), textQuery(QStringLiteral("zeta -rain"))};
    queries[2].sort = SearchQuery::Sort::duration;
    queries[3].sortColumn = ResultColumn::library;
    const char* const changes[] = {
        "INSERT INTO audio_files(library_id,path,filename,extension,file_size,modified_at,description) "
        "SELECT library_id,path || '.new',upper(filename),extension,5,modified_at,'door tin' FROM audio_files WHERE id % 9 = 0;",
        "UPDATE audio_files SET description='DOOR tin roof' WHERE id % 11 = 0;",
        "UPDATE audio_files SET file_size=0 WHERE id % 13 = 0;",
        "UPDATE audio_files SET seen_scan='other' WHERE id % 2 = 0;",
        "DELETE FROM audio_files WHERE id % 17 = 0;",
        "DELETE FROM audio_files WHERE id = (SELECT MAX(id) FROM audio_files);",
        "INSERT INTO audio_files(library_id,path,filename,extension,file_size,modified_at) "
        "VALUES(1,'/reused/door.wav','door reused.wav','wav',10,1);",
        "UPDATE libraries SET name='Zeta Doors' WHERE id=2;",
        "UPDATE audio_files SET library_id=3 WHERE id % 19 = 0;",
        "DELETE FROM libraries WHERE id=4;",
        "UPDATE audio_files SET id=id+100000 WHERE id % 23 = 0;",
    };
    int compared = 0;
    expectSameAsReference(database, queries, compared);
    for (const char* change : changes) {
        SCOPED_TRACE(change);
        run(database, change);
        expectSameAsReference(database, queries, compared);
    }
    {
        Database other(file);
        run(other, "UPDATE audio_files SET filename='tin ' || filename WHERE id % 5 = 0;");
    }
    expectSameAsReference(database, queries, compared);
    EXPECT_EQ(compared, 4 * (static_cast<int>(std::size(changes)) + 2));
    (void)catalogue;
}

// A search made while the index is loading answers at once from the statement (a held load would
// never let a waiting search return), and the index answers the same rows once loaded; a change
// sends searches back to the statement until the index has caught up.
TEST(SearchDifferentialTest, SearchWhileTheIndexLoadsAnswersFromTheStatement) {
    fixtures::TempDir dir;
    Database database(QString::fromStdString((dir / "lumeret.sqlite").string()));
    SearchReader reader(database);
    reader.holdIndexLoad(true);
    const GeneratedCatalogue catalogue = generateCatalogue(database, 1500, 97);
    std::vector<SearchQuery> queries{textQuery(QStringLiteral("door")), textQuery(QStringLiteral("\"tin\" -rain")),
                                     textQuery(QString()), textQuery(QStringLiteral("water/wind"))};
    queries[2].sort = SearchQuery::Sort::duration;
    queries[3].sortColumn = ResultColumn::library;
    auto waitUntilCurrent = [&] {
        for (int i = 0; i < 500 && !reader.indexIsCurrent(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return reader.indexIsCurrent();
    };
    struct Stage {
        const char* name;
        std::function<void()> before;
        bool indexAnswers;
    };
    const Stage stages[] = {
        {"while the load is held", [] {}, false},
        {"once loaded", [&] { reader.holdIndexLoad(false); ASSERT_TRUE(waitUntilCurrent()); }, true},
        {"after a change, the load held",
         [&] {
             reader.holdIndexLoad(true);
             run(database, "UPDATE audio_files SET description='door tin' WHERE id % 7 = 0;");
         },
         false},
        {"caught up", [&] { reader.holdIndexLoad(false); ASSERT_TRUE(waitUntilCurrent()); }, true},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        stage.before();
        for (size_t i = 0; i < queries.size(); ++i) {
            const QStringList differences = differencesFromReference(database, queries[i], static_cast<int>(i), false);
            EXPECT_TRUE(differences.isEmpty()) << describe(queries[i]).toStdString() << "\n  "
                                               << differences.join(QStringLiteral("\n  ")).toStdString();
        }
        EXPECT_EQ(reader.indexIsCurrent(), stage.indexAnswers);
    }
    (void)catalogue;
}

// What a search shows: its count and the ids of its first and a later window.
struct Shown {
    qint64 count = -1;
    std::vector<qint64> first, later;
    friend bool operator==(const Shown&, const Shown&) = default;
};

// Where two answers part, for failure messages.
// The first row where two windows part, or an empty text.
std::string windowDifference(const std::vector<qint64>& a, const std::vector<qint64>& b, const std::string& as,
                             const std::string& bs) {
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 x = i < a.size() ? a[i] : -1;
        const qint64 y = i < b.size() ? b[i] : -1;
        if (x != y) {
            return "row " + std::to_string(i) + ": id " + std::to_string(x) + " " + as + ", " + std::to_string(y) + " " +
                   bs;
        }
    }
    return {};
}

std::string difference(const Shown& a, const Shown& b, const std::string& as = "while loading",
                       const std::string& bs = "loaded") {
    if (a.count != b.count) {
        return "count " + std::to_string(a.count) + " " + as + ", " + std::to_string(b.count) + " " + bs;
    }
    for (const auto& [name, x, y] : {std::tuple{"first window ", &a.first, &b.first},
                                     std::tuple{"later window ", &a.later, &b.later}}) {
        if (const std::string parted = windowDifference(*x, *y, as, bs); !parted.empty()) {
            return name + parted;
        }
    }
    return "none";
}

Shown shown(Database& database, const SearchQuery& query) {
    SearchReader reader(database);
    Shown answer;
    for (const AudioRecord& record : reader.results(query, 0, 200)) answer.first.push_back(record.id);
    answer.count = reader.resultCount(query);
    for (const AudioRecord& record : reader.results(query, 200, 200)) answer.later.push_back(record.id);
    return answer;
}

// A search typed while the index loads is served before the load's blocks waiting on the database
// queue: no load block starts between its window and its count. (A load block that started holds
// the queue here until the search has answered, so a search that waits behind it never answers.)
TEST(SearchDifferentialTest, ATypedSearchGoesBeforeTheIndexLoadBlocksWaitingOnTheQueue) {
    fixtures::TempDir dir;
    Database database(QString::fromStdString((dir / "lumeret.sqlite").string()));
    SearchReader reader(database);
    reader.holdIndexLoad(true);
    generateCatalogue(database, 1500, 41);
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    bool firstReleased = false;
    bool restReleased = false;
    SearchReader::setIndexLoadHook([&] {
        std::unique_lock guard(lock);
        const int block = ++started;
        changed.notify_all();
        changed.wait(guard, [&] { return block == 1 ? firstReleased : restReleased; });
    });
    auto release = [&](bool& flag) {
        std::lock_guard guard(lock);
        flag = true;
        changed.notify_all();
    };
    reader.holdIndexLoad(false);
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return started == 1; }));
    }
    ContinuousResultsModel model(database);
    bool answered = false;
    model.onReset = [&] { answered = answered || !model.isSearching(); };
    model.update(textQuery(QStringLiteral("door")), false);
    release(firstReleased);
    QElapsedTimer timer;
    timer.start();
    while (!answered && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    release(restReleased);
    EXPECT_TRUE(answered) << "the typed search waited behind a block of the index load";
    SearchReader::setIndexLoadHook({});
    for (int i = 0; i < 500 && !reader.indexIsCurrent(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(reader.indexIsCurrent());
}

// The forms the statement takes while the index loads, each reached on a small catalogue by the
// sizes they start at: the statement on its connection; a pass read in parts by the readers; a
// first window from the walk of the order beside the pass in parts, the walk filling it in time
// or the pass answering first.
struct Route {
    const char* name;
    StatementSearch::Thresholds thresholds;
    bool joins;  // the readers join its searches
};
constexpr qint64 never = std::numeric_limits<qint64>::max();
const Route routes[] = {
    {"on the connection", StatementSearch::usualThresholds(), false},
    {"in parts", {never, std::chrono::milliseconds(15), 0}, true},
    {"walk beside the parts, the walk answering", {0, std::chrono::hours(1), 0}, true},
    {"walk beside the parts, the parts answering", {0, std::chrono::milliseconds(0), 0}, true},
};

// While it lives, searches take the route, and `stage` runs at every stage of the readers' joins.
class Taking {
public:
    explicit Taking(const Route& route, std::function<void(ReadConnections::Stage)> stage = {}) {
        StatementSearch::setThresholds(route.thresholds);
        ReadConnections::setJoinHook([this, stage = std::move(stage)](ReadConnections::Stage at) {
            joined_ = joined_ || at == ReadConnections::Stage::joined;
            if (stage) stage(at);
        });
    }
    ~Taking() {
        ReadConnections::setJoinHook({});
        StatementSearch::setThresholds(StatementSearch::usualThresholds());
    }
    Taking(const Taking&) = delete;
    Taking& operator=(const Taking&) = delete;
    // Whether the readers joined a search (they run on the database queue, which the test waits for).
    bool joined() const { return joined_; }

private:
    std::atomic<bool> joined_{false};
};

// While the index loads, a search shows the rows, order and count the loaded index shows, by every route.
TEST(SearchDifferentialTest, SearchesWhileTheIndexLoadsShowWhatTheLoadedIndexShows) {
    fixtures::TempDir dir;
    Database database(QString::fromStdString((dir / "lumeret.sqlite").string()));
    SearchReader reader(database);
    reader.holdIndexLoad(true);
    const GeneratedCatalogue catalogue = generateCatalogue(database, 3000, 23);
    // Names that differ only in case, hold a NUL or bytes outside ASCII sort as the statement sorts them.
    run(database, "UPDATE audio_files SET filename=upper(filename) WHERE id % 5 = 0;");
    run(database, "UPDATE audio_files SET filename='door' || char(0) || id WHERE id % 11 = 0;");
    run(database, "UPDATE audio_files SET filename='Dóor ' || id WHERE id % 13 = 0;");
    // Names of other storage classes sort before and after every text.
    run(database, "UPDATE audio_files SET filename=id WHERE id % 17 = 0;");
    run(database, "UPDATE audio_files SET filename=CAST('door ' || id AS BLOB) WHERE id % 19 = 0;");
    struct Case {
        const char* text;
        SearchQuery::Sort sort = SearchQuery::Sort::relevance;
        std::optional<ResultColumn> column = std::nullopt;
    };
    const Case cases[] = {
        {"door"}, {"DOOR"}, {"a"}, {"amb"}, {"door -wind"}, {"water/wind"}, {"\"tin\""}, {"qzxvkw"}, {""},
        {"door", SearchQuery::Sort::filename}, {"door", SearchQuery::Sort::duration},
        {"door", SearchQuery::Sort::relevance, ResultColumn::library}, {"rain", SearchQuery::Sort::modified},
        {"door \"tin\""}, {"rain/wind -door"},
    };
    // Two libraries whose names are all text: a pass with names that meets another storage class
    // gives way to the statement's own order.
    const std::set<qint64> textNames{catalogue.libraries[1], catalogue.libraries[2]};
    run(database, QStringLiteral("UPDATE audio_files SET filename=CAST(filename AS TEXT) WHERE library_id IN (%1,%2);")
                      .arg(catalogue.libraries[1])
                      .arg(catalogue.libraries[2])
                      .toUtf8()
                      .constData());
    std::vector<SearchQuery> queries;
    for (const Case& c : cases) {
        SearchQuery query = textQuery(QString::fromUtf8(c.text));
        query.sort = c.sort;
        query.sortColumn = c.column;
        queries.push_back(query);
        query.libraryIDs = textNames;
        queries.push_back(query);
    }
    SearchQuery inLibrary = textQuery(QStringLiteral("door"));
    inLibrary.libraryIDs = {catalogue.libraries.front()};
    queries.push_back(inLibrary);
    // Of text names, so that its rows are read with their names.
    SearchQuery superseded = textQuery(QStringLiteral("door"));
    superseded.libraryIDs = textNames;
    std::vector<std::vector<Shown>> whileLoading;
    for (const Route& route : routes) {
        const Taking taking(route);
        whileLoading.emplace_back();
        for (const SearchQuery& query : queries) {
            reader.forgetRememberedResults();
            whileLoading.back().push_back(shown(database, query));
        }
        EXPECT_EQ(taking.joined(), route.joins) << route.name;
        // A count superseded while it reads ends.
        reader.forgetRememberedResults();
        EXPECT_THROW(reader.resultCount(superseded, [] { return true; }), CancellationError) << route.name;
    }
    ASSERT_FALSE(reader.indexIsCurrent());
    reader.holdIndexLoad(false);
    reader.loadIndex();
    ASSERT_TRUE(reader.indexIsCurrent());
    for (size_t i = 0; i < queries.size(); ++i) {
        const Shown loaded = shown(database, queries[i]);
        EXPECT_GT(loaded.count, -1);
        for (size_t r = 0; r < std::size(routes); ++r) {
            EXPECT_TRUE(loaded == whileLoading[r][i]) << routes[r].name << ": " << describe(queries[i]).toStdString()
                                                      << ": " << difference(whileLoading[r][i], loaded);
        }
    }
}

// The ids of rows [offset, offset + limit) of the reference statement.
std::vector<qint64> referenceIDs(Database& database, const SearchQuery& query, qint64 offset = 0,
                                 qint64 limit = -1) {
    return database.queue().syncResult([&] {
        const SearchSQL::Built built = SearchSQL::build(query, false, limit, offset);
        Statement statement = database.prepare(built.sql);
        for (qsizetype i = 0; i < built.bindings.size(); ++i) {
            statement.bindText(static_cast<int>(i + 1), built.bindings[i]);
        }
        std::vector<qint64> ids;
        while (statement.step() == SQLITE_ROW) {
            ids.push_back(statement.int64(0));
        }
        return ids;
    });
}

// What the reference statement shows of a query now.
Shown referenceShown(Database& database, const SearchQuery& query) {
    Shown answer;
    answer.first = referenceIDs(database, query, 0, 200);
    answer.count = static_cast<qint64>(referenceIDs(database, query).size());
    answer.later = referenceIDs(database, query, 200, 200);
    return answer;
}

std::vector<qint64> windowIDs(SearchReader& reader, const SearchQuery& query) {
    std::vector<qint64> ids;
    for (const AudioRecord& record : reader.results(query, 0, 200)) ids.push_back(record.id);
    return ids;
}

// Another program's connection to the catalogue file, which never waits for a lock.
class OtherConnection {
public:
    explicit OtherConnection(const std::string& file) {
        if (sqlite3_open_v2(file.c_str(), &connection_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "the file did not open";
        }
    }
    ~OtherConnection() { sqlite3_close(connection_); }
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;
    bool commit(const char* sql) {
        if (sqlite3_exec(connection_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        if (!sqlite3_get_autocommit(connection_)) sqlite3_exec(connection_, "ROLLBACK;", nullptr, nullptr, nullptr);
        return false;
    }

private:
    sqlite3* connection_ = nullptr;
};

// A change that another program commits while a search read in parts begins (before its
// transaction begins again with the readers', while they join, once they have joined) never gives
// that search a window mixed of two states of the catalogue: it shows the catalogue before the
// change or after it, and the next search shows it after. The change moves rows to the front of
// the order, removes rows, and adds a library in its first scan, whose rows the trigram index
// does not hold yet.
TEST(SearchDifferentialTest, AChangeArrivingWhileTheReadersJoinNeverMixesTwoStates) {
    const char* const change =
        "BEGIN IMMEDIATE;"
        "UPDATE audio_files SET filename='aa door ' || id WHERE id % 7 = 0;"
        "DELETE FROM audio_files WHERE id % 5 = 0;"
        "INSERT INTO libraries(id,name,path) VALUES(90,'Arriving','/arriving');"
        "INSERT INTO fulltext_pending(library_id) VALUES(90);"
        "INSERT INTO audio_files(library_id,path,filename,extension,file_size,modified_at,seen_scan) "
        "SELECT 90,'/arriving/' || id,'ab door ' || id,'wav',10,1.0,'g' FROM audio_files WHERE id % 3 = 0;"
        "COMMIT;";
    const std::pair<ReadConnections::Stage, const char*> stages[] = {
        {ReadConnections::Stage::before, "before the transaction begins again"},
        {ReadConnections::Stage::locked, "while the readers join"},
        {ReadConnections::Stage::joined, "once they have joined"},
    };
    for (const Route* route : {&routes[1], &routes[3]}) {
        for (const auto& [stage, when] : stages) {
            SCOPED_TRACE(std::string(route->name) + ", the change arriving " + when);
            fixtures::TempDir dir;
            const std::string file = (dir / "lumeret.sqlite").string();
            Database database(QString::fromStdString(file));
            SearchReader reader(database);
            reader.holdIndexLoad(true);
            generateCatalogue(database, 1500, 31);
            const SearchQuery query = textQuery(QStringLiteral("door"));
            const Shown beforeChange = referenceShown(database, query);
            OtherConnection other(file);
            bool attempted = false;
            bool committed = false;
            std::vector<qint64> window;
            {
                const Taking taking(*route, [&, stage = stage](ReadConnections::Stage at) {
                    if (at == stage && !attempted) {
                        attempted = true;
                        committed = other.commit(change);
                    }
                });
                window = windowIDs(reader, query);
                ASSERT_TRUE(taking.joined());
            }
            ASSERT_TRUE(attempted);
            if (!committed) {
                ASSERT_TRUE(other.commit(change)) << "the search left the catalogue locked";
            }
            const Shown afterChange = referenceShown(database, query);
            ASSERT_NE(beforeChange.first, afterChange.first);
            EXPECT_TRUE(window == beforeChange.first || window == afterChange.first)
                << "the window parts from the catalogue's before the change at "
                << windowDifference(window, beforeChange.first, "searched", "before") << ", and after it at "
                << windowDifference(window, afterChange.first, "searched", "after");
            reader.forgetRememberedResults();
            const Taking taking(*route);
            const Shown next = shown(database, query);
            EXPECT_TRUE(next == afterChange)
                << "the next search: " << difference(next, afterChange, "searched", "after");
        }
    }
}

// A search inside a transaction the connection has open already (a scan's, or a caller's) answers
// from that transaction alone and leaves it open: the readers cannot see what it has not committed,
// and beginning it again would commit its changes or move its state.
TEST(SearchDifferentialTest, ASearchInsideAnOpenTransactionAnswersFromItAndLeavesItOpen) {
    const SearchQuery query = textQuery(QStringLiteral("door"));
    for (const char* open : {"BEGIN IMMEDIATE; UPDATE audio_files SET filename='aa door ' || id WHERE id % 7 = 0;",
                             "BEGIN; SELECT count(*) FROM audio_files;"}) {
        SCOPED_TRACE(open);
        fixtures::TempDir dir;
        const std::string file = (dir / "lumeret.sqlite").string();
        Database database(QString::fromStdString(file));
        SearchReader reader(database);
        reader.holdIndexLoad(true);
        generateCatalogue(database, 1500, 37);
        run(database, open);
        // Another program's change after the transaction began is not in it (or waits for its end).
        OtherConnection(file).commit("UPDATE audio_files SET filename='ab door ' || id WHERE id % 3 = 0;");
        const Shown inside = referenceShown(database, query);
        const Taking taking(routes[1]);
        const Shown searched = shown(database, query);
        EXPECT_TRUE(searched == inside) << difference(searched, inside, "searched", "in the transaction");
        EXPECT_FALSE(taking.joined());
        run(database, "ROLLBACK;");
        EXPECT_NE(referenceShown(database, query), inside) << "the search ended the transaction";
    }
}

// Offsets below zero and negative limits are answered as the statement answers them.
TEST(SearchDifferentialTest, NegativeOffsetAndLimitAsTheStatement) {
    Database database(QStringLiteral(":memory:"));
    generateCatalogue(database, 900, 7);
    const SearchQuery query = textQuery(QStringLiteral("door"));
    auto reference = [&](qint64 offset, qint64 limit) { return referenceIDs(database, query, offset, limit); };
    SearchReader(database).loadIndex();
    const std::pair<qint64, qint64> cases[] = {{-5, 10}, {0, -1}, {250, -1}, {-1, -1}, {5, 0}, {-300, 3}, {100000, 5}};
    for (const auto& [offset, limit] : cases) {
        SCOPED_TRACE(std::to_string(offset) + " " + std::to_string(limit));
        std::vector<qint64> ids;
        for (const AudioRecord& row : SearchReader(database).results(query, offset, limit)) {
            ids.push_back(row.id);
        }
        EXPECT_EQ(ids, reference(offset, limit));
    }
    EXPECT_GT(reference(0, -1).size(), 250u);
}

// Windows far from the start of a search without candidates read its ordered ids, not OFFSET.
TEST(SearchDifferentialTest, FarWindowsMatchTheReferenceStatement) {
    Database database(QStringLiteral(":memory:"));
    const GeneratedCatalogue catalogue = generateCatalogue(database, 21000, 41);
    std::vector<SearchQuery> queries;
    for (const char* text : {"", "\"door\"", "t%n"}) {
        SearchQuery query;
        query.text = QString::fromUtf8(text);
        queries.push_back(query);
        query.sort = SearchQuery::Sort::modified;
        query.favoriteListID = catalogue.lists[1];
        queries.push_back(query);
    }
    int compared = 0;
    for (Path path : bothPaths) {
        expectSameAsReference(database, queries, compared, path);
    }
    EXPECT_EQ(compared, 12);
}

// The statement's remembered ids are dropped when the catalogue changes, through this connection or another.
TEST(SearchDifferentialTest, ChangesInvalidateRememberedResults) {
    fixtures::TempDir dir;
    const QString file = QString::fromStdString((dir / "lumeret.sqlite").string());
    Database database(file);
    const GeneratedCatalogue catalogue = generateCatalogue(database, 1500, 5);
    SearchQuery query = textQuery(QStringLiteral("door"));
    query.favoriteListID = catalogue.lists[0];
    int compared = 0;
    expectSameAsReference(database, {query}, compared, Path::statement);

    run(database, "UPDATE audio_files SET filename='door ' || filename WHERE id % 7 = 0;");
    expectSameAsReference(database, {query}, compared, Path::statement);
    run(database, "DELETE FROM favorite_list_items WHERE rowid % 3 = 0;");
    expectSameAsReference(database, {query}, compared, Path::statement);
    {
        Database other(file);
        run(other, "UPDATE audio_files SET description='door door' WHERE id % 5 = 0;");
        run(other, "UPDATE libraries SET name='Door Library' WHERE id=1;");
    }
    expectSameAsReference(database, {query}, compared, Path::statement);
    EXPECT_EQ(compared, 4);
}

// A catalogue whose version is newer than this installation's may lack the trigram index: searches
// still answer, by the statement itself.
TEST(SearchDifferentialTest, CatalogueWithoutTheTrigramIndex) {
    Database database(QStringLiteral(":memory:"));
    const GeneratedCatalogue catalogue = generateCatalogue(database, 800, 3);
    run(database, "DROP TABLE audio_trigram;");
    int compared = 0;
    for (Path path : bothPaths) {
        expectSameAsReference(database, generateQueries(catalogue, 20, 4), compared, path);
    }
}

// A library in the middle of its first scan: its rows stay out of the full-text indexes until the
// scan ends, and every search still finds them as the statement does, alone and beside other libraries.
TEST(SearchDifferentialTest, ALibraryInItsFirstScanIsSearchedAsTheStatementSearchesIt) {
    Database database(QStringLiteral(":memory:"));
    const GeneratedCatalogue catalogue = generateCatalogue(database, 1500, 71);
    const qint64 scanning = addLibrary(database, QStringLiteral("Scanning"), QStringLiteral("/scanning"));
    database.queue().sync([&] { inTransaction(database, [&] { FullTextPending::begin(database, scanning); }); });
    run(database,
        "INSERT INTO audio_files(library_id,path,filename,extension,file_size,modified_at,duration,description,"
        "metadata_json,metadata_search,channel_names) SELECT (SELECT id FROM libraries WHERE name='Scanning'),"
        "'/scanning/' || id || '/zebra ' || filename,'zebra ' || filename,extension,file_size,modified_at,duration,"
        "description,metadata_json,metadata_search,channel_names FROM audio_files WHERE id % 3 = 0;");
    run(database, "INSERT INTO audio_files(library_id,path,filename,extension,file_size,modified_at) "
                  "SELECT id,'/scanning/zebra.wav','zebra.wav','wav',10,1 FROM libraries WHERE name='Scanning';");
    ASSERT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_trigram WHERE audio_trigram MATCH '\"zeb\"';"), 0);
    std::vector<SearchQuery> queries;
    for (const char* text : {"zebra", "zebra door", "door", "-zebra", "\"zebra\"", "zeb", "rain/zebra", "boom lav",
                             "wav", ""}) {
        queries.push_back(textQuery(QString::fromUtf8(text)));
        queries.back().libraryIDs = {scanning};
        queries.push_back(textQuery(QString::fromUtf8(text)));
        queries.back().sortColumn = ResultColumn::library;
    }
    const std::vector<SearchQuery> generated = generateQueries(catalogue, 30, 73);
    queries.insert(queries.end(), generated.begin(), generated.end());
    expectBothPathsSameAsReference(database, queries);
}

// Rows whose metadata is not JSON (cut, empty, other text, a blob) read as empty metadata: under every
// sort column they take the place of a row without metadata, in results above and below the size
// the index puts in order itself, whether they are in the result or not.
TEST(SearchDifferentialTest, MetadataThatIsNotJsonSortsAsEmptyMetadata) {
    Database database(QStringLiteral(":memory:"));
    generateCatalogue(database, 22000, 43);
    // No list: the reference statement joins the list items for every row.
    run(database, "DELETE FROM favorite_list_items;");
    const char* const broken =
        "UPDATE audio_files SET metadata_json=CASE id % 4 WHEN 0 THEN 'x' WHEN 1 THEN '{\"notes\":' WHEN 2 THEN '' "
        "ELSE x'7b00' END WHERE id % 89 = 0;";
    run(database, broken);
    run(database, "UPDATE audio_files SET metadata_json='not json', file_size=0 WHERE id = 100;");
    // Every column both ways: one way over every row, the other over the rows of a word.
    std::vector<SearchQuery> queries;
    bool ascending = true;
    for (const ResultColumn& column : ResultColumn::allCases()) {
        for (const char* text : {"", "door"}) {
            SearchQuery query = textQuery(QString::fromUtf8(text));
            query.sortColumn = column;
            query.sortAscending = ascending;
            queries.push_back(query);
            ascending = !ascending;
        }
        ascending = !ascending;
    }
    expectBothPathsSameAsReference(database, queries);

    const qint64 brokenID = scalarInt(database, "SELECT id FROM audio_files WHERE metadata_json='x' AND file_size>0;");
    SearchQuery all = textQuery(QString());
    all.sortColumn = ResultColumn::notes;
    bool seen = false;
    for (const AudioRecord& row : SearchReader(database).results(all, 0, -1)) {
        if (row.id == brokenID) {
            seen = true;
            EXPECT_EQ(row.metadata, SoundMetadata{});
        }
    }
    EXPECT_TRUE(seen);
    // The same orders once those rows hold empty metadata.
    std::vector<std::vector<qint64>> orders;
    for (const SearchQuery& query : queries) {
        orders.push_back(referenceIDs(database, query));
    }
    run(database, "UPDATE audio_files SET metadata_json='{}' WHERE id % 89 = 0 OR id = 100;");
    for (size_t i = 0; i < queries.size(); ++i) {
        EXPECT_EQ(referenceIDs(database, queries[i]), orders[i]) << describe(queries[i]).toStdString();
    }
}

// Text that is not valid UTF-8 (a blob's bytes, another program's writes) is matched as LIKE reads it,
// in every searched column: a lead byte takes every continuation byte after it, a stray continuation
// byte stands for itself, and overlong forms, surrogates and U+FFFE read as U+FFFD.
TEST(SearchDifferentialTest, TextThatIsNotUtf8IsSearchedAsTheStatementSearchesIt) {
    Database database(QStringLiteral(":memory:"));
    const GeneratedCatalogue catalogue = generateCatalogue(database, 600, 59);
    const char* const oddBytes[] = {"c3a9a9", "a9", "c181", "eda080", "efbfbe", "c341", "f4908080", "e9a9a9a9a9a9a9",
                                    "fe8080", "c3", "c3a9", "efbfbd"};
    const char* const columns[] = {"filename", "description", "scene", "take", "channel_names", "metadata_search",
                                   "path", "extension", "library"};
    const qint64 library = catalogue.libraries[0];
    int row = 0;
    for (const char* odd : oddBytes) {
        const std::string text = std::string("CAST(x'71") + odd + "7a7a' AS TEXT)";  // "q", the bytes, "zz"
        for (const char* column : columns) {
            const std::string name = column;
            const auto value = [&](const char* which, const char* plain) {
                return name == which ? text : std::string("'") + plain + "'";
            };
            std::string libraryID = std::to_string(library);
            if (name == "library") {
                run(database, ("INSERT INTO libraries(name,path) VALUES(" + text + ",'/odd" + std::to_string(row) +
                               "');").c_str());
                libraryID = "(SELECT MAX(id) FROM libraries)";
            }
            const std::string insert =
                "INSERT INTO audio_files(library_id,path,filename,extension,file_size,modified_at,description,scene,"
                "take,channel_names,metadata_search,metadata_json) VALUES(" + libraryID + ",'/odd/" +
                std::to_string(row++) + "' || " + value("path", "") + "," + value("filename", "plain.wav") + "," +
                value("extension", "wav") + ",10,1," + value("description", "plain") + "," + value("scene", "s") +
                "," + value("take", "t") + "," + value("channel_names", "L") + "," + value("metadata_search", "m") +
                ",'{}');";
            run(database, insert.c_str());
        }
    }
    std::vector<SearchQuery> queries;
    for (const char* text : {"q\u00E9", "q\u3A69zz", "q\u00A9z", "\u00A9", "q\uFFFDzz", "q\uFFFDa", "\uFFFEzz", "\uFFFDz",
                             "zz", "qzz", "\u00E9zz", "\"q\u00E9zz\"", "-\u00E9", "q\u00E9 plain", "\u00E9/\u00A9"}) {
        queries.push_back(textQuery(QString::fromUtf8(text)));
        queries.push_back(textQuery(QString::fromUtf8(text)));
        queries.back().sortColumn = ResultColumn::path;
    }
    expectBothPathsSameAsReference(database, queries);
}

// A window of no rows is empty, wherever it starts and whatever was searched before.
TEST(SearchDifferentialTest, AWindowOfNoRowsIsEmpty) {
    Database database(QStringLiteral(":memory:"));
    generateCatalogue(database, 900, 13);
    const SearchQuery other = textQuery(QStringLiteral("zzqqxx"));
    for (Path path : bothPaths) {
        SearchReader reader(database);
        reader.holdIndexLoad(path == Path::statement);
        if (path == Path::index) {
            reader.loadIndex();
        }
        for (const char* text : {"door", "", "-door", "\"tin\""}) {
            const SearchQuery query = textQuery(QString::fromUtf8(text));
            for (qint64 offset : {0, 5, 250, -3}) {
                SCOPED_TRACE(std::string(pathName(path)) + " [" + text + "] from " + std::to_string(offset));
                reader.resultCount(other);  // the query's rows are not remembered
                std::vector<qint64> ids;
                for (const AudioRecord& row : reader.results(query, offset, 0)) {
                    ids.push_back(row.id);
                }
                EXPECT_EQ(ids, referenceIDs(database, query, offset, 0));
            }
        }
        EXPECT_EQ(reader.indexIsCurrent(), path == Path::index) << pathName(path);
    }
}

// Rows replaced through a conflict on their path leave nothing behind, and the changes of a
// transaction left open across queue blocks are searched while it is open and gone once it is
// rolled back.
TEST(SearchDifferentialTest, ReplacedRowsAndRolledBackChangesLeaveNothingBehind) {
    fixtures::TempDir dir;
    Database database(QString::fromStdString((dir / "lumeret.sqlite").string()));
    generateCatalogue(database, 1500, 89);
    std::vector<SearchQuery> queries{textQuery(QStringLiteral("door")), textQuery(QStringLiteral("\"tin\"")),
                                     textQuery(QString()), textQuery(QStringLiteral("zeta -rain")),
                                     textQuery(QStringLiteral("replaced"))};
    queries[2].sort = SearchQuery::Sort::duration;
    queries[3].sortColumn = ResultColumn::library;
    const char* const replacements[] = {
        "INSERT OR REPLACE INTO audio_files(library_id,path,filename,extension,file_size,modified_at,description) "
        "SELECT library_id,path,'replaced door.wav','wav',7,2.0,'replaced tin' FROM audio_files WHERE id % 10 = 0;",
        "UPDATE OR REPLACE audio_files SET path=(SELECT b.path FROM audio_files b WHERE b.id=audio_files.id+1) "
        "WHERE id % 50 = 1 AND id + 1 IN (SELECT id FROM audio_files);",
        "REPLACE INTO audio_files(id,library_id,path,filename,extension,file_size,modified_at) "
        "SELECT id,library_id,path || '.moved','replaced again.wav','wav',9,3.0 FROM audio_files WHERE id % 30 = 7;",
    };
    for (const char* change : replacements) {
        SCOPED_TRACE(change);
        // Held before the change, so that no load block in the background reads it before the
        // statement has answered.
        SearchReader(database).holdIndexLoad(true);
        run(database, change);
        expectBothPathsSameAsReference(database, queries);
    }
    const char* const uncommitted =
        "BEGIN IMMEDIATE;"
        "INSERT INTO audio_files(library_id,path,filename,extension,file_size,modified_at,description) "
        "SELECT library_id,path || '.open','open door.wav','wav',5,4.0,'door tin' FROM audio_files WHERE id % 7 = 0;"
        "UPDATE audio_files SET description='DOOR tin roof', file_size=0 WHERE id % 11 = 0;"
        "DELETE FROM audio_files WHERE id % 13 = 0;";
    int compared = 0;
    for (Path path : bothPaths) {
        SCOPED_TRACE(pathName(path));
        const std::vector<qint64> before = referenceIDs(database, queries[0]);
        SearchReader(database).holdIndexLoad(path == Path::statement);
        run(database, uncommitted);
        expectSameAsReference(database, queries, compared, path);
        run(database, "ROLLBACK;");
        // The query searched last inside the transaction first.
        expectSameAsReference(database, {queries.rbegin(), queries.rend()}, compared, path);
        EXPECT_EQ(referenceIDs(database, queries[0]), before);
    }
}

// Text SQLite would refuse is cut to the limits; the search answers and says that it cut.
TEST(SearchLimitsTest, PastedTextNeverBreaksTheSearch) {
    Database database(QStringLiteral(":memory:"));
    generateCatalogue(database, 300, 9);
    QString thousandWords;
    QString thousandAlternatives;
    for (int i = 0; i < 1000; ++i) {
        thousandWords += QStringLiteral("w%1 ").arg(i);
        thousandAlternatives += QStringLiteral("a%1/").arg(i);
    }
    const struct {
        QString text;
        bool truncated;
        QString sameAs;  // a text that must give the same rows; empty: no check
    } cases[] = {
        {thousandWords, true, {}},
        {thousandAlternatives, true, {}},
        {QString(50000, QLatin1Char('x')), true, {}},
        {QStringLiteral("%_").repeated(20000), true, {}},
        {QStringLiteral("\"tin\u0000 box\""), false, QStringLiteral("\"tin box\"")},
        {QStringLiteral("do\u0000or \u0007wind"), false, QStringLiteral("door wind")},
        {QStringLiteral("rain\tdoor\nwind"), false, QStringLiteral("rain door wind")},
        {QStringLiteral("door wind"), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.left(40).toStdString());
        EXPECT_EQ(SearchTerms::parseLimited(c.text).truncated, c.truncated);
        const SearchQuery query = textQuery(c.text);
        for (bool counting : {false, true}) {
            EXPECT_NO_THROW(SearchReader(database).resultCount(query));
            EXPECT_NO_THROW(SearchReader(database).results(query, 0, 200));
            EXPECT_NO_THROW(SearchReader(database).results(query, 400, 200));
            (void)counting;
        }
        if (!c.sameAs.isEmpty()) {
            EXPECT_EQ(SearchReader(database).resultCount(query), SearchReader(database).resultCount(textQuery(c.sameAs)));
        }
        int compared = 0;
        expectSameAsReference(database, {query}, compared);
    }
    const SearchTerms terms = SearchTerms::parseLimited(thousandWords).terms;
    EXPECT_EQ(terms.clauses.size(), static_cast<size_t>(SearchTerms::maximumClauses));
    const SearchTerms alternatives = SearchTerms::parseLimited(thousandAlternatives).terms;
    ASSERT_EQ(alternatives.clauses.size(), 1u);
    EXPECT_EQ(alternatives.clauses[0].alternatives.size(), SearchTerms::maximumWords);
    const SearchTerms longWord = SearchTerms::parseLimited(QString(50000, QLatin1Char('x'))).terms;
    EXPECT_EQ(longWord.clauses[0].alternatives[0].size(), SearchTerms::maximumWordLength);
    // A surrogate pair is never cut in half.
    const SearchTerms emoji = SearchTerms::parseLimited(QStringLiteral("\U0001F600").repeated(300)).terms;
    EXPECT_EQ(emoji.clauses[0].alternatives[0].size(), 2 * SearchTerms::maximumWordLength);
}

// UCS widening compares words as Unicode text: KELVIN SIGN widens like K.
TEST(SearchLimitsTest, WideningComparesCanonicalSpellings) {
    const auto built = SearchSQL::build(textQuery(QStringLiteral("roc\u212As")), true);
    EXPECT_TRUE(built.bindings.contains(QStringLiteral("%roc\u212As%")));
    EXPECT_TRUE(built.bindings.contains(QStringLiteral("%ROCK%")));
}

}  // namespace
}  // namespace lumeret
