#pragma once

#include "diagnostics/ApplicationServices.h"
#include "diagnostics/DiagnosticDetails.h"

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <exception>
#include <filesystem>
#include <optional>

namespace lumeret {
class DiagnosticStore;
}

// The events facade: the one way every subsystem reports to the diagnostic history. The privacy
// filter of the same namespace is in DiagnosticsPrivacy.h.
namespace lumeret::Diagnostics {

// The shared store under baseDirectory()/"Diagnostics-v2", created on first use with a new launch
// identifier and kept until the process ends.
DiagnosticStore& store();

// The per-user data folder of diagnostics: "<test data root>/Application Support" under a test
// profile, else "<application-support folder>/Lumeret". Only named, never created here.
std::filesystem::path baseDirectory();
std::filesystem::path baseDirectory(const std::optional<QString>& testDataRoot);

// The console logger; every recorded catalogue event writes "diagnostic event: <name>" to it.
const QLoggingCategory& logger();

// Records one event in the category "diagnostic". Any thread; never blocks on input or output. An
// event outside the catalogue is recorded without details (the store counts and refuses it).
void library(const QString& event, const DiagnosticDetails& details = {});

// Records one event caused by an error, classified with the user-facing context. Any thread.
void failure(const QString& event, const std::exception_ptr& error, const QString& context,
             const DiagnosticDetails& details = {});

// Records "command_intent" for a user command and returns its new operation identifier (upper-case
// UUID), the parent of the operations that carry the command out. Main thread.
QString commandIntent(const QString& action, const QString& origin, const QString& focus,
                      const QStringList& selection, const std::optional<QString>& destination = std::nullopt);

// Blocks until the shared store has written everything recorded before the call. Never on the store
// queue.
void flush();

// Routes store() to another store while alive, so checks record through the facade into a store of
// their own. Tests only; the store must outlive the override.
class StoreOverride {
public:
    explicit StoreOverride(DiagnosticStore& store);
    ~StoreOverride();
    StoreOverride(const StoreOverride&) = delete;
    StoreOverride& operator=(const StoreOverride&) = delete;

private:
    DiagnosticStore* previous_;
};

}  // namespace lumeret::Diagnostics
