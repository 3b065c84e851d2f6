#include "selfcheck/kit/MainLoop.h"

#include "selfcheck/kit/SelfCheckError.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace lumeret {

void runMainLoop(double seconds) {
    QEventLoop loop;
    const auto slice = std::chrono::milliseconds(std::max<qint64>(1, qRound64(seconds * 1000)));
    QTimer::singleShot(slice, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void waitOnMainLoop(const std::function<bool()>& done, double seconds, const QString& timeoutMessage) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // One last look: the answer may have come with the last slice.
            expect(done(), timeoutMessage);
            return;
        }
        runMainLoop(0.002);
    }
}

}  // namespace lumeret
