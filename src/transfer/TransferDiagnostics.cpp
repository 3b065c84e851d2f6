/*
 * Forwards the renderer's diagnostic calls to a replaceable set of hooks. Each call takes a shared
 * snapshot under the lock and runs the hook after releasing it, so a hook may call back in here,
 * and replacing the set cannot destroy hooks still running.
 */
#include "transfer/TransferDiagnostics.h"

#include <memory>
#include <mutex>

namespace lumeret::TransferDiagnostics {

namespace {

std::mutex hooksLock;
// Starts as an empty set, not null, so callers test just the single hook.
std::shared_ptr<const Hooks> installed = std::make_shared<const Hooks>();

std::shared_ptr<const Hooks> current() {
    std::lock_guard guard(hooksLock);
    return installed;
}

}  // namespace

void setHooks(Hooks hooks) {
    auto next = std::make_shared<const Hooks>(std::move(hooks));
    std::lock_guard guard(hooksLock);
    installed = std::move(next);
}

void library(const QString& event, const Details& details) {
    const auto hooks = current();
    if (hooks->library) hooks->library(event, details);
}

void step(DiagnosticStage stage, const Details& fields) {
    const auto hooks = current();
    if (hooks->step) hooks->step(stage, fields);
}

QString currentOperationID() {
    const auto hooks = current();
    return hooks->currentOperationID ? hooks->currentOperationID() : QString();
}

void performRender(const Details& fields, const std::function<void()>& body) {
    const auto hooks = current();
    if (hooks->performRender) {
        hooks->performRender(fields, body);
    } else {
        body();
    }
}

}  // namespace lumeret::TransferDiagnostics
