/*
 * Checks a fixed-size pool through its two entry points, a blocking loop over indices and
 * fire-and-forget posting of jobs. Bodies and jobs record what they did in atomics, a
 * mutex-guarded set or promises, and the tests read these once the loop has returned, a future is
 * ready or the pool has gone out of scope. The waits most exposed to a deadlock have a 20-second
 * limit, so a stuck worker is reported.
 */
#include "platform/WorkerPool.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

// Polls a condition with a generous limit; tests never rely on how fast a loaded machine is.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    // The steady clock keeps the limit true when the wall clock is adjusted.
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds returns at once and a
    // zero limit still gets one look.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(WorkerPoolTest, ParallelForRunsEveryIndexExactlyOnce) {
    struct Case {
        int threads;
        std::size_t count;
        int maxParallel;
    };
    // These cover no index at all, a single one, fewer indices than threads (2 on 4), a limit
    // below the thread count (2 of 3) and one far above it (16 on 1).
    const Case cases[] = {{4, 0, 0}, {4, 1, 0}, {4, 1000, 0}, {3, 37, 2}, {2, 5, 1}, {1, 3, 16}, {4, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("threads " + std::to_string(c.threads) + " count " + std::to_string(c.count) +
                     " maxParallel " + std::to_string(c.maxParallel));
        WorkerPool pool(QStringLiteral("lumeret.test.pool"), c.threads);
        // One counter per index shows a skipped index as 0 and a repeated one as 2, where a single
        // total could let the two cancel out.
        std::vector<std::atomic<int>> hits(c.count);
        pool.parallelFor(c.count, [&](std::size_t i) { hits[i].fetch_add(1); }, c.maxParallel);
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(hits[i].load(), 1) << "index " << i;
        }
    }
}

TEST(WorkerPoolTest, ParallelForUsesWorkersUpToTheLimit) {
    WorkerPool pool(QStringLiteral("lumeret.test.pool"), 4);

    // Two bodies that each wait for the other can only finish when they run at the same time.
    std::atomic<int> arrived{0};
    std::atomic<bool> bothSeen{true};
    // Run one after the other, the first body would wait out its limit with arrived at 1 and clear
    // bothSeen.
    pool.parallelFor(2, [&](std::size_t) {
        arrived.fetch_add(1);
        if (!eventually([&] { return arrived.load() == 2; })) {
            bothSeen = false;
        }
    });
    EXPECT_TRUE(bothSeen.load());

    std::mutex mutex;
    std::set<std::thread::id> threads;
    // A limit of 1 leaves no room for a helper, so the calling thread must run all 200 bodies and
    // the set ends with its id alone.
    pool.parallelFor(200, [&](std::size_t) {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    }, 1);
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(WorkerPoolTest, ParallelForRethrowsTheFirstExceptionAndStartsNoMoreIndices) {
    WorkerPool pool(QStringLiteral("lumeret.test.pool"), 2);
    // A plain vector needs no lock here, because the limit of 1 below keeps the bodies on this
    // thread.
    std::vector<int> ran;
    try {
        pool.parallelFor(10, [&](std::size_t i) {
            ran.push_back(static_cast<int>(i));
            if (i == 3) {
                throw std::runtime_error("index 3 failed");
            }
        }, 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "index 3 failed");
    }
    // Index 3 is recorded before it throws, so it is in the list, while 4 to 9 were never started.
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));

    // Every body throwing on many threads: one of them comes back, and the pool stays usable.
    EXPECT_THROW(pool.parallelFor(100, [](std::size_t) { throw std::logic_error("all"); }), std::logic_error);
    std::atomic<int> after{0};
    pool.parallelFor(50, [&](std::size_t) { after.fetch_add(1); });
    EXPECT_EQ(after.load(), 50);
}

TEST(WorkerPoolTest, ParallelForInsidePoolJobsDoesNotDeadlock) {
    // One thread: the nested loop's helpers can never start while the outer job holds the worker.
    WorkerPool pool(QStringLiteral("lumeret.test.pool"), 1);
    std::promise<int> result;
    pool.post([&] {
        std::atomic<int> sum{0};
        // The outer job holds the sole worker, so this loop can finish only if the thread that
        // calls it takes indices itself.
        pool.parallelFor(100, [&](std::size_t i) { sum.fetch_add(static_cast<int>(i)); });
        result.set_value(sum.load());
    });
    auto future = result.get_future();
    // Checked before get(), which would block without any limit.
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    // 0 + 1 + ... + 99 = 4950.
    EXPECT_EQ(future.get(), 4950);

    WorkerPool wide(QStringLiteral("lumeret.test.pool"), 2);
    std::atomic<int> inner{0};
    // Several outer bodies can sit in their inner loops at once and compete for the same two
    // workers; 8 times 8 bodies make 64.
    wide.parallelFor(8, [&](std::size_t) {
        wide.parallelFor(8, [&](std::size_t) { inner.fetch_add(1); });
    });
    EXPECT_EQ(inner.load(), 64);
}

TEST(WorkerPoolTest, PostedJobsRunOnLabelledWorkersAndSurviveAThrowingJob) {
    // Both results are declared outside the pool's scope because jobs still write to them while
    // the pool is being destroyed.
    std::atomic<int> ran{0};
    std::string name;
    {
        WorkerPool pool(QStringLiteral("lumeret.test.pool"), 2);
        EXPECT_EQ(pool.label(), QStringLiteral("lumeret.test.pool"));
        EXPECT_EQ(pool.threadCount(), 2);
        std::promise<std::string> named;
        pool.post([&] {
            char buffer[16] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            named.set_value(buffer);
        });
        name = named.get_future().get();
        // An exception that left a thread's function would end the whole process, so reaching the
        // checks below shows that the worker contains it.
        pool.post([] { throw std::runtime_error("job failed"); });
        for (int i = 0; i < 100; ++i) {
            pool.post([&] { ran.fetch_add(1); });
        }
    }  // destruction runs what was posted, then joins
    EXPECT_EQ(name, "lumeret.test.po");  // thread names hold 15 characters
    EXPECT_EQ(ran.load(), 100);
}

TEST(WorkerPoolTest, SharedPoolIsOneLabelledPoolOfHardwareThreads) {
    WorkerPool& pool = WorkerPool::shared();
    EXPECT_EQ(&pool, &WorkerPool::shared());
    EXPECT_EQ(pool.label(), QStringLiteral("lumeret.workers"));
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1.
    EXPECT_EQ(pool.threadCount(), std::max(1, static_cast<int>(std::thread::hardware_concurrency())));
}

}  // namespace
}  // namespace lumeret
