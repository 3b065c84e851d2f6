#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace lumeret::ExtendedRegressionBenchmark {

// Times the catalogue services on a private copy of the snapshot and on fixtures of its own: named
// search cases with digests of their windows, the continuous results, rapid searches, favourite
// toggles, two large list files, a scan of 12,000 WAV files (rescans, a cancelled scan, deletions, an
// offline library) and the opening, waveform and rendering of the manifest's real fixtures. With
// LUMERET_BENCHMARK_FOCUS set to "scan" only the scan fixture is measured. Everything lies in one
// temporary folder that goes on every way out; the snapshot and the fixtures are only read. Returns
// the result document; throws SelfCheckError, or the catalogue's, file, audio or renderer's error.
nlohmann::json run(const QString& snapshot, const QString& realFixtures);

}  // namespace lumeret::ExtendedRegressionBenchmark
