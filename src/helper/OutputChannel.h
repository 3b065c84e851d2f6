#pragma once

#include "ptslclient/ResultText.h"

#include <string>

namespace lumeret::helper {

// The protocol channel: a private duplicate of the standard output the helper inherited, set once
// by the entry point before the first event.
extern int gProtocolFD;

// Writes `line` and a line feed as one unit; lines from different threads never interleave. A
// write error (the application closed its end) ends the process at once with status 0.
void emit(const std::string& line);

using ptslclient::kDivider;
using ptslclient::quoted;

}  // namespace lumeret::helper
