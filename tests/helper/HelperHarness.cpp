/*
 * Starts the helper for a test and turns its output lines into JSON events, and supplies the
 * sockets that stand in for an unreachable or mute host. Construction consumes the hello line, so
 * the first event a test reads answers its own request. Reading problems are recorded as test
 * failures, whereas socket problems throw.
 */
#include "HelperHarness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace lumeret::testing {

std::string helperBinary() {
    return LUMERET_HELPER_BINARY;
}

std::string ptslcmdBinary() {
    return LUMERET_PTSLCMD_BINARY;
}

HelperHarness::HelperHarness(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& extraEnvironment)
    : process_(std::make_unique<TestProcess>(helperBinary(), arguments, extraEnvironment)) {
    auto hello = next();
    EXPECT_EQ(hello.value("event", ""), "hello") << hello.dump();
    pid_ = hello.value("pid", 0L);
    // The pid in the hello must be that of the child, with no wrapper process in between. EXPECT
    // is used because the ASSERT macros cannot return from a constructor.
    EXPECT_EQ(pid_, process_->pid());
}

std::optional<std::string> HelperHarness::nextLine(std::chrono::milliseconds timeout) {
    return process_->readLine(timeout);
}

nlohmann::json HelperHarness::next(std::chrono::milliseconds timeout) {
    auto line = nextLine(timeout);
    if (!line) {
        ADD_FAILURE() << "no event within " << timeout.count() << " ms; stderr: " << process_->stderrText();
        return nullptr;
    }
    // Parsing without exceptions lets a bad line be reported with its text below.
    auto event = nlohmann::json::parse(*line, nullptr, false);
    if (event.is_discarded() || !event.is_object() || !event.contains("event")) {
        ADD_FAILURE() << "not an event line: " << *line;
        return nullptr;
    }
    return event;
}

// A line that does arrive is consumed, so a later next() will not see it.
bool HelperHarness::silentFor(std::chrono::milliseconds quiet) {
    auto line = nextLine(quiet);
    if (line) {
        ADD_FAILURE() << "unexpected line: " << *line;
    }
    return !line;
}

std::string runRequest(const std::string& id, const std::vector<RunCommand>& commands, int timeoutMs,
                       const std::string& sessionId) {
    // An explicit array makes an empty command list serialize as [] and not as null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : commands) {
        list.push_back({{"command", c.command}, {"json_request", c.jsonRequest}});
    }
    return nlohmann::json{{"op", "run"}, {"id", id}, {"session_id", sessionId}, {"timeout_ms", timeoutMs},
                          {"commands", list}}
        .dump();
}

namespace {

// The zeroed port lets the kernel choose a free one, and getsockname writes the choice back into
// address. The caller owns the returned descriptor; on failure it is closed here before the throw.
// Close-on-exec keeps it out of child processes.
int boundLoopbackSocket(sockaddr_in& address) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket");
    }
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    return fd;
}

}  // namespace

// The socket never listens and is closed again, so connecting to its port is refused.
int refusedPort() {
    sockaddr_in address;
    int fd = boundLoopbackSocket(address);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The kernel completes connections for a listening socket without accept, so a client connects and
// then waits for an answer in vain.
SilentListener::SilentListener() {
    sockaddr_in address;
    fd = boundLoopbackSocket(address);
    // The destructor does not run when the constructor throws, so the descriptor is closed here.
    if (::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("listen");
    }
    port = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    ::close(fd);
}

}  // namespace lumeret::testing
