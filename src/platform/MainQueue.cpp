#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <sys/syscall.h>
#include <unistd.h>

namespace lumeret {

void MainQueue::post(Block block) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        qWarning("MainQueue: no application object; a posted block was dropped");
        return;
    }
    QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
}

MainQueue::Cancellable MainQueue::postAfter(std::chrono::milliseconds delay, Block block) {
    Cancellable handle;
    handle.cancelled_ = std::make_shared<std::atomic<bool>>(false);
    auto cancelled = handle.cancelled_;
    auto deadline = std::chrono::steady_clock::now() + delay;
    // Timers can only be started on the thread of their context object, so hop first and start the
    // timer there with whatever is left of the delay.
    post([cancelled, deadline, block = std::move(block)]() mutable {
        if (cancelled->load()) {
            return;
        }
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() < 0) {
            remaining = std::chrono::milliseconds::zero();
        }
        QTimer::singleShot(remaining, Qt::PreciseTimer, QCoreApplication::instance(),
                           [cancelled, block = std::move(block)] {
                               if (!cancelled->load()) {
                                   block();
                               }
                           });
    });
    return handle;
}

void MainQueue::Cancellable::cancel() {
    if (cancelled_) {
        cancelled_->store(true);
    }
}

bool MainQueue::Cancellable::isCancelled() const {
    return cancelled_ && cancelled_->load();
}

bool MainQueue::isMainThread() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        return QThread::currentThread() == app->thread();
    }
    // Before the application object exists the main thread is the process's first thread.
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

}  // namespace lumeret
