#pragma once

#include <memory>

namespace lumeret {

class ChildProcess;

// Takes a child that was asked to stop: waits up to 2 s for it, then kills it, and always reaps it,
// off the caller's thread.
void reapLater(std::shared_ptr<ChildProcess> child);

}  // namespace lumeret
