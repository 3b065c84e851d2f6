/*
 * Brackets a piece of traced work: begin makes a new operation current, and succeed or fail puts
 * the previous one back before finishing it. Nested work therefore returns to its outer operation.
 */
#include "catalogue/internal/CatalogueScope.h"

namespace lumeret {

CatalogueScope::Operation CatalogueScope::current() { return CatalogueEvents::currentOperation(); }

CatalogueScope::Frame CatalogueScope::begin(const QString& area, const QString& action, const QString& stage,
                                            const CatalogueOperation::Fields& fields) {
    Operation operation = CatalogueEvents::startOperation(area, action, fields);
    Frame frame{operation, CatalogueEvents::installCurrentOperation(operation)};
    operation->step(stage);
    return frame;
}

void CatalogueScope::succeed(const Frame& frame) noexcept {
    CatalogueEvents::installCurrentOperation(frame.previous);
    try {
        frame.operation->finish(nullptr, QStringLiteral("success"), {});
    } catch (...) {
        // Tracing never changes the outcome of the work.
    }
}

void CatalogueScope::fail(const Frame& frame, std::exception_ptr error) {
    CatalogueEvents::installCurrentOperation(frame.previous);
    std::exception_ptr reported = error;
    try {
        // Assigned before finish runs, so if finish throws, the caller still gets the error
        // failure() chose.
        reported = frame.operation->failure(error);
        frame.operation->finish(reported, QStringLiteral("success"), {});
    } catch (...) {
    }
    // Rethrowing a null pointer is undefined, so a null from failure() falls back to the original
    // error.
    std::rethrow_exception(reported ? reported : error);
}

}  // namespace lumeret
