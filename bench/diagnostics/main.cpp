// Submission cost and total time of a sustained load on a store of its own: 10,000 traced-operation
// events with a flush every 100, as the diagnostics self-benchmark records them. Prints one JSON object.
#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/store/DiagnosticStore.h"

#include <QCoreApplication>
#include <QUuid>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// Linux reports ru_maxrss in kilobytes, hence the factor. It is the highest value so far and does
// not fall when memory is released, so only growth beyond an earlier peak shows in a difference.
int64_t peakResidentBytes() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    using namespace lumeret;
    using Clock = std::chrono::steady_clock;

    // A fresh UUID gives each run an empty store and keeps parallel runs apart.
    const auto root = std::filesystem::temp_directory_path() /
                      ("lumeret-diagnostic-benchmark-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    std::vector<double> submissions;
    // Reserved before the baseline is read, so the vector does not reallocate during the load.
    submissions.reserve(10000);
    double totalMs = 0;
    int64_t rssDelta = 0;
    {
        DiagnosticStore store(root, DiagnosticStore::newLaunchID(), DiagnosticStore::Limits {});
        const double reference = DiagnosticClock::now();
        const int64_t rssBefore = peakResidentBytes();
        const auto start = Clock::now();
        // Counts towards the total but not towards the submission samples.
        store.record(QStringLiteral("app_launch"), QStringLiteral("lifecycle"), {{QStringLiteral("version"), QStringLiteral("0.9")}},
                     reference - 4800, 1);
        for (int i = 0; i < 10000; ++i) {
            // Started before the details are built, so a sample includes making the strings and
            // the UUID as well as the call to record.
            const auto t0 = Clock::now();
            const DiagnosticDetails details = {
                {QStringLiteral("area"), QStringLiteral("search")},
                {QStringLiteral("stage"), QStringLiteral("window")},
                {QStringLiteral("action"), QStringLiteral("search")},
                {QStringLiteral("outcome"), i % 100 == 0 ? QStringLiteral("failure") : QStringLiteral("success")},
                {QStringLiteral("duration_ms"), QStringLiteral("1")},
                {QStringLiteral("operation_id"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
            };
            // Every twentieth event is a finish, 500 in all. Times run from 3500 before the
            // reference to 500.3 before it, after the launch event at 4800 before; the last
            // argument also rises steadily from the launch's 1.
            store.record(i % 20 == 0 ? QStringLiteral("operation_finished") : QStringLiteral("operation_step"),
                         QStringLiteral("diagnostic"), details, reference + (0.3 * i - 3500),
                         static_cast<uint64_t>(i + 1) * 300000000ull);
            const auto t1 = Clock::now();
            submissions.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            // Comes after t1, so flushes weigh on the total and not on the samples. The first
            // follows event 0, the last event 9900.
            if (i % 100 == 0) {
                store.flush();
            }
        }
        // Covers the 99 events recorded since the flush at 9900, so that the total includes them.
        store.flush();
        totalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        rssDelta = std::max<int64_t>(0, peakResidentBytes() - rssBefore);
    }
    std::error_code ignored;
    // The store's block has closed by now, so its destructor has run before the folder goes.
    std::filesystem::remove_all(root, ignored);

    std::sort(submissions.begin(), submissions.end());
    const double median = submissions[submissions.size() / 2];
    // With 10,000 sorted samples this is index 9500; the median above is index 5000, the upper of
    // the two middle ones.
    const double p95 = submissions[static_cast<size_t>(0.95 * static_cast<double>(submissions.size()))];
    std::printf("{\"peak_rss_delta_bytes\":%lld,\"submit_median_us\":%.3f,\"submit_p95_us\":%.3f,\"total_ms\":%.3f}\n",
                static_cast<long long>(rssDelta), median, p95, totalMs);
    return 0;
}
