#pragma once

// Event lines the helper writes on its protocol channel. Key order is fixed, no spaces; strings
// through quoted(), milliseconds as "%.3f".

#include <string>

namespace lumeret::helper {

inline constexpr int kProtocolVersion = 1;

inline constexpr const char* kMalformedRequestLine = R"({"event":"error","id":"","message":"malformed request"})";

std::string formatMilliseconds(double milliseconds);

std::string helloEvent(long pid);
std::string errorEvent(const std::string& id, const std::string& message);
std::string pongEvent(const std::string& id);
std::string prewarmedEvent(const std::string& id, bool ready, bool clientCreated, double connectMs, double durationMs);

struct RunResult {
    std::string outcome;  // "completed", "cancelled", "timeout"
    bool sent = false;
    int exitCode = 0;
    std::string stdoutText;
    std::string stderrText;
    double durationMs = 0;
    bool clientCreated = false;
    double connectMs = 0;
};
std::string resultEvent(const std::string& id, const RunResult& result);

// The answer for a job that a cancel removed from the queue before it ran.
std::string immediateCancelEvent(const std::string& id, double durationMs);

}  // namespace lumeret::helper
