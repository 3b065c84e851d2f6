#pragma once

#include <QString>

namespace lumeret {

class Preferences;

// Whether typing a space in the search field starts a search ("Lumeret.SearchOnSpace").
class SearchPreferences {
public:
    static inline const QString key = QStringLiteral("Lumeret.SearchOnSpace");
    // The stored value when it is a boolean, otherwise true.
    static bool searchOnSpace(const Preferences& preferences);
};

}  // namespace lumeret
