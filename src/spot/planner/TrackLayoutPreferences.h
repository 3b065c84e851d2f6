#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace lumeret {

class Preferences;

// The 5.0 slot map: which speaker of a 5.0 source fills each channel of the two stereo tracks and the
// mono track. Slot i (0 and 1 the first stereo track, 2 and 3 the second, 4 the mono track) takes
// speaker fiveZeroSlots()[i] (0 L, 1 R, 2 C, 3 Ls, 4 Rs).
class TrackLayoutPreferences {
public:
    static inline const QString key = QStringLiteral("Lumeret.TrackLayout.FiveZeroToTwoStereoOneMono.v1");
    static constexpr std::array<int, 5> defaultSlots {0, 1, 3, 4, 2};

    // Present, five entries, a permutation of 0 to 4.
    static bool valid(const std::optional<std::vector<int>>& slotMap);
    static bool isPermutation(std::span<const int> slotMap);

    // The stored map when it is valid, else the default. Read on every call.
    static std::array<int, 5> fiveZeroSlots(const Preferences& preferences);
    static std::array<int, 5> fiveZeroSlots();
    // Stores only a permutation of 0 to 4; anything else is ignored.
    static void setFiveZeroSlots(const std::array<int, 5>& slotMap, Preferences& preferences);
    static void setFiveZeroSlots(const std::array<int, 5>& slotMap);

    // The three channel groups, in track order, for a 5.0 source selected in full onto one mono and two
    // stereo tracks (trackWidths top to bottom). Channel numbers are positions within the selection.
    // None when the inputs do not describe that case or the speakers cannot be told apart.
    static std::optional<std::vector<std::vector<int>>> fiveZeroGroups(const QStringList& channelNames,
                                                                        const std::vector<int>& selectedIndices,
                                                                        const std::vector<int>& trackWidths,
                                                                        std::span<const int> slotMap);
};

}  // namespace lumeret
