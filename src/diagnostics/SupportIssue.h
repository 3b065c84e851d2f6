#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

namespace lumeret {

// The user-facing issue an error is classified into: a catalogue code, a title, guidance and the
// place where the user can act, if any.
struct SupportIssue {
    enum class Action { proTools, reaper, transferSettings };

    QString code;
    QString title;
    QString guidance;
    std::optional<Action> action;

    // {"code", "title", "guidance", "action"}; "action" only when present.
    nlohmann::json toJson() const;
    // Throws DiagnosticDecodingError for a missing key or an unknown action.
    static SupportIssue fromJson(const nlohmann::json& json);

    // The issue of an error met during the given user action. Never fails.
    static SupportIssue classify(const std::exception_ptr& error, const QString& context);

    bool operator==(const SupportIssue&) const = default;
};

}  // namespace lumeret
