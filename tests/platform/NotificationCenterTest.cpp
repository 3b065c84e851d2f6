/*
 * Checks when, where and to whom NotificationCenter delivers. A post made on the main thread
 * reaches its observers before post returns, while a post from another thread waits on the main
 * queue until the event loop is pumped. The tests use that gap: they post from a thread that is
 * joined at once, remove an observer or destroy the center, and then pump to see what is still
 * delivered.
 */
#include "platform/NotificationCenter.h"

#include "platform/MainQueue.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "support/EventPump.h"

#include <chrono>
#include <thread>
#include <vector>

namespace lumeret {
namespace {

using namespace std::chrono_literals;
using lumeret::testing::pumpUntil;
using Notification = NotificationCenter::Notification;


// Everything posted so far on the main queue has been handled once this returns.
void drainMainQueue() {
    // Works because the queue runs in order: once this marker has run, whatever was posted before
    // it has run too.
    bool done = false;
    MainQueue::post([&] { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
}

TEST(NotificationCenterTest, MainThreadPostReachesMatchingObserversBeforeReturning) {
    NotificationCenter center;
    int senderA = 0;
    int senderB = 0;
    std::vector<std::string> calls;
    QVariantMap lastInfo;
    const void* lastObject = nullptr;
    center.addObserver("Changed", [&](const Notification& n) {
        calls.push_back("any");
        lastInfo = n.userInfo;
        lastObject = n.object;
    });
    center.addObserver("Changed", &senderA, [&](const Notification&) { calls.push_back("onlyA"); });
    center.addObserver("Other", [&](const Notification&) { calls.push_back("other"); });

    center.post("Changed", &senderA, {{"key", "Lumeret.Value"}});
    EXPECT_EQ(calls, (std::vector<std::string>{"any", "onlyA"}));
    EXPECT_EQ(lastInfo.value("key").toString(), "Lumeret.Value");
    EXPECT_EQ(lastObject, &senderA);

    calls.clear();
    // Neither post matches the observer bound to senderA: one has another address as its object,
    // the other has none, which also leaves lastObject null.
    center.post("Changed", &senderB);
    center.post("Changed");
    EXPECT_EQ(calls, (std::vector<std::string>{"any", "any"}));
    EXPECT_EQ(lastObject, nullptr);

    calls.clear();
    center.post("Unobserved");
    EXPECT_TRUE(calls.empty());
}

TEST(NotificationCenterTest, PostFromAnotherThreadIsDeliveredOnTheMainThread) {
    NotificationCenter center;
    std::vector<int> received;
    bool offMain = false;
    center.addObserver("Tick", [&](const Notification& n) {
        offMain = offMain || !MainQueue::isMainThread();
        received.push_back(n.userInfo.value("n").toInt());
    });
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            center.post("Tick", nullptr, {{"n", i}});
        }
    });
    // The main thread is blocked here and pumps nothing, so a post from the worker must return
    // without waiting for its delivery, or the join would hang.
    worker.join();
    ASSERT_TRUE(pumpUntil([&] { return received.size() == 50; }));
    EXPECT_FALSE(offMain);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(received[i], i);
    }
}

TEST(NotificationCenterTest, ObserverRemovedBeforeDeliveryIsNotCalled) {
    NotificationCenter center;
    int removedCalls = 0;
    int keptCalls = 0;
    auto removed = center.addObserver("Event", [&](const Notification&) { ++removedCalls; });
    center.addObserver("Event", [&](const Notification&) { ++keptCalls; });
    std::thread([&] { center.post("Event"); }).join();
    // The delivery is queued by now but cannot have run, as the main thread has not pumped since
    // the post.
    center.removeObserver(removed);
    drainMainQueue();
    EXPECT_EQ(removedCalls, 0);
    EXPECT_EQ(keptCalls, 1);

    center.post("Event");
    EXPECT_EQ(removedCalls, 0);
    EXPECT_EQ(keptCalls, 2);

    // Removing twice, or an empty token, is harmless.
    center.removeObserver(removed);
    center.removeObserver(NotificationCenter::Token());
}

TEST(NotificationCenterTest, ObserverRemovedByAnEarlierObserverOfTheSameDeliveryIsSkipped) {
    NotificationCenter center;
    NotificationCenter::Token second;
    int secondCalls = 0;
    // Takes second by reference because the token is assigned after this observer is added. The
    // test relies on observers being called in the order they were added.
    center.addObserver("Event", [&](const Notification&) { center.removeObserver(second); });
    second = center.addObserver("Event", [&](const Notification&) { ++secondCalls; });
    center.post("Event");
    EXPECT_EQ(secondCalls, 0);
}

TEST(NotificationCenterTest, PendingDeliveriesOfADestroyedCenterAreDropped) {
    // Declared outside the block, so that a delivery arriving after the center is gone would still
    // count into a live variable.
    int calls = 0;
    {
        NotificationCenter center;
        center.addObserver("Event", [&](const Notification&) { ++calls; });
        std::thread([&] { center.post("Event"); }).join();
    }
    drainMainQueue();
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenterTest, DefaultCenterIsOneSharedInstance) {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    EXPECT_EQ(&center, &NotificationCenter::defaultCenter());
    int calls = 0;
    auto token = center.addObserver("Lumeret.TestNotification", [&](const Notification&) { ++calls; });
    NotificationCenter::defaultCenter().post("Lumeret.TestNotification");
    // The shared center outlives the test, so the observer must go before the local it captures
    // does.
    center.removeObserver(token);
    NotificationCenter::defaultCenter().post("Lumeret.TestNotification");
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace lumeret
