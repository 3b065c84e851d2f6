#pragma once

// Sending one session-changing command of a new-track spot: a compact JSON body, sent once.

#include "protools/PTSLService.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <filesystem>

namespace lumeret::PTSLNewTrack {

// The body as compact UTF-8 JSON text; "Could not encode the Pro Tools request" when it is not UTF-8.
QString encodedRequest(const nlohmann::json& body);

// Runs the command with the session header and the encoded body through PTSLService::run.
PTSLService::BridgeResult runJSON(const QString& command, const QString& sessionID, const nlohmann::json& body,
                                  const std::filesystem::path& executable, double timeout);

}  // namespace lumeret::PTSLNewTrack
