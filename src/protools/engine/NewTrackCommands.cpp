#include "protools/engine/NewTrackCommands.h"

#include "transfer/PTSLError.h"

namespace lumeret::PTSLNewTrack {

QString encodedRequest(const nlohmann::json& body) {
    try {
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
