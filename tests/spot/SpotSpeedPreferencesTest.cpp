/*
 * Checks how the spot speed settings are read from a preferences object: which stored values
 * count, what applies when none does, and which object the engine reads. The two settings are read
 * through functions that take the preferences as an argument. The engine instead asks
 * engineDefaults(), which a scope object can redirect for a while, and scopes may nest.
 */
#include "spot/SpotSpeedPreferences.h"

#include "platform/Preferences.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace lumeret {
namespace {

using Timing = SpotSpeedPreferences::ActivationTiming;

TEST(SpotSpeedPreferencesTest, ActivationTimingMatchesExactly) {
    struct Case {
        std::optional<QVariant> stored;
        Timing expected;
    };
    // Anything but an exact, case-sensitive name falls back to beforeSend: "Keypress", an unknown
    // word, a boolean and a missing value all end there.
    const std::vector<Case> cases = {
        {std::nullopt, Timing::beforeSend},
        {QStringLiteral("keypress"), Timing::keypress},
        {QStringLiteral("beforeSend"), Timing::beforeSend},
        {QStringLiteral("afterSend"), Timing::afterSend},
        {QStringLiteral("immediately"), Timing::beforeSend},
        {QStringLiteral("Keypress"), Timing::beforeSend},
        {QVariant(true), Timing::beforeSend},
    };
    for (const Case& c : cases) {
        // The braces matter: with parentheses this line would declare a function instead of an
        // object.
        Preferences defaults{QString()};
        if (c.stored) defaults.set(SpotSpeedPreferences::activationTimingKey, *c.stored);
        EXPECT_EQ(SpotSpeedPreferences::activationTiming(defaults), c.expected)
            << (c.stored ? c.stored->toString().toStdString() : "absent");
    }
}

TEST(SpotSpeedPreferencesTest, ModernNewTrackByIDDefaultsToTrue) {
    Preferences defaults{QString()};
    EXPECT_TRUE(SpotSpeedPreferences::modernNewTrackByID(defaults));
    // Set after the first read, so the change shows that the value is looked up on each call and
    // not remembered.
    defaults.set(SpotSpeedPreferences::modernNewTrackByIDKey, false);
    EXPECT_FALSE(SpotSpeedPreferences::modernNewTrackByID(defaults));
    defaults.set(SpotSpeedPreferences::modernNewTrackByIDKey, true);
    EXPECT_TRUE(SpotSpeedPreferences::modernNewTrackByID(defaults));
}

// A check's suite replaces the standard preferences for the engine while its scope lives, and only then.
TEST(SpotSpeedPreferencesTest, EngineReadsACheckSuiteOnlyWhileItsScopeLives) {
    // Addresses are compared, because the question is which object is in use and not whether the
    // contents match.
    EXPECT_EQ(&SpotSpeedPreferences::engineDefaults(), &Preferences::standard());
    Preferences suite{QString()};
    suite.set(SpotSpeedPreferences::modernNewTrackByIDKey, false);
    {
        // The scope needs a name: an unnamed temporary would end at the semicolon and undo the
        // switch at once. The suite is declared earlier and so outlives it.
        const SpotSpeedPreferences::ScopedEngineDefaults scope(suite);
        EXPECT_EQ(&SpotSpeedPreferences::engineDefaults(), &suite);
        EXPECT_FALSE(SpotSpeedPreferences::modernNewTrackByID(SpotSpeedPreferences::engineDefaults()));
        Preferences inner{QString()};
        {
            const SpotSpeedPreferences::ScopedEngineDefaults nested(inner);
            EXPECT_EQ(&SpotSpeedPreferences::engineDefaults(), &inner);
        }
        // Leaving the nested scope brings back the suite, not the standard preferences: a scope
        // restores what it found.
        EXPECT_EQ(&SpotSpeedPreferences::engineDefaults(), &suite);
    }
    EXPECT_EQ(&SpotSpeedPreferences::engineDefaults(), &Preferences::standard());
}

TEST(SpotSpeedPreferencesTest, OnlyTheTwoHiddenKeysAreRead) {
    EXPECT_EQ(SpotSpeedPreferences::hiddenKeys(),
              (QStringList{QStringLiteral("Lumeret.Speed.ActivationTiming"), QStringLiteral("Lumeret.Speed.ModernNewTrackByID")}));
    // The retired key changes nothing.
    Preferences defaults{QString()};
    defaults.set(QStringLiteral("Lumeret.Speed.PTSLFastPreflight"), true);
    EXPECT_EQ(SpotSpeedPreferences::activationTiming(defaults), Timing::beforeSend);
    EXPECT_TRUE(SpotSpeedPreferences::modernNewTrackByID(defaults));
}

}  // namespace
}  // namespace lumeret
