#pragma once

#include "diagnostics/taxonomy/DiagnosticEnum.h"

#include <nlohmann/json_fwd.hpp>

namespace lumeret {

// Where a failure happened. Raw values are written into events, reports and the store.
enum class DiagnosticArea {
    proTools, reaper, transfer, audio, waveform, library, scan, search,
    database, exchange, lists, storage, update, ui, lifecycle, support,
};

const QString& rawValue(DiagnosticArea value);
template <>
std::optional<DiagnosticArea> fromRawValue<DiagnosticArea>(QStringView raw);
template <>
const std::vector<DiagnosticArea>& allCases<DiagnosticArea>();

// JSON: the raw value string; an unknown string fails to decode (nlohmann::json::exception).
void to_json(nlohmann::json& json, DiagnosticArea value);
void from_json(const nlohmann::json& json, DiagnosticArea& value);

}  // namespace lumeret
