#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace lumeret {

class Database;
class TemporaryFolder;

namespace ExtendedRegressionBenchmark {

// What the phases of one run share.
struct Run {
    const TemporaryFolder& work;
    Database& catalogue;  // the working copy of the snapshot
    nlohmann::json timings = nlohmann::json::object();
    nlohmann::json checks = nlohmann::json::object();
};

// A present value in its shortest form ("48000.0"), an absent one as "-1.0", as the digests write them.
QString numberText(const std::optional<double>& value);

constexpr double waitSeconds = 180;
constexpr int scanFiles = 12000;
QString timedOut();

// 1,000 and 150,000 paths written as list files, each read back and inserted three times.
void favoriteListPhase(Run& run);
// 12,000 WAV files in a catalogue of their own: scans, a cancelled scan, deletions, offline and back.
void scanFixturePhase(Run& run);
// The manifest is read and the renderer made in every run; fixtures are measured only when `measure`.
// Returns one entry per fixture, in manifest order.
nlohmann::json realFixturePhase(Run& run, const QString& manifest, bool measure);

}  // namespace ExtendedRegressionBenchmark
}  // namespace lumeret
