#include "SearchGenerator.h"

#include "CatalogueFixture.h"
#include "fixtures/TempDir.h"

#include "catalogue/search/SearchTerms.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/SearchReader.h"
#include "catalogue/store/SearchSQL.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace lumeret::testing;

SearchQuery textQuery(const QString& text) {
    SearchQuery query;
    query.text = text;
    return query;
}

void expectSameAsReference(Database& database, const std::vector<SearchQuery>& queries, int& compared) {
    for (size_t i = 0; i < queries.size(); ++i) {
        const QStringList differences = differencesFromReference(database, queries[i], static_cast<int>(i));
        EXPECT_TRUE(differences.isEmpty()) << describe(queries[i]).toStdString() << "\n  "
                                           << differences.join(QStringLiteral("\n  ")).toStdString();
        ++compared;
    }
}

// Generated catalogues and queries: every page and count of the fast path equals the reference
// statement's, row for row.
TEST(SearchDifferentialTest, GeneratedQueriesMatchTheReferenceStatement) {
    int compared = 0;
    for (quint64 seed : {11ull, 29ull}) {
        Database database(QStringLiteral(":memory:"));
        const GeneratedCatalogue catalogue = generateCatalogue(database, 3000, seed);
        expectSameAsReference(database, generateQueries(catalogue, 150, seed * 7), compared);
    }
    EXPECT_EQ(compared, 300);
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
    expectSameAsReference(database, queries, compared);
    EXPECT_EQ(compared, 6);
}

// Remembered ids are dropped when the catalogue changes, through this connection or another.
TEST(SearchDifferentialTest, ChangesInvalidateRememberedResults) {
    fixtures::TempDir dir;
    const QString file = QString::fromStdString((dir / "lumeret.sqlite").string());
    Database database(file);
    const GeneratedCatalogue catalogue = generateCatalogue(database, 1500, 5);
    SearchQuery query = textQuery(QStringLiteral("door"));
    query.favoriteListID = catalogue.lists[0];
    int compared = 0;
    expectSameAsReference(database, {query}, compared);

    run(database, "UPDATE audio_files SET filename='door ' || filename WHERE id % 7 = 0;");
    expectSameAsReference(database, {query}, compared);
    run(database, "DELETE FROM favorite_list_items WHERE rowid % 3 = 0;");
    expectSameAsReference(database, {query}, compared);
    {
        Database other(file);
        run(other, "UPDATE audio_files SET description='door door' WHERE id % 5 = 0;");
        run(other, "UPDATE libraries SET name='Door Library' WHERE id=1;");
    }
    expectSameAsReference(database, {query}, compared);
    EXPECT_EQ(compared, 4);
}

// A catalogue whose version is newer than this installation's may lack the trigram index: searches
// still answer, by the statement itself.
TEST(SearchDifferentialTest, CatalogueWithoutTheTrigramIndex) {
    Database database(QStringLiteral(":memory:"));
    const GeneratedCatalogue catalogue = generateCatalogue(database, 800, 3);
    run(database, "DROP TABLE audio_trigram;");
    int compared = 0;
    expectSameAsReference(database, generateQueries(catalogue, 20, 4), compared);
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
