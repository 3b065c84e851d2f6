#pragma once

#include "diagnostics/taxonomy/DiagnosticArea.h"

#include <functional>

namespace lumeret {

// Where the transfer renderer polls the cancellation of the running spot. Spot planning owns that
// state (its flag, lock and child processes) and installs its check here; until it does, nothing is
// ever cancelled. The renderer starts no child processes, so it registers none.
namespace TransferCancellation {

// Throws the cancellation error when the running spot was cancelled; returns otherwise. Any thread.
using Check = std::function<void(DiagnosticArea area)>;

// Replaces the installed check (an empty one removes it).
void setCheck(Check check);

// Runs the installed check; its error reaches the caller unchanged.
void checkCancelled(DiagnosticArea area);

}  // namespace TransferCancellation
}  // namespace lumeret
