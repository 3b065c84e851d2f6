/*
 * Drives CppPTSLClient over real loopback sockets and checks that requests end with a sensible
 * response even when the peer refuses, stays silent, leaves or sends junk. Scripted behaviour
 * comes from FakeProToolsHost, while RawHost sends bytes that a well-behaved host would not. The
 * client connects and shakes hands in its constructor, so a host must be listening before the
 * client is built. SendRequest then returns a future for the final response, and an optional
 * callback also sees the intermediate ones.
 */
#include "ptslclient/CppPTSLClient.h"

#include "fake-protools-host/FakeProToolsHost.h"
#include "ptslclient/WireProtocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace lumeret::ptslclient {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The host comes back parsed but not yet running: callers must call start() before they build a
// client on its address.
fakehost::FakeProToolsHost startedHost(const std::string& script) {
    return fakehost::FakeProToolsHost(fakehost::FakeHostScript::parse(script));
}

// Collects what a callback delivers. The callback holds a pointer to this object, so a Recorder
// must outlive the request it is passed to. The mutex is there because responses may arrive on
// another thread; tests read the vector directly only once the future is ready.
struct Recorder {
    std::mutex mutex;
    std::vector<CppPTSLResponse> seen;
    ResponseCallback callback() {
        return [this](const CppPTSLResponse& r) {
            std::lock_guard lock(mutex);
            seen.push_back(r);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
};

// The size test stands before the element accesses, so an empty error list gives false instead of
// reading past the end.
bool hasNotAvailableError(const CppPTSLResponse& r) {
    const auto& errors = r.GetResponseErrorList().GetErrors();
    return r.GetStatus() == TaskStatus::Failed && errors.size() == 1 &&
           errors[0]->GetCommandErrorType() == CommandErrorType::OS_ProToolsIsNotAvailable &&
           errors[0]->GetCommandErrorMessage().find("Pro Tools is not available") != std::string::npos;
}

// Finds a loopback port that refuses connections. Binding with port 0 makes the kernel choose a
// free one, getsockname reads it back, and closing the socket without ever listening leaves nobody
// to accept.
int refusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the buffer size and writes the real length back, so it must be set
    // beforehand.
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A host that greets and then answers every request line with whatever `reply` returns, raw.
class RawHost {
public:
    // The socket is bound and listening before the constructor returns, so address() is valid at
    // once and a client can connect even if the thread has not reached accept yet.
    explicit RawHost(std::function<std::string(int64_t reqId)> reply) : reply_(std::move(reply)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length);
        ::listen(listen_, 4);
        port_ = ntohs(a.sin_port);
        // Started last, because serve() uses both the listening socket and the reply function from
        // its first steps.
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the sockets down wakes a thread blocked in accept, recv or send, so the join can
    // finish. The descriptors are closed only after the join; closed earlier, their numbers could
    // be reused while the thread still works with them.
    ~RawHost() {
        ::shutdown(listen_, SHUT_RDWR);
        // Still -1 if no client ever connected.
        if (conn_ >= 0) {
            ::shutdown(conn_, SHUT_RDWR);
        }
        thread_.join();
        ::close(listen_);
        if (conn_ >= 0) {
            ::close(conn_);
        }
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    // Serves a single connection. Bytes gather in the inbox and are cut at newlines, because TCP
    // keeps no message borders: one recv may bring half a line or several.
    void serve() {
        conn_ = ::accept(listen_, nullptr, nullptr);
        if (conn_ < 0) {
            return;
        }
        std::string inbox;
        char buffer[4096];
        bool greeted = false;
        while (true) {
            ssize_t n = ::recv(conn_, buffer, sizeof buffer, 0);
            // Zero means the peer closed and a negative value is an error or a shutdown; either
            // way the thread ends.
            if (n <= 0) {
                return;
            }
            inbox.append(buffer, static_cast<std::size_t>(n));
            std::size_t nl;
            // Takes out every complete line. With "a\nb\nc" in the inbox, a and b are handled and
            // c waits for the rest of its line.
            while ((nl = inbox.find('\n')) != std::string::npos) {
                std::string line = inbox.substr(0, nl);
                inbox.erase(0, nl + 1);
                std::string out;
                // The first line is taken as the client's greeting without looking at its content.
                // Later lines that do not parse as requests leave the output empty, so nothing is
                // sent for them.
                if (!greeted) {
                    greeted = true;
                    out = wire::hostHelloLine("raw");
                } else if (auto message = wire::parseObjectLine(line)) {
                    if (auto request = wire::readRequest(*message)) {
                        out = reply_(request->reqId);
                    }
                }
                // send may take only part of the data, so the loop goes on from the last accepted
                // byte; very long replies depend on that.
                for (std::size_t sent = 0; sent < out.size();) {
                    // With MSG_NOSIGNAL a client that has already hung up causes an error return.
                    // Without it, SIGPIPE would end the whole test process.
                    ssize_t w = ::send(conn_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                    if (w <= 0) {
                        return;
                    }
                    sent += static_cast<std::size_t>(w);
                }
            }
        }
    }

    std::function<std::string(int64_t)> reply_;
    int listen_ = -1;
    // Written by the serving thread and read by the destructor on another one, hence atomic.
    std::atomic<int> conn_{-1};
    int port_ = 0;
    std::thread thread_;
};

// The failure is known once the constructor returns, so SendRequest has nothing to wait for: the
// future is ready with a zero wait and the callback has already run exactly once.
TEST(CppPTSLClientTest, RefusedPortFailsEveryRequestAtOnceWithErrorTen) {
    ClientConfig config;
    config.address = "127.0.0.1:" + std::to_string(refusedPort());
    // Taken before the client is built, because the connection attempt happens inside the
    // constructor.
    auto start = Clock::now();
    CppPTSLClient client(config);
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_NE(client.UnavailableReason().find("refused"), std::string::npos) << client.UnavailableReason();

    for (auto id : {CommandId::HostReadyCheck, CommandId::GetTrackList}) {
        Recorder recorder;
        auto future = client.SendRequest(CppPTSLRequest(id, "{}"), recorder.callback());
        ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
        EXPECT_EQ(recorder.count(), 1u);
        CppPTSLResponse r = future.get();
        EXPECT_EQ(r.GetCommandId(), id);
        EXPECT_TRUE(hasNotAvailableError(r));
        // 10 is the numeric value of OS_ProToolsIsNotAvailable; the JSON form of the error carries
        // the number.
        EXPECT_NE(r.GetResponseErrorJson().find("\"command_error_type\":10"), std::string::npos);
    }
}

TEST(CppPTSLClientTest, BadAddressesLeaveTheClientUnreachable) {
    // Covers a missing host, a missing port, a port of zero, one above 65535, one with a letter
    // inside and a bracketed IPv6 address. None may throw or connect: each leaves a client that
    // fails its requests.
    for (const char* address : {"", "localhost", "127.0.0.1:", ":31416", "127.0.0.1:0", "127.0.0.1:99999",
                                "127.0.0.1:31x16", "[::1]"}) {
        CppPTSLClient client(ClientConfig{address, 0});
        EXPECT_FALSE(client.IsConnected()) << address;
        EXPECT_TRUE(hasNotAvailableError(client.SendRequest(CppPTSLRequest(CommandId::GetTrackList, "")).get()))
            << address;
    }
}

// The second config value is the handshake limit in milliseconds. The lower bound of 250 shows
// that the constructor really waited, with some slack for timers, and the upper bound leaves room
// for a slow machine.
TEST(CppPTSLClientTest, SilentHostBlocksOnlyUntilTheHandshakeCap) {
    auto host = startedHost(R"({"mode":"silent"})");
    host.start();
    auto start = Clock::now();
    CppPTSLClient client(ClientConfig{host.address(), 300});
    auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 250ms);
    EXPECT_LT(elapsed, 5s);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_NE(client.UnavailableReason().find("no answer"), std::string::npos) << client.UnavailableReason();
}

// Two progress steps and the final answer make three callbacks. The count is read as soon as the
// future is ready, so it would come out short if the future were completed before the last
// callback.
TEST(CppPTSLClientTest, EveryResponseReachesTheCallbackBeforeTheFuture) {
    auto host = startedHost(R"({"commands":{"GetTrackList":{"progress":2,"task_id":"T7"}}})");
    host.start();
    CppPTSLClient client(ClientConfig{host.address(), 0});
    ASSERT_TRUE(client.IsConnected()) << client.UnavailableReason();
    // The session id is set on the client, not on the request, and must still show up with the
    // logged request.
    client.SetSessionId("S9");
    Recorder recorder;
    // The accented letter checks that text outside ASCII reaches the host unchanged.
    auto future = client.SendRequest(CppPTSLRequest(CommandId::GetTrackList, R"({"x":"é"})"), recorder.callback());
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    CppPTSLResponse final = future.get();
    ASSERT_EQ(recorder.count(), 3u);
    EXPECT_EQ(recorder.seen[0].GetStatus(), TaskStatus::InProgress);
    EXPECT_EQ(recorder.seen[1].GetStatus(), TaskStatus::InProgress);
    EXPECT_LT(recorder.seen[0].GetProgress(), recorder.seen[1].GetProgress());
    EXPECT_EQ(recorder.seen[2].GetStatus(), TaskStatus::Completed);
    EXPECT_EQ(final.GetStatus(), TaskStatus::Completed);
    EXPECT_EQ(final.GetTaskId(), "T7");
    EXPECT_EQ(final.GetVersion(), 2025);
    auto log = host.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, "CId_GetTrackList");
    EXPECT_EQ(log[0].sessionId, "S9");
    EXPECT_EQ(log[0].json, R"({"x":"é"})");
}

TEST(CppPTSLClientTest, CancelEndsPendingRequestsAndKeepsTheConnection) {
    auto host = startedHost(R"({"commands":{"GetTrackList":{"silent":true}}})");
    host.start();
    CppPTSLClient client(ClientConfig{host.address(), 0});
    ASSERT_TRUE(client.IsConnected());
    auto first = client.SendRequest(CppPTSLRequest(CommandId::GetTrackList, ""));
    auto second = client.SendRequest(CppPTSLRequest(CommandId::GetTrackList, ""));
    // Cancelling must hit requests that are already with the host, so the test waits until both
    // are logged.
    ASSERT_TRUE(host.waitForRequests(2, 10s));
    // Shows that the request is really pending; otherwise the cancel below would prove nothing.
    EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);
    client.CancelRequests();
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(first.get().GetStatus(), TaskStatus::Cancelled);
    EXPECT_EQ(second.get().GetStatus(), TaskStatus::Cancelled);

    // This command is not scripted as silent, so an answer here proves that cancelling left the
    // connection usable.
    auto later = client.SendRequest(CppPTSLRequest(CommandId::GetSessionName, ""));
    ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(later.get().GetStatus(), TaskStatus::Completed);
}

// The host leaves in two ways: it closes as soon as the request arrives, or it is stopped while it
// holds back an answer.
TEST(CppPTSLClientTest, AHostThatGoesAwayFailsPendingAndLaterRequests) {
    for (bool closeOnReceipt : {true, false}) {
        auto host = startedHost(closeOnReceipt ? R"({"commands":{"GetTrackList":{"close":true}}})"
                                               : R"({"commands":{"GetTrackList":{"delay_ms":20000}}})");
        host.start();
        CppPTSLClient client(ClientConfig{host.address(), 0});
        ASSERT_TRUE(client.IsConnected());
        auto pending = client.SendRequest(CppPTSLRequest(CommandId::GetTrackList, ""));
        ASSERT_TRUE(host.waitForRequests(1, 10s));
        // The scripted answer is due after 20 seconds but the wait below allows 10, so only the
        // lost connection can complete the request in time.
        if (!closeOnReceipt) {
            host.stop();
        }
        ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(hasNotAvailableError(pending.get())) << closeOnReceipt;
        EXPECT_FALSE(client.IsConnected());
        auto later = client.SendRequest(CppPTSLRequest(CommandId::GetSessionName, ""));
        // Once the loss is known, new requests fail inside SendRequest instead of waiting for a
        // host.
        ASSERT_EQ(later.wait_for(0s), std::future_status::ready);
        EXPECT_TRUE(hasNotAvailableError(later.get()));
    }
}

// Sends broken lines ahead of the one acceptable answer, and the client must skip them all without
// dropping the connection. The broken responses with a status carry 3, the number of Completed, so
// a result of NoResponseReceived proves that the last line was the one used.
TEST(CppPTSLClientTest, HostileLinesAreIgnoredUntilARealAnswer) {
    RawHost host([](int64_t reqId) {
        std::string id = std::to_string(reqId);
        // A parser that recursed once per bracket without a limit could run out of stack on this
        // line.
        std::string deep(200000, '[');
        // The request id counts only as a JSON number that fits: the right id as a string, 1e400,
        // which overflows a double, and the unknown id 99999 are all passed over. So is a line
        // with the right id whose body is not valid UTF-8.
        return std::string("garbage\n[]\n\"text\"\n{}\n{\"type\":\"response\"}\n") +
               "{\"type\":\"response\",\"req_id\":\"" + id + "\",\"status\":3}\n" +
               "{\"type\":\"response\",\"req_id\":1e400,\"status\":3}\n" +
               "{\"type\":\"response\",\"req_id\":99999,\"status\":3}\n" + deep + "\n" +
               "{\"type\":\"response\",\"req_id\":" + id + ",\"status\":3,\"body\":\"\xff\xfe\"}\n" + "\r\n\n" +
               "{\"type\":\"response\",\"req_id\":" + id +
               ",\"status\":\"Completed\",\"progress\":1e300,\"version\":-5,\"body\":7,"
               "\"errors\":[1,\"a\",null,{\"type\":\"x\",\"is_warning\":1}]}\n";
    });
    CppPTSLClient client(ClientConfig{host.address(), 0});
    ASSERT_TRUE(client.IsConnected()) << client.UnavailableReason();
    auto future = client.SendRequest(CppPTSLRequest(CommandId::GetSessionName, ""));
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    CppPTSLResponse r = future.get();
    // Wrong-typed fields read as their defaults: a missing status means no response.
    EXPECT_EQ(r.GetStatus(), TaskStatus::NoResponseReceived);
    // The raw answer names no command, so the id has to come from the pending request.
    EXPECT_EQ(r.GetCommandId(), CommandId::GetSessionName);
    // 1e300 does not fit an integer and reads as 0, while the negative version is a plain integer
    // and is kept.
    EXPECT_EQ(r.GetProgress(), 0);
    EXPECT_EQ(r.GetVersion(), -5);
    EXPECT_EQ(r.GetResponseBodyJson(), "");
    // Of the four entries only the object survives. Its unknown type becomes PT_UnknownError, and
    // is_warning reads as false because 1 is not a boolean.
    ASSERT_EQ(r.GetResponseErrorList().GetErrors().size(), 1u);
    EXPECT_EQ(r.GetResponseErrorList().GetErrors()[0]->GetCommandErrorType(), CommandErrorType::PT_UnknownError);
    EXPECT_FALSE(r.GetResponseErrorList().GetErrors()[0]->IsWarning());
    EXPECT_TRUE(client.IsConnected());
}

TEST(CppPTSLClientTest, AnOversizedLineEndsTheConnection) {
    // The reply has no newline, so a client that waited for the end of the line would buffer
    // without limit; it has to give up at the size cap.
    RawHost host([](int64_t) { return std::string(wire::kMaxLineBytes + 4096, 'x'); });
    CppPTSLClient client(ClientConfig{host.address(), 0});
    ASSERT_TRUE(client.IsConnected());
    auto future = client.SendRequest(CppPTSLRequest(CommandId::GetTrackList, ""));
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    CppPTSLResponse r = future.get();
    EXPECT_TRUE(hasNotAvailableError(r));
    EXPECT_NE(r.GetResponseErrorList().GetErrors()[0]->GetCommandErrorMessage().find("oversized"), std::string::npos);
}

TEST(CppPTSLClientTest, TextThatIsNotUtf8IsRefusedWithoutHarm) {
    auto host = startedHost("{}");
    host.start();
    CppPTSLClient client(ClientConfig{host.address(), 0});
    ASSERT_TRUE(client.IsConnected());
    // The bytes ed b0 80 would encode U+DC00, a lone surrogate, which UTF-8 does not allow. The
    // refusal comes from the client itself, so the future is ready at once.
    auto refused = client.SendRequest(CppPTSLRequest(CommandId::GetTrackList, "{\"a\":\"\xed\xb0\x80\"}"));
    ASSERT_EQ(refused.wait_for(0s), std::future_status::ready);
    CppPTSLResponse r = refused.get();
    EXPECT_EQ(r.GetStatus(), TaskStatus::Failed);
    ASSERT_EQ(r.GetResponseErrorList().GetErrors().size(), 1u);
    EXPECT_EQ(r.GetResponseErrorList().GetErrors()[0]->GetCommandErrorType(), CommandErrorType::PT_InvalidParameter);
    EXPECT_EQ(client.SendRequest(CppPTSLRequest(CommandId::GetSessionName, "")).get().GetStatus(),
              TaskStatus::Completed);
    // Only the second request is logged, so the refused text never reached the host, and the
    // connection still worked afterwards.
    EXPECT_EQ(host.requests().size(), 1u);
}

}  // namespace
}  // namespace lumeret::ptslclient
