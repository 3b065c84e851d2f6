#pragma once

#include "diagnostics/taxonomy/DiagnosticArea.h"
#include "diagnostics/DiagnosticDetails.h"
#include "diagnostics/taxonomy/DiagnosticReason.h"
#include "diagnostics/taxonomy/DiagnosticStage.h"

#include <QList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>

namespace lumeret {

// A JSON value that does not have the form a diagnostic type decodes from.
class DiagnosticDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One error code of a platform or library error domain.
struct NativeDiagnosticCode {
    QString domain;
    int64_t code = 0;
    std::optional<int64_t> extendedCode;

    // {"domain", "code", "extendedCode"}; "extendedCode" only when present.
    nlohmann::json toJson() const;
    // Requires "domain" (string) and "code" (integer); "extendedCode" may be missing.
    static NativeDiagnosticCode fromJson(const nlohmann::json& json);

    bool operator==(const NativeDiagnosticCode&) const = default;
};

// The classified form of one error.
struct DiagnosticErrorRecord {
    DiagnosticReason reason = DiagnosticReason::unknownReason;
    DiagnosticArea area = DiagnosticArea::ui;
    DiagnosticStage stage = DiagnosticStage::unknown;
    // "observed", "cached", "inferred" or "unknown".
    QString evidence;
    DiagnosticDetails fields;
    // Outermost first.
    QList<NativeDiagnosticCode> causes;

    nlohmann::json toJson() const;
    // Requires all six keys with their types; throws DiagnosticDecodingError.
    static DiagnosticErrorRecord fromJson(const nlohmann::json& json);

    // Classifies any error met by the application. `context` names where it surfaced for the user and
    // may be empty. Never fails; keeps no state.
    static DiagnosticErrorRecord capture(const std::exception_ptr& error, const QString& context);
    // The area a user-facing context phrase implies; ui when nothing matches. (A member named `area`
    // already holds the record's area.)
    static DiagnosticArea contextArea(const QString& context);
    // The reason of a SQLite result code; only its primary (low 8 bits) part counts.
    static DiagnosticReason sqliteReason(int64_t code);

    bool operator==(const DiagnosticErrorRecord&) const = default;
};

}  // namespace lumeret
