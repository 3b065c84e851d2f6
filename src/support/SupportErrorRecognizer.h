#pragma once

#include "diagnostics/SupportIssue.h"

namespace lumeret {

// Names the transfer, Pro Tools, REAPER and catalogue errors that issue classification tells apart.
class SupportErrorRecognizer {
public:
    static std::optional<SupportIssue::HostError> recognize(const std::exception_ptr& error);
    // Installs recognize() into SupportIssue::classify; any number of times.
    static void install();
};

}  // namespace lumeret
