/*
 * Turns the shared cancellation flag into an exception at points the work chooses.
 */
#include "platform/CancellationToken.h"

#include "platform/CancellationError.h"

namespace lumeret {

void CancellationToken::throwIfCancelled() const {
    if (isCancelled()) {
        throw CancellationError();
    }
}

}  // namespace lumeret
