#pragma once

namespace lumeret::SpotCancelProbe {

// How the command runner stops without Pro Tools, against fake command-line clients in a private
// folder: the bounded retry while the host is not ready, a user cancel that ends the running client, a
// command past its time limit, the reset of the shared cancel flag, how cancellations at the recorded
// stages are classified, and the interruption of a passive verification. Prints one line. Refuses to
// run without a test profile (`profileRequired`); a failed check is `failed("…")`, and errors of the
// folder, the scripts and the runs of the not-ready and fast clients pass unchanged.
void run();

}  // namespace lumeret::SpotCancelProbe
