/*
 * Checks when marked paths survive a new search, and how the state of a search is turned into
 * support details. The marks are tested by preparing a query, inserting a path, changing one part
 * of the query and preparing again: the second result says whether marks were dropped. Both tests
 * work on plain values and need no window or catalogue.
 */
#include "mainwindow/status/ListenedRows.h"
#include "mainwindow/status/SupportContext.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumeret {
namespace {

TEST(ListenedRows, MarksFollowTheSearchNotItsSort) {
    SearchQuery base;
    base.text = "rain";
    base.libraryIDs = {1};
    // List 7 is set although the base scope is not Favorites, so the case that switches to list 8
    // shows that the list is ignored there.
    base.favoriteListID = 7;
    struct Case {
        const char* name;
        std::function<void(SearchQuery&)> change;
        bool dropped;
    };
    const std::vector<Case> cases = {
        {"same query", [](SearchQuery&) {}, false},
        {"sorted", [](SearchQuery& q) { q.sort = SearchQuery::Sort::duration; q.sortColumn = ResultColumn::allCases().front(); q.sortAscending = false; }, false},
        {"other list outside Favorites", [](SearchQuery& q) { q.favoriteListID = 8; }, false},
        {"text", [](SearchQuery& q) { q.text = "thunder"; }, true},
        {"libraries", [](SearchQuery& q) { q.libraryIDs = {1, 2}; }, true},
        {"scope", [](SearchQuery& q) { q.scope = SearchQuery::Scope::recent; }, true},
    };
    for (const Case& c : cases) {
        // Every case starts with fresh rows, so no key or mark carries over from the one before.
        ListenedRows rows;
        EXPECT_FALSE(rows.prepare(base)) << "the first search only stores its key";
        EXPECT_TRUE(rows.insert("/a.wav"));
        EXPECT_FALSE(rows.insert("/a.wav"));
        SearchQuery next = base;
        c.change(next);
        EXPECT_EQ(rows.prepare(next), c.dropped) << c.name;
        EXPECT_EQ(rows.paths.contains("/a.wav"), !c.dropped) << c.name;
    }

    // In the Favorites scope the active list is part of the key.
    SearchQuery favorites = base;
    favorites.scope = SearchQuery::Scope::favorites;
    ListenedRows rows;
    rows.prepare(favorites);
    rows.insert("/a.wav");
    favorites.favoriteListID = 8;
    // This drops the only mark, so the next prepare returns false even though its text differs:
    // the result reports lost marks, not a changed key.
    EXPECT_TRUE(rows.prepare(favorites));
    // A change with nothing marked reports nothing dropped.
    favorites.text = "other";
    EXPECT_FALSE(rows.prepare(favorites));
}

TEST(SupportContext, TermsAndDetails) {
    // Any run of spaces, tabs or newlines separates terms, and blank text has none: "  rain
    // heavy\tgutter\n" counts 3.
    const std::vector<std::pair<QString, qint64>> terms = {
        {"", 0}, {"   ", 0}, {"rain", 1}, {"  rain  heavy\tgutter\n", 3}, {"a b", 2}};
    for (const auto& [text, count] : terms) EXPECT_EQ(SupportContext::termCount(text), count) << text.toStdString();

    SupportContext context;
    context.resultCount = 1500;
    context.libraries = 3;
    context.onlineCount = 2;
    context.offlineCount = 1;
    context.searchWaiting = true;
    context.committedSearchText = "rain  roof";
    context.transferMode = "customFolder";
    context.reaperTarget = true;
    // The details are compared whole, so an extra key fails too. "rain  roof" appears only as its
    // term count, 2, never as text.
    const DiagnosticDetails expected = {
        {"count", "1500"},        {"libraries", "3"}, {"online_count", "2"},  {"offline_count", "1"},
        {"search_waiting", "true"}, {"terms", "2"},   {"transfer_mode", "customFolder"}, {"target", "reaper"}};
    EXPECT_EQ(context.details(), expected);
    context.reaperTarget = false;
    EXPECT_EQ(context.details().value("target"), "proTools");
}

}  // namespace
}  // namespace lumeret
