/*
 * Drives one ListenedRows object through a series of changes to a single query. Each call to
 * prepare compares the query with the one before and returns true when the marks were cleared, so
 * every step depends on the state left by the previous one. Changes to the text, libraries or
 * scope clear the marks; sorting does not.
 */
#include "selfcheck/core/ListenedRowsStage.h"

#include "catalogue/model/ResultColumn.h"
#include "mainwindow/status/ListenedRows.h"
#include "selfcheck/kit/SelfCheckError.h"

namespace lumeret::SelfCheck {

void listenedRows() {
    const QString door = QStringLiteral("/SFX/door_01.wav");
    const QString creak = QStringLiteral("/SFX/creak.wav");
    SearchQuery query;
    query.text = QStringLiteral("door slam");

    ListenedRows rows;
    rows.prepare(query);
    rows.insert(door);
    expect(!rows.insert(door), QStringLiteral("marking the same sound twice is a no-op"));
    expect(rows.paths.contains(door), QStringLiteral("a played sound is marked"));
    expect(!rows.paths.contains(QStringLiteral("/SFX/door_02.wav")), QStringLiteral("an unplayed sound is not marked"));

    query.sortColumn = ResultColumn::duration;
    query.sortAscending = false;
    expect(!rows.prepare(query), QStringLiteral("re-sorting keeps the marks"));
    // The scope is not yet favorites, so the list number has no influence on the results and must
    // not count as a new search.
    query.favoriteListID = 7;
    expect(!rows.prepare(query), QStringLiteral("switching the active list outside Favorites keeps the marks"));
    expect(!rows.prepare(query), QStringLiteral("refreshing the same search keeps the marks"));
    expect(rows.paths.contains(door), QStringLiteral("marks survive sorting and refreshes"));

    // Each clearing step first marks a sound, so a step that cleared nothing fails.
    query.text = QStringLiteral("door creak");
    expect(rows.prepare(query), QStringLiteral("a new search text clears the marks"));
    rows.insert(creak);
    query.libraryIDs = {3};
    expect(rows.prepare(query), QStringLiteral("changing the libraries clears the marks"));
    rows.insert(creak);
    // The list number is still 7 here, so the scope is the only difference from the previous
    // query.
    query.scope = SearchQuery::Scope::favorites;
    expect(rows.prepare(query), QStringLiteral("changing the scope clears the marks"));
    rows.insert(creak);
    // Now that the scope is favorites, going from list 7 to 8 changes which rows are shown, unlike
    // the earlier change of the same field.
    query.favoriteListID = 8;
    expect(rows.prepare(query), QStringLiteral("a different list inside Favorites clears the marks"));
}

}  // namespace lumeret::SelfCheck
