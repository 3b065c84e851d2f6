#pragma once

#include <QString>

namespace lumeret {

class Preferences;

// Which side of the results list shows the vertical scrollbar ("Lumeret.ResultsScrollbarSide").
class ScrollPreferences {
public:
    enum class Side { right, left };

    static inline const QString key = QStringLiteral("Lumeret.ResultsScrollbarSide");
    static inline const QString didChangeSide = QStringLiteral("Lumeret.ResultsScrollbarSideChanged");

    static QString rawValue(Side side);
    // Exactly "left" gives left; anything else, or nothing, gives right.
    static Side side(const Preferences& preferences);
    // Stores the raw value, then posts didChangeSide.
    static void setSide(Side side, Preferences& preferences);
};

}  // namespace lumeret
