/*
 * Keeps the five-entry slot map in the preferences and uses such a map to split a 5.0 selection
 * into channel groups for three tracks. Reading checks type, length, range and repeats, and one
 * failed check gives the default, so callers get a permutation in every case. The grouping takes
 * its map as an argument instead of reading the preferences. It turns channel names into speaker
 * numbers, finds where each speaker sits in the selection, then deals those positions out to the
 * tracks in their given order.
 */
#include "spot/planner/TrackLayoutPreferences.h"

#include "platform/Preferences.h"
#include "spot/planner/internal/SpeakerNames.h"

#include <QHash>
#include <QVariantList>

#include <algorithm>

namespace lumeret {

namespace {

// Looks the name up after SpeakerNames::normalized, so each spelling in the table must already be
// upper case without spaces or punctuation; "Front Left" is found as FRONTLEFT. The map is built
// on the first call and reused.
std::optional<int> speakerIndex(const QString& name) {
    static const QHash<QString, int> speakers = [] {
        const std::pair<int, QStringList> table[] = {
            {0, {"L", "LEFT", "FRONTLEFT", "FL"}},
            {1, {"R", "RIGHT", "FRONTRIGHT", "FR"}},
            {2, {"C", "CENTER", "CENTRE", "FRONTCENTER", "FRONTCENTRE", "FC"}},
            {3, {"LS", "SL", "LEFTSURROUND", "SURROUNDLEFT", "BACKLEFT", "BL"}},
            {4, {"RS", "SR", "RIGHTSURROUND", "SURROUNDRIGHT", "BACKRIGHT", "BR"}},
        };
        QHash<QString, int> map;
        for (const auto& [speaker, names] : table) {
            for (const QString& spelled : names) map.insert(spelled, speaker);
        }
        return map;
    }();
    const auto found = speakers.constFind(SpeakerNames::normalized(name));
    if (found == speakers.constEnd()) return std::nullopt;
    return *found;
}

// "Ch 1", "ch-1", "Channel 1" for the first channel, and so on; "CH01" is not.
bool isGenericChannelList(const QStringList& names) {
    // The number must match the position, so "Ch 2" in first place makes the whole list
    // non-generic.
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString name = SpeakerNames::normalized(names[i]);
        const QString number = QString::number(i + 1);
        if (name != QStringLiteral("CH") + number && name != QStringLiteral("CHANNEL") + number) return false;
    }
    return true;
}

}  // namespace

bool TrackLayoutPreferences::isPermutation(std::span<const int> slotMap) {
    if (slotMap.size() != 5) return false;
    std::array<bool, 5> seen {};
    for (const int speaker : slotMap) {
        // The range tests come first because speaker is then used as an index into seen. Five
        // entries in range without a repeat must cover 0 to 4.
        if (speaker < 0 || speaker > 4 || seen[speaker]) return false;
        seen[speaker] = true;
    }
    return true;
}

bool TrackLayoutPreferences::valid(const std::optional<std::vector<int>>& slotMap) {
    return slotMap && isPermutation(*slotMap);
}

std::array<int, 5> TrackLayoutPreferences::fiveZeroSlots(const Preferences& preferences) {
    const auto value = preferences.object(key);
    if (!value || value->typeId() != QMetaType::QVariantList) return defaultSlots;
    const QVariantList list = value->toList();
    if (list.size() != 5) return defaultSlots;
    std::array<int, 5> slotMap {};
    for (int i = 0; i < 5; ++i) {
        // setFiveZeroSlots writes 64-bit integers; plain ints are taken too. An entry of another
        // type, such as a text or a double, rejects the whole list.
        if (list[i].typeId() != QMetaType::LongLong && list[i].typeId() != QMetaType::Int) return defaultSlots;
        const qint64 speaker = list[i].toLongLong();
        // Checked before narrowing to int, since 4294967296 would otherwise turn into 0 and pass
        // as a speaker.
        if (speaker < 0 || speaker > 4) return defaultSlots;
        slotMap[i] = int(speaker);
    }
    return isPermutation(slotMap) ? slotMap : defaultSlots;
}

std::array<int, 5> TrackLayoutPreferences::fiveZeroSlots() {
    return fiveZeroSlots(Preferences::standard());
}

void TrackLayoutPreferences::setFiveZeroSlots(const std::array<int, 5>& slotMap, Preferences& preferences) {
    // A rejected map leaves the stored value as it was, and the caller is not told.
    if (!isPermutation(slotMap)) return;
    QVariantList list;
    for (const int speaker : slotMap) list.append(qint64(speaker));
    preferences.set(key, list);
}

void TrackLayoutPreferences::setFiveZeroSlots(const std::array<int, 5>& slotMap) {
    setFiveZeroSlots(slotMap, Preferences::standard());
}

std::optional<std::vector<std::vector<int>>> TrackLayoutPreferences::fiveZeroGroups(
    const QStringList& channelNames, const std::vector<int>& selectedIndices, const std::vector<int>& trackWidths,
    std::span<const int> slotMap) {
    if (selectedIndices.size() != 5) return std::nullopt;
    std::array<bool, 5> selected {};
    for (const int index : selectedIndices) {
        // Five distinct indices from 0 to 4 mean the full source is selected, though in whatever
        // order the caller chose.
        if (index < 0 || index > 4 || selected[index]) return std::nullopt;
        selected[index] = true;
    }
    // Sorts a copy, because the order of trackWidths still decides below which group goes to which
    // track.
    std::vector<int> widths = trackWidths;
    std::sort(widths.begin(), widths.end());
    if (widths != std::vector<int> {1, 2, 2}) return std::nullopt;
    if (!isPermutation(slotMap)) return std::nullopt;

    // Speaker of each source channel; unknown or repeated speaker names are never guessed.
    std::array<int, 5> speakerOfChannel {0, 1, 2, 3, 4};
    // Without names, or with five generic ones, the channels keep the preset order 0 to 4, that is
    // L, R, C, Ls, Rs.
    if (!channelNames.isEmpty() && !(channelNames.size() == 5 && isGenericChannelList(channelNames))) {
        if (channelNames.size() != 5) return std::nullopt;
        std::array<bool, 5> seen {};
        for (int channel = 0; channel < 5; ++channel) {
            const auto speaker = speakerIndex(channelNames[channel]);
            // "L" and "Left" both give speaker 0, so a list holding both is refused instead of
            // placing one of them arbitrarily.
            if (!speaker || seen[*speaker]) return std::nullopt;
            seen[*speaker] = true;
            speakerOfChannel[channel] = *speaker;
        }
    }

    // Inverts channel to speaker into speaker to selection position. With channels L, C, R, Ls, Rs
    // selected in order, speakers 0 to 4 sit at positions 0, 2, 1, 3, 4, and the default slots 0,
    // 1, 3, 4, 2 make ordered 0, 2, 3, 4, 1.
    std::array<int, 5> positionOfSpeaker {};
    for (int position = 0; position < 5; ++position) {
        positionOfSpeaker[speakerOfChannel[selectedIndices[position]]] = position;
    }
    std::array<int, 5> ordered {};
    for (int slot = 0; slot < 5; ++slot) ordered[slot] = positionOfSpeaker[slotMap[slot]];

    std::vector<std::vector<int>> groups;
    bool firstStereoUsed = false;
    // Continuing that example, widths 2, 1, 2 give the groups {0, 2}, {1} and {3, 4}. The widths
    // were checked above, so the last branch runs exactly once.
    for (const int width : trackWidths) {
        if (width == 1) {
            groups.push_back({ordered[4]});
        } else if (!firstStereoUsed) {
            groups.push_back({ordered[0], ordered[1]});
            firstStereoUsed = true;
        } else {
            groups.push_back({ordered[2], ordered[3]});
        }
    }
    return groups;
}

}  // namespace lumeret
