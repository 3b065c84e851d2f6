#pragma once

#include <QString>

#include <array>

namespace lumeret {

class Preferences;

// Which speaker of a 5.0 source fills each of the two stereo tracks and the mono track: slot i takes
// speaker fiveZeroSlots()[i] (0 L, 1 R, 2 C, 3 Ls, 4 Rs).
class TrackLayoutPreferences {
public:
    static inline const QString key = QStringLiteral("Lumeret.TrackLayout.FiveZeroToTwoStereoOneMono.v1");
    static constexpr std::array<int, 5> defaultSlots {0, 1, 3, 4, 2};

    // The stored map when it is a permutation of 0 to 4, else the default.
    static std::array<int, 5> fiveZeroSlots(const Preferences& preferences);
    // Stores only a permutation of 0 to 4; anything else is ignored.
    static void setFiveZeroSlots(const std::array<int, 5>& speakers, Preferences& preferences);
    static bool isPermutation(const std::array<int, 5>& speakers);
};

}  // namespace lumeret
