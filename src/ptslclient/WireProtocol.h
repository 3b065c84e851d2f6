#pragma once

// The line protocol between our scripting client and a host. Every message is one JSON object on
// one line ending in "\n".
//
//   client -> host  {"type":"hello","protocol":1,"client":"lumeret"}
//   host -> client  {"type":"hello","protocol":1,"host":"..."}
//   client -> host  {"type":"request","req_id":N,"command_id":N,"session_id":S,"json":S}
//   host -> client  {"type":"response","req_id":N,"command_id":N,"status":N,"progress":N,
//                    "task_id":S,"version":N,"version_minor":N,"version_revision":N,
//                    "versioned_header_json":S,"body":S,"error_json":S,
//                    "errors":[{"type":N,"message":S,"is_warning":B}]}
//
// A host may send any number of responses with status Queued, Pending or InProgress before the one
// final response of a request. Lines longer than kMaxLineBytes end the connection.

#include "ptslclient/CppPTSLResponse.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lumeret::ptslclient::wire {

inline constexpr int kProtocolVersion = 1;
inline constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxNesting = 64;
inline constexpr const char* kDefaultAddress = "127.0.0.1:31416";
// Where every client of ours (ptslcmd and the helper) connects instead of its default, so the
// application's helper and a ptslcmd run by hand always reach the same host.
inline constexpr const char* kAddressVariable = "LUMERET_PTSL_ADDRESS";
// The variable's value when it is set and not empty.
std::optional<std::string> addressOverride();

// Parses one line into an object; anything else (bad JSON, invalid UTF-8, deep nesting, a value
// that is not an object) gives nothing. Never throws.
std::optional<nlohmann::json> parseObjectLine(const std::string& line);

std::string clientHelloLine();
std::string hostHelloLine(const std::string& hostName);
bool isClientHello(const nlohmann::json& message);
bool isHostHello(const nlohmann::json& message);

// Throws nlohmann::json::exception when a text is not valid UTF-8.
std::string requestLine(int64_t reqId, CommandId commandId, const std::string& sessionId, const std::string& json);
std::string responseLine(int64_t reqId, const CppPTSLResponse& response);

struct WireRequest {
    int64_t reqId = 0;
    CommandId commandId = CommandId::HostReadyCheck;
    std::string sessionId;
    std::string json;
};
std::optional<WireRequest> readRequest(const nlohmann::json& message);

struct WireResponse {
    int64_t reqId = 0;
    CppPTSLResponse::Fields fields;
};
// Fields of the wrong type read as their defaults; only "type" and "req_id" are required.
std::optional<WireResponse> readResponse(const nlohmann::json& message);

// The error JSON a response carries for its error entries.
std::string errorJsonText(const std::vector<std::shared_ptr<CommandError>>& errors);

}  // namespace lumeret::ptslclient::wire
