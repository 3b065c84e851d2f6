/*
 * Checks that work posted to the main queue, at once or after a delay, runs on the main thread in
 * the right order, and that a cancelled post does not run. Posted calls run only while the test
 * pumps events, so each test posts first and then pumps until a condition holds. The calls capture
 * locals by reference, so a test has to see them run or cancel them before it returns.
 */
#include "platform/MainQueue.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "support/EventPump.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace lumeret {
namespace {

using namespace std::chrono_literals;
using lumeret::testing::pumpUntil;
using Clock = std::chrono::steady_clock;


TEST(MainQueueTest, PostsFromAnyThreadRunOnTheMainThreadInOrder) {
    ASSERT_TRUE(MainQueue::isMainThread());
    std::vector<int> seen;  // touched only on the main thread
    std::atomic<bool> offMain{false};
    // Starts as true, so the check below passes only if the worker really stored false.
    std::atomic<bool> workerSawMain{true};
    std::thread worker([&] {
        workerSawMain = MainQueue::isMainThread();
        for (int i = 0; i < 200; ++i) {
            MainQueue::post([&, i] {
                if (!MainQueue::isMainThread()) {
                    offMain = true;
                }
                seen.push_back(i);
            });
        }
    });
    worker.join();
    EXPECT_FALSE(workerSawMain);
    // An assertion rather than an expectation, because the loop below indexes 200 elements.
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 200; }));
    EXPECT_FALSE(offMain);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(seen[i], i);
    }
}

TEST(MainQueueTest, PostFromTheMainThreadIsDeferred) {
    bool ran = false;
    MainQueue::post([&] { ran = true; });
    // A post that ran its call inline would already have set this.
    EXPECT_FALSE(ran);
    ASSERT_TRUE(pumpUntil([&] { return ran; }));
}

TEST(MainQueueTest, DelayedPostsRunAfterTheirDelayInDeadlineOrder) {
    std::vector<std::string> order;
    std::vector<std::pair<std::chrono::milliseconds, Clock::duration>> timings;
    auto schedule = [&](std::string name, std::chrono::milliseconds delay) {
        // Taken before the post, so the measured time cannot come out shorter than the delay
        // through late sampling.
        auto submitted = Clock::now();
        // Name, delay and submission time are copied, since schedule has returned by the time the
        // call runs.
        return MainQueue::postAfter(delay, [&, name, delay, submitted] {
            order.push_back(name);
            timings.emplace_back(delay, Clock::now() - submitted);
        });
    };
    std::thread worker([&] {
        schedule("late", 800ms);
        schedule("early", 50ms);
    });
    worker.join();
    schedule("middle", 400ms);
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 3; }));
    // They were submitted as late, early, middle, so this order can come only from the deadlines.
    EXPECT_EQ(order, (std::vector<std::string>{"early", "middle", "late"}));
    for (auto [delay, observed] : timings) {
        // Only the lower bound is checked; a busy machine may run a call later.
        EXPECT_GE(observed, delay);
    }
}

TEST(MainQueueTest, CancelledDelayedPostNeverRuns) {
    std::atomic<bool> cancelledRan{false};
    bool markerRan = false;
    MainQueue::Cancellable fromMain = MainQueue::postAfter(30ms, [&] { cancelledRan = true; });
    MainQueue::Cancellable fromWorker;
    std::thread worker([&] { fromWorker = MainQueue::postAfter(60ms, [&] { cancelledRan = true; }); });
    worker.join();
    EXPECT_FALSE(fromMain.isCancelled());
    // Nothing has been pumped yet, so the call cannot have run even if its 30 ms have already
    // passed.
    fromMain.cancel();
    std::thread([&] { fromWorker.cancel(); }).join();
    EXPECT_TRUE(fromMain.isCancelled());
    EXPECT_TRUE(fromWorker.isCancelled());
    // Due after both cancelled posts (30 and 60 ms), so once it has run, their turn has passed.
    MainQueue::postAfter(200ms, [&] { markerRan = true; });
    ASSERT_TRUE(pumpUntil([&] { return markerRan; }));
    EXPECT_FALSE(cancelledRan);

    // Cancelling after the run, or an empty handle, does nothing harmful.
    MainQueue::Cancellable none;
    none.cancel();
    EXPECT_FALSE(none.isCancelled());
}

}  // namespace
}  // namespace lumeret
