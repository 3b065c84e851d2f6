#pragma once

#include "catalogue/internal/CatalogueEvents.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace lumeret {

// Runs catalogue work as one traced operation through CatalogueEvents and keeps it current on the
// calling thread, so code deep in the work can add steps to it.
class CatalogueScope {
public:
    using Operation = std::shared_ptr<CatalogueOperation>;

    // The operation the calling thread works for, or null.
    static Operation current();

    // Starts the operation, enters `stage`, runs body; a thrown error finishes the operation and is
    // rethrown as the operation's failure (unchanged unless diagnostics wrap it).
    template <typename Body>
    static auto perform(const QString& area, const QString& action, const QString& stage,
                        const CatalogueOperation::Fields& fields, Body&& body) -> std::invoke_result_t<Body&>;

private:
    struct Frame {
        Operation operation;
        Operation previous;
    };
    static Frame begin(const QString& area, const QString& action, const QString& stage,
                       const CatalogueOperation::Fields& fields);
    static void succeed(const Frame& frame) noexcept;
    [[noreturn]] static void fail(const Frame& frame, std::exception_ptr error);
};

template <typename Body>
auto CatalogueScope::perform(const QString& area, const QString& action, const QString& stage,
                             const CatalogueOperation::Fields& fields, Body&& body) -> std::invoke_result_t<Body&> {
    using Result = std::invoke_result_t<Body&>;
    const Frame frame = begin(area, action, stage, fields);
    if constexpr (std::is_void_v<Result>) {
        try {
            body();
        } catch (...) {
            fail(frame, std::current_exception());
        }
        succeed(frame);
    } else {
        std::optional<Result> value;
        try {
            value.emplace(body());
        } catch (...) {
            fail(frame, std::current_exception());
        }
        succeed(frame);
        return std::move(*value);
    }
}

}  // namespace lumeret
