/*
 * Decides whether a selected sound must stay together as a spatial layout or may be spread over
 * tracks as discrete channels. The selection is checked first, then one list of names is chosen,
 * from the speaker mask or the channels, and matched against known layouts. The result goes into a
 * planner record, with channel groups added only for a full 5.0 selection.
 */
#include "spot/planner/SpotChannelInputClassifier.h"

#include "spot/planner/TrackLayoutPreferences.h"
#include "spot/planner/internal/SpeakerNames.h"

#include <QSet>

namespace lumeret::SpotChannelInputClassifier {

// Roles are collected in a set, so channel order does not matter. One name without a role rejects
// the whole list.
std::optional<QString> recognizedLayoutName(const QStringList& channelNames, int sourceChannelCount) {
    if (channelNames.size() != sourceChannelCount) return std::nullopt;
    QSet<QString> roles;
    for (const QString& name : channelNames) {
        const auto role = SpeakerNames::role(name);
        if (!role) return std::nullopt;
        roles.insert(*role);
    }
    using Roles = QSet<QString>;
    static const std::pair<Roles, const char*> layouts[] = {
        {{"L", "R", "C", "LS", "RS"}, "5.0"},
        {{"L", "R", "C", "LFE", "LS", "RS"}, "5.1"},
        {{"L", "R", "C", "LFE", "LS", "RS", "LC", "RC"}, "7.1"},
        {{"L", "R", "C", "LFE", "LS", "RS", "RLS", "RRS"}, "7.1"},
        {{"L", "R", "C", "LFE", "LSS", "RSS", "LSR", "RSR", "LTF", "RTF", "LTR", "RTR"}, "7.1.4"},
    };
    for (const auto& [layout, name] : layouts) {
        // A repeated role shrinks the set, so it never matches a layout of that many channels.
        if (layout.size() == sourceChannelCount && roles == layout) return QString::fromLatin1(name);
    }
    return std::nullopt;
}

std::optional<SpotChannelPlanner::Record> record(const QString& id, int sourceChannelCount,
                                                 const QStringList& channelNames,
                                                 const std::vector<int>& selectedIndices,
                                                 const std::vector<int>& selectedTrackWidths,
                                                 std::span<const int> fiveZeroSlots, const QStringList& speakerLayout,
                                                 std::optional<uint32_t> speakerMask) {
    if (sourceChannelCount <= 0 || selectedIndices.empty()) return std::nullopt;
    QSet<int> seen;
    for (const int index : selectedIndices) {
        // Indices are zero-based and may not repeat: with six channels 0 to 5 are valid, while 6
        // or a second 3 yields no record.
        if (index < 0 || index >= sourceChannelCount || seen.contains(index)) return std::nullopt;
        seen.insert(index);
    }

    // An unusable mask stops classification before anything is rendered or imported.
    const bool maskInForce = speakerMask && *speakerMask != 0;
    if (maskInForce && speakerLayout.size() != sourceChannelCount) return std::nullopt;
    // A mask in force replaces the channel names completely; a mask of 0 counts as no mask.
    const QStringList& names = maskInForce ? speakerLayout : channelNames;

    const auto layoutName = recognizedLayoutName(names, sourceChannelCount);
    const bool allSelected = selectedIndices.size() == size_t(sourceChannelCount);
    // A partial selection is discrete even when the source has a known layout. With a mask in
    // force, five or more channels are spatial even if their layout is not in the table, whereas
    // an unrecognised four-channel source is discrete.
    const bool spatial = allSelected && (layoutName || (maskInForce && sourceChannelCount >= 5));

    std::optional<std::vector<std::vector<int>>> groups;
    if (sourceChannelCount == 5 && allSelected && layoutName == QStringLiteral("5.0")) {
        // The result may still be absent, in which case the 5.0 sound stays one spatial unit.
        groups = TrackLayoutPreferences::fiveZeroGroups(names, selectedIndices, selectedTrackWidths, fiveZeroSlots);
    }
    // The planner sees the number of selected channels, not the source's count: two picked from
    // eight make a two-channel record.
    return SpotChannelPlanner::Record {id, int(selectedIndices.size()),
                                       spatial ? SpotChannelPlanner::Layout::spatial
                                               : SpotChannelPlanner::Layout::discrete,
                                       std::move(groups)};
}

}  // namespace lumeret::SpotChannelInputClassifier
