#pragma once

namespace lumeret {

// Holds both PTSL transports to their replay-safety contracts: request parsing, the helper's launch
// plan and scripted helpers. Changes the process-wide transport state for its run and puts all of it
// back on every way out, so it must not run while a real spot does. Throws SelfCheckError.
namespace PTSLTransportSelfCheck {
void run();
}

}  // namespace lumeret
