/*
 * Checks that the activity object exists only for the main thread, counts its events, and makes a
 * registered call once, before the next event's own work.
 */
#include "../support/EventPump.h"
#include "platform/MainQueue.h"
#include "platform/MainThreadActivity.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumeret {
namespace {

TEST(MainThreadActivity, CountsTheMainThreadsEventsAndCallsOnceAsTheNextBegins) {
    MainThreadActivity* activity = MainThreadActivity::shared();
    ASSERT_NE(activity, nullptr);
    EXPECT_EQ(MainThreadActivity::shared(), activity);
    MainThreadActivity* elsewhere = activity;
    // Starts out non-null, so the null must come from the other thread.
    std::thread([&] { elsewhere = MainThreadActivity::shared(); }).join();
    EXPECT_EQ(elsewhere, nullptr);

    int calls = 0;
    bool worked = false;
    bool calledFirst = false;
    activity->callAtNextEvent([&] {
        calls += 1;
        // True only if the posted work has not run yet.
        calledFirst = !worked;
    });
    const uint64_t before = activity->events();
    MainQueue::post([&] { worked = true; });
    ASSERT_TRUE(testing::pumpUntil([&] { return worked; }));
    EXPECT_GT(activity->events(), before);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(calledFirst);

    // Nothing is registered again, so a second event must leave the count at 1.
    worked = false;
    MainQueue::post([&] { worked = true; });
    ASSERT_TRUE(testing::pumpUntil([&] { return worked; }));
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace lumeret
