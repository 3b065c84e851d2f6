#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>

namespace lumeret {

// A fixed set of worker threads for background jobs and fork-join loops. The threads belong to the pool
// and are joined when it is destroyed.
class WorkerPool {
public:
    using Job = std::function<void()>;

    // The one pool the program shares: one thread per hardware thread, labelled "lumeret.workers".
    static WorkerPool& shared();

    // threads below 1 count as 1.
    WorkerPool(QString label, int threads);
    // Runs every job already posted, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    const QString& label() const;
    int threadCount() const;

    // Runs the job on a worker. A job that throws is reported on standard error; the pool carries on.
    void post(Job job);

    // Runs body(0) ... body(count - 1), each exactly once, on the calling thread and up to
    // maxParallel - 1 workers (maxParallel 0: as many as the pool has threads), and returns when all
    // are done. After a body throws no further index starts, and the first exception is rethrown here.
    // The calling thread takes its share of the work, so calling from inside a pool job never waits on
    // a worker that is not free.
    void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body, int maxParallel = 0);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumeret
