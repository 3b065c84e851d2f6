/*
 * Checks, with tables of inputs and expected results, how channel names become speaker roles, how
 * a list of names becomes a known layout, and how a source with its selected channels becomes a
 * planner Record. The record cases combine the inputs: names or a speaker mask decide between
 * discrete and spatial, and the track widths decide whether channel groups are added. An empty
 * optional is a real expected result at all three levels, meaning no role, no layout or no record.
 * The tables hold no shared mutable state, so cases can be added in any order.
 */
#include "spot/planner/SpotChannelInputClassifier.h"
#include "spot/planner/internal/SpeakerNames.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using SpotChannelPlanner::Layout;
using SpotChannelPlanner::Record;
using Groups = std::vector<std::vector<int>>;
// Slots 0 and 1 feed the upper stereo track, 2 and 3 the lower one, and 4 the mono track. The
// values count speakers in the order L, R, C, Ls, Rs, so widths 2, 2, 1 give {0, 1}, {3, 4}, {2}.
constexpr std::array<int, 5> defaultMap {0, 1, 3, 4, 2};

TEST(SpotChannelInputClassifierTest, SpeakerRoles) {
    struct Case {
        const char* name;
        std::optional<QString> role;
    };
    // Case, outer spaces, dots, hyphens and underscores do not matter, but word order can: "Centre
    // Left" is LC while "Left Centre" has no role. "Links" shows that a name merely starting with
    // L is not taken as left.
    const Case cases[] = {
        {" Front-Left ", "L"}, {"Lfe", "LFE"}, {"Mic 1", std::nullopt}, {"", std::nullopt}, {"left_surround", "LS"},
        {"L.S.", "LS"}, {"Surround Right", "RS"}, {"Centre Left", "LC"}, {"Left Centre", std::nullopt},
        {"Right Center", "RC"}, {"rls", "RLS"}, {"Left Side Surround", "LSS"}, {"Left Rear Surround", "LSR"},
        {"TFL", "LTF"}, {"Right Top Rear", "RTR"}, {"Sub", "LFE"}, {"BL", "LS"}, {"Links", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SpeakerNames::role(c.name), c.role) << c.name;
}

TEST(SpotChannelInputClassifierTest, RecognizedLayouts) {
    using SpotChannelInputClassifier::recognizedLayoutName;
    struct Case {
        QStringList names;
        // Must equal the number of names: the same six 5.1 names give no layout when the count is
        // 5.
        int count;
        std::optional<QString> layout;
    };
    // The order of names is free, as the shuffled 7.1 row shows, but one repeated or unknown name
    // rejects the whole list. Plain stereo is not a recognized layout here.
    const Case cases[] = {
        {{"L", "R", "C", "LFE", "Ls", "Rs"}, 6, "5.1"},
        {{"L", "R", "C", "LFE", "Ls", "Rs"}, 5, std::nullopt},
        {{"L", "R", "C", "Ls", "Rs"}, 5, "5.0"},
        {{"RRS", "L", "RLS", "R", "LFE", "C", "LS", "RS"}, 8, "7.1"},
        {{"L", "R", "C", "LFE", "LS", "RS", "LC", "RC"}, 8, "7.1"},
        {{"L", "R", "C", "LFE", "LSS", "RSS", "LSR", "RSR", "LTF", "RTF", "LTR", "RTR"}, 12, "7.1.4"},
        {{"L", "R", "C", "L", "Rs"}, 5, std::nullopt},
        {{"L", "R", "C", "Mic", "Rs"}, 5, std::nullopt},
        {{"L", "R"}, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recognizedLayoutName(c.names, c.count), c.layout) << c.names.join(',').toStdString();
    }
}

TEST(SpotChannelInputClassifierTest, Records) {
    struct Case {
        const char* name;
        int sourceChannels;
        QStringList names;
        // Zero-based source channels. The record's channel count comes from this list, so picking
        // {1, 3} out of five mics expects 2, not 5.
        std::vector<int> selected;
        // One width per target track, top to bottom. 5.0 on widths 2, 2, 1 needs groups, while a
        // single track of width 5 takes the source intact and gets none.
        std::vector<int> widths;
        QStringList speakerLayout;
        std::optional<uint32_t> mask;
        // Empty when the input is refused, as for a repeated, negative or too large index, or for
        // fewer mask names than source channels.
        std::optional<Record> expected;
    };
    const QStringList fiveZero = {"L", "R", "C", "Ls", "Rs"};
    const QStringList mics = {"Mic 1", "Mic 2", "Mic 3", "Mic 4", "Mic 5"};
    const QStringList generic6 = {"Ch 1", "Ch 2", "Ch 3", "Ch 4", "Ch 5", "Ch 6"};
    // Ends up with 64 names: the five speakers, then "Trk 6" to "Trk 64". Paired with a 2-channel
    // source, the surplus names must lead to a discrete record rather than a refusal.
    QStringList ixml64 = fiveZero;
    for (int i = 5; i < 64; ++i) ixml64.append(QStringLiteral("Trk %1").arg(i + 1));
    const QStringList maskNames6 = {"FL", "FR", "FC", "TBL", "BL", "BR"};
    const std::vector<Case> cases = {
        {"two of five mics", 5, mics, {1, 3}, {2}, {}, std::nullopt, Record {"s", 2, Layout::discrete, std::nullopt}},
        {"generic six, no mask", 6, generic6, {0, 1, 2, 3, 4, 5}, {6}, {}, std::nullopt,
         Record {"s", 6, Layout::discrete, std::nullopt}},
        {"generic six with a mask", 6, generic6, {0, 1, 2, 3, 4, 5}, {6}, maskNames6, 0x83fu,
         Record {"s", 6, Layout::spatial, std::nullopt}},
        {"a zero mask is no mask", 6, generic6, {0, 1, 2, 3, 4, 5}, {6}, {}, 0u,
         Record {"s", 6, Layout::discrete, std::nullopt}},
        {"mask names fewer than channels", 6, generic6, {0, 1}, {2}, {"FL", "FR"}, 0x3u, std::nullopt},
        {"5.1 named, all selected", 6, {"L", "R", "C", "LFE", "Ls", "Rs"}, {0, 1, 2, 3, 4, 5}, {6}, {}, std::nullopt,
         Record {"s", 6, Layout::spatial, std::nullopt}},
        {"5.1 named, part selected", 6, {"L", "R", "C", "LFE", "Ls", "Rs"}, {0, 1}, {2}, {}, std::nullopt,
         Record {"s", 2, Layout::discrete, std::nullopt}},
        {"5.0 onto two stereo and a mono", 5, fiveZero, {0, 1, 2, 3, 4}, {2, 2, 1}, {}, std::nullopt,
         Record {"s", 5, Layout::spatial, Groups {{0, 1}, {3, 4}, {2}}}},
        {"5.0 onto one 5-channel track", 5, fiveZero, {0, 1, 2, 3, 4}, {5}, {}, std::nullopt,
         Record {"s", 5, Layout::spatial, std::nullopt}},
        {"5.0 names from the mask", 5, mics, {0, 1, 2, 3, 4}, {1, 2, 2}, {"FL", "FR", "FC", "BL", "BR"}, 0x37u,
         Record {"s", 5, Layout::spatial, Groups {{2}, {0, 1}, {3, 4}}}},
        {"iXML names 64 tracks for 2 channels", 2, ixml64, {0, 1}, {2}, {}, std::nullopt,
         Record {"s", 2, Layout::discrete, std::nullopt}},
        {"5.0 names for a 6-channel file", 6, fiveZero, {0, 1, 2, 3, 4, 5}, {2, 2, 1, 1}, {}, std::nullopt,
         Record {"s", 6, Layout::discrete, std::nullopt}},
        {"no source channels", 0, {}, {0}, {1}, {}, std::nullopt, std::nullopt},
        {"nothing selected", 2, {}, {}, {2}, {}, std::nullopt, std::nullopt},
        {"a repeated index", 2, {}, {0, 0}, {2}, {}, std::nullopt, std::nullopt},
        {"an index past the end", 2, {}, {0, 2}, {2}, {}, std::nullopt, std::nullopt},
        {"a negative index", 2, {}, {-1}, {1}, {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The id "s" is passed through unchanged, so it appears in every expected record.
        EXPECT_EQ(SpotChannelInputClassifier::record("s", c.sourceChannels, c.names, c.selected, c.widths, defaultMap,
                                                     c.speakerLayout, c.mask),
                  c.expected);
    }
}

}  // namespace
}  // namespace lumeret
