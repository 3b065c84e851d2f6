/*
 * Frees space in a store folder and keeps a small set of pinned incident files. due() compares the
 * time with lastTrim_, which trim() sets, so the two work as a pair. trim() walks the files of
 * each stream, deletes what is over budget or too old and turns the index ranges of deleted files
 * into gaps. pin() writes an incident through the caller's function, then rereads the stored ones
 * with loadPinned() to drop duplicates and surplus.
 */
#include "diagnostics/store/DiagnosticRetention.h"
#include "platform/JsonReader.h"

#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/store/DiagnosticCoverageIndex.h"
#include "diagnostics/store/DiagnosticFiles.h"
#include "diagnostics/store/DiagnosticSegmentWriter.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/JsonWriter.h"

#include <QSet>

#include <string_view>
#include <system_error>

namespace lumeret {
namespace {

constexpr int64_t incidentReadLimit = 524288;
constexpr int keptIncidents = 5;
constexpr double trimInterval = 60.0;

}  // namespace

// The limits are held by reference and must outlive this object.
DiagnosticRetention::DiagnosticRetention(std::filesystem::path root, const DiagnosticStoreLimits& limits)
    : root_(std::move(root)), limits_(limits), lastTrim_(DiagnosticClock::distantPast) {}

bool DiagnosticRetention::due(double now) const { return now - lastTrim_ > trimInterval; }

int64_t DiagnosticRetention::trim(double now, const DiagnosticSegmentWriter& writer, DiagnosticCoverageIndex& index) {
    // Set before any work, so due() holds off the next pass for a minute even when removals fail.
    lastTrim_ = now;
    int64_t failures = 0;
    struct Pass {
        const char* stream;
        int64_t budget;
    };
    for (const Pass& pass : {Pass {"activity", limits_.activityBytes}, Pass {"essential", limits_.essentialBytes}}) {
        std::vector<DiagnosticFiles::Listed> candidates = DiagnosticFiles::list(root_ / pass.stream);
        if (std::string_view(pass.stream) == "essential") {
            // Incidents count against the essential budget and go after every essential segment.
            std::vector<DiagnosticFiles::Listed> incidents = DiagnosticFiles::list(root_ / "incidents");
            candidates.insert(candidates.end(), incidents.begin(), incidents.end());
        }
        int64_t total = 0;
        // Open segments count towards the total although they are skipped below, so closed files
        // have to make room for them.
        for (const auto& candidate : candidates) {
            total += candidate.size;
        }
        for (const auto& candidate : candidates) {
            if (writer.isOpen(candidate.url)) {
                continue;
            }
            // With a budget of 100 and files of 60, 50 and 40, the total of 150 drops to 90 after
            // the first removal, and the others stay unless they are too old. The loop goes on
            // instead of stopping here, because incidents start a second age-sorted run behind the
            // essential segments and may hold expired files.
            if (total <= pass.budget && now - candidate.modified <= limits_.retentionSeconds) {
                continue;
            }
            std::error_code error;
            std::filesystem::remove(candidate.url, error);
            // A failed removal leaves total unchanged, so later files are removed in its place. A
            // file already gone is no error and is subtracted like a removed one.
            if (error) {
                failures += 1;
                continue;
            }
            total -= candidate.size;
            if (const auto removed = index.removeRange(QString::fromStdString(candidate.url.filename().string()))) {
                const auto start = DiagnosticClock::date(removed->value(QStringLiteral("start")));
                const auto end = DiagnosticClock::date(removed->value(QStringLiteral("end")));
                if (start && end) {
                    index.noteGap(QStringLiteral("retention_evicted"), *start, *end);
                }
            }
        }
    }
    return failures;
}

bool DiagnosticRetention::pin(const SupportReport& report, const std::deque<DiagnosticDetails>& recent,
                              const AtomicWrite& atomicWrite) {
    const std::filesystem::path folder = root_ / "incidents";
    // A failure anywhere in this block returns before the pruning below, so the older incidents
    // stay untouched.
    try {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            return false;
        }
        nlohmann::json context = nlohmann::json::array();
        for (const auto& line : recent) {
            context.push_back(detailsToJson(line));
        }
        nlohmann::json incident = nlohmann::json::object();
        incident["context"] = std::move(context);
        incident["report"] = report.toJson();
        incident["schema_version"] = 3;
        // exportHistory() looks this file up by the incident's UUID in upper case without braces
        // and reads "context" from it, so name and key must agree on both sides.
        atomicWrite(folder / (report.incidentText() + QStringLiteral(".json")).toStdString(),
                    JsonWriter::write(incident, JsonWriter::Style::compact));
    } catch (...) {
        return false;
    }

    QSet<QString> signatures;
    int kept = 0;
    const auto incidents = DiagnosticFiles::files(folder);
    // files() gives the oldest first, so going backwards keeps the newest of each signature: with
    // A, B, A, C from newest to oldest, the second A is removed. Files that loadPinned() cannot
    // read share the empty signature, so at most one of them stays, and it takes one of the five
    // places.
    for (auto it = incidents.rbegin(); it != incidents.rend(); ++it) {
        QString signature;
        if (const auto pinned = loadPinned(*it)) {
            signature = rawValue(pinned->error.area) + QLatin1Char(':') + rawValue(pinned->error.stage) +
                        QLatin1Char(':') + rawValue(pinned->error.reason) + QLatin1Char(':') + pinned->context;
        }
        if (signatures.contains(signature) || kept >= keptIncidents) {
            std::error_code ignored;
            std::filesystem::remove(*it, ignored);
            continue;
        }
        signatures.insert(signature);
        kept += 1;
    }
    return true;
}

std::optional<SupportReport> DiagnosticRetention::loadPinned(const std::filesystem::path& url) {
    try {
        const QByteArray data = DiagnosticFiles::readData(url, incidentReadLimit);
        const auto incident = JsonReader::parse(std::string_view(data.constData(), size_t(data.size())));
        if (!incident.is_object()) {
            return std::nullopt;
        }
        const auto report = incident.find("report");
        if (report == incident.end()) {
            return std::nullopt;
        }
        return SupportReport::fromJson(*report);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace lumeret
