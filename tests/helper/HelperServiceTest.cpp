/*
 * Pins down three parts of the helper's protocol: the verdict on a host-ready answer, the exact
 * text of event lines, and the rule that a line written by emit stays whole when threads compete.
 * The first two tests compare pure results against fixed values. The last points the global
 * gProtocolFD at a pipe, lets two threads emit while a third drains the other end, then splits the
 * collected bytes at line feeds.
 */
#include "helper/HelperProtocol.h"
#include "helper/HelperService.h"
#include "helper/OutputChannel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

namespace lumeret::helper {
namespace {

using ptslclient::TaskStatus;

// An empty or blank-object body leaves the verdict to the status, so only Completed counts as
// ready. An explicit true wins even over Failed, while false, a missing key or a truncated value
// means not ready.
TEST(HelperServiceTest, HostReadyAnswers) {
    struct Case {
        const char* body;
        TaskStatus status;
        bool ready;
    };
    const Case cases[] = {
        {"", TaskStatus::Completed, true},
        {"", TaskStatus::Failed, false},
        {" { }\n", TaskStatus::Completed, true},
        {"{}", TaskStatus::CompletedWithBadResponse, false},
        {R"({"is_host_ready":true})", TaskStatus::Failed, true},
        {R"({"is_host_ready" :	 true})", TaskStatus::Completed, true},
        {R"({"is_host_ready":false})", TaskStatus::Completed, false},
        {R"({"other":1})", TaskStatus::Completed, false},
        {R"({"is_host_ready"})", TaskStatus::Completed, false},
        {R"({"is_host_ready": tru)", TaskStatus::Completed, false},
        {R"({"is_host_ready":)", TaskStatus::Completed, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isHostReadyAnswer(c.body, c.status), c.ready) << c.body;
    }
}

TEST(HelperServiceTest, EventLinesHaveTheirFixedForm) {
    // The comparison is byte for byte, so field order and spacing count. In the raw strings, \n
    // and \" are the two-character JSON escapes, not control bytes. Milliseconds carry three
    // rounded decimals: 1.23456 becomes 1.235 and 0.0004 becomes 0.000.
    EXPECT_EQ(helloEvent(77), R"({"event":"hello","protocol":1,"pid":77})");
    EXPECT_EQ(errorEvent("a\"b", "missing commands"), R"({"event":"error","id":"a\"b","message":"missing commands"})");
    EXPECT_EQ(pongEvent(""), R"({"event":"pong","id":""})");
    EXPECT_EQ(prewarmedEvent("p", true, false, 0, 1.23456),
              R"({"event":"prewarmed","id":"p","ready":true,"client_created":false,"connect_ms":0.000,"duration_ms":1.235})");
    RunResult result{"timeout", true, 1, "o\n", "e\t", 12345.6789, true, 0.0004};
    EXPECT_EQ(resultEvent("r", result),
              R"({"event":"result","id":"r","outcome":"timeout","sent":true,"exit_code":1,"stdout":"o\n",)"
              R"("stderr":"e\t","duration_ms":12345.679,"client_created":true,"connect_ms":0.000})");
    // A run cancelled before sending still produces a result event with exit code 1, but without
    // the connect_ms field.
    EXPECT_EQ(immediateCancelEvent("q", 2),
              R"({"event":"result","id":"q","outcome":"cancelled","sent":false,"exit_code":1,"stdout":"",)"
              R"("stderr":"","duration_ms":2.000,"client_created":false})");
    EXPECT_EQ(kDivider, std::string(50, '-'));
}

TEST(HelperServiceTest, ConcurrentEmitsNeverInterleave) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // emit writes to this process-wide descriptor, so it must be set before either writer starts.
    gProtocolFD = fds[1];
    // Each line is larger than a pipe buffer, so every write is split into partial writes.
    const std::string a(300000, 'a');
    const std::string b(300000, 'b');
    std::string received;
    // The reader has to run alongside the writers, since a full pipe would block them and the
    // joins would never return.
    std::thread reader([&] {
        char buffer[8192];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
    });
    std::thread first([&] {
        for (int i = 0; i < 5; ++i) emit(a);
    });
    std::thread second([&] {
        for (int i = 0; i < 5; ++i) emit(b);
    });
    // The write end may close only after both writers are done, and it must close before the
    // reader is joined, because read returns 0 only then.
    first.join();
    second.join();
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    gProtocolFD = -1;
    std::size_t lines = 0;
    std::size_t start = 0;
    // After the loop, start is one past the last line feed, so equality with the size shows that
    // no unterminated bytes follow the ten lines.
    for (std::size_t nl; (nl = received.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = received.substr(start, nl - start);
        EXPECT_TRUE(line == a || line == b) << "a line of " << line.size() << " mixed bytes";
        ++lines;
    }
    EXPECT_EQ(lines, 10u);
    EXPECT_EQ(start, received.size());
}

}  // namespace
}  // namespace lumeret::helper
