#pragma once

#include "diagnostics/DiagnosticDetails.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/SupportIssue.h"

#include <QUuid>

#include <nlohmann/json.hpp>

#include <cstdint>

namespace lumeret {

// One incident report, made with every field given.
struct SupportReport {
    SupportIssue issue;
    QUuid incidentID;
    // Seconds since 1970-01-01T00:00:00Z.
    double occurredAt = 0.0;
    uint64_t uptimeNanoseconds = 0;
    QString launchID;
    DiagnosticErrorRecord error;
    DiagnosticDetails environment;
    QString context;
    QString errorKind;

    // Keys are the field names; "occurredAt" is seconds since 2001-01-01T00:00:00Z, "incidentID" the
    // upper-case UUID text.
    nlohmann::json toJson() const;
    // Every key must be present. The error's fields and the environment pass the privacy filter again
    // and the issue is derived anew from the error and the context. Throws DiagnosticDecodingError.
    static SupportReport fromJson(const nlohmann::json& json);

    // The incident identifier as it names the incident file.
    QString incidentText() const;
};

}  // namespace lumeret
