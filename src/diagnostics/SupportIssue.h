#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <vector>

namespace lumeret {

// The user-facing issue an error is classified into: a catalogue code, a title, guidance and the
// place where the user can act, if any.
struct SupportIssue {
    enum class Action { proTools, reaper, transferSettings };

    QString code;
    QString title;
    QString guidance;
    std::optional<Action> action;

    static QString rawValue(Action action);
    static std::optional<Action> actionFromRawValue(const QString& raw);

    // {"code", "title", "guidance", "action"}; "action" only when present.
    nlohmann::json toJson() const;
    // Throws DiagnosticDecodingError for a missing key or an unknown action.
    static SupportIssue fromJson(const nlohmann::json& json);

    // The issue of an error met during the given user action. Pure and deterministic; never fails.
    static SupportIssue classify(const std::exception_ptr& error, const QString& context);

    // The errors of the libraries above diagnostics that classification tells apart. Diagnostics
    // cannot see their types, so the support library installs a recognizer that names them.
    struct HostError {
        enum class Kind {
            transferPreparation, ptslExecution, ptslRejected, ptslAppleEventPlacementUnverified,
            ptslBridgeMissing, ptslLegacyPlacementUnverified, ptslPlacementUnverified, reaperNotRunning,
            reaperRejected, reaperScriptTimedOut, transferDestination, database,
        };
        Kind kind;
        // The validation rule of a preparation error, the message of an execution or rejection.
        QString text;
    };
    using Recognizer = std::optional<HostError> (*)(const std::exception_ptr& error);
    // Any thread; the last one installed wins.
    static void installRecognizer(Recognizer recognizer);

    // Every distinct entry of the catalogue (preparation guidance included), in catalogue order.
    static const std::vector<SupportIssue>& catalogue();

    bool operator==(const SupportIssue&) const = default;
};

}  // namespace lumeret
