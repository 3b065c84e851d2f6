/*
 * Turns stored preferences into the spot's speed choices, falling back to a default when a value
 * is absent or, for the timing, unknown. Engine code asks for its preferences through one atomic
 * pointer, which a scope object can redirect for as long as it lives.
 */
#include "spot/SpotSpeedPreferences.h"

#include "platform/Preferences.h"

#include <atomic>

namespace lumeret::SpotSpeedPreferences {

QString rawValue(ActivationTiming timing) {
    switch (timing) {
    case ActivationTiming::keypress: return QStringLiteral("keypress");
    case ActivationTiming::beforeSend: return QStringLiteral("beforeSend");
    case ActivationTiming::afterSend: return QStringLiteral("afterSend");
    }
    return QStringLiteral("beforeSend");
}

const QStringList& hiddenKeys() {
    static const QStringList keys{activationTimingKey, modernNewTrackByIDKey};
    return keys;
}

ActivationTiming activationTiming(const Preferences& defaults) {
    const auto value = defaults.string(activationTimingKey);
    if (!value) return ActivationTiming::beforeSend;
    for (const auto timing : {ActivationTiming::keypress, ActivationTiming::beforeSend, ActivationTiming::afterSend}) {
        if (*value == rawValue(timing)) return timing;
    }
    return ActivationTiming::beforeSend;
}

bool modernNewTrackByID(const Preferences& defaults) {
    // Absence is tested first because the default is true; a stored false must still be honoured.
    if (!defaults.object(modernNewTrackByIDKey)) return true;
    return defaults.boolValue(modernNewTrackByIDKey);
}

namespace {
// Read on the Pro Tools queue while a check on the main thread holds the scope.
std::atomic<const Preferences*> engineOverride{nullptr};
}  // namespace

const Preferences& engineDefaults() {
    const Preferences* defaults = engineOverride.load();
    return defaults ? *defaults : Preferences::standard();
}

// The exchange remembers the earlier override, so nested scopes work if they end in reverse order.
// The preferences passed in must outlive the scope, since only their address is kept.
ScopedEngineDefaults::ScopedEngineDefaults(const Preferences& defaults) : previous_(engineOverride.exchange(&defaults)) {}

ScopedEngineDefaults::~ScopedEngineDefaults() { engineOverride.store(previous_); }

}  // namespace lumeret::SpotSpeedPreferences
