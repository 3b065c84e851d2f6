#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace lumeret::RegressionBenchmark {

// Times the catalogue's everyday work on a private copy of the snapshot: eight searches with their
// fingerprints, three exchange round trips, a scan of 5,000 WAV files and three unchanged rescans,
// and fifteen selection renders. Everything lies in one temporary folder that goes on every way out;
// the snapshot is only read. Throws SelfCheckError, or the catalogue's, renderer's or file error.
nlohmann::json run(const QString& snapshot);

}  // namespace lumeret::RegressionBenchmark
