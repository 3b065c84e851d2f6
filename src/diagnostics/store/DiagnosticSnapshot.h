#pragma once

#include "diagnostics/DiagnosticDetails.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace lumeret {

// What a history snapshot covers of its hour.
struct DiagnosticCoverage {
    QString requestedStart;
    QString requestedEnd;
    std::optional<QString> availableStart;
    std::optional<QString> availableEnd;
    int64_t events = 0;
    int64_t grouped = 0;
    int64_t discarded = 0;
    int64_t invalidLines = 0;
    int64_t segments = 0;
    QStringList notes;
    bool complete = false;

    // Keys are the field names; the two optional ones are left out when absent.
    nlohmann::json toJson() const;
    // Every key but availableStart and availableEnd is required with its type; throws
    // DiagnosticDecodingError.
    static DiagnosticCoverage fromJson(const nlohmann::json& json);

    bool operator==(const DiagnosticCoverage&) const = default;
};

// The export of the diagnostic history of one hour: "events.jsonl" in a private temporary folder
// (mode 0700) that lives exactly as long as this object. Shared by reference (std::shared_ptr).
class DiagnosticSnapshot {
public:
    // Stores the arguments; creates nothing on disk. `held` is a descriptor that keeps the folder from
    // the launch sweep of other runs (FileOps::holdFolder), or -1; the snapshot closes it.
    DiagnosticSnapshot(std::filesystem::path directory, DiagnosticCoverage coverage, int held = -1);
    // Removes the folder with everything in it; errors are ignored.
    ~DiagnosticSnapshot();
    DiagnosticSnapshot(const DiagnosticSnapshot&) = delete;
    DiagnosticSnapshot& operator=(const DiagnosticSnapshot&) = delete;

    const std::filesystem::path directory;
    const std::filesystem::path eventsURL;
    DiagnosticCoverage coverage;
    // The last exported events, at most 128, ordered by their "time" text.
    std::vector<DiagnosticDetails> recent;
    // Exported events per event name.
    QMap<QString, int64_t> counts;
    // Version and host facts of launch events, completed by the store's environment.
    DiagnosticDetails environment;
    // Exported failure events, at most 64, in export order.
    std::vector<DiagnosticDetails> errors;

private:
    int held_;
};

// A stop request shared between the requester of a snapshot and the store queue.
class DiagnosticCancellation {
public:
    // Any thread, any number of times.
    void cancel();
    bool isCancelled() const;

private:
    mutable std::mutex lock_;
    bool stopped_ = false;
};

}  // namespace lumeret
