/*
 * Builds each protocol event as one JSON object by joining fixed fragments with quoted strings and
 * formatted numbers. The functions share no state and write nothing: a caller passes the returned
 * text to emit, which adds the line feed. The keys are plain literals here, so only the values
 * need escaping.
 */
#include "helper/HelperProtocol.h"

#include "helper/OutputChannel.h"

#include <cstdio>

namespace lumeret::helper {
namespace {

// std::to_string on a bool would give 1 or 0, which JSON reads as a number.
const char* boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

// Rounds to three decimals, so 12.3456 becomes 12.346. snprintf cuts a longer number off at 63
// characters instead of overrunning the buffer.
std::string formatMilliseconds(double milliseconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", milliseconds);
    return buffer;
}

std::string helloEvent(long pid) {
    return R"({"event":"hello","protocol":)" + std::to_string(kProtocolVersion) + R"(,"pid":)" + std::to_string(pid) +
           "}";
}

std::string errorEvent(const std::string& id, const std::string& message) {
    return R"({"event":"error","id":)" + quoted(id) + R"(,"message":)" + quoted(message) + "}";
}

std::string pongEvent(const std::string& id) {
    return R"({"event":"pong","id":)" + quoted(id) + "}";
}

std::string prewarmedEvent(const std::string& id, bool ready, bool clientCreated, double connectMs,
                           double durationMs) {
    return R"({"event":"prewarmed","id":)" + quoted(id) + R"(,"ready":)" + boolText(ready) +
           R"(,"client_created":)" + boolText(clientCreated) + R"(,"connect_ms":)" + formatMilliseconds(connectMs) +
           R"(,"duration_ms":)" + formatMilliseconds(durationMs) + "}";
}

std::string resultEvent(const std::string& id, const RunResult& r) {
    return R"({"event":"result","id":)" + quoted(id) + R"(,"outcome":)" + quoted(r.outcome) + R"(,"sent":)" +
           boolText(r.sent) + R"(,"exit_code":)" + std::to_string(r.exitCode) + R"(,"stdout":)" +
           quoted(r.stdoutText) + R"(,"stderr":)" + quoted(r.stderrText) + R"(,"duration_ms":)" +
           formatMilliseconds(r.durationMs) + R"(,"client_created":)" + boolText(r.clientCreated) +
           R"(,"connect_ms":)" + formatMilliseconds(r.connectMs) + "}";
}

// No command ran, so both texts are empty and exit_code is 1, as for each outcome other than
// completed. Unlike resultEvent this line has no connect_ms key.
std::string immediateCancelEvent(const std::string& id, double durationMs) {
    return R"({"event":"result","id":)" + quoted(id) +
           R"(,"outcome":"cancelled","sent":false,"exit_code":1,"stdout":"","stderr":"","duration_ms":)" +
           formatMilliseconds(durationMs) + R"(,"client_created":false})";
}

}  // namespace lumeret::helper
