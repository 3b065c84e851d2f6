#pragma once

#include <stdexcept>

namespace lumeret {

// The one cancellation error of the whole program. Layers that trace or classify errors let it
// pass through unchanged.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

}  // namespace lumeret
