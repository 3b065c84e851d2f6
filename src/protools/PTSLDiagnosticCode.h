#pragma once

#include <nlohmann/json.hpp>

#include <QHash>
#include <QString>

#include <optional>

namespace lumeret {

// PTSL command error names and their numbers.
class PTSLDiagnosticCode {
public:
    // Names with and without the "CEType_" prefix; a few are known in one form only.
    static const QHash<QString, int>& values();
    // A JSON number or string (name or short decimal) as an error code.
    static std::optional<int> parse(const nlohmann::json* value);
};

}  // namespace lumeret
