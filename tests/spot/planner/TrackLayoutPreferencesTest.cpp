/*
 * Tests the stored preference that says which speakers of a 5.0 source go to which of two stereo
 * tracks and one mono track. A stored value is used only if it is a permutation of 0 to 4;
 * otherwise reading falls back to the default and writing changes nothing. The same kind of map is
 * then combined with channel names, the selection and track widths to produce one channel group
 * per track, or no groups when any of these inputs does not fit.
 */
#include "spot/planner/TrackLayoutPreferences.h"

#include "platform/Preferences.h"

#include <gtest/gtest.h>

#include <QVariantList>

namespace lumeret {
namespace {

using Groups = std::vector<std::vector<int>>;
// The position in this list is the speaker number used in the maps: L is 0, C is 2 and Rs is 4.
const QStringList standard = {"L", "R", "C", "Ls", "Rs"};
const std::vector<int> inOrder = {0, 1, 2, 3, 4};
// Also the fallback expected for each unusable stored value, so it has to match the default that
// fiveZeroSlots() returns.
constexpr std::array<int, 5> defaultMap {0, 1, 3, 4, 2};

TEST(TrackLayoutPreferencesTest, StoredMapReadsOnlyWhenValid) {
    struct Case {
        const char* name;
        QVariant stored;
        std::array<int, 5> expected;
    };
    // Entries are checked strictly, with no conversion: the text "4" and the fraction 4.5 each
    // discard the whole list, not just the one entry.
    const Case cases[] = {
        {"nothing stored", QVariant(), defaultMap},
        {"a permutation", QVariantList {qint64(3), qint64(4), qint64(0), qint64(1), qint64(2)}, {3, 4, 0, 1, 2}},
        {"a repeat", QVariantList {qint64(0), qint64(1), qint64(2), qint64(3), qint64(3)}, defaultMap},
        {"four entries", QVariantList {qint64(0), qint64(1), qint64(2), qint64(3)}, defaultMap},
        {"out of range", QVariantList {qint64(0), qint64(1), qint64(2), qint64(3), qint64(5)}, defaultMap},
        {"a text entry", QVariantList {qint64(0), qint64(1), qint64(2), qint64(3), QString("4")}, defaultMap},
        {"a fraction", QVariantList {qint64(0), qint64(1), qint64(2), qint64(3), 4.5}, defaultMap},
        {"not a list", QString("0,1,3,4,2"), defaultMap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Preferences preferences {QString()};
        // An invalid QVariant stands for a key that was never set, so set() is skipped.
        if (c.stored.isValid()) preferences.set(TrackLayoutPreferences::key, c.stored);
        EXPECT_EQ(TrackLayoutPreferences::fiveZeroSlots(preferences), c.expected);
    }
}

TEST(TrackLayoutPreferencesTest, OnlyValidMapsAreStored) {
    Preferences preferences {QString()};
    TrackLayoutPreferences::setFiveZeroSlots({3, 4, 0, 1, 2}, preferences);
    // Speaker 3 appears twice and 2 is in place, so 4 is missing. The call must leave the map
    // stored just before untouched, which the check below confirms.
    TrackLayoutPreferences::setFiveZeroSlots({0, 1, 2, 3, 3}, preferences);
    TrackLayoutPreferences::setFiveZeroSlots({0, 1, 2, 3, -1}, preferences);
    EXPECT_EQ(preferences.object(TrackLayoutPreferences::key)->toList(),
              (QVariantList {qint64(3), qint64(4), qint64(0), qint64(1), qint64(2)}));

    // Any order of 0 to 4 is valid, including a full reversal. An absent list, four entries or six
    // entries are not.
    EXPECT_TRUE(TrackLayoutPreferences::valid(std::vector {4, 3, 2, 1, 0}));
    EXPECT_FALSE(TrackLayoutPreferences::valid(std::nullopt));
    EXPECT_FALSE(TrackLayoutPreferences::valid(std::vector {0, 1, 2, 3}));
    EXPECT_FALSE(TrackLayoutPreferences::valid(std::vector {0, 1, 2, 3, 4, 0}));
}

TEST(TrackLayoutPreferencesTest, FiveZeroGroups) {
    struct Case {
        const char* name;
        QStringList names;
        // Names belong to positions in this list, not to source channels. With {4, 3, 2, 1, 0} the
        // name L describes channel 4, so the front pair becomes {4, 3}.
        std::vector<int> selected;
        // Must be two stereo tracks and one mono in some order. The mono track takes the last map
        // entry wherever it stands, so 1, 2, 2 gives {2}, {0, 1}, {3, 4}.
        std::vector<int> widths;
        std::vector<int> slotMap;
        std::optional<Groups> expected;
    };
    const std::vector<int> map = {defaultMap.begin(), defaultMap.end()};
    // Names are looked up as speakers: with L, R, Ls, Rs, C the surround pair is channels {2, 3}
    // and the centre is {4}. Missing names and numbered ones such as "ch-3" fall back to the
    // standard order, but "CH01" or "Mic 1" give no groups. LFE is a known speaker outside these
    // five, and "L" beside "Left" claims one speaker twice, so both are refused.
    const std::vector<Case> cases = {
        {"stereo, stereo, mono", standard, inOrder, {2, 2, 1}, map, Groups {{0, 1}, {3, 4}, {2}}},
        {"mono on top", standard, inOrder, {1, 2, 2}, map, Groups {{2}, {0, 1}, {3, 4}}},
        {"names decide, not channel order", {"L", "R", "Ls", "Rs", "C"}, inOrder, {2, 2, 1}, map,
         Groups {{0, 1}, {2, 3}, {4}}},
        {"spelled-out names", {"Front Left", "front-right", "Centre", "Surround Left", "BR"}, inOrder, {2, 2, 1}, map,
         Groups {{0, 1}, {3, 4}, {2}}},
        {"no names: standard order", {}, inOrder, {2, 2, 1}, map, Groups {{0, 1}, {3, 4}, {2}}},
        {"generic names: standard order", {"Channel 1", "Ch 2", "ch-3", "CHANNEL4", "ch 5"}, inOrder, {2, 2, 1}, map,
         Groups {{0, 1}, {3, 4}, {2}}},
        {"CH01 is not generic", {"CH01", "CH02", "CH03", "CH04", "CH05"}, inOrder, {2, 2, 1}, map, std::nullopt},
        {"mic names", {"Mic 1", "Mic 2", "Mic 3", "Mic 4", "Mic 5"}, inOrder, {2, 2, 1}, map, std::nullopt},
        {"LFE has no speaker number", {"L", "R", "C", "LFE", "Rs"}, inOrder, {2, 2, 1}, map, std::nullopt},
        {"two lefts", {"L", "Left", "C", "Ls", "Rs"}, inOrder, {2, 2, 1}, map, std::nullopt},
        {"four names", {"L", "R", "C", "Ls"}, inOrder, {2, 2, 1}, map, std::nullopt},
        {"three stereo tracks", standard, inOrder, {2, 2, 2}, map, std::nullopt},
        {"four tracks", standard, inOrder, {2, 2, 1, 1}, map, std::nullopt},
        {"four channels selected", standard, {0, 1, 2, 3}, {2, 2, 1}, map, std::nullopt},
        {"a negative index", standard, {0, 1, 2, 3, -1}, {2, 2, 1}, map, std::nullopt},
        {"a repeated index", standard, {0, 1, 2, 3, 3}, {2, 2, 1}, map, std::nullopt},
        {"an invalid map", standard, inOrder, {2, 2, 1}, {0, 1, 2, 3, 3}, std::nullopt},
        {"surrounds first", standard, inOrder, {2, 2, 1}, {3, 4, 0, 1, 2}, Groups {{3, 4}, {0, 1}, {2}}},
        {"reversed selection names positions", standard, {4, 3, 2, 1, 0}, {2, 2, 1}, map,
         Groups {{4, 3}, {1, 0}, {2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The map is passed in directly, so an invalid one yields no groups here instead of being
        // replaced by the default.
        EXPECT_EQ(TrackLayoutPreferences::fiveZeroGroups(c.names, c.selected, c.widths, c.slotMap), c.expected);
    }
}

}  // namespace
}  // namespace lumeret
