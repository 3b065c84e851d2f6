/*
 * Counts the application's events and passes a one-time call to the main thread: callAtNextEvent
 * stores it and sets a flag, which eventFilter clears before running it.
 */
#include "platform/MainThreadActivity.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace lumeret {

MainThreadActivity* MainThreadActivity::shared() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread()) return nullptr;
    // Never deleted: watchers on other threads may still ask as the process ends.
    static MainThreadActivity* const activity = new MainThreadActivity();
    static QPointer<QCoreApplication> watched;
    // The QPointer turns null when its application is destroyed, so a later one gets the filter
    // too.
    if (watched != application) {
        application->installEventFilter(activity);
        watched = application;
    }
    return activity;
}

void MainThreadActivity::callAtNextEvent(std::function<void()> call) {
    {
        std::lock_guard guard(lock_);
        call_ = std::move(call);
    }
    // Set after the call is stored, so a filter that sees the flag finds the call.
    armed_ = true;
}

bool MainThreadActivity::eventFilter(QObject* watched, QEvent* event) {
    events_.fetch_add(1);
    if (armed_.load() && armed_.exchange(false)) {
        std::function<void()> call;
        {
            std::lock_guard guard(lock_);
            // Taken out and run unlocked, so the call may arm another.
            call.swap(call_);
        }
        if (call) call();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace lumeret
