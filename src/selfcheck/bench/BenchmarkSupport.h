#pragma once

#include "catalogue/scan/LibraryIndexer.h"
#include "selfcheck/kit/Timing.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <variant>
#include <vector>

namespace lumeret::BenchmarkSupport {

// The kit's monotonic clock, for the benchmarks' own code.
using lumeret::milliseconds;
using lumeret::uptime;

// The element at count / 2 of the sorted samples: the upper middle of an even count. Never empty.
double median(std::vector<double> samples);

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

// The fixtures' paths of a manifest (a JSON array of objects, each with a "path" text), in manifest
// order; any other shape is refused with a SelfCheckError before anything is made.
QStringList manifestPaths(const QString& manifest);

// The scan fixture: `folder` is created and gets fileName(0), 10 ms of a sawtooth from 0 to 0.195
// repeating every 40 frames on both channels of a 48 kHz, 24-bit WAV, then byte copies of it named
// fileName(1) to fileName(count - 1), in that order.
void writeScanFixture(const QString& folder, int count, const std::function<QString(int)>& fileName);

// One scan of the library, awaited on the main loop; `started` runs right after the scan was asked
// for, and `totals` (when given) collects every total the progress reported. Throws
// SelfCheckError(timeoutMessage) when no completion arrived within `limitSeconds`.
using ScanResult = std::variant<LibraryIndexer::Outcome, std::exception_ptr>;
ScanResult scanOnMainLoop(LibraryIndexer& indexer, const LibraryRoot& library, double limitSeconds,
                          const QString& timeoutMessage, std::set<qint64>* totals = nullptr,
                          const std::function<void()>& started = {});
// The outcome of a scan that succeeded; a failed scan's error is thrown unchanged.
const LibraryIndexer::Outcome& succeeded(const ScanResult& result);

}  // namespace lumeret::BenchmarkSupport
