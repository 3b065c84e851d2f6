/*
 * Lists the steps at which a failure can happen and declares the same text and JSON conversions as
 * the other taxonomy enumerations.
 */
#pragma once

#include "diagnostics/taxonomy/DiagnosticEnum.h"

#include <nlohmann/json_fwd.hpp>

namespace lumeret {

// The step at which a failure happened; unknown when nobody knows.
enum class DiagnosticStage {
    start, connect, readDestination, readTimeline, convertTimeline, query, count, window,
    // exportStage is written as "export", a reserved word in C++, so here the case name and the
    // raw value differ.
    validate, snapshot, merge, exportStage, render, read, write, open,
    prepare, execute, commit, migrate, enumerate, metadata, spool, importAudio,
    place, select, rename, launch, awaitResult, cleanup, finish, unknown,
};

const QString& rawValue(DiagnosticStage value);
template <>
std::optional<DiagnosticStage> fromRawValue<DiagnosticStage>(QStringView raw);
template <>
const std::vector<DiagnosticStage>& allCases<DiagnosticStage>();

void to_json(nlohmann::json& json, DiagnosticStage value);
void from_json(const nlohmann::json& json, DiagnosticStage& value);

}  // namespace lumeret
