/*
 * Exercises a serial queue that runs submitted blocks one at a time on its own context, with
 * synchronous, delayed, repeating and idle submission. The tests hand blocks to the queue from one
 * or more threads, then use an empty sync as a fence, since it returns only after the blocks
 * submitted before it have run. State touched outside the queue is atomic or locked; the rest is
 * read after such a fence. Several tests end the queue in an inner scope and check what its
 * destructor ran and what it dropped.
 */
#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumeret {
namespace {

using namespace std::chrono_literals;
using Clock = SerialQueue::Clock;

// Polls a condition with a generous limit; tests never rely on how fast a loaded machine is.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Holds the queue busy until released, so later submissions pile up behind it.
struct Gate {
    std::promise<void> open;
    // Has to be declared after the promise, because members are initialised in that order and this
    // one takes its future.
    std::shared_future<void> opened = open.get_future().share();
    void block(SerialQueue& queue) {
        // The block holds its own copy of the shared future, so it can still be waiting when the
        // gate itself has gone out of scope.
        auto waitFor = opened;
        queue.async([waitFor] { waitFor.wait(); });
    }
    void release() { open.set_value(); }
};

// Four threads submit 500 blocks each. Order is promised only within one producer, so the blocks
// of different threads may interleave freely.
TEST(SerialQueueTest, RunsBlocksOneAtATimeInSubmissionOrderPerProducer) {
    SerialQueue queue("lumeret.test.order");
    constexpr int producers = 4;
    constexpr int perProducer = 500;
    std::vector<std::pair<int, int>> seen;  // touched only on the queue
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                queue.async([&, p, i] {
                    // The counter's previous value is zero unless another block is between its
                    // increment and its decrement, so any other value proves an overlap.
                    if (running.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    seen.emplace_back(p, i);
                    running.fetch_sub(1);
                });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // All producers have been joined, so every block was submitted before this one, and the vector
    // can be read here afterwards without a lock.
    queue.sync([] {});
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(seen.size(), size_t(producers * perProducer));
    // Holds the next number expected from each producer; a lost, repeated or swapped block breaks
    // the sequence at that point.
    std::vector<int> next(producers, 0);
    for (auto [p, i] : seen) {
        EXPECT_EQ(i, next[p]) << "producer " << p;
        next[p] = i + 1;
    }
}

// Inside a block the queue reports itself as current and gives its label, while another queue does
// not. On the test's own thread no queue is current and the label is empty.
TEST(SerialQueueTest, SyncRunsOnTheQueueAndIsReentrant) {
    SerialQueue a("lumeret.test.a");
    SerialQueue b("lumeret.test.b");
    EXPECT_FALSE(a.isCurrent());
    EXPECT_EQ(SerialQueue::currentLabel(), "");

    std::string labelInside;
    bool currentInside = false;
    a.sync([&] {
        labelInside = SerialQueue::currentLabel();
        currentInside = a.isCurrent() && !b.isCurrent();
    });
    EXPECT_EQ(labelInside, "lumeret.test.a");
    EXPECT_TRUE(currentInside);

    // Re-entrant: a sync on the queue from its own block runs inline instead of deadlocking.
    int depth = a.syncResult([&] { return a.syncResult([&] { return a.syncResult([] { return 3; }); }); });
    EXPECT_EQ(depth, 3);
}

// A block on one queue may wait for another queue. The inner block sees the label of the queue it
// runs on, not that of the waiting one.
TEST(SerialQueueTest, SyncAcrossQueuesReturnsTheInnerResult) {
    SerialQueue a("lumeret.test.a");
    SerialQueue b("lumeret.test.b");
    std::string path = b.syncResult([&] {
        return SerialQueue::currentLabel() + ">" + a.syncResult([] { return SerialQueue::currentLabel(); });
    });
    EXPECT_EQ(path, "lumeret.test.b>lumeret.test.a");
}

// An exception from a sync block reaches the caller with its type and text. One from an async
// block has no caller to go to, and the queue goes on to return 7 from the next block.
TEST(SerialQueueTest, SyncRethrowsTheBlocksExceptionAndTheQueueCarriesOn) {
    SerialQueue queue("lumeret.test.throw");
    try {
        queue.sync([] { throw std::runtime_error("boom"); });
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "boom");
    }
    EXPECT_THROW(queue.syncResult([]() -> int { throw std::logic_error("result"); }), std::logic_error);
    // Inline (re-entrant) sync propagates too.
    EXPECT_THROW(queue.sync([&] { queue.sync([] { throw std::out_of_range("inner"); }); }), std::out_of_range);
    // A throwing async block does not end the queue.
    queue.async([] { throw std::runtime_error("ignored"); });
    EXPECT_EQ(queue.syncResult([] { return 7; }), 7);
}

TEST(SerialQueueTest, DelayedBlocksRunInDeadlineOrderAndNeverEarly) {
    SerialQueue queue("lumeret.test.after");
    std::mutex mutex;
    std::vector<std::string> order;
    std::vector<std::pair<Clock::duration, Clock::duration>> timings;  // (delay, observed)
    // The submission time is taken while the arguments are evaluated, before the queue sees the
    // block. The measured time therefore covers at least the whole delay, and a shorter one means
    // the block ran early.
    auto record = [&](std::string name, Clock::time_point submitted, Clock::duration delay) {
        return [&, name, submitted, delay] {
            // The test thread polls the list while blocks are still running. Both lists change
            // under one lock, so once five names are seen, the five timings are complete as well.
            std::lock_guard lock(mutex);
            order.push_back(name);
            timings.emplace_back(delay, Clock::now() - submitted);
        };
    };
    // Submitted latest-first: a plain FIFO would run them backwards.
    queue.asyncAfter(900ms, record("c", Clock::now(), 900ms));
    queue.asyncAfter(500ms, record("b", Clock::now(), 500ms));
    // Two blocks with the same delay have to keep their submission order, a1 before a2.
    queue.asyncAfter(100ms, record("a1", Clock::now(), 100ms));
    queue.asyncAfter(100ms, record("a2", Clock::now(), 100ms));
    queue.async(record("now", Clock::now(), 0ms));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return order.size() == 5;
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"now", "a1", "a2", "b", "c"}));
    for (auto [delay, observed] : timings) {
        EXPECT_GE(observed, delay);
    }
}

// A block 30 s away must not hold up one submitted after it. The flags are declared outside the
// scope because the queue's blocks refer to them.
TEST(SerialQueueTest, ImmediateWorkOvertakesDelayedWork) {
    std::atomic<bool> lateRan{false};
    std::atomic<bool> nowRan{false};
    {
        SerialQueue queue("lumeret.test.overtake");
        queue.asyncAfter(30s, [&] { lateRan = true; });
        queue.async([&] { nowRan = true; });
        queue.sync([] {});
        EXPECT_TRUE(nowRan);
        EXPECT_FALSE(lateRan);
    }
    // The destructor drops delayed work whose deadline lies ahead.
    EXPECT_FALSE(lateRan);
}

TEST(SerialQueueTest, RepeatingTimerTicksUntilCancelled) {
    SerialQueue queue("lumeret.test.timer");
    std::atomic<int> ticks{0};
    SerialQueue::Timer timer = queue.scheduleRepeating(5ms, [&] { ++ticks; });
    EXPECT_TRUE(timer.isActive());
    ASSERT_TRUE(eventually([&] { return ticks >= 3; }));
    timer.cancel();
    EXPECT_FALSE(timer.isActive());
    // Cancelling does not wait for a tick already under way, so the count is read only after this
    // fence.
    queue.sync([] {});  // a tick that was running has finished
    int settled = ticks;
    // Twenty intervals of 5 ms, long enough for a timer that was still alive to raise the count.
    std::this_thread::sleep_for(100ms);
    queue.sync([] {});
    EXPECT_EQ(ticks, settled);
    EXPECT_THROW(queue.scheduleRepeating(0ms, [] {}), std::invalid_argument);
}

// The third tick cancels the timer through the handle it came from, and no fourth may follow,
// though the 50 ms wait would leave room for about fifty.
TEST(SerialQueueTest, TimerCancelledFromInsideItsTickStops) {
    SerialQueue queue("lumeret.test.timer.self");
    std::atomic<int> ticks{0};
    SerialQueue::Timer timer;
    // Scheduled from the queue itself, so no tick can run before the handle is stored.
    queue.sync([&] {
        // The sync block occupies the queue until the assignment is done, and ticks run on that
        // same queue, so the first one finds the handle filled in.
        timer = queue.scheduleRepeating(1ms, [&] {
            if (++ticks == 3) {
                timer.cancel();
            }
        });
    });
    ASSERT_TRUE(eventually([&] { return !timer.isActive(); }));
    std::this_thread::sleep_for(50ms);
    queue.sync([] {});
    EXPECT_EQ(ticks, 3);
}

// The destructor finishes all 200 submitted blocks before it returns, which is why the count can
// be read straight after the scope. Delayed work and the timer are dropped.
TEST(SerialQueueTest, DestructionRunsSubmittedWorkAndDropsDelayedWorkAndTimers) {
    std::atomic<int> ran{0};
    std::atomic<bool> delayedRan{false};
    std::atomic<int> ticks{0};
    // The handle outlives the queue and must still answer, reporting an inactive timer.
    SerialQueue::Timer timer;
    {
        SerialQueue queue("lumeret.test.drain");
        Gate gate;
        gate.block(queue);
        for (int i = 0; i < 200; ++i) {
            queue.async([&] { ++ran; });
        }
        queue.asyncAfter(30s, [&] { delayedRan = true; });
        timer = queue.scheduleRepeating(1s, [&] { ++ticks; }, 20s);
        gate.release();
    }
    EXPECT_EQ(ran, 200);
    EXPECT_FALSE(delayedRan);
    EXPECT_EQ(ticks, 0);
    EXPECT_FALSE(timer.isActive());
}

// The queue is deleted by one of its own blocks, where waiting for itself to finish would never
// end. The block behind it still runs and sees the old label.
TEST(SerialQueueTest, DestroyedFromItsOwnBlockFinishesTheRestWithoutDeadlock) {
    auto* queue = new SerialQueue("lumeret.test.self");
    std::promise<std::string> after;
    auto afterResult = after.get_future();
    Gate gate;
    // Keeps the deletion from starting until the last block has been submitted; without it the
    // pointer could dangle at that call.
    gate.block(*queue);
    queue->async([queue] { delete queue; });
    queue->async([&] { after.set_value(SerialQueue::currentLabel()); });
    gate.release();
    // Also keeps the promise alive until the last block has used it, since that block refers to
    // it.
    ASSERT_EQ(afterResult.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(afterResult.get(), "lumeret.test.self");
}

// Background blocks wait behind every other block, whenever it came, and behind a held precedence;
// among themselves they keep their order, and the queue's end still runs them.
TEST(SerialQueueTest, IdleBlocksGoAfterEveryOtherBlockAndWhilePrecedenceIsHeld) {
    std::vector<std::string> seen;  // touched only on the queue
    std::atomic<int> idleRan{0};
    SerialQueue::Precedence outlasting;  // held past the queue's end
    {
        SerialQueue queue("lumeret.test.idle");
        Gate gate;
        gate.block(queue);
        for (int i = 0; i < 5; ++i) {
            queue.asyncWhenIdle([&, i] {
                seen.push_back("idle " + std::to_string(i));
                // Work submitted from a background block still goes before the next one.
                if (i == 0) queue.async([&] { seen.push_back("from idle"); });
                ++idleRan;
            });
        }
        queue.async([&] { seen.push_back("async"); });
        gate.release();
        queue.sync([&] { seen.push_back("sync"); });
        ASSERT_TRUE(eventually([&] { return idleRan == 5; }));
        const std::vector<std::string> expected{"async", "sync", "idle 0", "from idle", "idle 1", "idle 2", "idle 3", "idle 4"};
        // The comparison runs on the queue because the list is touched only there.
        queue.sync([&] { EXPECT_EQ(seen, expected); });

        // A precedence holds them back between a caller's blocks; released, they run.
        SerialQueue::Precedence precedence = queue.precede();
        queue.asyncWhenIdle([&] { ++idleRan; });
        queue.sync([] {});
        // Gives a wrongly released idle block time to run before the count is checked.
        std::this_thread::sleep_for(50ms);
        queue.sync([] {});
        EXPECT_EQ(idleRan, 5) << "a background block ran while a precedence was held";
        SerialQueue::Precedence moved = std::move(precedence);
        // Overwriting the moved-from object must release nothing, because the hold has passed to
        // the other one.
        precedence = SerialQueue::Precedence();
        queue.sync([] {});
        EXPECT_EQ(idleRan, 5) << "a moved precedence no longer held";
        // Replacing the object that now has the hold with an empty one releases it.
        moved = SerialQueue::Precedence();
        EXPECT_TRUE(eventually([&] { return idleRan == 6; }));

        // Held at the queue's end, background blocks run with the rest.
        outlasting = queue.precede();
        for (int i = 0; i < 3; ++i) {
            queue.asyncWhenIdle([&] { ++idleRan; });
        }
    }
    // Five from the first part, one after the release and three at the queue's end. The outer
    // precedence is still held at this point and is destroyed after the queue.
    EXPECT_EQ(idleRan, 9);
}

}  // namespace
}  // namespace lumeret
