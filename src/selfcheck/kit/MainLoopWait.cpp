/*
 * Waits for a condition by running short event loops against a steady clock, which changes to the
 * system time do not affect.
 */
#include "selfcheck/kit/MainLoopWait.h"

#include <QEventLoop>
#include <QTimer>

namespace lumeret {

bool waitOnMainLoop(const std::function<bool()>& done, std::chrono::milliseconds limit,
                    std::chrono::milliseconds slice) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QEventLoop loop;
        QTimer::singleShot(slice, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // `done` is called again even after it answered true, so its answer must hold.
    return done();
}

}  // namespace lumeret
