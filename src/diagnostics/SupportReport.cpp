#include "diagnostics/SupportReport.h"

#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticsPrivacy.h"

#include <cmath>

namespace lumeret {
namespace {

// Seconds between 1970-01-01 and 2001-01-01, the reference date of stored report dates.
constexpr double referenceDateOffset = 978307200.0;

const nlohmann::json& member(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end()) {
        throw DiagnosticDecodingError(std::string("support report has no \"") + key + "\"");
    }
    return *it;
}

QString stringMember(const nlohmann::json& json, const char* key) {
    const auto& value = member(json, key);
    if (!value.is_string()) {
        throw DiagnosticDecodingError(std::string("support report \"") + key + "\" is not a string");
    }
    return QString::fromStdString(value.get<std::string>());
}

DiagnosticDetails stringMap(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) {
        throw DiagnosticDecodingError(std::string("support report \"") + key + "\" is not an object");
    }
    DiagnosticDetails map;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!it->is_string()) {
            throw DiagnosticDecodingError(std::string("support report \"") + key + "\" holds a value that is not a string");
        }
        map.insert(QString::fromStdString(it.key()), QString::fromStdString(it->get<std::string>()));
    }
    return map;
}

}  // namespace

QString SupportReport::incidentText() const { return incidentID.toString(QUuid::WithoutBraces).toUpper(); }

nlohmann::json SupportReport::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["issue"] = issue.toJson();
    json["incidentID"] = incidentText().toStdString();
    json["occurredAt"] = occurredAt - referenceDateOffset;
    json["uptimeNanoseconds"] = uptimeNanoseconds;
    json["launchID"] = launchID.toStdString();
    json["error"] = error.toJson();
    nlohmann::json environmentJson = nlohmann::json::object();
    for (auto it = environment.constBegin(); it != environment.constEnd(); ++it) {
        environmentJson[it.key().toStdString()] = it.value().toStdString();
    }
    json["environment"] = std::move(environmentJson);
    json["context"] = context.toStdString();
    json["errorKind"] = errorKind.toStdString();
    return json;
}

SupportReport SupportReport::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw DiagnosticDecodingError("a support report is not an object");
    }
    SupportReport report;
    member(json, "issue");  // present, but derived anew below
    const QUuid incident = QUuid::fromString(stringMember(json, "incidentID"));
    if (incident.isNull()) {
        throw DiagnosticDecodingError("support report \"incidentID\" is not a UUID");
    }
    report.incidentID = incident;
    const auto& occurred = member(json, "occurredAt");
    if (!occurred.is_number() || !std::isfinite(occurred.get<double>())) {
        throw DiagnosticDecodingError("support report \"occurredAt\" is not a number");
    }
    report.occurredAt = occurred.get<double>() + referenceDateOffset;
    const auto& uptime = member(json, "uptimeNanoseconds");
    if (!uptime.is_number_unsigned() && !(uptime.is_number_integer() && uptime.get<int64_t>() >= 0)) {
        throw DiagnosticDecodingError("support report \"uptimeNanoseconds\" is not an unsigned integer");
    }
    report.uptimeNanoseconds = uptime.get<uint64_t>();
    report.launchID = stringMember(json, "launchID");
    report.error = DiagnosticErrorRecord::fromJson(member(json, "error"));
    report.error.fields = Diagnostics::sanitizedDetails(report.error.fields);
    report.environment = Diagnostics::sanitizedDetails(stringMap(member(json, "environment"), "environment"));
    report.context = stringMember(json, "context");
    report.errorKind = stringMember(json, "errorKind");
    report.issue = SupportIssue::classify(
        std::make_exception_ptr(DiagnosticFailure(report.error.reason, report.error.area, report.error.stage,
                                                  report.error.fields)),
        report.context);
    return report;
}

}  // namespace lumeret
