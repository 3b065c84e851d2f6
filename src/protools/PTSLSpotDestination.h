#pragma once

#include "diagnostics/DiagnosticBatch.h"

namespace lumeret {

// Where a spot lands; diagnostics records the same choice for a spot batch.
using PTSLSpotDestination = DiagnosticSpotDestination;

}  // namespace lumeret
