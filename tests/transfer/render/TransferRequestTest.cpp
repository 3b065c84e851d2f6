/*
 * Pins down TransferRequest as a plain value: when it needs a render, how it limits pitch, and how
 * it compares and hashes. needsRender decides whether the source can be handed over as it is, so
 * its thresholds are tested from both sides. Equality and hash are tested together, because
 * requests serve as keys in unordered containers, where equal values with different hashes would
 * be lost.
 */
#include "transfer/render/TransferRequest.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace lumeret {
namespace {

TransferRequest wholeFile(const char* path = "/sounds/take.wav") { return TransferRequest(path); }

TEST(TransferRequest, WholeFileNeedsNoRenderButAChannelSelectionDoes) {
    EXPECT_FALSE(wholeFile().needsRender());
    auto request = wholeFile();
    // A selection counts even if the file turns out to have one channel, since the request does
    // not know the channel count here.
    request.channels = {0};
    EXPECT_TRUE(request.needsRender());
    EXPECT_TRUE(wholeFile().withRange({0.0, 1.0}).needsRender());
}

// The limit applies to the size of the pitch, in either direction, and includes 0.01 itself. As a
// float, 0.01f is slightly below the double 0.01, so a comparison in double precision would turn
// this case the wrong way.
TEST(TransferRequest, PitchCountsFromOneHundredthOfASemitone) {
    const struct {
        float pitch;
        bool renders;
    } cases[] = {{0.005f, false}, {0.009f, false}, {0.01f, true}, {-0.01f, true}, {-0.005f, false}};
    for (const auto& c : cases) {
        TransferRequest request("/a.wav", std::nullopt, {}, 24, c.pitch);
        EXPECT_EQ(request.needsRender(), c.renders) << c.pitch;
    }
}

TEST(TransferRequest, PitchIsClampedToAnOctave) {
    // Values out of range are pulled to the nearest limit and not refused: 15 becomes 12 and -20
    // becomes -12.
    EXPECT_EQ(TransferRequest("/a.wav", std::nullopt, {}, 24, 15).pitchSemitones, 12.0f);
    EXPECT_EQ(TransferRequest("/a.wav", std::nullopt, {}, 24, -20).pitchSemitones, -12.0f);
    EXPECT_EQ(TransferRequest("/a.wav", std::nullopt, {}, 24, 7.5f).pitchSemitones, 7.5f);
}

TEST(TransferRequest, MP3PreparationDependsOnTheExtensionInAnyCase) {
    // The last path is a file named mp3 without an extension, so looking at the end of the name is
    // not enough.
    const struct {
        const char* path;
        bool mp3;
    } cases[] = {{"/s/a.mp3", true}, {"/s/A.MP3", true}, {"/s/a.wav", false}, {"/s/mp3", false}};
    for (const auto& c : cases) {
        TransferRequest request(c.path, std::nullopt, {}, 24, 0, true, std::nullopt, {}, std::nullopt,
                                std::nullopt, std::nullopt, true);
        EXPECT_EQ(request.needsMP3PCMRender(), c.mp3) << c.path;
        EXPECT_EQ(request.needsRender(), c.mp3) << c.path;
    }
    // The extension alone does not ask for preparation; the last constructor argument has to be
    // set as well.
    EXPECT_FALSE(TransferRequest("/s/a.mp3").needsMP3PCMRender());
}

TEST(TransferRequest, WithRangeKeepsEveryOtherField) {
    TransferRequest request("/s/a.wav", std::nullopt, {1, 0}, 16, 3, false,
                            TransferRequest::ChannelLabel{QStringLiteral("Boom")}, {QStringLiteral("Boom"), QStringLiteral("Lav")},
                            2, QStringLiteral("S1"), 48000.0, false);
    const auto ranged = request.withRange({1.0, 2.5});
    ASSERT_TRUE(ranged.range.has_value());
    EXPECT_EQ(ranged.range->lower, 1.0);
    EXPECT_EQ(ranged.range->upper, 2.5);
    // Copying the request and changing just the range makes equality check all the other fields at
    // once. The channel order 1, 0 has to survive too.
    auto expected = request;
    expected.range = TransferRequest::Range{1.0, 2.5};
    EXPECT_EQ(ranged, expected);
    EXPECT_EQ(ranged.pitchSemitones, 3.0f);
}

TEST(TransferRequest, EqualityCoversEveryFieldAndHashesAgree) {
    auto a = wholeFile();
    auto b = wholeFile();
    // The name code takes part in equality even though the renderer's key ignores it.
    a.spotNameCode = QStringLiteral("A1");
    EXPECT_NE(a, b);
    b.spotNameCode = QStringLiteral("A1");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());

    // Zero of either sign is the same pitch and must hash alike.
    TransferRequest plus("/a.wav", std::nullopt, {}, 24, 0.0f);
    TransferRequest minus("/a.wav", std::nullopt, {}, 24, -0.0f);
    EXPECT_EQ(plus, minus);
    EXPECT_EQ(std::hash<TransferRequest>{}(plus), std::hash<TransferRequest>{}(minus));

    // a and b are equal and collapse into one entry, which leaves two.
    std::unordered_set<TransferRequest> set{a, b, wholeFile("/other.wav")};
    EXPECT_EQ(set.size(), 2u);

    // Paths that compare equal hash alike.
    EXPECT_EQ(wholeFile("/sounds//take.wav"), wholeFile("/sounds/take.wav"));
    // Paths compare element by element, so a doubled slash makes no difference to equality.
    // Hashing the raw text would, and would break the lookup.
    EXPECT_EQ(wholeFile("/sounds//take.wav").hash(), wholeFile("/sounds/take.wav").hash());

    auto c = wholeFile();
    c.channelNames = {QStringLiteral("L")};
    EXPECT_NE(c, wholeFile());
    auto d = wholeFile();
    // Zero channels and an unknown channel count are different values.
    d.sourceChannelCount = 0;
    EXPECT_NE(d, wholeFile());
}

}  // namespace
}  // namespace lumeret
