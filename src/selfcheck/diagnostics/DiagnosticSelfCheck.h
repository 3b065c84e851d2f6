#pragma once

#include "diagnostics/store/DiagnosticStore.h"

#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace lumeret {

class DiagnosticCancellation;
class DiagnosticSnapshot;

// The regression check of the diagnostic history and of what other subsystems hand it: the privacy
// filter, the export boundary, error capture, batches, the segmented store, snapshots, the support
// report and archive, and the legacy history. Main thread; needs a test profile, and records what the
// production code reports into a private store for as long as it runs.
namespace DiagnosticSelfCheck {

// The whole check. With an output document, writes it (and the three support archives beside it) and
// prints "Diagnostic regression assertions passed: <n>". Throws SelfCheckError "diagnostics: <name>" at
// the first assertion that does not hold; errors of the operations under test pass through unchanged.
void run(const std::optional<QString>& output);

// A store's snapshot as a blocking call: the main loop turns in 2 ms slices for at most 30 s. Throws the
// snapshot's error, or SelfCheckError "diagnostic snapshot timeout".
std::shared_ptr<DiagnosticSnapshot> snapshotOf(DiagnosticStore& store, double before,
                                               const std::optional<std::filesystem::path>& legacy,
                                               std::shared_ptr<const DiagnosticCancellation> cancellation);

// The waiting part of snapshotOf: `request` is handed the completion, which may come after `limit` or
// never; everything it holds is shared with the completion, so a late call is harmless.
std::shared_ptr<DiagnosticSnapshot> awaitSnapshot(
    const std::function<void(DiagnosticStore::SnapshotCompletion)>& request, std::chrono::milliseconds limit);

}  // namespace DiagnosticSelfCheck
}  // namespace lumeret
