/*
 * Checks how a clip name is made from an audio file name: with a number supplied by the caller,
 * with one drawn from a counter, or by searching a clip list for a free name. The results share
 * one shape, the stem, then an underscore and number if there is one, then a channel suffix such
 * as .L. The tests call the functions directly, with no host or Apple Events involved.
 */
#include "SessionTextFixtures.h"

#include "protools/appleevents/PTSLAppleEvents.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace lumeret {
namespace {

TEST(ClipNameMarkers, NumericMarkersKeepFragmentTagAndChannelSuffix) {
    // Long names are cut to 110 characters in total, and the number and suffix count towards that:
    // 108 + ".L" and 107 + "_12" both make 110.
    const std::string stem200(200, 'a');
    struct Case {
        std::string file;
        const char* code;
        std::string expected;
    } cases[] = {
        {"Door Slam.L.wav", "12", "Door Slam_12.L"},
        {"Rain_mervaneFragment.wav", "3", "Rain_mvFragment_3"},
        {"Rain.wav", "", "Rain"},
        {"Hit_mvFragment.R.wav", "7", "Hit_mvFragment_7.R"},
        {stem200 + ".wav", "", std::string(110, 'a')},
        {stem200 + ".L.wav", "", std::string(108, 'a') + ".L"},
        {stem200 + ".wav", "12", std::string(107, 'a') + "_12"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PTSLAppleEvents::legacyAppleEventNumericMarker(c.file, QString::fromUtf8(c.code)).toStdString(),
                  c.expected)
            << c.file;
    }
}

TEST(ClipNameMarkers, ReservedNumbersGiveThePlainStemFirst) {
    std::map<std::pair<QString, QString>, int> counters;
    // A fresh map entry starts at zero, so the first reservation returns 1 and gives the plain
    // stem, and the second returns 2 and gives Rain_2. The key is part of the map key, so s2
    // starts over.
    const auto reserve = [&](const QString& key, const QString& source) { return ++counters[{key, source}]; };
    EXPECT_EQ(PTSLAppleEvents::reserveLegacyNumericMarker("/x/Rain.wav", QStringLiteral("s1"), reserve), QStringLiteral("Rain"));
    EXPECT_EQ(PTSLAppleEvents::reserveLegacyNumericMarker("/x/Rain.wav", QStringLiteral("s1"), reserve), QStringLiteral("Rain_2"));
    EXPECT_EQ(PTSLAppleEvents::reserveLegacyNumericMarker("/x/Rain.wav", QStringLiteral("s2"), reserve), QStringLiteral("Rain"));
    // A counter that throws must not be replaced by a guessed number, so its exception passes
    // through unchanged.
    const auto failing = [](const QString&, const QString&) -> int { throw std::runtime_error("counter file unreadable"); };
    EXPECT_THROW(PTSLAppleEvents::reserveLegacyNumericMarker("/x/Rain.wav", QStringLiteral("s1"), failing),
                 std::runtime_error);
}

TEST(ClipNameMarkers, UnusedMarkersAvoidEveryNameOfTheClipList) {
    // Boom.01 also blocks Boom, RAIN blocks Rain regardless of case, and the two Door entries push
    // the left channel to Door_3.L.
    const QString clips = sessiontext::text({}, {}, {}, {"Boom.01", "RAIN", "Door.L", "Door_2.L"});
    struct Case {
        const char* file;
        const char* expected;
    } cases[] = {
        {"Boom.wav", "Boom_2"},
        {"Rain.wav", "Rain_2"},
        {"Door.L.wav", "Door_3.L"},
        {"Wind.wav", "Wind"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PTSLAppleEvents::legacyAppleEventMarker(c.file, clips), QString::fromUtf8(c.expected)) << c.file;
    }
    // The line is trimmed, cut at the tab and lowered in case, then entered in full, without
    // .01.L, and without .L alone.
    const QSet<QString> used = PTSLAppleEvents::usedClipNames(QStringLiteral("  Boom.01.L \tx\n"));
    EXPECT_TRUE(used.contains(QStringLiteral("boom.01.l")));
    EXPECT_TRUE(used.contains(QStringLiteral("boom")));
    EXPECT_TRUE(used.contains(QStringLiteral("boom.01")));
}

TEST(ClipNameMarkers, NoFreeCandidateStopsTheSpot) {
    QString report = QStringLiteral("Hit\n");
    // Takes Hit and every number up to Hit_10000. The search then gives up with an error instead
    // of offering Hit_10001.
    for (int n = 2; n <= 10000; ++n) report += QStringLiteral("Hit_%1\n").arg(n);
    try {
        PTSLAppleEvents::legacyAppleEventMarker("Hit.wav", report);
        FAIL() << "expected no free name";
    } catch (const PTSLError& error) {
        EXPECT_EQ(error.text(), QStringLiteral("Could not choose an unused Pro Tools clip name. Nothing was spotted."));
    }
}

}  // namespace
}  // namespace lumeret
