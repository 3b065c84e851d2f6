/*
 * Runs posted jobs on a fixed set of threads that share one queue, and builds parallel loops on
 * top of it. post() appends under the mutex and wakes a worker; run() takes jobs from the front
 * and executes them with the mutex released. parallelFor() posts helpers that share one Loop and
 * then works on it too, so the loop gets done even when no helper finds a free thread.
 */
#include "platform/WorkerPool.h"

#include <QtGlobal>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace lumeret {

struct WorkerPool::Impl {
    QString label;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    std::vector<std::thread> threads;

    void run() {
        // Linux limits a thread name to 15 bytes plus the terminator and rejects longer ones;
        // "lumeret.workers" just fits.
        QByteArray name = label.toUtf8().left(15);
        pthread_setname_np(pthread_self(), name.constData());
        std::unique_lock lock(mutex);
        for (;;) {
            // The queue is tested before the stop flag, so jobs still waiting at destruction run
            // first. Going round the loop after each wait also covers spurious wakeups.
            if (jobs.empty()) {
                if (stopping) {
                    return;
                }
                wake.wait(lock);
                continue;
            }
            Job job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            try {
                job();
            } catch (const std::exception& error) {
                qWarning("Pool %s: a job threw: %s", qUtf8Printable(label), error.what());
            } catch (...) {
                qWarning("Pool %s: a job threw an unknown exception", qUtf8Printable(label));
            }
            job = {};  // captures are released outside the lock
            lock.lock();
        }
    }
};

namespace {

// One loop's shared state. Helpers that start after the loop finished find no index left and leave
// without touching the body, so the state outlives the call but the body need not.
struct Loop {
    std::size_t count = 0;
    const std::function<void(std::size_t)>* body = nullptr;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::exception_ptr error;

    void work() {
        for (;;) {
            // Each index goes to one thread only: with a count of 3, the fourth claim gets 3 and
            // leaves.
            std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= count) {
                return;
            }
            std::exception_ptr thrown;
            // After a failure the remaining indices are still claimed and counted, just without
            // calling the body; otherwise done would never reach count and the caller would wait
            // forever.
            if (!failed.load(std::memory_order_acquire)) {
                try {
                    (*body)(index);
                } catch (...) {
                    thrown = std::current_exception();
                }
            }
            // The caller checks done under this same mutex, so it cannot miss the last
            // notification, and it sees the error stored before it.
            std::lock_guard lock(mutex);
            if (thrown && !error) {
                error = thrown;
                failed.store(true, std::memory_order_release);
            }
            if (++done == count) {
                finished.notify_all();
            }
        }
    }
};

}  // namespace

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool(QStringLiteral("lumeret.workers"), static_cast<int>(std::thread::hardware_concurrency()));
    return pool;
}

WorkerPool::WorkerPool(QString label, int threads) : impl_(std::make_unique<Impl>()) {
    impl_->label = std::move(label);
    int n = std::max(threads, 1);
    impl_->threads.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // The raw pointer stays valid because the destructor joins the threads before impl_ is
        // released.
        impl_->threads.emplace_back([impl = impl_.get()] { impl->run(); });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    for (std::thread& thread : impl_->threads) {
        thread.join();
    }
}

const QString& WorkerPool::label() const {
    return impl_->label;
}

int WorkerPool::threadCount() const {
    return static_cast<int>(impl_->threads.size());
}

void WorkerPool::post(Job job) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->jobs.push_back(std::move(job));
    }
    impl_->wake.notify_one();
}

void WorkerPool::parallelFor(std::size_t count, const std::function<void(std::size_t)>& body, int maxParallel) {
    if (count == 0) {
        return;
    }
    auto loop = std::make_shared<Loop>();
    loop->count = count;
    loop->body = &body;
    std::size_t width = maxParallel > 0 ? static_cast<std::size_t>(maxParallel)
                                        : static_cast<std::size_t>(threadCount());
    // The caller counts as one of the width: 3 indices and a width of 8 give 2 helpers. Both
    // values are at least 1 here, so the subtraction cannot wrap.
    std::size_t helpers = std::min(width, count) - 1;
    for (std::size_t i = 0; i < helpers; ++i) {
        post([loop] { loop->work(); });
    }
    loop->work();
    std::unique_lock lock(loop->mutex);
    loop->finished.wait(lock, [&] { return loop->done == loop->count; });
    if (loop->error) {
        std::rethrow_exception(loop->error);
    }
}

}  // namespace lumeret
