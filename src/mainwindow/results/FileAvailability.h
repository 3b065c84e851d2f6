#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace lumeret {

class WorkerPool;

// Missing-file marks of the results list: one existence test in flight per path, at most four at
// once off the main thread, answers dropped after an invalidation, the cache bounded at 4096 paths.
// Main thread only; answers come back through the main queue.
class FileAvailability {
public:
    static constexpr int cacheLimit = 4096;

    using Job = std::function<void()>;
    // Runs a job off the main thread; the default is a pool of four threads.
    using Runner = std::function<void(Job)>;
    using Exists = std::function<bool(const QString& path)>;

    FileAvailability();
    FileAvailability(Runner runner, Exists exists);
    ~FileAvailability();
    FileAvailability(const FileAvailability&) = delete;
    FileAvailability& operator=(const FileAvailability&) = delete;

    // Called on the main thread when a file was found missing.
    std::function<void()> onMissingFound;

    // Known answer, or false while the test is queued or running.
    bool isMissing(const QString& path);
    void invalidate();

    int cachedCount() const { return static_cast<int>(known_.size()); }
    int pendingCount() const { return static_cast<int>(pending_.size()); }
    quint64 generation() const { return generation_; }

private:
    struct Life;
    void answer(const QString& path, quint64 generation, bool exists);

    std::unique_ptr<WorkerPool> pool_;
    Runner runner_;
    Exists exists_;
    QHash<QString, bool> known_;
    QSet<QString> pending_;
    quint64 generation_ = 0;
    std::shared_ptr<Life> life_;
};

}  // namespace lumeret
