/*
 * Exercises favorite lists, their members, recents and use counts against an in-memory database
 * that is new for each test. Operations run through short-lived FavoriteListStore objects, so what
 * one leaves for the next has to be in the database. Plain SQL steps in where the store offers no
 * way, mainly to set times that would otherwise be too close together to compare. Refused
 * operations are checked twice: for the exact SQLite codes and for the data they must leave alone.
 */
#include "CatalogueFixture.h"

#include "catalogue/store/Database.h"
#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/SearchReader.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace lumeret {
namespace {

using namespace lumeret::testing;

// Runs the operation and requires a DatabaseError from the execute stage with both codes. FAIL()
// returns only from this helper, so the calling test goes on; an exception of another type passes
// through and fails that test.
void expectSqliteError(const std::function<void()>& operation, int code, int extended) {
    try {
        operation();
        FAIL() << "no error";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::sqlite);
        EXPECT_EQ(error.stage(), DatabaseError::Stage::execute);
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.extended(), extended);
    }
}

// GoogleTest builds a new fixture object for each test, so each starts with a fresh schema and its
// one list.
class FavoriteListStoreTest : public ::testing::Test {
protected:
    Database database{QStringLiteral(":memory:")};
};

TEST_F(FavoriteListStoreTest, CreatingListsAppendsThemWithTheirMembers) {
    const std::vector<FavoriteList> initial = FavoriteListStore(database).favoriteLists();
    ASSERT_EQ(initial.size(), 1u);
    EXPECT_EQ(initial[0].name, QStringLiteral("Favorites"));

    // Four paths with "/z.wav" three times must give two members, without an error for the
    // repeats.
    const FavoriteList created = FavoriteListStore(database).createFavoriteList(
        QStringLiteral("Doors"), {QStringLiteral("/z.wav"), QStringLiteral("/a.wav"), QStringLiteral("/z.wav"), QStringLiteral("/z.wav")});
    // The starting list holds position 0, so the new one comes after it.
    EXPECT_EQ(created.sortOrder, 1);
    EXPECT_EQ(created.name, QStringLiteral("Doors"));
    const std::vector<FavoriteList> lists = FavoriteListStore(database).favoriteLists();
    ASSERT_EQ(lists.size(), 2u);
    // The returned value has to equal the stored row, so a caller can use it without loading the
    // lists again.
    EXPECT_EQ(lists[1], created);
    // Members share one added_at, so they list by path.
    EXPECT_EQ(FavoriteListStore(database).favoritePaths(created.id), (QStringList{"/a.wav", "/z.wav"}));
}

TEST_F(FavoriteListStoreTest, DuplicateNameWithoutRegardToCaseCreatesNothing) {
    expectSqliteError([&] { FavoriteListStore(database).createFavoriteList(QStringLiteral("favorites"), {QStringLiteral("/a.wav")}); },
                      SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(FavoriteListStore(database).favoriteLists().size(), 1u);
    // The list came with a member; neither the list nor "/a.wav" may remain after the refusal.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM favorite_list_items;"), 0);

    const FavoriteList other = FavoriteListStore(database).createFavoriteList(QStringLiteral("Other"), {});
    expectSqliteError([&] { FavoriteListStore(database).renameFavoriteList(other.id, QStringLiteral("FAVORITES")); }, SQLITE_CONSTRAINT,
                      SQLITE_CONSTRAINT_UNIQUE);
    FavoriteListStore(database).renameFavoriteList(other.id, QStringLiteral("Walla"));
    // An unknown id changes no row and is not an error.
    FavoriteListStore(database).renameFavoriteList(999, QStringLiteral("Nobody"));
    EXPECT_EQ(FavoriteListStore(database).favoriteLists()[1].name, QStringLiteral("Walla"));
}

TEST_F(FavoriteListStoreTest, StarringAndUnstarring) {
    const qint64 list = FavoriteListStore(database).favoriteLists()[0].id;
    FavoriteListStore(database).setFavorite(true, QStringLiteral("/b.wav"), list);
    // The old time marks the row. Starring the same file again must keep it, while a row deleted
    // and inserted anew would carry the present time.
    run(database, "UPDATE favorite_list_items SET added_at=5;");
    FavoriteListStore(database).setFavorite(true, QStringLiteral("/b.wav"), list);
    EXPECT_EQ(scalarInt(database, "SELECT added_at FROM favorite_list_items;"), 5);
    // Removing a path that is not in the list does nothing.
    FavoriteListStore(database).setFavorite(false, QStringLiteral("/not-a-member.wav"), list);
    FavoriteListStore(database).setFavorite(false, QStringLiteral("/b.wav"), list);
    EXPECT_EQ(FavoriteListStore(database).favoritePaths(list), QStringList());
    // Adding to an unknown list is refused by the foreign key.
    expectSqliteError([&] { FavoriteListStore(database).setFavorite(true, QStringLiteral("/b.wav"), 999); }, SQLITE_CONSTRAINT,
                      SQLITE_CONSTRAINT_FOREIGNKEY);
}

TEST_F(FavoriteListStoreTest, AddingSeveralKeepsExistingMembers) {
    const qint64 list = FavoriteListStore(database).favoriteLists()[0].id;
    // An empty set of paths is accepted.
    FavoriteListStore(database).addFavorites({}, list);
    FavoriteListStore(database).setFavorite(true, QStringLiteral("/m.wav"), list);
    // Gives the existing member a time that none of the new ones can have.
    run(database, "UPDATE favorite_list_items SET added_at=1;");
    FavoriteListStore(database).addFavorites({QStringLiteral("/z.wav"), QStringLiteral("/m.wav"), QStringLiteral("/a.wav"), QStringLiteral("/z.wav")}, list);
    // The comparison yields 1 or 0, so "/m.wav@1" says that the old member kept its time and "@0"
    // that the others are new.
    EXPECT_EQ(column(database, "SELECT path||'@'||(added_at=1) FROM favorite_list_items ORDER BY path;"),
              (QStringList{"/a.wav@0", "/m.wav@1", "/z.wav@0"}));
    // Members list by time and then by path: "/m.wav" has time 1, and the two new ones share a
    // later time.
    EXPECT_EQ(FavoriteListStore(database).favoritePaths(list), (QStringList{"/m.wav", "/a.wav", "/z.wav"}));

    // A failure inside the transaction leaves the list as it was.
    expectSqliteError([&] { FavoriteListStore(database).addFavorites({QStringLiteral("/q.wav")}, 999); }, SQLITE_CONSTRAINT,
                      SQLITE_CONSTRAINT_FOREIGNKEY);
    EXPECT_EQ(FavoriteListStore(database).favoritePaths(list).size(), 3);
}

TEST_F(FavoriteListStoreTest, ReplacingMembers) {
    const FavoriteList list = FavoriteListStore(database).createFavoriteList(QStringLiteral("L"), {QStringLiteral("/old.wav")});
    // "/old.wav" is not among the new paths and has to go.
    FavoriteListStore(database).replaceFavoritePaths(list.id, {QStringLiteral("/b.wav"), QStringLiteral("/a.wav")});
    EXPECT_EQ(FavoriteListStore(database).favoritePaths(list.id), (QStringList{"/a.wav", "/b.wav"}));
    // An empty replacement empties the list but does not delete it.
    FavoriteListStore(database).replaceFavoritePaths(list.id, {});
    EXPECT_EQ(FavoriteListStore(database).favoritePaths(list.id), QStringList());

    FavoriteListStore(database).replaceFavoritePaths(list.id, {QStringLiteral("/keep.wav")});
    expectSqliteError([&] { FavoriteListStore(database).replaceFavoritePaths(999, {QStringLiteral("/x.wav")}); }, SQLITE_CONSTRAINT,
                      SQLITE_CONSTRAINT_FOREIGNKEY);
    // The refused call named another list, so this one must still hold its member.
    EXPECT_EQ(FavoriteListStore(database).favoritePaths(list.id), QStringList{"/keep.wav"});
}

TEST_F(FavoriteListStoreTest, DeletingAListTakesItsMembers) {
    const FavoriteList list = FavoriteListStore(database).createFavoriteList(QStringLiteral("L"), {QStringLiteral("/a.wav")});
    FavoriteListStore(database).deleteFavoriteList(list.id);
    // Deleting a list that is already gone is not an error.
    FavoriteListStore(database).deleteFavoriteList(list.id);
    EXPECT_EQ(FavoriteListStore(database).favoriteLists().size(), 1u);
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM favorite_list_items;"), 0);
    // The starting list has no special protection; a catalogue may have no list at all.
    FavoriteListStore(database).deleteFavoriteList(FavoriteListStore(database).favoriteLists()[0].id);
    EXPECT_TRUE(FavoriteListStore(database).favoriteLists().empty());
    // The next list starts again at position 0.
    EXPECT_EQ(FavoriteListStore(database).createFavoriteList(QStringLiteral("New"), {}).sortOrder, 0);
}

TEST_F(FavoriteListStoreTest, RecentsAndUseCounts) {
    for (int i = 0; i < 201; ++i) {
        FavoriteListStore(database).markUsed(QStringLiteral("/f%1.wav").arg(i));
    }
    // Calls in a fast loop can get nearly equal times, so each row takes its number as its time.
    // In "/f123.wav", 9 characters long, substr starts at the third and takes 9 - 6 = 3 of them:
    // 123.
    run(database, "UPDATE recents SET used_at=CAST(substr(path,3,length(path)-6) AS INTEGER);");
    FavoriteListStore(database).trimRecents(200);
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM recents;"), 200);
    // 201 rows cut to 200 lose the oldest, the one with time 0.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM recents WHERE path='/f0.wav';"), 0);
    // Trimming touches recents only; use counts are kept for good.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM usage_counts;"), 201);

    run(database, "UPDATE recents SET used_at=1 WHERE path='/f7.wav';");
    FavoriteListStore(database).markUsed(QStringLiteral("/f7.wav"));
    // The times set by this test end at 200, so a value above 1000 can only come from the second
    // markUsed.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM recents WHERE path='/f7.wav' AND used_at>1000;"), 1);
    EXPECT_EQ(scalarInt(database, "SELECT use_count FROM usage_counts WHERE path='/f7.wav';"), 2);
    FavoriteListStore(database).trimRecents(0);
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM recents;"), 0);
}

TEST_F(FavoriteListStoreTest, FailingStepDoesNotEndAListAsComplete) {
    // A view in front of each table makes a step fail while the statements still compile.
    run(database, "CREATE TEMP VIEW favorite_lists AS SELECT 1 AS id, json_extract('{bad','$') AS name, 0 AS created_at, 0 AS sort_order;");
    // SQLite looks in the temp schema first, so the store's unqualified names reach these views.
    // json_extract rejects the broken JSON only when a row is computed; a reading loop that took
    // this for the end of the rows would return a short list as if it were whole.
    run(database, "CREATE TEMP VIEW favorite_list_items AS SELECT 1 AS list_id, json_extract('{bad','$') AS path, 0 AS added_at;");
    expectSqliteError([&] { FavoriteListStore(database).favoriteLists(); }, SQLITE_ERROR, SQLITE_ERROR);
    expectSqliteError([&] { FavoriteListStore(database).favoritePaths(1); }, SQLITE_ERROR, SQLITE_ERROR);
}

TEST_F(FavoriteListStoreTest, PathsSurviveTheRemovalOfTheirLibrary) {
    const qint64 library = addLibrary(database, QStringLiteral("Lib"), QStringLiteral("/lib"));
    addFile(database, fileRow(library, QStringLiteral("/lib/a.wav")));
    const qint64 list = FavoriteListStore(database).favoriteLists()[0].id;
    FavoriteListStore(database).setFavorite(true, QStringLiteral("/lib/a.wav"), list);
    FavoriteListStore(database).markUsed(QStringLiteral("/lib/a.wav"));
    // Takes the file row along with the library, while the rows keyed by path stay.
    run(database, "DELETE FROM libraries;");

    const qint64 again = addLibrary(database, QStringLiteral("Lib"), QStringLiteral("/lib"));
    // The file comes back as a new row, so only its path can connect it with the old star and use.
    addFile(database, fileRow(again, QStringLiteral("/lib/a.wav")));
    SearchQuery query;
    query.favoriteListID = list;
    // Both filters apply together: the row has to be found as a list member and as recently used.
    query.scope = SearchQuery::Scope::recent;
    const auto rows = SearchReader(database).results(query, 0, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].isFavorite);
    // The use recorded before the removal still counts.
    EXPECT_EQ(rows[0].useCount, 1);
}

}  // namespace
}  // namespace lumeret
