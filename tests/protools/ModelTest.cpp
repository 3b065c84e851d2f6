/*
 * Checks the value types that describe a spot: the destination's raw text, track equality and
 * hashing, the version rules that choose a placement route, and copies of a context. Copies made
 * by targeting and withSessionAudioFilesDirectory have their own fields but share one anchor
 * chain, so an advance through one copy is seen by the others.
 */
#include "protools/PTSLModel.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

TEST(PTSLModel, DestinationRawValuesAreExact) {
    EXPECT_EQ(spotDestinationFromRaw(QStringLiteral("current_track")), PTSLSpotDestination::currentTrack);
    EXPECT_EQ(spotDestinationFromRaw(QStringLiteral("new_track")), PTSLSpotDestination::newTrack);
    // Matching is exact, including case; the empty string is no destination either.
    for (const char* other : {"New_Track", "", "newTrack", "CURRENT_TRACK"})
        EXPECT_FALSE(spotDestinationFromRaw(QString::fromLatin1(other))) << other;
    EXPECT_EQ(rawValue(PTSLSpotDestination::newTrack), QStringLiteral("new_track"));
}

TEST(PTSLModel, TrackEqualityAndHashAgree) {
    const PTSLSelectedTrack a{QStringLiteral("1"), QStringLiteral("A"), 2, 3};
    PTSLSelectedTrack b = a;
    // Clearing the index alone must change both equality and hash.
    b.index.reset();
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
    EXPECT_EQ(qHash(a), qHash(PTSLSelectedTrack(a)));
    const PTSLTrackIdentity x{QStringLiteral("1"), QStringLiteral("A"), std::nullopt, 2};
    PTSLTrackIdentity y = x;
    // An empty compressed ID is not the same as an absent one.
    y.compressedID = QStringLiteral("");
    EXPECT_NE(x, y);
    EXPECT_NE(qHash(x), qHash(y));
}

// Sets only the four fields the version predicates are tested on; the rest keep their defaults.
PTSLSpotContext context(int major, int minor, PTSLSpotDestination destination, LegacySpotMethod method) {
    PTSLSpotContext c;
    c.hostMajorVersion = major;
    c.hostMinorVersion = minor;
    c.destination = destination;
    c.legacySpotMethod = method;
    return c;
}

TEST(PTSLModel, VersionPredicates) {
    struct Case {
        int major, minor;
        bool relative;
    };
    // Majors 4 and 5 qualify, 3 and 6 do not, and year versions qualify from 2024.6. The 2025.0
    // row shows that a later year wins even with a smaller minor.
    for (const auto& c : std::vector<Case>{{4, 0, true}, {5, 9, true}, {3, 0, false}, {6, 0, false}, {2024, 5, false},
                                           {2024, 6, true}, {2025, 0, true}, {0, 0, false}})
        EXPECT_EQ(context(c.major, c.minor, PTSLSpotDestination::newTrack, LegacySpotMethod::ptsl)
                      .supportsRelativeNewTrackInsertion(),
                  c.relative)
            << c.major << "." << c.minor;
    struct Legacy {
        int major, minor;
        bool uses;
    };
    // The limit is 2025.6. 2024.12 is still older, although 12 is greater than 6.
    for (const auto& c : std::vector<Legacy>{{2025, 5, true}, {2025, 6, false}, {2024, 12, true}, {5, 0, true}}) {
        const auto current = context(c.major, c.minor, PTSLSpotDestination::currentTrack, LegacySpotMethod::appleEvents);
        const auto added = context(c.major, c.minor, PTSLSpotDestination::newTrack, LegacySpotMethod::appleEvents);
        EXPECT_EQ(current.usesLegacyAppleEvents(), c.uses);
        // The destination decides which of the two predicates may be true, so they never both hold
        // for these contexts.
        EXPECT_FALSE(current.usesLegacyNewTrackAppleEvents());
        EXPECT_EQ(added.usesLegacyNewTrackAppleEvents(), c.uses);
        EXPECT_FALSE(added.usesLegacyAppleEvents());
        EXPECT_FALSE(context(c.major, c.minor, PTSLSpotDestination::currentTrack, LegacySpotMethod::ptsl).usesLegacyAppleEvents());
    }
    EXPECT_EQ(context(2024, 10, PTSLSpotDestination::newTrack, LegacySpotMethod::ptsl).hostVersionDescription(), "2024.10");
    EXPECT_EQ(context(0, 0, PTSLSpotDestination::newTrack, LegacySpotMethod::ptsl).hostVersionDescription(), "0.0");
}

TEST(PTSLModel, CopiesShareTheAnchorChain) {
    PTSLSpotContext original;
    original.selectedTracks = {{QStringLiteral("1"), QStringLiteral("A"), 1, 1}};
    const auto same = original.targeting(QStringLiteral("1"), 2, QStringLiteral("A"));
    EXPECT_EQ(same.selectedTracks.size(), 1u);
    EXPECT_EQ(same.selectedTrackID, QStringLiteral("1"));
    EXPECT_EQ(same.selectedTrackChannelCount, 2);
    // An unknown ID without a channel count and name adds no track.
    EXPECT_EQ(original.targeting(QStringLiteral("9"), std::nullopt, std::nullopt).selectedTracks.size(), 1u);
    const auto added = original.targeting(QStringLiteral("9"), 6, QStringLiteral("New"));
    ASSERT_EQ(added.selectedTracks.size(), 2u);
    EXPECT_EQ(added.selectedTracks[1].channelCount, 6);
    // The added track has no known position, so its index stays empty.
    EXPECT_FALSE(added.selectedTracks[1].index);

    const auto moved = added.withSessionAudioFilesDirectory(std::filesystem::path("/s/Audio Files"));
    // The advance goes through a copy of a copy and must still show in the original.
    moved.insertionAnchorChain->advance({QStringLiteral("9"), QStringLiteral("New"), 6, std::nullopt});
    ASSERT_TRUE(original.insertionAnchorChain->current());
    EXPECT_EQ(original.insertionAnchorChain->current()->id, QStringLiteral("9"));
    EXPECT_FALSE(original.sessionAudioFilesDirectory);
}

}  // namespace
}  // namespace lumeret
