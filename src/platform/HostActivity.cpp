#include "platform/HostActivity.h"

#include <QDir>
#include <QFile>

namespace lumeret {

HostActivity::HostActivity(RunningTest running)
    : running_(running ? std::move(running)
                       : RunningTest([](const QString& identifier) { return scanProc(processNames(identifier)); })) {}

bool HostActivity::isRunning(const QString& bundleIdentifier) const { return running_(bundleIdentifier); }

QStringList HostActivity::processNames(const QString& bundleIdentifier) {
    if (bundleIdentifier.compare(QLatin1String("com.avid.ProTools"), Qt::CaseInsensitive) == 0)
        return {QStringLiteral("ProTools"), QStringLiteral("Pro Tools"), QStringLiteral("ProTools.exe")};
    if (bundleIdentifier.compare(QLatin1String("com.cockos.reaper"), Qt::CaseInsensitive) == 0)
        return {QStringLiteral("reaper")};
    return {};
}

bool HostActivity::scanProc(const QStringList& names) {
    if (names.isEmpty()) return false;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric) continue;
        QFile comm(QStringLiteral("/proc/") + entry + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly)) continue;
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        for (const QString& wanted : names) {
            // comm holds at most 15 bytes of the name.
            if (name.compare(wanted.left(15), Qt::CaseInsensitive) == 0) return true;
        }
    }
    return false;
}

int HostActivity::addHostActivatedObserver(std::function<void(const QString&)> observer) {
    std::lock_guard guard(lock_);
    hostObservers_.emplace(nextToken_, std::move(observer));
    return nextToken_++;
}

int HostActivity::addApplicationActivatedObserver(std::function<void()> observer) {
    std::lock_guard guard(lock_);
    applicationObservers_.emplace(nextToken_, std::move(observer));
    return nextToken_++;
}

void HostActivity::removeObserver(int token) {
    std::lock_guard guard(lock_);
    hostObservers_.erase(token);
    applicationObservers_.erase(token);
}

void HostActivity::noteHostActivated(const QString& bundleIdentifier) {
    std::map<int, std::function<void(const QString&)>> observers;
    {
        std::lock_guard guard(lock_);
        observers = hostObservers_;
    }
    for (auto& [token, observer] : observers) observer(bundleIdentifier);
}

void HostActivity::noteApplicationActivated() {
    std::map<int, std::function<void()>> observers;
    {
        std::lock_guard guard(lock_);
        observers = applicationObservers_;
    }
    for (auto& [token, observer] : observers) observer();
}

}  // namespace lumeret
