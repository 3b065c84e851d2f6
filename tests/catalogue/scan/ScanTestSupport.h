#pragma once

#include "DiagnosticsCapture.h"

#include "catalogue/scan/LibraryFolder.h"
#include "catalogue/scan/LibraryIndexer.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumeret {
class Database;
}

namespace lumeret::testing {

// What one scan handed to its callbacks.
struct ScanRun {
    bool completed = false;
    std::optional<LibraryIndexer::Outcome> outcome;
    std::exception_ptr error;
    std::vector<LibraryIndexer::Progress> progress;
};

// A path as the catalogue's folder texts take it.
QString text(const std::filesystem::path& path);
// Starts a scan and pumps the main queue until its completion arrives (at most 120 s).
ScanRun runScan(LibraryIndexer& indexer, const LibraryRoot& root);
// Starts a scan whose result lands in the returned holder once the main queue is pumped.
std::shared_ptr<ScanRun> startScan(LibraryIndexer& indexer, const LibraryRoot& root);
// Pumps the main queue until the condition holds; false after 120 s.
bool pumpUntil(const std::function<bool()>& condition);

using DiagnosticsRecorder = DiagnosticsCapture;

// Small WAV files: 24-bit, 48 kHz, the given channels, 48 frames of silence, with extra chunks.
void writeWav(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks = {},
              uint16_t channels = 2, std::optional<uint32_t> channelMask = std::nullopt);
// Calls action from SQL as test_hook(): a temporary trigger can then act at a chosen row of a scan's
// writes, on the database queue while the scan waits for them.
void installHook(Database& database, std::function<void()>* action);
// The state's name, for failure messages.
std::string stateName(LibraryFolder::State state);
// Sets the modification time exactly.
void setModified(const std::filesystem::path& path, int64_t seconds, int64_t nanoseconds);

// The library as the catalogue holds it now.
LibraryRoot libraryOf(Database& database, qint64 id);
// The scan failed because its library's folder was not available.
bool failedUnavailable(const ScanRun& run);

// "rain-0042.wav": names in the order of their index.
std::string soundName(int index);
// A sound of a library whose every file holds a description with the word "thunderclap". The index picks
// what the audio layer and the metadata reader make of it: an iXML scene, take, track names and sound
// fields; a 5.1 mask; an 8-bit file that only the audio layer describes. With trailingBytes, that much
// sound data lies before a last chunk, so that reading the file reaches far beyond its first bytes.
void writeThunderclap(const std::filesystem::path& path, int index, size_t trailingBytes = 0);
// Every column of audio_files that describes a file (all but its id and scan token), exactly, by path.
using DescribedRows = std::map<QString, QString>;
DescribedRows describedRows(Database& database);
// The first difference, named by path and column; empty when the two are the same.
std::string firstDifference(const DescribedRows& found, const DescribedRows& expected);
// Rows that are neither as `read` (a scan of the files as they are) nor as `known` (the catalogue before),
// the first few of them described; empty when there are none.
std::string neitherReadNorKnown(const DescribedRows& rows, const DescribedRows& read, const DescribedRows& known);
// Full-text matches.
qint64 foundByText(Database& database, const QString& word);

}  // namespace lumeret::testing
