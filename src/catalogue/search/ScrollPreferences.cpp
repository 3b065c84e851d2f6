/*
 * Keeps the scrollbar side as text in the preferences passed in. The notification sent after a
 * write carries no side, so an observer has to read it back.
 */
#include "catalogue/search/ScrollPreferences.h"

#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"

namespace lumeret {

QString ScrollPreferences::rawValue(Side side) {
    return side == Side::left ? QStringLiteral("left") : QStringLiteral("right");
}

ScrollPreferences::Side ScrollPreferences::side(const Preferences& preferences) {
    const std::optional<QString> stored = preferences.string(key);
    return stored && *stored == QLatin1String("left") ? Side::left : Side::right;
}

void ScrollPreferences::setSide(Side side, Preferences& preferences) {
    // Stored before the post, or an observer reading at once would get the old side.
    preferences.set(key, rawValue(side));
    NotificationCenter::defaultCenter().post(didChangeSide);
}

}  // namespace lumeret
