/*
 * Checks the panel's rules as free functions, with no panel built: gain and pitch conversions,
 * zoom limits, channel lists and labels, transfer requests, offline reasons and the flow of the
 * transport row. Several tests run a table of inputs and expected results, and a failing table
 * case prints its input.
 */
#include "audition/view/PlayerPanelRules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumeret {
namespace {

namespace R = PlayerPanelRules;

// The slider's 0 to 1 maps linearly to decibels as -30 + 36 * value: 0.25 gives -21, 30/36 gives
// 0, and 0.503 gives -11.892, spoken as -11.9.
TEST(PlayerPanelRulesTest, GainLawInDecibels) {
    struct Case {
        double value;
        double decibels;
        const char* spoken;
    };
    const Case cases[] = {{0, -30, "-30.0 dB"}, {0.5, -12, "-12.0 dB"}, {1, 6, "+6.0 dB"},
                          {30.0 / 36.0, 0, "0.0 dB"}, {0.25, -21, "-21.0 dB"}, {0.503, -11.892, "-11.9 dB"}};
    for (const Case& c : cases) {
        EXPECT_NEAR(20 * std::log10(R::gainForSliderValue(c.value)), c.decibels, 1e-4) << c.value;
        EXPECT_NEAR(R::gainDecibels(c.value), c.decibels, 1e-4) << c.value;
        EXPECT_EQ(R::gainText(c.value), QString::fromLatin1(c.spoken)) << c.value;
    }
    // The same ends as factors: 10^(6/20) is 1.995 and 10^(-30/20) is 0.0316, so the bottom of the
    // slider is quiet but not silent.
    EXPECT_NEAR(R::gainForSliderValue(1), 1.995, 0.001);
    EXPECT_NEAR(R::gainForSliderValue(0), 0.0316, 0.0001);
}

TEST(PlayerPanelRulesTest, PitchLabelAndZoomStart) {
    // The sign follows the rounded tenth, not the raw value: -0.04 reads as a bare 0 st, while
    // 0.05 already reads +0.1 st.
    const std::pair<double, const char*> labels[] = {{0, "0 st"}, {-0.04, "0 st"}, {0.04, "0 st"}, {1.5, "+1.5 st"},
                                                     {-12, "-12.0 st"}, {0.05, "+0.1 st"}, {12, "+12.0 st"}};
    for (const auto& [value, text] : labels) {
        EXPECT_EQ(R::pitchLabelText(value), QString::fromUtf8(text)) << value;
    }
    // A missing, zero or negative stored zoom falls back to 1; other values are held between 0.5
    // and 4.
    const std::pair<std::optional<double>, double> zooms[] = {{std::nullopt, 1}, {0, 1}, {-2, 1}, {9, 4}, {0.2, 0.5}, {2.5, 2.5}};
    for (const auto& [stored, zoom] : zooms) {
        EXPECT_DOUBLE_EQ(R::initialVerticalZoom(stored), zoom);
    }
}

TEST(PlayerPanelRulesTest, ChannelsOfRequestsAndTabs) {
    EXPECT_EQ(R::channelCount(std::nullopt), 1);
    EXPECT_EQ(R::channelCount(0), 1);
    EXPECT_EQ(R::channelCount(1), 1);
    EXPECT_EQ(R::channelCount(6), 6);
    // Channels come out in ascending order. A selection of the whole file becomes an empty list,
    // which is why channel 0 of a mono sound gives one too.
    EXPECT_EQ(R::requestChannels({3, 1}, 4), (std::vector<int>{1, 3}));
    EXPECT_EQ(R::requestChannels({0, 1, 2, 3}, 4), (std::vector<int>{}));
    EXPECT_EQ(R::requestChannels({0}, 1), (std::vector<int>{}));
    EXPECT_EQ(R::joinedChannels({3, 0, 2}), QStringLiteral("0,2,3"));

    EXPECT_EQ(R::channelLabels({}, 2), (QStringList{"L", "R"}));
    EXPECT_EQ(R::channelLabels({}, 1), (QStringList{"Mono"}));
    // One blank name, or too few names, discards the whole list: Boom is not kept beside a default
    // label.
    EXPECT_EQ(R::channelLabels({"Boom", ""}, 2), (QStringList{"L", "R"}));
    EXPECT_EQ(R::channelLabels({"Boom", "Lav"}, 2), (QStringList{"Boom", "Lav"}));
    EXPECT_EQ(R::channelLabels({"A"}, 3), (QStringList{"Ch 1", "Ch 2", "Ch 3"}));
    EXPECT_EQ(R::channelLabels({}, 0), QStringList{});
}

TEST(PlayerPanelRulesTest, TransferRequestFromThePanelsState) {
    R::RequestInputs in;
    in.source = "/sounds/a.wav";
    in.selection = std::pair{1.0, 2.5};
    in.selectedChannels = {2, 0};
    in.channelCount = 4;
    in.pitch = 14;
    in.preservesDuration = false;
    const TransferRequest full = R::transferRequest(in, true, true);
    EXPECT_EQ(full.sourceURL, std::filesystem::path("/sounds/a.wav"));
    ASSERT_TRUE(full.range);
    EXPECT_EQ(full.range->lower, 1.0);
    EXPECT_EQ(full.range->upper, 2.5);
    EXPECT_EQ(full.channels, (std::vector<int>{0, 2}));
    EXPECT_EQ(full.bitDepth, 24);
    EXPECT_EQ(full.pitchSemitones, 12.0f);  // kept within ±12
    EXPECT_FALSE(full.preservesPitchDuration);
    EXPECT_FALSE(full.channelLabel);
    EXPECT_FALSE(full.preparesMP3ForProTools);

    // With both flags off, the same inputs yield neither range nor pitch.
    const TransferRequest preview = R::transferRequest(in, false, false);
    EXPECT_FALSE(preview.range);
    EXPECT_EQ(preview.pitchSemitones, 0.0f);

    in.selection.reset();
    in.selectedChannels = {0, 1, 2, 3};
    // A pitch of 0.005 is too small to count, so with no range and four of four channels selected
    // nothing is left to render.
    in.pitch = 0.005;
    const TransferRequest plain = R::transferRequest(in, true, true);
    EXPECT_FALSE(plain.range);  // no selection, no range
    EXPECT_TRUE(plain.channels.empty());
    EXPECT_FALSE(plain.needsRender());
}

TEST(PlayerPanelRulesTest, OfflineReasons) {
    // The drive is blamed when the flag is set and a library name is known; if either is missing,
    // the reason is the indexed path.
    EXPECT_EQ(R::offlineReason(true, QStringLiteral("Field 2019")),
              QStringLiteral("the drive or server for library \u201CField 2019\u201D is disconnected."));
    EXPECT_EQ(R::offlineReason(true, std::nullopt), QStringLiteral("the file is no longer at its indexed path."));
    EXPECT_EQ(R::offlineReason(false, QStringLiteral("X")), QStringLiteral("the file is no longer at its indexed path."));
}

// Widths as the panel measures them: the playback controls, the channels, the transfer buttons.
TEST(PlayerPanelRulesTest, TransportFlowsOntoLinesAndKeepsTheButtonsRight) {
    using Places = std::vector<std::pair<int, int>>;  // line, x
    struct Case {
        std::vector<int> widths;
        int available;
        Places places;
    };
    // Gaps are 8 wide, so one line needs 367 + 8 + 245 + 8 + 223 = 851, and the controls with the
    // buttons need 367 + 8 + 223 = 598. The last item ends at the right edge: at 850 its x is 850
    // - 223 = 627. At 380 even the channels with the buttons, 245 + 8 + 223 = 476, do not fit,
    // hence the third line.
    const Case cases[] = {
        {{367, 245, 223}, 1500, {{0, 0}, {0, 375}, {0, 1277}}},  // everything on one line
        {{367, 245, 223}, 851, {{0, 0}, {0, 375}, {0, 628}}},    // just fits
        {{367, 245, 223}, 850, {{0, 0}, {1, 0}, {0, 627}}},      // the channels go below
        {{367, 245, 223}, 598, {{0, 0}, {1, 0}, {0, 375}}},      // the buttons stay beside the controls
        {{367, 245, 223}, 597, {{0, 0}, {1, 0}, {1, 374}}},      // no room beside the controls: beside the channels
        {{367, 245, 223}, 380, {{0, 0}, {1, 0}, {2, 157}}},      // three lines
        {{223}, 300, {{0, 77}}},                                 // the buttons alone
    };
    for (const Case& c : cases) {
        const auto places = R::transportFlow(c.widths, c.available, 8);
        Places got;
        for (const auto& place : places) {
            got.emplace_back(place.line, place.x);
        }
        EXPECT_EQ(got, c.places) << c.available;
    }
    EXPECT_EQ(R::transportLines(R::transportFlow({367, 245, 223}, 1500, 8)), 1);
    EXPECT_EQ(R::transportLines(R::transportFlow({367, 245, 223}, 380, 8)), 3);
}

}  // namespace
}  // namespace lumeret
