/*
 * Lists the causes a failure can be classified under and declares their conversions to and from
 * text and JSON, which DiagnosticTaxonomy.cpp answers from one table.
 */
#pragma once

#include "diagnostics/taxonomy/DiagnosticEnum.h"

#include <nlohmann/json_fwd.hpp>

namespace lumeret {

// Why a failure happened; unknownReason when no rule recognises the error.
enum class DiagnosticReason {
    // The text table pairs cases by position, so a case added, removed or moved here needs the
    // same change at the same place there; otherwise the cases after it take on a neighbour's
    // text.
    unknownReason, manualReport, noSelectedTracks, invalidTrackResponse, hostUnavailable, bridgeMissing,
    hostRejected, commandFailed, processLaunchFailed, processTimeout, invalidResponse, timelineUnavailable,
    timelineConversionFailed, channelMismatch, importFailed, placementFailed, permissionDenied, fileMissing,
    diskFull, corruptFile, unsupportedFormat, invalidSelection, folderMissing, invalidPath,
    invalidSchema, invalidMetadata, sourceChanged, invalidJSON, payloadTooLarge, sqliteBusy,
    sqliteCorrupt, sqliteReadonly, sqliteIO, sqliteFailure, cancelled, superseded,
    networkUnavailable, networkTimeout, networkTLS, httpFailure, invalidManifest, uncleanTermination,
    mainThreadDelayed, loggingUnavailable,
};

const QString& rawValue(DiagnosticReason value);
template <>
std::optional<DiagnosticReason> fromRawValue<DiagnosticReason>(QStringView raw);
template <>
const std::vector<DiagnosticReason>& allCases<DiagnosticReason>();

void to_json(nlohmann::json& json, DiagnosticReason value);
// Leaves value unchanged when decoding throws.
void from_json(const nlohmann::json& json, DiagnosticReason& value);

}  // namespace lumeret
