#pragma once

#include <nlohmann/json.hpp>

namespace lumeret::DiagnosticBenchmark {

// Loads a diagnostic store of its own in the temporary folder with 10,000 events, flushing every
// 100, then packs the last hour into a support archive; returns the ten figures. The folder goes on
// every way out. Throws SelfCheckError, or the snapshot's or archive's error unchanged.
nlohmann::json run();

}  // namespace lumeret::DiagnosticBenchmark
