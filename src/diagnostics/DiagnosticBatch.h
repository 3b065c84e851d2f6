#pragma once

#include <cstdint>
#include <mutex>

namespace lumeret {

// A diagnostic batch of several spot items. The process-wide count of open batches is read by the
// privacy filter and the events facade before any batch exists.
class DiagnosticBatch {
public:
    // Guards activeCount. Never held together with the privacy filter's alias lock.
    static std::mutex& activeLock() {
        static std::mutex lock;
        return lock;
    }
    // Batches opened and not yet finished in this process; read and written under activeLock().
    static inline int64_t activeCount = 0;
};

}  // namespace lumeret
