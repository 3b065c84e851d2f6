/*
 * Reads and writes the speaker map as a list of five integers under one preference key. Both
 * directions go through isPermutation(), so a damaged or foreign stored value yields the default
 * map and a bad map is never written.
 */
#include "app/settings/TrackLayoutPreferences.h"

#include "platform/Preferences.h"

#include <QVariantList>

namespace lumeret {

bool TrackLayoutPreferences::isPermutation(const std::array<int, 5>& speakers) {
    std::array<bool, 5> seen {};
    for (const int speaker : speakers) {
        // The range test must come first, since it guards the index into seen. Five values that
        // are in range and distinct use every speaker; {0, 1, 1, 4, 2} fails at the second 1.
        if (speaker < 0 || speaker > 4 || seen[speaker]) {
            return false;
        }
        seen[speaker] = true;
    }
    return true;
}

std::array<int, 5> TrackLayoutPreferences::fiveZeroSlots(const Preferences& preferences) {
    const auto value = preferences.object(key);
    if (!value || value->typeId() != QMetaType::QVariantList) {
        return defaultSlots;
    }
    const QVariantList list = value->toList();
    if (list.size() != 5) {
        return defaultSlots;
    }
    std::array<int, 5> speakers {};
    for (int i = 0; i < 5; ++i) {
        if (list[i].typeId() != QMetaType::LongLong && list[i].typeId() != QMetaType::Int) {
            return defaultSlots;
        }
        speakers[i] = int(list[i].toLongLong());
    }
    return isPermutation(speakers) ? speakers : defaultSlots;
}

void TrackLayoutPreferences::setFiveZeroSlots(const std::array<int, 5>& speakers, Preferences& preferences) {
    if (!isPermutation(speakers)) {
        return;
    }
    QVariantList list;
    for (const int speaker : speakers) {
        list.append(qint64(speaker));
    }
    preferences.set(key, list);
}

}  // namespace lumeret
