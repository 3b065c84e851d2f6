#include "SearchGenerator.h"
#include "SearchCatalogue.h"

#include "CatalogueFixture.h"
#include "fixtures/TempDir.h"

#include "catalogue/search/SearchTerms.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/SearchReader.h"
#include "catalogue/store/SearchSQL.h"
#include "catalogue/store/Statement.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <thread>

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

// Offsets below zero and negative limits are answered as the statement answers them.
TEST(SearchDifferentialTest, NegativeOffsetAndLimitAsTheStatement) {
    Database database(QStringLiteral(":memory:"));
    generateCatalogue(database, 900, 7);
    const SearchQuery query = textQuery(QStringLiteral("door"));
    auto reference = [&](qint64 offset, qint64 limit) {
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
    };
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
