#pragma once

#include <exception>
#include <stdexcept>

namespace lumeret {

// The one cancellation error of the whole program. Layers that trace or classify errors let it
// pass through unchanged.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("The operation was cancelled.") {}

    // Whether the error is this one; false for no error.
    static bool isCancellation(const std::exception_ptr& error) {
        if (!error) {
            return false;
        }
        try {
            std::rethrow_exception(error);
        } catch (const CancellationError&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

}  // namespace lumeret
