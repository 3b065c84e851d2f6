#pragma once

#include "DiagnosticsCapture.h"

#include "catalogue/scan/LibraryFolder.h"
#include "catalogue/scan/LibraryIndexer.h"

#include <QStringList>

#include <exception>
#include <functional>
#include <filesystem>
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

}  // namespace lumeret::testing
