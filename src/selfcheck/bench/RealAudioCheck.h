#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace lumeret::RealAudioCheck {

// Renders every file the manifest lists (a JSON array of objects with a "path" text) twice over
// 0.1 to 0.2 seconds, all channels and then the last channel alone, and returns one record per render
// with the rendered format and a digest of its samples. Renders go to a temporary folder that goes on
// every way out. Throws SelfCheckError, or the manifest's, audio or renderer's error unchanged.
nlohmann::json run(const QString& manifest);

// Export: opens a copy of the snapshot and exports it to `destination`. Import: merges the exchange
// file into a new, empty catalogue. Either catalogue must then hold 71066 sounds; prints the success
// line itself. Throws SelfCheckError, or the catalogue's or file error unchanged.
void exchange(const QString& source, bool exportMode, const std::optional<QString>& destination);

}  // namespace lumeret::RealAudioCheck
