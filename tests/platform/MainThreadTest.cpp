/*
 * Checks that only the application's thread counts as main, neither a plain thread nor a serial
 * queue's work, and that the main-thread check returns there and aborts elsewhere.
 */
#include "platform/MainThread.h"

#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumeret {
namespace {

TEST(MainThreadTest, OnlyTheApplicationThreadIsMain) {
    EXPECT_TRUE(isMainThread());

    bool onThread = true;
    std::thread([&] { onThread = isMainThread(); }).join();
    EXPECT_FALSE(onThread);

    SerialQueue queue("lumeret.test.main-thread");
    EXPECT_FALSE(queue.syncResult([] { return isMainThread(); }));
}

TEST(MainThreadTest, AssertionPassesOnTheMainThread) {
    LUMERET_ASSERT_MAIN_THREAD();
    detail::requireMainThread(__FILE__, __LINE__, "caller");
    SUCCEED();
}

TEST(MainThreadDeathTest, CheckAbortsOffTheMainThreadNamingTheCaller) {
    // The threadsafe style runs the test binary afresh for the dying statement instead of only
    // forking, which matters once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([] { detail::requireMainThread("Widget.cpp", 12, "reload"); }).join(),
                 "Widget.cpp:12: reload must be called on the main thread");
}

}  // namespace
}  // namespace lumeret
