/*
 * Answers through one replaceable function shared by the whole process, and reports unknown when
 * none is installed or it returns nullopt.
 */
#include "platform/HostWindowControl.h"

#include <mutex>

namespace lumeret {

namespace {

std::mutex providerLock;

HostWindowControl::Provider& provider() {
    static HostWindowControl::Provider installed;
    return installed;
}

}  // namespace

HostWindowControl::Frontmost HostWindowControl::frontmost(const QString& bundleIdentifier) {
    Provider current;
    {
        // Copied under the lock but called after its release, so a provider may itself call
        // setProvider without deadlocking on this mutex.
        std::lock_guard guard(providerLock);
        current = provider();
    }
    if (!current) return Frontmost::unknown;
    const std::optional<bool> answer = current(bundleIdentifier);
    if (!answer) return Frontmost::unknown;
    return *answer ? Frontmost::yes : Frontmost::no;
}

void HostWindowControl::setProvider(Provider replacement) {
    std::lock_guard guard(providerLock);
    provider() = std::move(replacement);
}

}  // namespace lumeret
