/*
 * Checks the conversions of ChannelLayout against expected values written out here: tag to names
 * and labels, speaker mask to tag and back, stored AIFF or CAF layouts to tag, and decoder masks
 * to tag. Most tests walk a list of cases and put the current case in a trace, so a failure inside
 * a loop names its row. Results come in three kinds that must not be confused: a named tag, a "use
 * bitmap" or "use descriptions" tag for a layout that is valid but has no name, and no value when
 * the data contradicts the channel count.
 */
#include "platform/audio/ChannelLayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumeret {
namespace {

// The upper 16 bits of a value number the layout and the lower 16 bits hold its channel count:
// 7929862 is 121 × 65536 + 6, so six names follow.
struct NamedLayout {
    uint32_t value;
    std::vector<QString> names;
};

// The 14 layouts with names, by their numeric values.
const std::vector<NamedLayout> namedLayouts = {
    {6553601, {"C"}},
    {6619138, {"L", "R"}},
    {6684674, {"L", "R"}},
    {7077892, {"L", "R", "Ls", "Rs"}},
    {7667717, {"L", "R", "C", "Ls", "Rs"}},
    {7733253, {"L", "R", "Ls", "Rs", "C"}},
    {7798789, {"L", "C", "R", "Ls", "Rs"}},
    {7864325, {"C", "L", "R", "Ls", "Rs"}},
    {7929862, {"L", "R", "C", "LFE", "Ls", "Rs"}},
    {7995398, {"L", "R", "Ls", "Rs", "C", "LFE"}},
    {8060934, {"L", "C", "R", "Ls", "Rs", "LFE"}},
    {8126470, {"C", "L", "R", "Ls", "Rs", "LFE"}},
    {8257544, {"L", "R", "C", "LFE", "Ls", "Rs", "Lc", "Rc"}},
    {8388616, {"L", "R", "C", "LFE", "Ls", "Rs", "Rls", "Rrs"}},
};

TEST(ChannelLayout, EveryNamedLayoutGivesItsNames) {
    // The loop visits just the rows expected here, so this size check is what catches a row added
    // to the table alone.
    ASSERT_EQ(ChannelLayout::table().size(), namedLayouts.size());
    for (const NamedLayout& layout : namedLayouts) {
        SCOPED_TRACE(layout.value);
        EXPECT_EQ(ChannelLayout::channelNames(layout.value), QStringList(layout.names.begin(), layout.names.end()));
        // Each row's own description labels lead back to it.
        const ChannelLayout::Row* row = ChannelLayout::row(layout.value);
        ASSERT_NE(row, nullptr);
        // Both L/R rows have to come back as themselves, so their label lists must differ even
        // though their names are equal.
        EXPECT_EQ(ChannelLayout::tagForLabels(row->labels), layout.value);
    }
}

TEST(ChannelLayout, OtherTagsGiveNoNames) {
    // Lookup must match the whole value: makeTag(121, 8) shares its layout number with the
    // six-channel 7929862, yet its count of 8 makes it a different tag.
    for (uint32_t tag : {0u, 65536u, ChannelLayout::discreteInOrder(2), ChannelLayout::makeTag(100, 2),
                         ChannelLayout::makeTag(121, 8), ChannelLayout::makeTag(125, 7), 0xFFFF0002u}) {
        SCOPED_TRACE(tag);
        EXPECT_TRUE(ChannelLayout::channelNames(tag).isEmpty());
    }
}

struct MaskCase {
    uint32_t mask;
    int channels;
    std::optional<uint32_t> tag;
};

TEST(ChannelLayout, WavMasksMapToLayouts) {
    // Surrounds may be given as back speakers (0x30) or side speakers (0x600), and both forms lead
    // to one tag: 0x33 and 0x603 each have four bits and give quadraphonic.
    const std::vector<MaskCase> cases = {
        {0x4, 1, ChannelLayout::mono},
        {0x3, 2, ChannelLayout::stereo},
        {0x33, 4, ChannelLayout::quadraphonic},
        {0x603, 4, ChannelLayout::quadraphonic},
        {0x37, 5, ChannelLayout::mpeg50A},
        {0x607, 5, ChannelLayout::mpeg50A},
        {0x3F, 6, ChannelLayout::mpeg51A},
        {0x60F, 6, ChannelLayout::mpeg51A},
        {0xFF, 8, ChannelLayout::mpeg71A},
        {0x63F, 8, ChannelLayout::mpeg71C},
        // Bit count matches but no named layout: a bitmap layout, which has no names.
        {0x1, 1, ChannelLayout::useChannelBitmap},
        {0x7, 3, ChannelLayout::useChannelBitmap},
        // Bit count differs from the channel count, or no bits: no layout at all.
        {0x3F, 2, std::nullopt},
        {0x3, 6, std::nullopt},
        {0x4, 2, std::nullopt},
        {0x0, 2, std::nullopt},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mask << " channels " << c.channels);
        EXPECT_EQ(ChannelLayout::tagForMask(c.mask, c.channels), c.tag);
    }
}

TEST(ChannelLayout, MasksForWritingRoundTrip) {
    for (const ChannelLayout::Row& row : ChannelLayout::table()) {
        SCOPED_TRACE(std::string(row.name));
        const auto mask = ChannelLayout::maskForTag(row.tag);
        if (!mask) {
            // Orders that no mask can express (C before L, or LFE last).
            EXPECT_EQ(row.mask, 0u);
            continue;
        }
        // Both stereo rows write a mask that reads back as plain stereo, so the headphone variant
        // does not survive the round trip.
        const uint32_t expected = row.tag == ChannelLayout::stereoHeadphones ? ChannelLayout::stereo : row.tag;
        EXPECT_EQ(ChannelLayout::tagForMask(*mask, ChannelLayout::channelCount(row.tag)), expected);
    }
    EXPECT_FALSE(ChannelLayout::maskForTag(ChannelLayout::discreteInOrder(4)));
}

TEST(ChannelLayout, StoredLayoutsOfAiffAndCaf) {
    namespace L = ChannelLayout::Label;
    // The order matters: with LFE last and C second this is exactly the 8060934 row, which is why
    // the descriptions below resolve to mpeg51C.
    const std::vector<uint32_t> fiveOneC{L::left, L::center, L::right, L::leftSurround, L::rightSurround, L::lfeScreen};
    const std::vector<uint32_t> odd{L::left, L::lfeScreen};
    // The tag decides which other field counts: bitmap for useChannelBitmap, labels for
    // useChannelDescriptions, neither for the rest.
    struct Case {
        uint32_t tag;
        uint32_t bitmap;
        std::vector<uint32_t> labels;
        int channels;
        std::optional<uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {ChannelLayout::mpeg51C, 0, {}, 6, ChannelLayout::mpeg51C},
        {ChannelLayout::mpeg51C, 0, {}, 2, std::nullopt},                       // tag for another count
        {ChannelLayout::makeTag(150, 4), 0, {}, 4, ChannelLayout::makeTag(150, 4)},  // kept, has no names
        {ChannelLayout::useChannelBitmap, 0x3F, {}, 6, ChannelLayout::mpeg51A},
        {ChannelLayout::useChannelBitmap, 0x3F, {}, 4, std::nullopt},
        {ChannelLayout::useChannelDescriptions, 0, fiveOneC, 6, ChannelLayout::mpeg51C},
        {ChannelLayout::useChannelDescriptions, 0, {L::monoLabel}, 1, ChannelLayout::mono},
        {ChannelLayout::useChannelDescriptions, 0, odd, 2, ChannelLayout::useChannelDescriptions},
        {ChannelLayout::useChannelDescriptions, 0, fiveOneC, 5, std::nullopt},  // descriptions ≠ channels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tag << " channels " << c.channels);
        EXPECT_EQ(ChannelLayout::tagForStoredLayout(c.tag, c.bitmap, c.labels, c.channels), c.expected);
    }
}

// A mask of 0 falls back to mono or stereo for one or two channels, unlike tagForMask, which gives
// nothing for mask 0 with two channels. Six channels without a mask stay without a layout, so the
// FLAC default mask has to be passed in. FLAC holds at most 8 channels, hence 0 for 9.
TEST(ChannelLayout, DecoderOrdersAndDefaults) {
    EXPECT_EQ(ChannelLayout::tagForDecoderMask(0, 1), ChannelLayout::mono);
    EXPECT_EQ(ChannelLayout::tagForDecoderMask(0, 2), ChannelLayout::stereo);
    EXPECT_EQ(ChannelLayout::tagForDecoderMask(0, 6), std::nullopt);
    EXPECT_EQ(ChannelLayout::tagForDecoderMask(ChannelLayout::flacDefaultMask(6), 6), ChannelLayout::mpeg51A);
    EXPECT_EQ(ChannelLayout::tagForDecoderMask(ChannelLayout::flacDefaultMask(4), 4), ChannelLayout::quadraphonic);
    EXPECT_EQ(ChannelLayout::flacDefaultMask(9), 0u);
}

}  // namespace
}  // namespace lumeret
