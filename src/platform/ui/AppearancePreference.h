#pragma once

#include "platform/ui/Theme.h"

#include <QString>

#include <optional>

namespace lumeret {

class Preferences;

// The user's choice of light, dark or system appearance, stored as its raw value.
class AppearancePreference {
public:
    enum Value { dark, light, system };

    static inline const QString key = QStringLiteral("LumeretAppearance");
    static inline const QString didChange = QStringLiteral("LumeretAppearanceDidChange");

    static QString rawValue(Value value);
    static std::optional<Value> fromRawValue(const QString& raw);

    // A missing or unknown value reads as dark.
    static Value current();
    static Value current(const Preferences& preferences);
    // Stores the value, applies it to the application and posts didChange.
    static void setCurrent(Value value);
    static void setCurrent(Value value, Preferences& preferences);

    // dark and light force that appearance; system follows the desktop (nullopt).
    static std::optional<Appearance> appearance(Value value);
    // What the launch does with the stored value before any window exists.
    static void applyToApplication(Value value);
};

}  // namespace lumeret
