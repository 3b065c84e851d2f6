#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace lumeret::benchmarkinputs {

// The sounds of the benchmark snapshot and the search counts every benchmark relies on.
inline constexpr int snapshotSounds = 71066;
inline constexpr int rainSounds = 1414;
inline constexpr int doorSounds = 2262;

// Writes a new catalogue at `path` (which must not exist) through the catalogue's own stores, checks
// the counts with its own search and returns the count of each benchmark search text. Throws
// std::runtime_error when a count does not hold, or the catalogue's error.
nlohmann::json writeSnapshot(const QString& path);

}  // namespace lumeret::benchmarkinputs
