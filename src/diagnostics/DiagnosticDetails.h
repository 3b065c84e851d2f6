#pragma once

#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace lumeret {

// Event details and detail fields: text keys to text values, ordered by key.
using DiagnosticDetails = QMap<QString, QString>;

// A JSON object whose members are all strings, as details; nothing for any other value.
std::optional<DiagnosticDetails> detailsFromJson(const nlohmann::json& value);
// Details as a JSON object of strings.
nlohmann::json detailsToJson(const DiagnosticDetails& details);

}  // namespace lumeret
