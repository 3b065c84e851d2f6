#include "selfcheck/kit/MainLoop.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace lumeret {

void runMainLoopFor(double seconds) {
    QEventLoop loop;
    const auto slice = std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
    QTimer::singleShot(slice, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runMainLoopUntil(const std::function<bool()>& done, double limit, double slice) {
    const QDeadlineTimer deadline(std::chrono::milliseconds(std::llround(limit * 1000)), Qt::PreciseTimer);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        runMainLoopFor(slice);
    }
    return true;
}

}  // namespace lumeret
