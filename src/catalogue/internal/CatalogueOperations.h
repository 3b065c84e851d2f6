#pragma once

#include "diagnostics/DiagnosticOperation.h"
#include "diagnostics/DiagnosticScope.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace lumeret {

// A new operation of the diagnostic history, nested under the calling thread's current one.
inline std::shared_ptr<DiagnosticOperation> startCatalogueOperation(DiagnosticArea area, const QString& action,
                                                                    const DiagnosticDetails& fields = {}) {
    std::optional<QString> parentID;
    if (const auto parent = DiagnosticScope::current()) {
        parentID = parent->id();
    }
    return std::make_shared<DiagnosticOperation>(area, action, std::move(parentID), fields);
}

// Runs body as one traced operation in `stage`, current on this thread while it runs. Unlike
// DiagnosticScope::perform, what body throws reaches the caller unchanged: catalogue callers see the
// catalogue's own error types.
template <typename Body>
auto performCatalogueOperation(DiagnosticArea area, const QString& action, DiagnosticStage stage,
                               const DiagnosticDetails& fields, Body&& body) -> std::invoke_result_t<Body&> {
    using Result = std::invoke_result_t<Body&>;
    const auto operation = startCatalogueOperation(area, action, fields);
    auto previous = DiagnosticScope::install(operation);
    operation->step(stage);
    const auto end = [&](std::exception_ptr error) noexcept {
        DiagnosticScope::restore(std::move(previous));
        try {
            operation->finish(error, QStringLiteral("success"));
        } catch (...) {
            // Tracing never changes the outcome of the work.
        }
    };
    try {
        if constexpr (std::is_void_v<Result>) {
            body();
            end(nullptr);
        } else {
            Result value = body();
            end(nullptr);
            return value;
        }
    } catch (...) {
        end(std::current_exception());
        throw;
    }
}

}  // namespace lumeret
