#pragma once

#include <QString>
#include <QStringList>

namespace lumeret {

class Preferences;

// The two hidden speed settings of a spot. They have no control in the settings window.
namespace SpotSpeedPreferences {

// When Pro Tools is brought to the front during a spot.
enum class ActivationTiming { keypress, beforeSend, afterSend };

QString rawValue(ActivationTiming timing);

inline const QString activationTimingKey = QStringLiteral("Lumeret.Speed.ActivationTiming");
inline const QString modernNewTrackByIDKey = QStringLiteral("Lumeret.Speed.ModernNewTrackByID");

// The hidden speed keys that are read, in order. No other speed key is read anywhere.
const QStringList& hiddenKeys();

// The exact, case-sensitive raw value; anything else (or nothing) is beforeSend.
ActivationTiming activationTiming(const Preferences& defaults);
// True when the key is absent; otherwise the stored value read as a Boolean.
bool modernNewTrackByID(const Preferences& defaults);

// The preferences the spot engine reads its speed switches from: the standard ones, or, while a
// ScopedEngineDefaults lives, the suite it names (a check's own, so a check never flips the user's).
const Preferences& engineDefaults();
class ScopedEngineDefaults {
public:
    explicit ScopedEngineDefaults(const Preferences& defaults);
    ~ScopedEngineDefaults();
    ScopedEngineDefaults(const ScopedEngineDefaults&) = delete;
    ScopedEngineDefaults& operator=(const ScopedEngineDefaults&) = delete;

private:
    const Preferences* previous_;
};

}  // namespace SpotSpeedPreferences
}  // namespace lumeret
