#include "spot/SpotCancellation.h"

#include "diagnostics/ApplicationServices.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticScope.h"
#include "platform/CancellationError.h"

#include <map>

namespace lumeret::SpotCancellation {

namespace {
std::mutex lock;
bool cancelled = false;
int nextID = 1;
std::map<int, std::function<void()>> children;
}  // namespace

bool isCancelled() {
    {
        std::lock_guard guard(lock);
        if (cancelled) return true;
    }
    try {
        Diagnostics::applicationServices().checkSpotCancelled(DiagnosticArea::proTools);
    } catch (...) {
        return true;
    }
    return false;
}

void checkCancelled(DiagnosticArea area) {
    bool flag;
    {
        std::lock_guard guard(lock);
        flag = cancelled;
    }
    if (!flag) {
        Diagnostics::applicationServices().checkSpotCancelled(area);
        return;
    }
    const auto operation = DiagnosticScope::current();
    throw DiagnosticFailure(DiagnosticReason::cancelled, area,
                            operation ? operation->stage() : DiagnosticStage::awaitResult);
}

void cancel() {
    std::map<int, std::function<void()>> running;
    {
        std::lock_guard guard(lock);
        cancelled = true;
        running = children;
    }
    for (auto& [id, terminate] : running) terminate();
}

void reset() {
    std::lock_guard guard(lock);
    cancelled = false;
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const DiagnosticFailure& failure) {
        return failure.reason() == DiagnosticReason::cancelled;
    } catch (...) {
    }
    return false;
}

ChildRegistration::ChildRegistration(std::function<void()> terminate) {
    std::lock_guard guard(lock);
    id_ = nextID++;
    children.emplace(id_, std::move(terminate));
}

ChildRegistration::~ChildRegistration() {
    std::lock_guard guard(lock);
    children.erase(id_);
}

}  // namespace lumeret::SpotCancellation
