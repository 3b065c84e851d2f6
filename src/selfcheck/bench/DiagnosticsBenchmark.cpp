/*
 * Measures what diagnostics cost in two phases: recording a synthetic load of events, then turning
 * the store into a snapshot, a support report and a zip archive. Events get computed times in the
 * past, so the load looks like a long session although it is recorded at full speed. The phases
 * must run in this order, because the second exports what the first recorded and its memory figure
 * is a growth over the peak the first left behind. Times, sizes and event counts end up in one
 * JSON object, filled while the snapshot and the archive still exist.
 */
#include "selfcheck/bench/DiagnosticsBenchmark.h"

#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/SupportIssue.h"
#include "diagnostics/SupportReport.h"
#include "diagnostics/store/DiagnosticSnapshot.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "selfcheck/bench/BenchmarkSupport.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/MainLoop.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "support/DiagnosticPackage.h"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace lumeret::DiagnosticBenchmark {

namespace {

using namespace BenchmarkSupport;

// The result key "logger_10000_ms" spells this number out, so the two have to change together.
constexpr int loadEvents = 10000;

// Linux gives ru_maxrss in KiB; the figures are bytes.
int64_t peakResidentBytes() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

// Named one by one: a change of the shared store's defaults must not change what is measured.
constexpr DiagnosticStore::Limits benchmarkLimits {.segmentBytes = 4194304, .segmentSeconds = 900,
                                                   .retentionSeconds = 259200, .activityBytes = 58720256,
                                                   .essentialBytes = 8388608, .exportBytes = 67108864,
                                                   .pendingLimit = 2048, .criticalReserve = 256,
                                                   .eventBytes = 4096, .exportEvents = 16384};

}  // namespace

nlohmann::json run() {
    // The store writes inside; the folder and all in it go with this guard, declared before the store.
    const TemporaryFolder root(QStringLiteral("lumeret-diagnostic-benchmark-"));
    auto store = std::make_unique<DiagnosticStore>(localPath(root.path()), newUUIDText(), benchmarkLimits);

    const double reference = DiagnosticClock::now();
    const uint64_t start = uptime();
    // The launch lies 4800 seconds before the reference, ahead of the first load event at 3500
    // seconds before it. Its last argument, 1, is likewise below the 300000000 of the first event.
    store->record(QStringLiteral("app_launch"), QStringLiteral("lifecycle"), {{QStringLiteral("version"), QStringLiteral("0.9")}},
                  reference - 4800, 1);
    std::vector<double> submissions;
    submissions.reserve(loadEvents);
    for (int i = 0; i < loadEvents; ++i) {
        // The clock starts before the details are built, so a sample includes making the map and
        // its UUID, not just the call to record().
        const uint64_t t0 = uptime();
        const DiagnosticDetails details {
            {QStringLiteral("area"), QStringLiteral("search")},
            {QStringLiteral("stage"), QStringLiteral("window")},
            {QStringLiteral("action"), QStringLiteral("search")},
            {QStringLiteral("outcome"), i % 100 == 0 ? QStringLiteral("failure") : QStringLiteral("success")},
            {QStringLiteral("duration_ms"), QStringLiteral("1")},
            {QStringLiteral("operation_id"), newUUIDText()},
        };
        // Every 20th event is a finished one, 500 in all, and every 100th is a failure, 100 in
        // all; as 100 is a multiple of 20, each failure is also a finished event. Times step by
        // 0.3 seconds, from 3500 seconds before the reference to 0.3 * 9999 - 3500 = -500.3, so
        // none lies in the future.
        store->record(i % 20 == 0 ? QStringLiteral("operation_finished") : QStringLiteral("operation_step"),
                      QStringLiteral("diagnostic"), details, reference + (0.3 * i - 3500),
                      static_cast<uint64_t>(i + 1) * 300000000ull);
        submissions.push_back(milliseconds(t0, uptime()));
        // Flushing at 0, 100, 200 and so on keeps the events between two flushes far below the
        // pending limit of 2048. It comes after the sample is taken, so its cost shows in the
        // total logging time but not in the submission figures.
        if (i % 100 == 0) {
            store->flush();
        }
    }
    store->flush();
    const double loggingMs = milliseconds(start, uptime());

    // The peak never falls during a process's life, so this reading already contains the highest
    // point of the logging phase.
    const int64_t residentBefore = peakResidentBytes();
    const uint64_t snapshotStart = uptime();
    std::shared_ptr<DiagnosticSnapshot> snapshot;
    std::exception_ptr snapshotError;
    bool delivered = false;
    store->snapshot(reference, std::nullopt, std::nullopt, {},
                    [&](std::shared_ptr<DiagnosticSnapshot> result, std::exception_ptr error) {
                        snapshot = std::move(result);
                        snapshotError = error;
                        delivered = true;
                    });
    // The snapshot arrives through a callback, so the main loop is run until it has set
    // `delivered`, for at most 60 seconds.
    if (!runMainLoopUntil([&] { return delivered; }, 60.0, 0.002)) {
        throw SelfCheckError::assertion(QStringLiteral("diagnostic benchmark snapshot timeout"));
    }
    if (snapshotError) {
        std::rethrow_exception(snapshotError);
    }

    // Made without being thrown: the report needs a failure to classify, and a manual report
    // serves as one. The same pointer goes to the classification and to the report.
    const std::exception_ptr failure = std::make_exception_ptr(
        DiagnosticFailure(DiagnosticReason::manualReport, DiagnosticArea::support, DiagnosticStage::start));
    const QString context = QStringLiteral("Support");
    const SupportReport report = SupportReport::make(SupportIssue::classify(failure, context), failure, context);
    const QString text = report.text(snapshot.get(), true);
    const std::filesystem::path archive = localPath(root.filePath(QStringLiteral("benchmark.zip")));
    DiagnosticPackage::save(report, snapshot.get(), text, text, true, {}, archive);
    // Read after the archive is saved, so that the peak covers the snapshot, the report text and
    // the zip.
    const int64_t residentAfter = peakResidentBytes();

    std::sort(submissions.begin(), submissions.end());
    // With 10000 samples this is index 5000, the upper middle, and the 95th percentile below is
    // index 9500. Both depend on the sort above.
    const double submitMedian = submissions[submissions.size() / 2];
    const double submitP95 = submissions[static_cast<size_t>(0.95 * static_cast<double>(submissions.size()))];
    const double snapshotMs = milliseconds(snapshotStart, uptime());

    const int64_t zipBytes = static_cast<int64_t>(std::filesystem::file_size(archive));

    nlohmann::json result = nlohmann::json::object();
    result["events"] = snapshot->coverage.events;
    result["discarded"] = snapshot->coverage.discarded;
    result["logger_10000_ms"] = loggingMs;
    result["submit_median_ms"] = submitMedian;
    result["submit_p95_ms"] = submitP95;
    result["snapshot_and_zip_ms"] = snapshotMs;
    result["zip_bytes"] = zipBytes;
    // Only growth beyond the earlier peak counts: 50 MiB before and 58 MiB after give 8 MiB, while
    // an export that fits under the old peak gives 0.
    result["export_incremental_peak_rss_bytes"] = std::max<int64_t>(0, residentAfter - residentBefore);
    result["process_peak_rss_bytes"] = residentAfter;
    result["measurement"] =
        "getrusage peak RSS delta covers the in-process libzip archive and is an approximation, not an allocation bound";
    // The store's queue and timer end before its folder goes.
    snapshot.reset();
    store.reset();
    return result;
}

}  // namespace lumeret::DiagnosticBenchmark
