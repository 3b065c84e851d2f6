#include "platform/Preferences.h"
#include "spot/legacy/LegacySpotEDLReport.h"
#include "spot/legacy/LegacySpotPlacement.h"
#include "spot/legacy/LegacySpotPreferences.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

TEST(LegacySpotVocabularyTest, TargetHeadersOfATrack) {
    LegacySpotEDLReport report;
    report.trackHeaders = {"Music", "Center (Mono)", "Center", "Center (Stereo) 2", "Centered", "Center (x)", "Center ("};
    EXPECT_EQ(report.targetHeaders("Center"), (QStringList {"Center (Mono)", "Center", "Center (x)"}));
    EXPECT_EQ(report.targetHeaders("Music"), QStringList {"Music"});
    EXPECT_TRUE(report.targetHeaders("Dialog").isEmpty());
    report.trackHeaders = {"FX", "FX"};
    EXPECT_EQ(report.targetHeaders("FX"), (QStringList {"FX", "FX"}));
}

TEST(LegacySpotVocabularyTest, StoredMethod) {
    struct Case {
        QVariant stored;
        LegacySpotMethod method;
    };
    const Case cases[] = {
        // Nothing stored: PTSL, the one method that can reach a host here.
        {QVariant(), LegacySpotMethod::ptsl},
        {QString("ptsl"), LegacySpotMethod::ptsl},
        {QString("appleEvents"), LegacySpotMethod::appleEvents},
        {QString("PTSL"), LegacySpotMethod::ptsl},
        {QString("AppleEvents"), LegacySpotMethod::ptsl},
        {true, LegacySpotMethod::ptsl},
    };
    for (const Case& c : cases) {
        Preferences preferences {QString()};
        if (c.stored.isValid()) preferences.set("Lumeret.LegacySpotMethod.v1", c.stored);
        EXPECT_EQ(LegacySpotPreferences::method(preferences), c.method) << c.stored.toString().toStdString();
    }
}

TEST(LegacySpotVocabularyTest, RawValues) {
    EXPECT_EQ(legacySpotMethodFromRaw("ptsl"), LegacySpotMethod::ptsl);
    EXPECT_EQ(legacySpotMethodFromRaw("appleEvents"), LegacySpotMethod::appleEvents);
    EXPECT_EQ(legacySpotMethodFromRaw("AppleEvents"), std::nullopt);
    const QStringList details = {"absent", "trimmed", "moved", "duplicate", "ambiguous", "unverified"};
    for (const QString& raw : details) {
        const auto detail = legacySpotPlacementDetailFromRaw(raw);
        ASSERT_TRUE(detail) << raw.toStdString();
        EXPECT_EQ(rawValue(*detail), raw);
    }
    for (const char* raw : {"", "Absent", "verified", "absent "}) EXPECT_FALSE(legacySpotPlacementDetailFromRaw(raw)) << raw;
}

}  // namespace
}  // namespace lumeret
