/*
 * Keeps one set of faults for the whole process behind a mutex; readers get a copy of it.
 */
#include "protools/engine/RouteFaults.h"

#include <mutex>
#include <utility>

namespace lumeret::PTSLSpotRoutes {

namespace {

std::mutex faultsLock;
RouteFaults inForce;

}  // namespace

RouteFaults routeFaults() {
    std::lock_guard guard(faultsLock);
    return inForce;
}

ScopedRouteFaults::ScopedRouteFaults(RouteFaults faults) {
    std::lock_guard guard(faultsLock);
    previous_ = std::exchange(inForce, std::move(faults));
}

// Nested scopes must end in reverse order, or an outdated set is put back.
ScopedRouteFaults::~ScopedRouteFaults() {
    std::lock_guard guard(faultsLock);
    inForce = std::move(previous_);
}

}  // namespace lumeret::PTSLSpotRoutes
