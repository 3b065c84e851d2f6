#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace lumeret::BenchmarkSupport {

// The monotonic uptime clock in nanoseconds, and a span of it in milliseconds.
uint64_t uptime();
double milliseconds(uint64_t before, uint64_t after);

// The element at count / 2 of the sorted samples: the upper middle of an even count. Never empty.
double median(std::vector<double> samples);

// Turns the main run loop in slices until the condition holds or the deadline passes; answers whether
// the condition held (tested once more after the deadline).
bool waitOnMainLoop(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                    std::chrono::milliseconds slice);

// Pretty-printed JSON with sorted keys at `path`, replacing a file there. The atomic form writes a
// temporary file beside it and renames it into place; the plain form writes the file where it is.
void writeJSON(const QString& path, const nlohmann::json& document, bool atomic);

// Lower-case hexadecimal SHA-256.
QString sha256(const QByteArray& bytes);

// A list of names as the fingerprints write it: ["a", "b"], each name between double quotes with a
// quote, a backslash or a control character escaped by a backslash; "[]" for none.
QString channelNamesText(const QStringList& names);

// Copies a catalogue snapshot to `destination` (which must not exist) with SQLite's online backup from
// a read-only connection, so that a snapshot with a live write-ahead log gives a consistent copy and the
// snapshot itself is never written. Throws DatabaseError: SQLite's failure (a file that is no database),
// or an open error for a database that holds no sound catalogue.
void copySnapshot(const QString& snapshot, const QString& destination);

}  // namespace lumeret::BenchmarkSupport
