/*
 * Collects timed marks in memory and writes the whole list out at a few milestone labels. The
 * first mark settles whether tracing is on and keeps the answer in an atomic, so a disabled trace
 * costs later marks a single load. An enabled mark takes the mutex, which guards the origin, the
 * entries and the test clock, appends its line and, at a milestone, writes everything before
 * letting go.
 */
#include "platform/StartupTrace.h"

#include "platform/BundleInfo.h"
#include "platform/FileOps.h"
#include "platform/RuntimeProfile.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace lumeret {

namespace {

enum State { undecided, disabled, enabled };

std::atomic<int> state{undecided};
std::mutex traceMutex;
bool originSet = false;
uint64_t origin = 0;
QStringList entries;
std::function<uint64_t()> testClock;

bool decideEnabled() {
    if (qgetenv("LUMERET_STARTUP_TRACE") == "1") {
        return true;
    }
    // QVariant's toBool would also accept a string such as "true" or a nonzero number, so the type
    // is checked first.
    const auto securityTest = BundleInfo::main().object(RuntimeProfile::securityTestKey);
    return securityTest && securityTest->metaType().id() == QMetaType::Bool && securityTest->toBool();
}

bool isMilestone(const QString& label) {
    return label == QLatin1String("windowShown") || label == QLatin1String("audioGraphReady") ||
           label.startsWith(QLatin1String("terminate"));
}

void writeOut(const QByteArray& bytes) {
    const auto root = RuntimeProfile::dataRoot();
    if (!root) {
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        std::fflush(stderr);
        return;
    }
    try {
        QDir().mkpath(*root);
        FileOps::atomicWrite(QFile::encodeName(QDir(*root).filePath(StartupTrace::fileName)).toStdString(),
                             std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    } catch (...) {
        // The trace is a diagnostic aid; the launch must not stop for it.
    }
}

}  // namespace

uint64_t StartupTrace::uptimeNanoseconds() {
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(now.tv_nsec);
}

QString StartupTrace::formatLine(double elapsedMilliseconds, const QString& label) {
    return QString::asprintf("startup %8.3f %s", elapsedMilliseconds, label.toUtf8().constData());
}

void StartupTrace::mark(const QString& label) {
    int current = state.load(std::memory_order_acquire);
    if (current == disabled) {
        return;
    }
    std::lock_guard lock(traceMutex);
    // Another thread may have decided between the first load and the lock, so the state is read
    // again here.
    current = state.load(std::memory_order_relaxed);
    if (current == undecided) {
        current = decideEnabled() ? enabled : disabled;
        state.store(current, std::memory_order_release);
        if (current == disabled) {
            return;
        }
    }
    const uint64_t now = testClock ? testClock() : uptimeNanoseconds();
    // The first mark is the zero point: with an origin of 2000000000, a mark at 3500000000 reads
    // 1500.000.
    if (!originSet) {
        origin = now;
        originSet = true;
    }
    const double elapsed = static_cast<double>(now - origin) / 1'000'000.0;
    entries.append(formatLine(elapsed, label));
    // Entries stay in the list, so each milestone writes the trace from its first line again.
    if (isMilestone(label)) {
        writeOut((entries.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }
}

void StartupTrace::setClockForTesting(std::function<uint64_t()> clock) {
    std::lock_guard lock(traceMutex);
    testClock = std::move(clock);
}

void StartupTrace::resetForTesting() {
    std::lock_guard lock(traceMutex);
    // The test clock stays installed; only setClockForTesting changes it.
    state.store(undecided);
    originSet = false;
    origin = 0;
    entries.clear();
}

}  // namespace lumeret
