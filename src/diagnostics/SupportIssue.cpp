#include "diagnostics/SupportIssue.h"

#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"

namespace lumeret {
namespace {

const char* actionRawValue(SupportIssue::Action action) {
    switch (action) {
    case SupportIssue::Action::proTools: return "proTools";
    case SupportIssue::Action::reaper: return "reaper";
    case SupportIssue::Action::transferSettings: return "transferSettings";
    }
    return "";
}

QString stringMember(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        throw DiagnosticDecodingError(std::string("support issue has no string \"") + key + "\"");
    }
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

nlohmann::json SupportIssue::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["code"] = code.toStdString();
    json["title"] = title.toStdString();
    json["guidance"] = guidance.toStdString();
    if (action) {
        json["action"] = actionRawValue(*action);
    }
    return json;
}

SupportIssue SupportIssue::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw DiagnosticDecodingError("a support issue is not an object");
    }
    SupportIssue issue;
    issue.code = stringMember(json, "code");
    issue.title = stringMember(json, "title");
    issue.guidance = stringMember(json, "guidance");
    if (json.contains("action")) {
        const QString raw = stringMember(json, "action");
        for (Action candidate : {Action::proTools, Action::reaper, Action::transferSettings}) {
            if (raw == QLatin1String(actionRawValue(candidate))) {
                issue.action = candidate;
            }
        }
        if (!issue.action) {
            throw DiagnosticDecodingError("unknown support issue action");
        }
    }
    return issue;
}

SupportIssue SupportIssue::classify(const std::exception_ptr& error, const QString& context) {
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const DiagnosticFailure& failure) {
            if (failure.reason() == DiagnosticReason::uncleanTermination &&
                context == QLatin1String("Recovered session")) {
                return {QStringLiteral("SY-903"), QStringLiteral("Previous session did not close normally"),
                        QStringLiteral("Technical context from the previous launch is available. Send this report "
                                       "to support if you experienced a problem."),
                        std::nullopt};
            }
        } catch (...) {
        }
    }
    return {QStringLiteral("SY-901"), QStringLiteral("Could not complete this action"),
            QStringLiteral("Try again. If it continues, send a diagnostic report."), std::nullopt};
}

}  // namespace lumeret
