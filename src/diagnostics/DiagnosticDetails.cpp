/*
 * Converts details to and from JSON; reading is all or nothing, so {"a":"1","b":2} gives no
 * details at all instead of just "a".
 */
#include "diagnostics/DiagnosticDetails.h"

#include <string>

namespace lumeret {

std::optional<DiagnosticDetails> detailsFromJson(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    DiagnosticDetails details;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!it->is_string()) {
            return std::nullopt;
        }
        details.insert(QString::fromStdString(it.key()), QString::fromStdString(it->get<std::string>()));
    }
    return details;
}

nlohmann::json detailsToJson(const DiagnosticDetails& details) {
    // A default JSON value is null; starting from an object makes empty details {}.
    nlohmann::json object = nlohmann::json::object();
    for (auto it = details.constBegin(); it != details.constEnd(); ++it) {
        object[it.key().toStdString()] = it.value().toStdString();
    }
    return object;
}

}  // namespace lumeret
