#include "platform/TerminationSignals.h"

#include <QThread>

#include <gtest/gtest.h>

#include "support/EventPump.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

namespace lumeret {
namespace {

using namespace std::chrono_literals;
using lumeret::testing::pumpFor;
using lumeret::testing::pumpUntil;

const char* nameOf(int signal) { return sigabbrev_np(signal); }

void (*dispositionOf(int signal))(int) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

// Each signal, raised while the object lives, reaches the main thread as a request naming it; once the
// object is gone the signal has its earlier action again.
TEST(TerminationSignals, EachSignalBecomesARequestOnTheMainThread) {
    for (const int signal : TerminationSignals::caught) {
        // As a desktop starts the program; a shell may have started the test with some ignored.
        const auto earlier = std::signal(signal, SIG_DFL);
        std::vector<int> requests;
        bool onMain = true;
        {
            const TerminationSignals catcher([&](int number) {
                requests.push_back(number);
                onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
            });
            ASSERT_EQ(std::raise(signal), 0);
            EXPECT_TRUE(pumpUntil([&] { return !requests.empty(); }, 5s)) << nameOf(signal);
            EXPECT_EQ(requests, std::vector<int>({signal})) << nameOf(signal);
            EXPECT_TRUE(onMain) << nameOf(signal);
        }
        EXPECT_EQ(dispositionOf(signal), SIG_DFL) << nameOf(signal);
        std::signal(signal, earlier);
    }
}

// Started with a signal ignored (nohup, a background job of a shell), the program keeps ignoring it.
TEST(TerminationSignals, ASignalIgnoredAtTheStartStaysIgnored) {
    for (const int signal : TerminationSignals::caught) {
        const auto earlier = std::signal(signal, SIG_IGN);
        int requests = 0;
        {
            const TerminationSignals catcher([&](int) { ++requests; });
            ASSERT_EQ(std::raise(signal), 0);
            pumpFor(200ms);
            EXPECT_EQ(requests, 0) << nameOf(signal);
        }
        EXPECT_EQ(dispositionOf(signal), SIG_IGN) << nameOf(signal);
        std::signal(signal, earlier);
    }
}

}  // namespace
}  // namespace lumeret
