/*
 * Picks the transport for scripting commands from two sources: a process-wide override guarded by
 * a mutex, then the stored preference text, which is read again on each lookup. Text conversion is
 * strict; the lookup is what turns unknown or missing text into the persistent mode.
 */
#include "protools/PTSLTransportMode.h"

#include "platform/Preferences.h"

#include <mutex>
#include <utility>

namespace lumeret {

QString rawValue(PTSLTransportMode mode) {
    return mode == PTSLTransportMode::process ? QStringLiteral("process") : QStringLiteral("persistent");
}

std::optional<PTSLTransportMode> transportModeFromRawValue(const QString& raw) {
    if (raw == QLatin1String("persistent")) return PTSLTransportMode::persistent;
    if (raw == QLatin1String("process")) return PTSLTransportMode::process;
    return std::nullopt;
}

namespace {
std::mutex overrideLock;
std::optional<PTSLTransportMode> overrideValue;
}  // namespace

PTSLTransportMode PTSLTransport::current() {
    {
        std::lock_guard guard(overrideLock);
        if (overrideValue) return *overrideValue;
    }
    const auto value = Preferences::standard().string(preferenceKey);
    return value ? transportModeFromRawValue(*value).value_or(PTSLTransportMode::persistent) : PTSLTransportMode::persistent;
}

std::optional<PTSLTransportMode> PTSLTransport::setOverride(std::optional<PTSLTransportMode> mode) {
    std::lock_guard guard(overrideLock);
    // The swap hands back the former override, so a caller can restore it afterwards; an empty
    // value removes the override.
    return std::exchange(overrideValue, mode);
}

}  // namespace lumeret
