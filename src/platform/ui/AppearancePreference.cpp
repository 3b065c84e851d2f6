/*
 * Translates the appearance choice between its enum, its stored text and the theme's setting. A
 * change is stored, applied to the application and only then announced, so observers that read the
 * current value get the new one.
 */
#include "platform/ui/AppearancePreference.h"

#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"

namespace lumeret {

QString AppearancePreference::rawValue(Value value) {
    switch (value) {
    case light:
        return QStringLiteral("light");
    case system:
        return QStringLiteral("system");
    case dark:
        // Leaves the switch for the last return, which also serves a value outside the enum.
        break;
    }
    return QStringLiteral("dark");
}

std::optional<AppearancePreference::Value> AppearancePreference::fromRawValue(const QString& raw) {
    // Searching through rawValue keeps the spellings in one place; the match is exact, so "Dark"
    // gives nullopt.
    for (Value value : {dark, light, system}) {
        if (rawValue(value) == raw) {
            return value;
        }
    }
    return std::nullopt;
}

AppearancePreference::Value AppearancePreference::current() {
    return current(Preferences::standard());
}

AppearancePreference::Value AppearancePreference::current(const Preferences& preferences) {
    const std::optional<QString> stored = preferences.string(key);
    if (!stored) {
        return dark;
    }
    return fromRawValue(*stored).value_or(dark);
}

void AppearancePreference::setCurrent(Value value) {
    setCurrent(value, Preferences::standard());
}

void AppearancePreference::setCurrent(Value value, Preferences& preferences) {
    preferences.set(key, rawValue(value));
    // Applies what the preferences now hold, read back from them, and not the argument itself.
    applyToApplication(current(preferences));
    NotificationCenter::defaultCenter().post(didChange);
}

std::optional<Appearance> AppearancePreference::appearance(Value value) {
    switch (value) {
    case light:
        return Appearance::light;
    case system:
        return std::nullopt;
    case dark:
        break;
    }
    return Appearance::dark;
}

void AppearancePreference::applyToApplication(Value value) {
    Theme::setApplicationAppearance(appearance(value));
}

}  // namespace lumeret
