/*
 * Gives each thread a current operation and does the bookkeeping around a traced body. begin
 * creates an operation whose parent is the one current at that moment and installs it; afterwards
 * either succeed or fail finishes it and puts the previous one back, so nested bodies unwind like
 * a stack. Both must run on the thread that ran begin, because the current operation is
 * thread-local.
 */
#include "diagnostics/DiagnosticScope.h"

#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "platform/CancellationError.h"

namespace lumeret {
namespace {

thread_local DiagnosticScope::Operation currentOperation;

}  // namespace

DiagnosticScope::Operation DiagnosticScope::current() { return currentOperation; }

DiagnosticScope::Operation DiagnosticScope::install(Operation operation) {
    return std::exchange(currentOperation, std::move(operation));
}

void DiagnosticScope::restore(Operation previous) { currentOperation = std::move(previous); }

DiagnosticScope::Frame DiagnosticScope::begin(DiagnosticArea area, const QString& action, DiagnosticStage stage,
                                              const DiagnosticDetails& fields) {
    const Operation parent = current();
    std::optional<QString> parentID;
    if (parent) {
        parentID = parent->id();
    }
    Frame frame;
    frame.operation = std::make_shared<DiagnosticOperation>(area, action, parentID, fields);
    frame.previous = install(frame.operation);
    frame.operation->step(stage);
    return frame;
}

void DiagnosticScope::succeed(const Frame& frame) noexcept {
    try {
        frame.operation->finish(nullptr, QStringLiteral("success"));
    } catch (...) {
        // Recording never fails the work it follows.
    }
    restore(frame.previous);
}

void DiagnosticScope::fail(const Frame& frame, DiagnosticArea area, std::exception_ptr error) {
    // Starts as the body's own error, so that is what leaves here for a cancellation or when the
    // wrapping below throws.
    std::exception_ptr thrown = error;
    try {
        const DiagnosticErrorRecord record = DiagnosticErrorRecord::capture(error, QString());
        bool keepsPlace = false;
        bool cancelled = false;
        try {
            std::rethrow_exception(error);
        } catch (const CancellationError&) {
            cancelled = true;
        } catch (const ClassifiedError& classified) {
            // An error classified further in can hold on to its own area and stage; otherwise the
            // failure gets this frame's area and the stage its operation had reached.
            keepsPlace = classified.classification().keepsPlaceWhenTraced;
        } catch (...) {
        }
        if (!cancelled) {
            DiagnosticDetails fields = record.fields;
            fields.insert(QStringLiteral("operation_id"), frame.operation->id());
            thrown = std::make_exception_ptr(
                DiagnosticFailure(record.reason, keepsPlace ? record.area : area,
                                  keepsPlace ? record.stage : frame.operation->stage(), fields, error));
        }
        frame.operation->finish(thrown, QStringLiteral("success"));
    } catch (...) {
        // Should recording itself fail, the caller still gets the body's error.
    }
    // Has to come before the rethrow, or the thread would stay on the finished operation.
    restore(frame.previous);
    std::rethrow_exception(thrown);
}

}  // namespace lumeret
