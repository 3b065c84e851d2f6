#include "platform/MainThreadActivity.h"

#include <QCoreApplication>
#include <QThread>

namespace lumeret {

MainThreadActivity* MainThreadActivity::shared() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread()) return nullptr;
    static MainThreadActivity* activity = nullptr;
    static QCoreApplication* owner = nullptr;
    if (!activity || owner != application) {
        activity = new MainThreadActivity(application);
        owner = application;
    }
    return activity;
}

MainThreadActivity::MainThreadActivity(QObject* application) : QObject(application) {
    application->installEventFilter(this);
}

void MainThreadActivity::callAtNextEvent(std::function<void()> call) {
    {
        std::lock_guard guard(lock_);
        call_ = std::move(call);
    }
    armed_ = true;
}

bool MainThreadActivity::eventFilter(QObject* watched, QEvent* event) {
    events_.fetch_add(1);
    if (armed_.load() && armed_.exchange(false)) {
        std::function<void()> call;
        {
            std::lock_guard guard(lock_);
            call.swap(call_);
        }
        if (call) call();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace lumeret
