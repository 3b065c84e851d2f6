/*
 * Checks catalogue search from both ends: the rows that come back from a small known catalogue,
 * and the SQL text and bindings that a query turns into. The fixture fills an in-memory database
 * before each of its tests, and its search helper reads a page and a count from the same query, so
 * the two paths are held together throughout. The statement tests need no database, because they
 * build SQL from a query and compare strings. The last test fills its own larger table to exercise
 * cancelling a count. Expected lists are in result order, so a changed tie-break fails as surely
 * as a missing file.
 */
#include "CatalogueFixture.h"

#include "catalogue/store/Database.h"
#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/SearchReader.h"
#include "catalogue/store/SearchSQL.h"
#include "platform/CancellationError.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>

namespace lumeret {
namespace {

using namespace lumeret::testing;

// Sets only the text, so library filter, scope, list and sort stay at their defaults until a test
// changes them.
SearchQuery textQuery(const QString& text) {
    SearchQuery query;
    query.text = text;
    return query;
}

// Keeps order and duplicates, so that comparing the names also catches wrongly sorted or repeated
// rows.
QStringList filenames(const std::vector<AudioRecord>& records) {
    QStringList result;
    for (const AudioRecord& record : records) {
        result.append(record.filename);
    }
    return result;
}

// Here the ñ is the single code point U+00F1.
const QString composedBano = QStringLiteral("ba\u00F1o");
// Here it is a plain n followed by the combining tilde U+0303. It looks the same on screen but has
// different bytes, so a bytewise LIKE on one spelling misses the other.
const QString decomposedBano = QStringLiteral("ban\u0303o");

// Each test gets a new fixture object and with it a new database, so rows, favorites and views
// made by one test are not seen by the next. Eleven files are added, of which ten have content and
// can be found.
class SearchFixture : public ::testing::Test {
protected:
    void SetUp() override {
        alpha = addLibrary(database, QStringLiteral("Alpha"), QStringLiteral("/a"));
        beta = addLibrary(database, QStringLiteral("Beta Field"), QStringLiteral("/b"));
        // Duration and modification time rank these four files differently: longest first gives
        // tintoreria, tin, maletin, tin-box, newest first gives tintoreria, maletin, tin-box, tin.
        // A sort on the wrong column therefore shows up.
        add(alpha, "tin.wav", 3.0, 10);
        add(alpha, "tin-box.wav", 1.0, 20);
        add(alpha, "maletin.wav", 2.0, 30);
        add(beta, "tintoreria.wav", 4.0, 40);
        FileRow small = fileRow(alpha, QStringLiteral("/a/hit.aif"));
        small.extension = QStringLiteral("aif");
        small.description = QStringLiteral("small metal hit");
        addFile(database, small);
        FileRow container = fileRow(beta, QStringLiteral("/b/Container.wav"));
        container.description = QStringLiteral("metal container");
        // Neither Boom nor Lav 2 occurs in the name or description, so a hit on them can only come
        // from the channel names.
        container.channelNames = {"Boom", "Lav 2"};
        addFile(database, container);
        addFile(database, fileRow(beta, QStringLiteral("/b/") + composedBano + QStringLiteral("-one.wav")));
        addFile(database, fileRow(beta, QStringLiteral("/b/") + decomposedBano + QStringLiteral("-two.wav")));
        // The name matches tin, but a size of zero keeps the file out of results and counts.
        // Expected lists for tin leave it out for that reason.
        FileRow empty = fileRow(alpha, QStringLiteral("/a/tin-empty.wav"));
        empty.fileSize = 0;
        addFile(database, empty);
        addFile(database, fileRow(alpha, QStringLiteral("/a/100%loud.wav")));
        FileRow water = fileRow(beta, QStringLiteral("/b/stream.wav"));
        SoundMetadata metadata;
        // The row carries the category code but not the word water, so a search for water reaches
        // it only by way of the code WATR.
        metadata.catID = QStringLiteral("WATRFlow");
        metadata.notes = QStringLiteral("zz notes");
        water.metadata = metadata;
        addFile(database, water);
    }

    // The path prefix follows the library: alpha gives /a/, any other id gives /b/. Names must be
    // plain Latin-1, which is why the accented files are added separately.
    void add(qint64 library, const char* name, double duration, double modified) {
        FileRow row = fileRow(library, (library == alpha ? QStringLiteral("/a/") : QStringLiteral("/b/")) + QLatin1String(name));
        row.duration = duration;
        row.modifiedAt = modified;
        addFile(database, row);
    }

    // Runs the query twice, once for the rows and once for the count, and expects the same number
    // from both. That holds only while the result fits into the 200 rows asked for; a larger
    // catalogue would make the page shorter than the count.
    QStringList search(const SearchQuery& query) {
        const auto rows = SearchReader(database).results(query, 0, 200);
        // An EXPECT rather than an ASSERT, since a function that returns a value cannot use the
        // latter. The query text labels the failure.
        EXPECT_EQ(SearchReader(database).resultCount(query), static_cast<qint64>(rows.size())) << query.text.toStdString();
        return filenames(rows);
    }

    Database database{QStringLiteral(":memory:")};
    qint64 alpha = 0;
    qint64 beta = 0;
};

TEST_F(SearchFixture, TextSearchesSelectTheRightFiles) {
    const QString one = composedBano + QStringLiteral("-one.wav");
    const QString two = decomposedBano + QStringLiteral("-two.wav");
    // Words separated by spaces must all match, a slash joins alternatives and a leading minus
    // excludes. So tin/metal box needs box plus either word and leaves tin-box.wav, while
    // -tin/metal drops files with either word. Quotes ask for whole words: "tin" finds tin-box.wav
    // but not maletin.wav. The pattern t_n- also fits tin-empty.wav, which is absent because it is
    // empty.
    const struct {
        QString text;
        QStringList files;  // in result order: file name bytes without ASCII case, then id
    } cases[] = {
        {QString(), {"100%loud.wav", two, one, "Container.wav", "hit.aif", "maletin.wav", "stream.wav", "tin-box.wav",
                     "tin.wav", "tintoreria.wav"}},
        {QStringLiteral("  \n "), {"100%loud.wav", two, one, "Container.wav", "hit.aif", "maletin.wav", "stream.wav",
                                   "tin-box.wav", "tin.wav", "tintoreria.wav"}},
        {QStringLiteral("tin"), {"maletin.wav", "tin-box.wav", "tin.wav", "tintoreria.wav"}},
        {QStringLiteral("\"tin\""), {"tin-box.wav", "tin.wav"}},
        {QStringLiteral("\"TIN\""), {"tin-box.wav", "tin.wav"}},
        {QStringLiteral("\"small metal\""), {"hit.aif"}},
        {QStringLiteral("\"metal small\""), {}},
        {QStringLiteral("metal"), {"Container.wav", "hit.aif"}},
        {QStringLiteral("metal -container"), {"hit.aif"}},
        {QStringLiteral("tin -box -tintoreria"), {"maletin.wav", "tin.wav"}},
        {QStringLiteral("-tin/metal"), {"100%loud.wav", two, one, "stream.wav"}},
        {QStringLiteral("tin/metal box"), {"tin-box.wav"}},
        // Channel names, library names and extensions are searchable.
        {QStringLiteral("lav"), {"Container.wav"}},
        {QStringLiteral("\"lav 2\""), {"Container.wav"}},
        {QStringLiteral("\"boom\""), {"Container.wav"}},
        {QStringLiteral("\"field\""), {two, one, "Container.wav", "stream.wav", "tintoreria.wav"}},
        {QStringLiteral("\"aif\""), {"hit.aif"}},
        {QStringLiteral("aif"), {"hit.aif"}},
        // Composed and decomposed spellings find each other (the decomposed name sorts first: n < \u00F1);
        // plain words do not fold diacritics.
        {composedBano, {two, one}},
        {decomposedBano, {two, one}},
        {QStringLiteral("BA\u00F1o"), {two, one}},
        {composedBano + QStringLiteral("-one"), {one}},
        {QStringLiteral("bano"), {}},
        {QStringLiteral("\"") + composedBano + QStringLiteral("\""), {two, one}},
        // Widening: a category word finds the UCS code in the metadata.
        {QStringLiteral("water"), {"stream.wav"}},
        {QStringLiteral("agua"), {"stream.wav"}},
        // LIKE wildcards typed by the user act as wildcards.
        {QStringLiteral("100%"), {"100%loud.wav"}},
        {QStringLiteral("t_n-"), {"tin-box.wav"}},
        {QStringLiteral("zzz-nothing"), {}},
        // SQL text in the search field is only ever a bound value.
        {QStringLiteral("') OR 1=1 --"), {}},
        {QStringLiteral("\"tin\"\" OR x\""), {}},
    };
    // The trace names the search text, and EXPECT lets the remaining cases run after a failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(search(textQuery(c.text)), c.files);
    }
}

TEST_F(SearchFixture, LibrariesRestrictResults) {
    SearchQuery query = textQuery(QStringLiteral("tin"));
    query.libraryIDs = {beta};
    EXPECT_EQ(search(query), QStringList{"tintoreria.wav"});
    // Neither the order of the ids nor the unknown library 99 matters: the three tin files of
    // alpha and the one of beta come back.
    query.libraryIDs = {beta, alpha, 99};
    EXPECT_EQ(search(query).size(), 4);
}

TEST_F(SearchFixture, OrderingsAreTotalAndPagesFitTogether) {
    SearchQuery byRelevance;
    SearchQuery byName;
    byName.sort = SearchQuery::Sort::filename;
    // With no text there is nothing to rank by, so the default order has to equal the order by
    // name.
    EXPECT_EQ(search(byRelevance), search(byName));

    SearchQuery byDuration = textQuery(QStringLiteral("tin"));
    byDuration.sort = SearchQuery::Sort::duration;
    // The duration and modified sorts run from largest to smallest without a direction being set;
    // a sort column takes its direction from sortAscending.
    EXPECT_EQ(search(byDuration), (QStringList{"tintoreria.wav", "tin.wav", "maletin.wav", "tin-box.wav"}));
    SearchQuery byModified = textQuery(QStringLiteral("tin"));
    byModified.sort = SearchQuery::Sort::modified;
    EXPECT_EQ(search(byModified), (QStringList{"tintoreria.wav", "maletin.wav", "tin-box.wav", "tin.wav"}));

    SearchQuery byColumn = textQuery(QStringLiteral("tin"));
    byColumn.sortColumn = ResultColumn::duration;
    byColumn.sortAscending = true;
    EXPECT_EQ(search(byColumn), (QStringList{"tin-box.wav", "maletin.wav", "tin.wav", "tintoreria.wav"}));
    byColumn.sortColumn = ResultColumn::library;
    byColumn.sortAscending = false;
    // Descending by library name puts Beta Field before Alpha, and tintoreria.wav is the only
    // match in Beta Field.
    EXPECT_EQ(search(byColumn).first(), QStringLiteral("tintoreria.wav"));

    // Every column sorts, and pages of any size put together give the whole list once.
    for (ResultColumn column : ResultColumn::allCases()) {
        SearchQuery query;
        query.sortColumn = column;
        const QStringList whole = search(query);
        QStringList paged;
        // Ten files in pages of three give 3, 3, 3 and 1 rows. Many columns hold equal values
        // here, for instance a use count of zero throughout, so without the id as last sort key a
        // row could appear on two pages or on none.
        for (qint64 offset = 0; offset < 12; offset += 3) {
            paged += filenames(SearchReader(database).results(query, offset, 3));
        }
        EXPECT_EQ(paged, whole) << column.rawValue().toStdString();
    }
}

TEST_F(SearchFixture, FavoritesScopeAndFlag) {
    const FavoriteList list = FavoriteListStore(database).createFavoriteList(QStringLiteral("Picks"), {QStringLiteral("/a/tin.wav"), QStringLiteral("/b/stream.wav")});
    SearchQuery query;
    query.scope = SearchQuery::Scope::favorites;
    // The favorites scope without a list id gives no rows, rather than the whole catalogue.
    EXPECT_EQ(search(query), QStringList());
    query.favoriteListID = list.id;
    const auto rows = SearchReader(database).results(query, 0, 200);
    EXPECT_EQ(filenames(rows), (QStringList{"stream.wav", "tin.wav"}));
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const AudioRecord& r) { return r.isFavorite; }));
    EXPECT_EQ(SearchReader(database).resultCount(query), 2);

    // Outside the favorites scope the list id does not filter. It only decides which rows are
    // flagged, so the whole catalogue comes back with two of them starred.
    SearchQuery all;
    all.favoriteListID = list.id;
    int starred = 0;
    for (const AudioRecord& row : SearchReader(database).results(all, 0, 200)) {
        starred += row.isFavorite ? 1 : 0;
    }
    EXPECT_EQ(starred, 2);
}

TEST_F(SearchFixture, RecentScopeOrdersByLastUse) {
    FavoriteListStore(database).markUsed(QStringLiteral("/a/maletin.wav"));
    FavoriteListStore(database).markUsed(QStringLiteral("/b/stream.wav"));
    FavoriteListStore(database).markUsed(QStringLiteral("/a/maletin.wav"));
    // Sets the times by hand so that the order does not depend on the clock. It also reverses the
    // order of the calls: maletin.wav was used last, but 100 against 50 puts stream.wav first.
    run(database, "UPDATE recents SET used_at=100 WHERE path='/b/stream.wav'; UPDATE recents SET used_at=50 WHERE path='/a/maletin.wav';");
    SearchQuery query;
    query.scope = SearchQuery::Scope::recent;
    const auto rows = SearchReader(database).results(query, 0, 200);
    EXPECT_EQ(filenames(rows), (QStringList{"stream.wav", "maletin.wav"}));
    // Two uses of the same path give one recent entry with a count of two, not two rows.
    EXPECT_EQ(rows[1].useCount, 2);
    EXPECT_EQ(SearchReader(database).resultCount(query), 2);
    // An explicit sort column replaces the order by last use, while the scope still limits the
    // rows.
    query.sortColumn = ResultColumn::filename;
    EXPECT_EQ(search(query), (QStringList{"maletin.wav", "stream.wav"}));
}

TEST_F(SearchFixture, FailingStepThrowsInsteadOfAShortPage) {
    addFile(database, fileRow(alpha, QStringLiteral("/a/broken.wav")));
    // SQLite looks up an unqualified table name in temp before main, so the view below takes the
    // place of the real table in the search statement. The row is needed because the view raises
    // its error only for this path.
    run(database, "INSERT INTO usage_counts(path,use_count) VALUES('/a/broken.wav',1);");
    // The use count of that file now fails while it is read.
    run(database, "CREATE TEMP VIEW usage_counts AS SELECT path, CASE WHEN path='/a/broken.wav' THEN "
                  "json_extract('{bad','$') ELSE use_count END AS use_count FROM main.usage_counts;");
    SearchQuery query;
    // Sorting by use count makes SQLite evaluate the failing expression while it runs the
    // statement. Preparing it succeeds, which is why the stage expected below is execute.
    query.sortColumn = ResultColumn::useCount;
    try {
        SearchReader(database).results(query, 0, 200);
        FAIL() << "a failing step gave a page";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::sqlite);
        EXPECT_EQ(error.stage(), DatabaseError::Stage::execute);
        EXPECT_EQ(error.code(), SQLITE_ERROR);
    }
    // The connection stays usable.
    run(database, "DROP VIEW temp.usage_counts;");
    // The ten files with content plus broken.wav.
    EXPECT_EQ(SearchReader(database).results(SearchQuery{}, 0, 200).size(), 11u);
}

TEST(BuildSearchTest, EmptyQueryStatement) {
    const auto built = SearchSQL::build(SearchQuery{}, false);
    // With no list chosen, the favorite join uses ON 0: it matches nothing, the flag reads as
    // false, and the result columns keep their positions. The id after the name makes the order
    // total.
    EXPECT_EQ(built.sql,
              "SELECT a.id,a.library_id,l.name,a.path,a.filename,a.extension,a.file_size,a.modified_at,a.duration,"
              "a.sample_rate,a.bit_depth,a.channels,a.description,a.scene,a.take,a.channel_names,f.path IS NOT NULL,"
              "COALESCE(u.use_count,0),a.metadata_json FROM audio_files a JOIN libraries l ON l.id=a.library_id "
              "LEFT JOIN favorite_list_items f ON 0 LEFT JOIN usage_counts u ON u.path=a.path WHERE a.file_size > 0 "
              "ORDER BY a.filename COLLATE NOCASE,a.id LIMIT ? OFFSET ?");
    EXPECT_EQ(built.bindings, (QStringList{"200", "0"}));
}

TEST(BuildSearchTest, CountStatementKeepsOnlyTheFavoriteJoin) {
    // The count statement drops the sort, the page limits and the use count join, even though a
    // sort column is set. The favorite join stays, and its placeholder comes before WHERE, so the
    // list id must be bound first.
    SearchQuery query = textQuery(QStringLiteral("rain -wind"));
    query.favoriteListID = 4;
    query.libraryIDs = {3, 1};
    query.sortColumn = ResultColumn::notes;
    const auto built = SearchSQL::build(query, true);
    EXPECT_TRUE(built.sql.starts_with("SELECT COUNT(*) FROM audio_files a JOIN libraries l ON l.id=a.library_id "
                              "LEFT JOIN favorite_list_items f ON f.path=a.path AND f.list_id=? WHERE a.file_size > 0 AND ((("))
        << built.sql;
    EXPECT_EQ(built.sql.find("ORDER BY"), std::string::npos);
    EXPECT_EQ(built.sql.find("LIMIT"), std::string::npos);
    EXPECT_EQ(built.sql.find("usage_counts"), std::string::npos);
    // The minus negates the whole group of columns, so a match in any one of them excludes the
    // file.
    EXPECT_NE(built.sql.find(") AND NOT ((a.filename LIKE ? COLLATE NOCASE OR "), std::string::npos);
    EXPECT_TRUE(built.sql.ends_with(" AND a.library_id IN (?,?)")) << built.sql;
    // List id, nine patterns per word, then the libraries in ascending order.
    ASSERT_EQ(built.bindings.size(), 1 + 9 + 9 + 2);
    EXPECT_EQ(built.bindings.first(), QStringLiteral("4"));
    EXPECT_EQ(built.bindings[1], QStringLiteral("%rain%"));
    EXPECT_EQ(built.bindings[10], QStringLiteral("%wind%"));
    // One list id and two groups of nine fill indexes 0 to 18, so the libraries start at 19.
    EXPECT_EQ(built.bindings.mid(19), (QStringList{"1", "3"}));
    // Bindings are matched by position, so one placeholder too many or too few would shift the
    // values after it.
    EXPECT_EQ(std::count(built.sql.begin(), built.sql.end(), '?'), built.bindings.size());
}

TEST(BuildSearchTest, ExactPhraseAndSortColumnStatement) {
    SearchQuery query = textQuery(QStringLiteral("\"say \"\"hi\" water"));
    query.sortColumn = ResultColumn::ucsCatID;
    query.sortAscending = false;
    query.scope = SearchQuery::Scope::recent;
    const auto built = SearchSQL::build(query, false, 50, 400);
    // The recents join is an inner one: files without a recent entry drop out, whereas a missing
    // use count only reads as zero.
    EXPECT_NE(built.sql.find(" LEFT JOIN usage_counts u ON u.path=a.path JOIN recents r ON r.path=a.path WHERE "),
              std::string::npos);
    EXPECT_NE(built.sql.find("((a.id IN (SELECT rowid FROM audio_fts WHERE audio_fts MATCH ?) OR "
                             "lumeret_exact(COALESCE(a.channel_names,''), ?) OR lumeret_exact(l.name, ?) OR "
                             "lumeret_exact(a.extension, ?)))"),
              std::string::npos);
    // The json_valid guard turns malformed metadata into an empty sort value, where json_extract
    // alone would raise an error and stop the search. DESC applies to the column only; ties still
    // go by ascending id.
    EXPECT_TRUE(built.sql.ends_with(" ORDER BY COALESCE(json_extract(CASE WHEN json_valid(a.metadata_json) THEN "
                                    "a.metadata_json END,'$.catID'),'') COLLATE NOCASE DESC,a.id "
                                    "LIMIT ? OFFSET ?"))
        << built.sql;
    // The quotes pair up as they come: exact "say", exact "hi", then the plain word water.
    EXPECT_EQ(std::count(built.sql.begin(), built.sql.end(), '?'), built.bindings.size());
    EXPECT_EQ(built.bindings.mid(built.bindings.size() - 2), (QStringList{"50", "400"}));

    // The quotes inside the first binding belong to the FTS5 phrase syntax. The three plain copies
    // go to the exact comparisons for channel names, library name and extension.
    const auto quoted = SearchSQL::build(textQuery(QStringLiteral("\"a\"\"b\"")), true);
    // Two exact phrases, each bound as an FTS5 phrase and three times as itself.
    EXPECT_EQ(quoted.bindings, (QStringList{"\"a\"", "a", "a", "a", "\"b\"", "b", "b", "b"}));
}

TEST(BuildSearchTest, WideningAndSpellingsBecomeAlternatives) {
    const auto built = SearchSQL::build(textQuery(QStringLiteral("ba\u00F1o/water")), true);
    QStringList words;
    // Each alternative binds its pattern nine times, and a count without list or libraries binds
    // nothing else. Every ninth value is therefore the start of a new alternative: 36 bindings
    // give the four words below.
    for (qsizetype i = 0; i < built.bindings.size(); i += 9) {
        words.append(built.bindings[i]);
    }
    EXPECT_EQ(words, (QStringList{"%ba\u00F1o%", "%ban\u0303o%", "%water%", "%WATR%"}));
}

TEST(ResultCountTest, CancelledCountThrowsAndLeavesNoHandler) {
    Database database(QStringLiteral(":memory:"));
    const qint64 library = addLibrary(database, QStringLiteral("Lib"), QStringLiteral("/lib"));
    database.queue().sync([&] {
        // One transaction for all 3000 rows; without it each insert would commit separately.
        database.execute("BEGIN;");
        Statement insert = database.prepare(
            "INSERT INTO audio_files(library_id,path,filename,extension,file_size,modified_at,description) "
            "VALUES(?,?,?,'wav',100,1,'rain ambience');");
        for (int i = 0; i < 3000; ++i) {
            // SQLite requires a reset between stepping a statement and binding it again. On the
            // first pass it has no effect.
            insert.reset();
            insert.bindInt64(1, library);
            insert.bindText(2, QStringLiteral("/lib/f%1.wav").arg(i));
            insert.bindText(3, QStringLiteral("f%1.wav").arg(i));
            database.checkDone(insert.step());
        }
        database.execute("COMMIT;");
    });
    const SearchQuery query = textQuery(QStringLiteral("ambience"));
    // The callback asks for cancellation at once, and the count must throw instead of returning a
    // partial number. The full counts that follow on the same database show that the cancelled
    // call left nothing behind to interrupt them.
    EXPECT_THROW(SearchReader(database).resultCount(query, [] { return true; }), CancellationError);
    EXPECT_EQ(SearchReader(database).resultCount(query, [] { return false; }), 3000);
    EXPECT_EQ(SearchReader(database).resultCount(query), 3000);
    // Only 100 rows remain after offset 2900, so the last page is shorter than the 200 requested.
    EXPECT_EQ(SearchReader(database).results(query, 2900, 200).size(), 100u);
}

}  // namespace
}  // namespace lumeret
