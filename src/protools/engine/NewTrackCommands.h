#pragma once

// Sending one session-changing command of a new-track spot: a compact JSON body, sent once.

#include "protools/PTSLService.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <filesystem>

namespace lumeret::PTSLNewTrack {

// The CId_Import body of a spot to a new track: the file onto a new track at the captured cursor, with
// the typed location from 2025.6 on and the classic location pair before.
nlohmann::json newTrackImportBody(const std::filesystem::path& file, const QString& operation,
                                  const QString& samplePosition, bool modern);

// The CId_DeleteTracks body: the track by its id only, never by name.
nlohmann::json deleteTracksBody(const QString& trackID);

// The body as compact UTF-8 JSON text; "Could not encode the Pro Tools request" when it is not UTF-8.
QString encodedRequest(const nlohmann::json& body);

// Runs the command with the session header and the encoded body through PTSLService::run.
PTSLService::BridgeResult runJSON(const QString& command, const QString& sessionID, const nlohmann::json& body,
                                  const std::filesystem::path& executable, double timeout);

}  // namespace lumeret::PTSLNewTrack
