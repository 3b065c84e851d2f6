#pragma once

#include "diagnostics/SupportReport.h"
#include "diagnostics/store/DiagnosticStore.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace lumeret {

class DiagnosticSnapshot;

// What the groups of the diagnostics self-test share within one run, in the order they run.
namespace DiagnosticSelfCheck {

struct Run {
    QString root;                        // the fixture root, removed after the run
    std::optional<QString> outputFolder;  // the output document's folder, when one is asked for
    QStringList passed;

    // Appends `name` when the condition holds; else ends the run with "diagnostics: <name>".
    void check(bool condition, const QString& name);
    QString path(const QString& name) const;

    // Built by the error-cause group, reused later.
    std::exception_ptr permissionChain;
    std::exception_ptr emptySelection;

    // Built by the history group, used by the archive group and the output document.
    double now = 0.0;
    std::unique_ptr<DiagnosticStore> secondHistory;
    std::shared_ptr<DiagnosticSnapshot> history;
    std::optional<SupportReport> report;
    QString reportText;
};

// "/Users/SecretClient/SecretProject/PrivateSound.wav token=" and an e-mail address: 82 characters of
// private text that must never reach a filtered detail, an export, a report or an archive.
const QString& privateFixtureText();

// The error the body throws, or null when it returns.
std::exception_ptr thrownBy(const std::function<void()>& body);

// Whether every expected key is present with its value; a missing key counts as unequal.
bool holds(const DiagnosticDetails& details, const DiagnosticDetails& expected);
bool holds(const std::optional<DiagnosticDetails>& details, const DiagnosticDetails& expected);
// The values joined with no separator, where private text must not show.
QString joinedValues(const DiagnosticDetails& details);

// Whether a note of the snapshot's coverage contains the text.
bool anyNote(const DiagnosticSnapshot& snapshot, const QString& text);
// A file read whole as UTF-8 (invalid sequences replaced); throws NativeError.
QString readText(const std::filesystem::path& file);

// The exception object an error holds when it is of type T; it lives as long as the error does.
template <typename T>
const T* errorAs(const std::exception_ptr& error) {
    if (!error) {
        return nullptr;
    }
    try {
        std::rethrow_exception(error);
    } catch (const T& typed) {
        return &typed;
    } catch (...) {
    }
    return nullptr;
}

// A store's events as the uptime rule gives them: seconds after the instant two hours before `now`.
uint64_t uptimeAt(double time, double now);

// The groups, in the order the run calls them.
void eventPolicyChecks(Run& run);
void errorCauseChecks(Run& run);
void batchChecks(Run& run);
void historyChecks(Run& run);
void archiveChecks(Run& run);

}  // namespace DiagnosticSelfCheck
}  // namespace lumeret
