/*
 * Holds one process-wide operation factory behind a mutex and asks it for a tracing object when an
 * operation starts.
 */
#include "catalogue/CatalogueEvents.h"

#include <mutex>

namespace lumeret {

namespace {

std::mutex& hookLock() {
    static std::mutex lock;
    return lock;
}

CatalogueEvents::OperationFactory& factory() {
    static CatalogueEvents::OperationFactory value;
    return value;
}

}  // namespace

void CatalogueEvents::setOperationFactory(OperationFactory newFactory) {
    std::lock_guard guard(hookLock());
    factory() = std::move(newFactory);
}

std::shared_ptr<CatalogueOperation> CatalogueEvents::startOperation(const QString& area, const QString& action,
                                                                    const CatalogueOperation::Fields& fields) {
    // The factory is copied under the lock and called outside it, because a factory that calls
    // back into this class would deadlock on the non-recursive mutex.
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
    // Reached without a factory and when the factory returns null, so the result can be used
    // unchecked.
    return std::make_shared<CatalogueOperation>();
}

}  // namespace lumeret
