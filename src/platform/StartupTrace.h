#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace lumeret {

// Timed marks of the launch and termination sequences. Enabled when LUMERET_STARTUP_TRACE is exactly
// "1" or the bundle holds the Bool true under "LumeretSecurityTest"; decided on the first mark. At
// "windowShown", "audioGraphReady" and every label beginning with "terminate" the whole trace so far is
// written: to standard error, or under a test data root atomically to "<root>/startup-trace.log".
// Marks are made on the main thread.
class StartupTrace {
public:
    static inline const QString fileName = QStringLiteral("startup-trace.log");

    // Records one mark; never fails.
    static void mark(const QString& label);

    // One trace line: "startup", the elapsed milliseconds right-aligned in eight characters with three
    // decimals, and the label ("startup 1500.000 databaseReady").
    static QString formatLine(double elapsedMilliseconds, const QString& label);

    // Nanoseconds of system uptime (CLOCK_MONOTONIC, which stops while the machine sleeps).
    static uint64_t uptimeNanoseconds();

    // Tests only: a stand-in clock (an empty function restores the system's), and forgetting the
    // enabled decision, the origin and the entries.
    static void setClockForTesting(std::function<uint64_t()> clock);
    static void resetForTesting();
};

}  // namespace lumeret
