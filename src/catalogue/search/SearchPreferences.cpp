/*
 * Reads one boolean preference; the type check makes a stored number or text count as unset, hence
 * true.
 */
#include "catalogue/search/SearchPreferences.h"

#include "platform/Preferences.h"

namespace lumeret {

bool SearchPreferences::searchOnSpace(const Preferences& preferences) {
    const std::optional<QVariant> stored = preferences.object(key);
    if (stored && stored->typeId() == QMetaType::Bool) {
        return stored->toBool();
    }
    return true;
}

}  // namespace lumeret
