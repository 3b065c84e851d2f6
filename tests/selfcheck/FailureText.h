#pragma once

#include "selfcheck/kit/SelfCheckError.h"

#include <QString>

#include <functional>

namespace lumeret {

// The text form of what a check threw, as the runner prints it; empty when it returned.
inline QString failureText(const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        return SelfCheckError::textForm(std::current_exception());
    }
    return {};
}

}  // namespace lumeret
