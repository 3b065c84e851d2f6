#pragma once

#include "diagnostics/DiagnosticOperation.h"

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace lumeret {

// The operation the calling thread is working for. It does not follow work handed to another
// queue: such work reads current() before it is dispatched, or installs and restores on the worker.
class DiagnosticScope {
public:
    using Operation = std::shared_ptr<DiagnosticOperation>;

    static Operation current();
    // Makes the operation current on this thread (null removes it) and returns the previous one.
    static Operation install(Operation operation);
    // Puts back what install returned.
    static void restore(Operation previous);

    // Runs body as one traced operation in `stage`, nested under the thread's current operation.
    // What body throws comes back as a DiagnosticFailure naming the operation; a cancellation
    // passes through unchanged.
    template <typename Body>
    static auto perform(DiagnosticArea area, const QString& action, DiagnosticStage stage,
                        const DiagnosticDetails& fields, Body&& body) -> std::invoke_result_t<Body&>;

private:
    struct Frame {
        Operation operation;
        Operation previous;
    };
    static Frame begin(DiagnosticArea area, const QString& action, DiagnosticStage stage,
                       const DiagnosticDetails& fields);
    static void succeed(const Frame& frame) noexcept;
    [[noreturn]] static void fail(const Frame& frame, DiagnosticArea area, std::exception_ptr error);
};

template <typename Body>
auto DiagnosticScope::perform(DiagnosticArea area, const QString& action, DiagnosticStage stage,
                              const DiagnosticDetails& fields, Body&& body) -> std::invoke_result_t<Body&> {
    using Result = std::invoke_result_t<Body&>;
    static_assert(!std::is_reference_v<Result>, "perform returns values");
    const Frame frame = begin(area, action, stage, fields);
    if constexpr (std::is_void_v<Result>) {
        try {
            body();
        } catch (...) {
            fail(frame, area, std::current_exception());
        }
        succeed(frame);
    } else {
        std::optional<Result> value;
        try {
            value.emplace(body());
        } catch (...) {
            fail(frame, area, std::current_exception());
        }
        succeed(frame);
        return std::move(*value);
    }
}

}  // namespace lumeret
