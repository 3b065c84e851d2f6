/*
 * Checks how a channel count, a list of channel names and a name style become a Pro Tools track
 * format name, and what text the user gets when no name fits. Tables of cases are run through
 * functions of PTSLService that are called without an instance, so no host or connection takes
 * part. The first three tests cover choosing a name, where an empty optional means no format fits.
 * The last two cover polyLayoutRejection, which words the refusal.
 */
#include "protools/PTSLService.h"

#include <gtest/gtest.h>

#include <set>

namespace lumeret {
namespace {

// The order of the names counts, not just the set: the tables below expect the same eight names in
// another order to be refused.
const QStringList kStereo = {"L", "R"};
const QStringList k71 = {"L", "R", "C", "LFE", "Ls", "Rs", "Lss", "Rss"};

// A given layout must match a supported order name for name. With an empty layout the mask flag
// decides: 8 channels without a mask give TFormat_7_1 from the count alone, while 6 channels with
// a mask give nothing.
TEST(PTSLTrackFormats, FormatForAFile) {
    struct Case {
        int channels;
        QStringList layout;
        // Picks only the prefix, TFormat_ for true and TF_ for false, as the two stereo rows show.
        bool modern;
        bool mask;
        std::optional<QString> expected;
    };
    // A single name is still a layout, so one channel named L is refused while one unnamed channel
    // is Mono. Above 16 only the ambisonic widths remain, the square of the order plus one: fourth
    // order needs 5 x 5 = 25 channels, so 17 and 24 find no format.
    const std::vector<Case> cases = {
        {2, kStereo, true, true, "TFormat_Stereo"},
        {2, kStereo, false, true, "TF_Stereo"},
        {3, {"L", "R", "C"}, true, true, "TFormat_LCR"},
        {3, {"L", "C", "R"}, true, true, std::nullopt},  // never reordered
        {4, {"L", "R", "Ls", "Rs"}, true, true, "TFormat_Quad"},
        {5, {"L", "R", "C", "Ls", "Rs"}, false, true, "TF_5_0"},
        {6, {"L", "R", "C", "LFE", "Ls", "Rs"}, true, true, "TFormat_5_1"},
        {7, {"L", "R", "C", "Ls", "Rs", "Lss", "Rss"}, true, true, "TFormat_7_0"},
        {8, k71, true, true, "TFormat_7_1"},
        {8, {"L", "R", "C", "LFE", "Lss", "Rss", "Ls", "Rs"}, true, true, std::nullopt},
        {8, {}, true, false, "TFormat_7_1"},
        {6, {"L", "R", "C", "LFE", "Ls", "Rs"}, true, false, "TFormat_5_1"},  // a layout without a mask still binds
        {6, {"L", "R", "C", "LFE", "Ls", "Rss"}, true, false, std::nullopt},
        {6, {}, true, true, std::nullopt},  // a mask that names no supported order never falls back
        {1, {}, true, false, "TFormat_Mono"},
        {1, {"C"}, true, true, std::nullopt},
        {1, {"L"}, false, false, std::nullopt},
        {2, {"L", "R", "C"}, true, true, std::nullopt},  // layout longer than the width
        {9, {}, true, false, "TFormat_7_0_2"},
        {12, {}, false, false, "TF_7_1_4"},
        {16, {}, true, false, "TFormat_9_1_6"},
        {17, {}, true, false, std::nullopt},
        {24, {}, true, false, std::nullopt},
        {25, {}, true, false, "TFormat_4thOrderAmbisonics"},
        {36, {}, true, false, "TFormat_5thOrderAmbisonics"},
        {49, {}, false, false, "TF_6thOrderAmbisonics"},
        {64, {}, true, false, "TFormat_7thOrderAmbisonics"},
        {0, {}, true, false, std::nullopt},
        {65, {}, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // All rows fail on the same source line, so the message has to carry the inputs that
        // identify the row.
        EXPECT_EQ(PTSLService::explicitTrackFormat(c.channels, c.layout, c.modern, c.mask), c.expected)
            << c.channels << " channels [" << c.layout.join(',').toStdString() << "] modern " << c.modern << " mask "
            << c.mask;
    }
}

// The loop starts below zero and runs well past 64, so the gaps between the wide formats and both
// outer ends are tested as well as the listed widths.
TEST(PTSLTrackFormats, AutomaticNamesCoverExactlyTheNativeWidths) {
    const std::set<int> named = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 25, 36, 49, 64};
    for (int count = -1; count <= 130; ++count) {
        const auto word = PTSLService::automaticTrackFormatName(count);
        ASSERT_EQ(word.has_value(), named.count(count) == 1) << count;
        // The checks below dereference the optional, so widths without a name must leave here.
        if (!word) continue;
        // Automatic names come bare and get their prefix joined on afterwards, as the next checks
        // do. A name that already began with TF_ or TFormat_ would end up with two prefixes.
        EXPECT_FALSE(word->startsWith(QLatin1String("T"))) << "no prefix: " << word->toStdString();
        // Every automatic name is a format whose width is the count it was chosen for.
        EXPECT_EQ(PTSLService::channelCount(QStringLiteral("TFormat_") + *word), count) << word->toStdString();
        EXPECT_EQ(PTSLService::channelCount(QStringLiteral("TF_") + *word), count) << word->toStdString();
    }
}

// This overload takes the prefix itself and has no fallback to the count, so the layout must be
// present and as long as the channel count.
TEST(PTSLTrackFormats, ExplicitLayoutTakesTheGivenPrefix) {
    EXPECT_EQ(PTSLService::explicitTrackFormat(2, kStereo, QStringLiteral("TF_")), QStringLiteral("TF_Stereo"));
    EXPECT_EQ(PTSLService::explicitTrackFormat(8, k71, QStringLiteral("TFormat_")), QStringLiteral("TFormat_7_1"));
    EXPECT_EQ(PTSLService::explicitTrackFormat(7, k71, QStringLiteral("TFormat_")), std::nullopt);
    // Names are compared with their case, so lower-case letters do not match L and R.
    EXPECT_EQ(PTSLService::explicitTrackFormat(2, {"l", "r"}, QStringLiteral("TFormat_")), std::nullopt);
    EXPECT_EQ(PTSLService::explicitTrackFormat(2, {}, QStringLiteral("TFormat_")), std::nullopt);
}

// The mask is judged first: 0x7 sets three bits, which cannot fit 2 channels, so the text is about
// the mask. 0x60F sets four low bits and two higher ones, six in all, which fits 6 channels, so
// the text moves on to the width.
TEST(PTSLTrackFormats, RefusalTexts) {
    struct Case {
        int channels;
        QStringList layout;
        QString host;
        // An empty optional means there is no mask. A mask of zero is handled alike: the 4-channel
        // row gets the width text, although zero bits do not equal four.
        std::optional<uint32_t> mask;
        QString expected;
    };
    // The last row has both an unsupported order and a mask with the wrong bit count, and the mask
    // text wins. With no such conflict, a layout is named in the text if there is one, otherwise
    // the width is.
    const std::vector<Case> cases = {
        {2, {}, "2024.10", 0x7,
         "Cannot use WAVE speaker mask 0x7 for this 2-channel file: the mask sets 3 speaker bits, but the file "
         "contains 2 channels. The mask bit count must match the channel width. Nothing was imported or placed."},
        // A mask whose bit count matches the width is no reason by itself.
        {6, {}, "2026.0", 0x60F,
         "Cannot create one native Pro Tools track for this 6-channel file on Pro Tools 2026.0: no supported native "
         "format has this channel width. No track or audio was created."},
        {3, {"L", "C", "R"}, "2025.6", 0x7,
         "Cannot create one native Pro Tools track for this 3-channel file on Pro Tools 2025.6: unsupported explicit "
         "layout [L, C, R]. No track or audio was created."},
        {17, {}, "2025.9", std::nullopt,
         "Cannot create one native Pro Tools track for this 17-channel file on Pro Tools 2025.9: no supported native "
         "format has this channel width. No track or audio was created."},
        {4, {}, "2024.3", 0,
         "Cannot create one native Pro Tools track for this 4-channel file on Pro Tools 2024.3: no supported native "
         "format has this channel width. No track or audio was created."},
        {8, {"L", "R", "C", "LFE", "Lss", "Rss", "Ls", "Rs"}, "2026.1", 0xFFFFFFFF,
         "Cannot use WAVE speaker mask 0xFFFFFFFF for this 8-channel file: the mask sets 32 speaker bits, but the "
         "file contains 8 channels. The mask bit count must match the channel width. Nothing was imported or "
         "placed."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PTSLService::polyLayoutRejection(c.channels, c.layout, c.host, c.mask), c.expected);
    }
}

// Major 2024 and minor 10 must read as 2024.10. The colon and space in the searched text make sure
// nothing follows the minor number.
TEST(PTSLTrackFormats, RefusalTextUsesTheContextsHostVersion) {
    PTSLSpotContext context;
    context.hostMajorVersion = 2024;
    context.hostMinorVersion = 10;
    EXPECT_TRUE(PTSLService::polyLayoutRejection(17, {}, context.hostVersionDescription(), std::nullopt)
                    .contains(QLatin1String("on Pro Tools 2024.10: ")));
}

}  // namespace
}  // namespace lumeret
