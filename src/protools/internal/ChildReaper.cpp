/*
 * Runs each wait on one queue that is created once and never deleted; the lambda's shared_ptr
 * keeps the child alive.
 */
#include "protools/internal/ChildReaper.h"

#include "platform/ChildProcess.h"
#include "platform/SerialQueue.h"

namespace lumeret {

void reapLater(std::shared_ptr<ChildProcess> child) {
    static auto* queue = new SerialQueue("lumeret.ptsl.reaper");
    queue->async([child = std::move(child)] {
        if (!child->waitForExit(std::chrono::milliseconds(2000))) child->kill();
        child->waitForExit();
    });
}

}  // namespace lumeret
