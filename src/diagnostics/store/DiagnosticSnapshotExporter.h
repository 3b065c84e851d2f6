#pragma once

#include "diagnostics/DiagnosticDetails.h"

#include <QUuid>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace lumeret {

class DiagnosticSnapshot;
struct DiagnosticStoreLimits;

// Exports the hour of history before a moment from a store folder: both streams, the earlier
// version's files, the context pinned with an incident and, when the disk history is damaged, the
// in-memory lines, re-validated under today's allow-lists into "events.jsonl" in a private temporary
// folder, with notes on what the export covers.
class DiagnosticSnapshotExporter {
public:
    // What the store knows besides its files, read on the store queue.
    struct StoreState {
        std::deque<DiagnosticDetails> memory;
        DiagnosticDetails environment;
        std::deque<DiagnosticDetails> gaps;
        // Events dropped or not recognised so far, read when the export notes them.
        std::function<int64_t()> lost;
        int64_t writeFailures = 0;
        int64_t clockChanges = 0;
    };

    // temporaryDirectory empty: the per-user temporary folder.
    DiagnosticSnapshotExporter(std::filesystem::path root, const DiagnosticStoreLimits& limits,
                               std::filesystem::path temporaryDirectory);

    // Throws CancellationError as soon as `cancelled` answers true.
    std::shared_ptr<DiagnosticSnapshot> exportHistory(double before, const std::optional<QUuid>& incidentID,
                                                      const std::optional<std::filesystem::path>& legacyDirectory,
                                                      const std::function<bool()>& cancelled,
                                                      const StoreState& state) const;

private:
    const std::filesystem::path root_;
    const DiagnosticStoreLimits& limits_;
    const std::filesystem::path temporaryDirectory_;
};

}  // namespace lumeret
