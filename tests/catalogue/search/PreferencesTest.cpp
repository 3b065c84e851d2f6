#include "fixtures/TempDir.h"

#include "catalogue/search/ScrollPreferences.h"
#include "catalogue/search/SearchPreferences.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

TEST(ScrollPreferencesTest, OnlyExactlyLeftIsLeft) {
    fixtures::TempDir dir;
    Preferences preferences(QString::fromStdString((dir / "preferences.json").string()));
    EXPECT_EQ(ScrollPreferences::side(preferences), ScrollPreferences::Side::right);
    const struct {
        QVariant stored;
        ScrollPreferences::Side side;
    } cases[] = {
        {QStringLiteral("left"), ScrollPreferences::Side::left},
        {QStringLiteral("Left"), ScrollPreferences::Side::right},
        {QStringLiteral("right"), ScrollPreferences::Side::right},
        {true, ScrollPreferences::Side::right},
    };
    for (const auto& c : cases) {
        preferences.set(ScrollPreferences::key, c.stored);
        EXPECT_EQ(ScrollPreferences::side(preferences), c.side) << c.stored.toString().toStdString();
    }
}

TEST(ScrollPreferencesTest, WritingStoresTheRawValueAndPostsTheChange) {
    fixtures::TempDir dir;
    Preferences preferences(QString::fromStdString((dir / "preferences.json").string()));
    int posts = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("Lumeret.ResultsScrollbarSideChanged"), [&](const NotificationCenter::Notification&) { ++posts; });
    ScrollPreferences::setSide(ScrollPreferences::Side::left, preferences);
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(preferences.string(QStringLiteral("Lumeret.ResultsScrollbarSide")), QStringLiteral("left"));
    EXPECT_EQ(posts, 1);
}

TEST(SearchPreferencesTest, SearchOnSpaceDefaultsToTrue) {
    fixtures::TempDir dir;
    Preferences preferences(QString::fromStdString((dir / "preferences.json").string()));
    EXPECT_TRUE(SearchPreferences::searchOnSpace(preferences));
    preferences.set(QStringLiteral("Lumeret.SearchOnSpace"), false);
    EXPECT_FALSE(SearchPreferences::searchOnSpace(preferences));
    preferences.set(QStringLiteral("Lumeret.SearchOnSpace"), QStringLiteral("no"));
    EXPECT_TRUE(SearchPreferences::searchOnSpace(preferences));
    preferences.set(QStringLiteral("Lumeret.SearchOnSpace"), qint64(0));
    EXPECT_TRUE(SearchPreferences::searchOnSpace(preferences));
}

}  // namespace
}  // namespace lumeret
