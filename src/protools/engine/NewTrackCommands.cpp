/*
 * Builds the JSON bodies for importing to a new track and for deleting one, and sends a body as a
 * single command through PTSLService. runJSON encodes before it runs anything, so a body that
 * cannot be encoded throws with no command sent. The reply comes back unjudged; callers pass it to
 * validatedOutput.
 */
#include "protools/engine/NewTrackCommands.h"

#include "protools/engine/CurrentTrackPlacement.h"
#include "transfer/PTSLError.h"

namespace lumeret::PTSLNewTrack {

nlohmann::json newTrackImportBody(const std::filesystem::path& file, const QString& operation,
                                  const QString& samplePosition, bool modern) {
    return {{"import_type", "Audio"},
            {"audio_data",
             {{"file_list", nlohmann::json::array({file.string()})},
              {"audio_operations", operation.toStdString()},
              {"audio_destination", "MD_NewTrack"},
              {"audio_location", "ML_Spot"},
              {"location_data", CurrentTrackPlacement::spotLocation(samplePosition, modern)}}}};
}

nlohmann::json deleteTracksBody(const QString& trackID) {
    return {{"track_ids", nlohmann::json::array({trackID.toStdString()})}};
}

QString encodedRequest(const nlohmann::json& body) {
    try {
        // dump() throws on text that is not valid UTF-8, such as a file path in another encoding;
        // the catch turns that into the error type used for spots.
        return QString::fromStdString(body.dump());
    } catch (const nlohmann::json::exception&) {
        throw PTSLError::execution(QStringLiteral("Could not encode the Pro Tools request"));
    }
}

PTSLService::BridgeResult runJSON(const QString& command, const QString& sessionID, const nlohmann::json& body,
                                  const std::filesystem::path& executable, double timeout) {
    const QString text = encodedRequest(body);
    return PTSLService::run(executable,
                            {command, QStringLiteral("-header:session_id"), sessionID, QStringLiteral("-json_request"), text},
                            timeout);
}

}  // namespace lumeret::PTSLNewTrack
