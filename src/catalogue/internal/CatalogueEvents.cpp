/*
 * Keeps two process-wide hooks behind one mutex, and one current operation per thread. Starting an
 * operation or recording an event copies the hook under the lock, then calls the copy once the
 * lock is released. The current operation needs no lock, because each thread has its own slot.
 */
#include "catalogue/internal/CatalogueEvents.h"

#include <mutex>

namespace lumeret {

namespace {

// Built on first use, so a hook can be set even while other static objects are still being
// initialised.
std::mutex& hookLock() {
    static std::mutex lock;
    return lock;
}

CatalogueEvents::OperationFactory& factory() {
    static CatalogueEvents::OperationFactory value;
    return value;
}

CatalogueEvents::EventRecorder& recorder() {
    static CatalogueEvents::EventRecorder value;
    return value;
}

thread_local std::shared_ptr<CatalogueOperation> threadOperation;

}  // namespace

void CatalogueEvents::setOperationFactory(OperationFactory newFactory) {
    std::lock_guard guard(hookLock());
    factory() = std::move(newFactory);
}

std::shared_ptr<CatalogueOperation> CatalogueEvents::startOperation(const QString& area, const QString& action,
                                                                    const CatalogueOperation::Fields& fields) {
    // The mutex is not recursive: a factory called under it would deadlock if it came back to this
    // class.
    OperationFactory current;
    {
        std::lock_guard guard(hookLock());
        current = factory();
    }
    if (current) {
        if (auto operation = current(area, action, fields)) {
            return operation;
        }
    }
    // Also reached when the factory returns null, so callers can use the result unchecked.
    return std::make_shared<CatalogueOperation>();
}

void CatalogueEvents::setEventRecorder(EventRecorder newRecorder) {
    std::lock_guard guard(hookLock());
    recorder() = std::move(newRecorder);
}

void CatalogueEvents::record(const QString& event, const CatalogueOperation::Fields& details) {
    recordFailure(event, nullptr, QString(), details);
}

void CatalogueEvents::recordFailure(const QString& event, std::exception_ptr error, const QString& context,
                                    const CatalogueOperation::Fields& details) {
    EventRecorder current;
    {
        std::lock_guard guard(hookLock());
        current = recorder();
    }
    if (current) {
        current(event, std::move(error), context, details);
    }
}

std::shared_ptr<CatalogueOperation> CatalogueEvents::currentOperation() { return threadOperation; }

std::shared_ptr<CatalogueOperation> CatalogueEvents::installCurrentOperation(std::shared_ptr<CatalogueOperation> operation) {
    // After the swap the parameter holds the previous operation; installing null empties the slot.
    std::swap(threadOperation, operation);
    return operation;
}

}  // namespace lumeret
