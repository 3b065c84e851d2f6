#pragma once

#include "TestProcess.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace lumeret::testing {

inline constexpr auto kEventWait = std::chrono::seconds(20);

// The built helper as a child process, hello already read.
class HelperHarness {
public:
    explicit HelperHarness(const std::vector<std::string>& arguments = {},
                           const std::vector<std::string>& extraEnvironment = {});

    TestProcess& process() { return *process_; }
    long pid() const { return pid_; }

    void send(const std::string& line) { process_->writeLine(line); }
    // The next protocol line, raw; empty optional on time-out.
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout = kEventWait);
    // The next line as an event object; a line that is not one fails the test and gives null.
    nlohmann::json next(std::chrono::milliseconds timeout = kEventWait);
    // True when no line arrives within `quiet`.
    bool silentFor(std::chrono::milliseconds quiet);

private:
    std::unique_ptr<TestProcess> process_;
    long pid_ = 0;
};

std::string helperBinary();
std::string ptslcmdBinary();

struct RunCommand {
    std::string command;
    std::string jsonRequest;
};
// A run request line built with a standard JSON writer.
std::string runRequest(const std::string& id, const std::vector<RunCommand>& commands, int timeoutMs = 30000,
                       const std::string& sessionId = "");

// A loopback port that refuses connections, and a socket that listens but never accepts.
int refusedPort();
struct SilentListener {
    SilentListener();
    ~SilentListener();
    int fd = -1;
    int port = 0;
};

}  // namespace lumeret::testing
