#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <mutex>

namespace lumeret {

// Which host applications run, and when a host or this application became active. The running test
// is a /proc scan by default; activations are reported by whoever sees them (the application's own
// state for itself). Tests script both.
class HostActivity {
public:
    using RunningTest = std::function<bool(const QString& bundleIdentifier)>;

    explicit HostActivity(RunningTest running = {});

    // Case-insensitive on the identifier.
    bool isRunning(const QString& bundleIdentifier) const;

    int addHostActivatedObserver(std::function<void(const QString& bundleIdentifier)> observer);
    int addApplicationActivatedObserver(std::function<void()> observer);
    void removeObserver(int token);

    // Calls the observers on the calling thread (the main thread in the application).
    void noteHostActivated(const QString& bundleIdentifier);
    void noteApplicationActivated();

    // Process names a host runs under here, by bundle identifier (lower case).
    static QStringList processNames(const QString& bundleIdentifier);
    // True when a process of the current user runs under one of the names (/proc/<pid>/comm).
    static bool scanProc(const QStringList& names);

private:
    RunningTest running_;
    mutable std::mutex lock_;
    int nextToken_ = 1;
    std::map<int, std::function<void(const QString&)>> hostObservers_;
    std::map<int, std::function<void()>> applicationObservers_;
};

}  // namespace lumeret
