#pragma once

#include "ptslclient/CppPTSLResponse.h"

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace lumeret::ptslclient {

struct ClientConfig {
    std::string address;           // "host:port", "[v6]:port"
    int32_t handshakeTimeoutMs = 0;  // 0 or less: kDefaultHandshakeTimeoutMs
};

inline constexpr int32_t kDefaultHandshakeTimeoutMs = 10000;

using ResponseCallback = std::function<void(const CppPTSLResponse&)>;

// One scripting connection to a host. The constructor never throws: it connects and waits for the
// host's handshake (at most the handshake time-out); when that fails the client stays unreachable
// and every request ends at once with a Failed response carrying error type 10, whose message
// contains "Pro Tools is not available". A connection that drops later fails its pending requests
// the same way.
class CppPTSLClient {
public:
    explicit CppPTSLClient(const ClientConfig& config) noexcept;
    ~CppPTSLClient();
    CppPTSLClient(const CppPTSLClient&) = delete;
    CppPTSLClient& operator=(const CppPTSLClient&) = delete;

    bool IsConnected() const;
    // Why the client is unreachable; empty while connected.
    std::string UnavailableReason() const;

    // Carried by every later request.
    void SetSessionId(const std::string& sessionId);

    // The callback (may be empty) sees every response of the request, the final one included, on
    // the client's own thread or, for a request that ends at once, on the caller's; the future
    // resolves with the final response after its callback has returned.
    std::future<CppPTSLResponse> SendRequest(const CppPTSLRequest& request, ResponseCallback callback = {});

    // Ends every request sent so far with a Cancelled response; later answers for them are dropped.
    void CancelRequests();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumeret::ptslclient
