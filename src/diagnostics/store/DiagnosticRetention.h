#pragma once

#include "diagnostics/DiagnosticDetails.h"
#include "diagnostics/SupportReport.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace lumeret {

class DiagnosticCoverageIndex;
class DiagnosticSegmentWriter;
struct DiagnosticStoreLimits;

// What a store folder keeps: segments within the size budgets of their streams and the retention age,
// and at most five distinct pinned incidents, which count against the essential budget. Store queue only.
class DiagnosticRetention {
public:
    using AtomicWrite = std::function<void(const std::filesystem::path& destination, std::string_view bytes)>;

    DiagnosticRetention(std::filesystem::path root, const DiagnosticStoreLimits& limits);

    // Whether a trim is due: the last one is more than a minute before now.
    bool due(double now) const;
    // Removes the oldest closed files over budget or past the retention age; their ranges leave the
    // index as "retention_evicted" gaps. Returns how many removals failed.
    int64_t trim(double now, const DiagnosticSegmentWriter& writer, DiagnosticCoverageIndex& index);
    // Writes the report with the recent lines as "incidents/<incident>.json" and keeps the five newest
    // incidents of distinct signature. False when the incident could not be written.
    bool pin(const SupportReport& report, const std::deque<DiagnosticDetails>& recent, const AtomicWrite& atomicWrite);

private:
    static std::optional<SupportReport> loadPinned(const std::filesystem::path& url);

    const std::filesystem::path root_;
    const DiagnosticStoreLimits& limits_;
    double lastTrim_;
};

}  // namespace lumeret
