#include "mainwindow/sidebar/SidebarRules.h"

#include <gtest/gtest.h>

#include <string>

namespace lumeret {
namespace {

using SidebarRules::libraryFilter;

LibraryRoot lib(qint64 id, std::optional<qint64> group, qint64 order) {
    LibraryRoot library;
    library.id = id;
    library.name = QStringLiteral("L%1").arg(id);
    library.path = QStringLiteral("/sounds/%1").arg(id);
    library.groupID = group;
    library.sortOrder = order;
    return library;
}

LibraryGroup grp(qint64 id, qint64 order) { return LibraryGroup{id, QStringLiteral("G%1").arg(id), order}; }

std::string ids(const std::vector<LibraryRoot>& libraries) {
    std::string text;
    for (const auto& l : libraries) {
        text += std::to_string(l.id) + (l.groupID ? "g" + std::to_string(*l.groupID) : std::string()) + ":" +
                std::to_string(l.sortOrder) + " ";
    }
    return text;
}

std::string ids(const std::vector<LibraryGroup>& groups) {
    std::string text;
    for (const auto& g : groups) text += std::to_string(g.id) + " ";
    return text;
}

TEST(SidebarRules, LibraryFilterFollowsTheSelectedRows) {
    // Group 10 holds 1 and 2, group 20 is empty, 3 is ungrouped.
    const std::vector<LibraryGroup> groups{grp(10, 0), grp(20, 1)};
    const std::vector<LibraryRoot> libraries{lib(1, 10, 0), lib(2, 10, 1), lib(3, std::nullopt, 0)};
    struct Case {
        QSet<QString> keys;
        QSet<qint64> filter;
    };
    const Case cases[] = {
        {{"all"}, {}},
        {{"all", "l:1", "g:10"}, {}},  // All Libraries wins over anything else
        {{"g:10"}, {1, 2}},
        {{"g:20"}, {-1}},  // an empty group finds nothing
        {{"g:20", "l:3"}, {3}},
        {{"l:3", "l:1"}, {1, 3}},
        {{"l:99"}, {}},        // a library that is gone is ignored; nothing left means every library
        {{"g:99", "l:2"}, {2}},
        {{"x:1", "g:abc"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(libraryFilter(c.keys, groups, libraries), c.filter) << QStringList(c.keys.begin(), c.keys.end()).join(',').toStdString();
    }
}

TEST(SidebarRules, NormalisedOrderGroupsThenUngroupedRenumbered) {
    const std::vector<LibraryGroup> groups{grp(20, 0), grp(10, 1)};
    const std::vector<LibraryRoot> input{lib(1, std::nullopt, 5), lib(2, 10, 7), lib(3, 20, 3), lib(4, 10, 1),
                                         lib(5, 99, 0)};
    // Group 20's libraries, then group 10's in input order, then the ungrouped; group 99 is unknown.
    EXPECT_EQ(ids(SidebarRules::normalizedLibraryOrder(input, groups)), "3g20:0 2g10:0 4g10:1 1:0 ");
}

TEST(SidebarRules, LibraryDropsLandWhereTheUserDropped) {
    const std::vector<LibraryGroup> none;
    const std::vector<LibraryRoot> three{lib(1, std::nullopt, 0), lib(2, std::nullopt, 1), lib(3, std::nullopt, 2)};
    const std::vector<LibraryGroup> groups{grp(10, 0), grp(20, 1)};
    const std::vector<LibraryRoot> grouped{lib(1, 10, 0), lib(2, 10, 1), lib(3, 20, 0), lib(4, std::nullopt, 0),
                                           lib(5, std::nullopt, 1)};
    struct Case {
        const char* name;
        const std::vector<LibraryGroup>* groups;
        const std::vector<LibraryRoot>* libraries;
        QSet<qint64> dragged;
        std::optional<qint64> target;
        int childIndex;
        std::string expected;
    };
    const Case cases[] = {
        // Rows: All(0) 1(1) 2(2) 3(3). The first into the gap between the second and third: it lands
        // between them, not past the third.
        {"first down one gap", &none, &three, {1}, std::nullopt, 3, "2:0 1:1 3:2 "},
        {"third up between first and second", &none, &three, {3}, std::nullopt, 2, "1:0 3:1 2:2 "},
        {"first to the very end", &none, &three, {1}, std::nullopt, 4, "2:0 3:1 1:2 "},
        {"end of the list (negative)", &none, &three, {2}, std::nullopt, -1, "1:0 3:1 2:2 "},
        {"first to the top", &none, &three, {3}, std::nullopt, 1, "3:0 1:1 2:2 "},
        // Rows: All(0) G10(1) G20(2) 4(3) 5(4).
        {"between two groups: first ungrouped", &groups, &grouped, {5}, std::nullopt, 2, "1g10:0 2g10:1 3g20:0 5:0 4:1 "},
        {"onto a group row: its end", &groups, &grouped, {4}, 20, -1, "1g10:0 2g10:1 3g20:0 4g20:1 5:0 "},
        {"into a group at its top", &groups, &grouped, {5}, 10, 0, "5g10:0 1g10:1 2g10:2 3g20:0 4:0 "},
        {"several from different groups as a block in catalogue order", &groups, &grouped, {4, 1, 3}, 10, -1,
         "2g10:0 1g10:1 3g10:2 4g10:3 5:0 "},
        {"down within a group", &groups, &grouped, {1}, 10, 2, "2g10:0 1g10:1 3g20:0 4:0 5:1 "},
        {"out of a group to the top level end", &groups, &grouped, {3}, std::nullopt, -1, "1g10:0 2g10:1 4:0 5:1 3:2 "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(SidebarRules::moveLibraries(*c.libraries, *c.groups, c.dragged, c.target, c.childIndex)), c.expected)
            << c.name;
    }
}

TEST(SidebarRules, GroupDropsReorderAmongTheGroups) {
    const std::vector<LibraryGroup> groups{grp(1, 0), grp(2, 1), grp(3, 2)};
    struct Case {
        QSet<qint64> dragged;
        int childIndex;
        int topLevelRows;
        std::string expected;
    };
    // Rows: All(0) G1(1) G2(2) G3(3) plus two ungrouped libraries (6 rows).
    const Case cases[] = {
        {{3}, 1, 6, "3 1 2 "},
        {{1}, 3, 6, "2 1 3 "},   // down into the gap between G2 and G3
        {{1}, -1, 6, "2 3 1 "},  // the very end: last among the groups
        {{1}, 6, 6, "2 3 1 "},   // past the ungrouped libraries: still last among the groups
        {{1, 3}, 0, 6, "1 3 2 "},  // above All Libraries: first, as one block
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(SidebarRules::reorderGroups(groups, c.dragged, c.childIndex, c.topLevelRows)), c.expected)
            << c.childIndex;
    }
}

TEST(SidebarRules, PayloadsCarryDecimalIDsAndSkipTheRest) {
    EXPECT_EQ(SidebarRules::parseIDs(SidebarRules::encodeIDs({4, 17, 9})), (QSet<qint64>{4, 9, 17}));
    EXPECT_EQ(SidebarRules::parseIDs("12\nabc\n\n-\n99999999999"), (QSet<qint64>{12, 99999999999}));
    EXPECT_TRUE(SidebarRules::parseIDs("").isEmpty());
}

}  // namespace
}  // namespace lumeret
