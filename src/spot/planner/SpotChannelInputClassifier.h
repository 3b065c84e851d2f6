#pragma once

#include "spot/planner/SpotChannelPlanner.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumeret {

// Turns one sound and the user's channel selection into the channel planner's record. Pure functions.
namespace SpotChannelInputClassifier {

// "5.0", "5.1", "7.1" or "7.1.4" when every name has a speaker role and the roles form that layout.
std::optional<QString> recognizedLayoutName(const QStringList& channelNames, int sourceChannelCount);

// None when the inputs cannot be classified (bad selection, a speaker mask whose names do not match
// the channel count). selectedIndices are source channel numbers in selection order; speakerLayout
// holds the names the WAVE speaker mask gives, one per channel.
std::optional<SpotChannelPlanner::Record> record(const QString& id, int sourceChannelCount,
                                                 const QStringList& channelNames,
                                                 const std::vector<int>& selectedIndices,
                                                 const std::vector<int>& selectedTrackWidths,
                                                 std::span<const int> fiveZeroSlots, const QStringList& speakerLayout,
                                                 std::optional<uint32_t> speakerMask);

}  // namespace SpotChannelInputClassifier
}  // namespace lumeret
