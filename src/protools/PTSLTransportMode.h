#pragma once

#include <QString>

#include <optional>

namespace lumeret {

// Which transport carries a scripting command: the persistent helper or one ptslcmd per command.
enum class PTSLTransportMode { persistent, process };

QString rawValue(PTSLTransportMode mode);
// None for any text but the two raw values.
std::optional<PTSLTransportMode> transportModeFromRawValue(const QString& raw);

namespace PTSLTransport {
inline const QString preferenceKey = QStringLiteral("Lumeret.Speed.PTSLTransport");
// The override wins; else exactly "process" in the preference selects process, anything else persistent.
PTSLTransportMode current();
// Checks set an override around their runs; returns the previous one.
std::optional<PTSLTransportMode> setOverride(std::optional<PTSLTransportMode> mode);
}  // namespace PTSLTransport

}  // namespace lumeret
