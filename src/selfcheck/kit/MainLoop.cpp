/*
 * Keeps the main thread's events running while a check waits, using a short-lived event loop per
 * slice that a timer ends.
 */
#include "selfcheck/kit/MainLoop.h"

#include "selfcheck/kit/SelfCheckError.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace lumeret {

void runMainLoop(double seconds) {
    QEventLoop loop;
    // Rounded to whole milliseconds: 0.002 gives 2, while 0.0004 rounds to 0 and is raised to 1.
    const auto slice = std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
    QTimer::singleShot(slice, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runMainLoopUntil(const std::function<bool()>& done, double limit, double slice) {
    const QDeadlineTimer deadline(std::chrono::milliseconds(std::llround(limit * 1000)), Qt::PreciseTimer);
    while (!done()) {
        // Tested only between slices, so a wait can overrun its limit by about one slice.
        if (deadline.hasExpired()) {
            return done();
        }
        runMainLoop(slice);
    }
    return true;
}

void waitOnMainLoop(const std::function<bool()>& done, double seconds, const QString& timeoutMessage) {
    expect(runMainLoopUntil(done, seconds, 0.002), timeoutMessage);
}

}  // namespace lumeret
