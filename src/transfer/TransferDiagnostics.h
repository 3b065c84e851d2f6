#pragma once

#include "diagnostics/taxonomy/DiagnosticStage.h"

#include <QMap>
#include <QString>

#include <functional>

namespace lumeret {

// Where the transfer renderer reports to the diagnostic history. The transfer library sits below the
// diagnostics facade, so the application installs these hooks at launch (Diagnostics::library,
// DiagnosticScope); until then every call does nothing (and perform runs its body). Any thread.
namespace TransferDiagnostics {

using Details = QMap<QString, QString>;

struct Hooks {
    // Records one event with its details.
    std::function<void(const QString& event, const Details& details)> library;
    // Steps the calling thread's current traced operation, when there is one.
    std::function<void(DiagnosticStage stage, const Details& fields)> step;
    // The id of the calling thread's current traced operation; empty when there is none.
    std::function<QString()> currentOperationID;
    // Runs body as one traced operation of area transfer, action "render", stage render, with these
    // fields; what body throws comes back to the caller.
    std::function<void(const Details& fields, const std::function<void()>& body)> performRender;
};

void setHooks(Hooks hooks);

void library(const QString& event, const Details& details);
void step(DiagnosticStage stage, const Details& fields);
QString currentOperationID();
void performRender(const Details& fields, const std::function<void()>& body);

}  // namespace TransferDiagnostics
}  // namespace lumeret
