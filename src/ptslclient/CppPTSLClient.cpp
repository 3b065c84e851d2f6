/*
 * Speaks a line-based JSON protocol with the host over one TCP connection and matches replies to
 * requests by id. The constructor connects and completes the handshake on the caller's thread,
 * then starts an I/O thread that does all further sending and reading. SendRequest queues a line
 * and a pending entry under the mutex and wakes that thread, which completes the entry through its
 * callback and future. Cancelling, stopping and losing the connection finish entries on the same
 * thread. Entries are completed with the mutex released, so a callback may send another request. A
 * lost connection is not reopened.
 */
#include "ptslclient/CppPTSLClient.h"

#include "ptslclient/WireProtocol.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lumeret::ptslclient {
namespace {

using Clock = std::chrono::steady_clock;

// A handshake line is tiny; anything larger before it is not a host we speak with.
constexpr std::size_t kMaxHandshakeBytes = 64 * 1024;

struct Pending {
    CommandId commandId = CommandId::HostReadyCheck;
    ResponseCallback callback;
    std::promise<CppPTSLResponse> promise;
};

// An empty message gives a response with no error entry and leaves type unused; cancellation uses
// this, so its status alone tells the outcome.
CppPTSLResponse failureResponse(CommandId commandId, TaskStatus status, CommandErrorType type,
                                const std::string& message) {
    CppPTSLResponse::Fields fields;
    fields.commandId = commandId;
    fields.status = status;
    if (!message.empty()) {
        fields.errors.push_back(std::make_shared<CommandError>(type, message, false));
        fields.responseErrorJson = wire::errorJsonText(fields.errors);
    }
    return CppPTSLResponse(std::move(fields));
}

CppPTSLResponse unavailableResponse(CommandId commandId, const std::string& reason) {
    return failureResponse(commandId, TaskStatus::Failed, CommandErrorType::OS_ProToolsIsNotAvailable,
                           "Pro Tools is not available (" + reason + ")");
}

// Completes a request once: a second set_value on the same promise would throw, so an entry in the
// map is taken out before this call. The callback runs before the future becomes ready.
void deliver(Pending& pending, const CppPTSLResponse& response) {
    if (pending.callback) {
        try {
            pending.callback(response);
        } catch (...) {
            // A caller's callback must not take the connection down.
        }
    }
    pending.promise.set_value(response);
}

// Splits at the last colon, so a bracketed IPv6 host may hold colons of its own. The
// five-character limit keeps std::stol within range; "localhost:70000" passes the digit test, yet
// fails because 70000 is above 65535.
bool splitAddress(const std::string& address, std::string& host, std::string& port) {
    auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= address.size()) {
        return false;
    }
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    long value = std::stol(port);
    return value > 0 && value <= 65535;
}

// Waits until fd is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, events, 0};
        // Sleeps in slices of at most 1000 ms: with 2500 ms left, 1000, 1000 and 500. The time
        // left is worked out again after each slice or signal, so interruptions do not extend the
        // deadline.
        int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

class CppPTSLClient::Impl {
public:
    // Guards the fields below up to outbox once the I/O thread runs; connect() writes them without
    // it because no other thread can reach them yet.
    mutable std::mutex mutex;
    bool connected = false;
    bool stopping = false;
    std::string reason = "not connected";
    std::string sessionId;
    int64_t nextReqId = 1;
    // Highest id to cancel. Ids start at 1, so 0 cancels nothing.
    int64_t cancelUpTo = 0;
    std::map<int64_t, std::shared_ptr<Pending>> pending;
    std::string outbox;
    std::string inbox;  // only the I/O thread touches it once connected
    int fd = -1;
    int wakeFd = -1;
    std::thread io;

    void connect(const ClientConfig& config);
    void run();
    void wake() const;
    bool flushOutbox();
    bool readAvailable(std::string& lossReason);
    void handleLine(const std::string& line);
    void lose(const std::string& why);
};

// Success is the final connected = true; each early return leaves it false and the cause in
// reason. One deadline covers connecting, sending the hello and reading the answer, which is why
// the sockets are non-blocking.
void CppPTSLClient::Impl::connect(const ClientConfig& config) {
    const std::string& address = config.address;
    int32_t capMs = config.handshakeTimeoutMs > 0 ? config.handshakeTimeoutMs : kDefaultHandshakeTimeoutMs;
    auto deadline = Clock::now() + std::chrono::milliseconds(capMs);
    std::string host;
    std::string port;
    if (!splitAddress(address, host, port)) {
        reason = "invalid address \"" + address + "\"";
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || list == nullptr) {
        reason = "cannot resolve " + host;
        return;
    }
    int lastError = ECONNREFUSED;
    for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
        int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (s < 0) {
            lastError = errno;
            continue;
        }
        if (::connect(s, ai->ai_addr, ai->ai_addrlen) == 0) {
            fd = s;
            break;
        }
        if (errno != EINPROGRESS) {
            lastError = errno;
            ::close(s);
            continue;
        }
        if (!waitFor(s, POLLOUT, deadline)) {
            lastError = ETIMEDOUT;
            ::close(s);
            // The addresses share the deadline, so after a time-out nothing is left for the next
            // one.
            break;
        }
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0) {
            fd = s;
        } else {
            lastError = error;
            ::close(s);
        }
    }
    ::freeaddrinfo(list);
    if (fd < 0) {
        if (lastError == ECONNREFUSED) {
            reason = "connection refused at " + address;
        } else if (lastError == ETIMEDOUT) {
            reason = "no answer from " + address + " within " + std::to_string(capMs) + " ms";
        } else {
            reason = address + ": " + std::strerror(lastError);
        }
        return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    auto fail = [&](const std::string& why) {
        reason = why;
        ::close(fd);
        fd = -1;
    };
    std::string hello = wire::clientHelloLine();
    std::size_t sent = 0;
    while (sent < hello.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the process.
        ssize_t n = ::send(fd, hello.data() + sent, hello.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline)) {
                return fail("no answer from " + address + " within " + std::to_string(capMs) + " ms");
            }
        } else {
            return fail(address + " closed the PTSL connection");
        }
    }
    std::size_t newline;
    while ((newline = inbox.find('\n')) == std::string::npos) {
        // Checked before each read, so inbox can reach 65536 + 4096 = 69632 bytes before the
        // handshake is refused.
        if (inbox.size() > kMaxHandshakeBytes) {
            return fail(address + " did not answer the PTSL handshake");
        }
        if (!waitFor(fd, POLLIN, deadline)) {
            return fail("no answer from " + address + " within " + std::to_string(capMs) + " ms");
        }
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            inbox.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return fail(address + " closed the PTSL connection");
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return fail(address + ": " + std::strerror(errno));
        }
    }
    auto message = wire::parseObjectLine(inbox.substr(0, newline));
    inbox.erase(0, newline + 1);
    if (!message || !wire::isHostHello(*message)) {
        return fail(address + " did not answer the PTSL handshake");
    }
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        return fail(std::string("eventfd: ") + std::strerror(errno));
    }
    connected = true;
    reason.clear();
    io = std::thread([this] { run(); });
}

// Ends the poll in run(), which has no time limit. The eventfd counter keeps its value until read,
// so a wake sent just before the poll still counts.
void CppPTSLClient::Impl::wake() const {
    if (wakeFd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(wakeFd, &one, sizeof one);
    }
}

// False means the connection is lost. When the socket is full, the unsent rest stays at the front
// of outbox and run() asks for POLLOUT on its next pass.
bool CppPTSLClient::Impl::flushOutbox() {
    std::lock_guard lock(mutex);
    while (!outbox.empty()) {
        ssize_t n = ::send(fd, outbox.data(), outbox.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            outbox.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        } else {
            return false;
        }
    }
    return true;
}

bool CppPTSLClient::Impl::readAvailable(std::string& lossReason) {
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) {
        lossReason = "the host closed the PTSL connection";
        return false;
    }
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        }
        lossReason = std::string("the PTSL connection failed: ") + std::strerror(errno);
        return false;
    }
    inbox.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    std::size_t newline;
    // If inbox holds the lines a and b and a partial c, two lines are handled and c waits for more
    // bytes.
    while ((newline = inbox.find('\n', start)) != std::string::npos) {
        handleLine(inbox.substr(start, newline - start));
        start = newline + 1;
    }
    inbox.erase(0, start);
    if (inbox.size() > wire::kMaxLineBytes) {
        lossReason = "the host sent an oversized line";
        return false;
    }
    return true;
}

// Lines that do not parse, are not responses, or carry an id no longer pending are dropped, so a
// late reply to a cancelled request has no effect.
void CppPTSLClient::Impl::handleLine(const std::string& line) {
    auto message = wire::parseObjectLine(line);
    if (!message) {
        return;
    }
    auto response = wire::readResponse(*message);
    if (!response) {
        return;
    }
    bool final = isFinalStatus(response->fields.status);
    std::shared_ptr<Pending> target;
    {
        std::lock_guard lock(mutex);
        auto it = pending.find(response->reqId);
        if (it == pending.end()) {
            return;
        }
        target = it->second;
        // Only a final status removes the entry; doing so under the lock ensures that one path
        // alone can fulfil the promise.
        if (final) {
            pending.erase(it);
        }
    }
    // The host's echo of the command is not trusted: a response belongs to the request it answers.
    response->fields.commandId = target->commandId;
    CppPTSLResponse value(std::move(response->fields));
    if (final) {
        deliver(*target, value);
    } else if (target->callback) {
        try {
            target->callback(value);
        } catch (...) {
        }
    }
}

// Marks the connection lost and takes the entries under one lock, so a request either is in the
// map and fails here, or finds connected false in SendRequest and fails there.
void CppPTSLClient::Impl::lose(const std::string& why) {
    std::map<int64_t, std::shared_ptr<Pending>> failed;
    {
        std::lock_guard lock(mutex);
        connected = false;
        reason = why;
        failed.swap(pending);
        outbox.clear();
    }
    for (auto& [id, p] : failed) {
        deliver(*p, unavailableResponse(p->commandId, why));
    }
}

void CppPTSLClient::Impl::run() {
    while (true) {
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
        {
            std::lock_guard lock(mutex);
            if (!outbox.empty()) {
                // POLLOUT is asked for only with data to send; an idle socket is nearly always
                // writable and the loop would spin.
                fds[1].events |= POLLOUT;
            }
        }
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            lose(std::string("the PTSL connection failed: ") + std::strerror(errno));
            return;
        }
        if (fds[0].revents != 0) {
            uint64_t count;
            [[maybe_unused]] ssize_t ignored = ::read(wakeFd, &count, sizeof count);
        }
        std::vector<std::shared_ptr<Pending>> cancelled;
        bool stop;
        {
            std::lock_guard lock(mutex);
            stop = stopping;
            // Ids rise through the ordered map, so the walk can stop at the first one above
            // cancelUpTo. When stopping, it takes them all.
            for (auto it = pending.begin(); it != pending.end() && (stop || it->first <= cancelUpTo);) {
                cancelled.push_back(it->second);
                it = pending.erase(it);
            }
        }
        for (auto& p : cancelled) {
            deliver(*p, failureResponse(p->commandId, TaskStatus::Cancelled, CommandErrorType::PT_UnknownError, ""));
        }
        // Comes after delivery, so the requests taken above have their answer before the thread
        // ends.
        if (stop) {
            return;
        }
        if ((fds[1].revents & POLLOUT) != 0 && !flushOutbox()) {
            lose("the host closed the PTSL connection");
            return;
        }
        // Hang-ups and errors also go through recv, which hands over data still buffered and then
        // gives the reason.
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            std::string lossReason;
            if (!readAvailable(lossReason)) {
                lose(lossReason);
                return;
            }
        }
    }
}

// An exception leaving here would end the program because of noexcept, so a failure such as a
// thread that cannot start becomes an unconnected client with a reason.
CppPTSLClient::CppPTSLClient(const ClientConfig& config) noexcept : impl_(std::make_unique<Impl>()) {
    try {
        impl_->connect(config);
    } catch (const std::exception& error) {
        if (impl_->fd >= 0) {
            ::close(impl_->fd);
            impl_->fd = -1;
        }
        impl_->connected = false;
        impl_->reason = error.what();
    }
}

// The thread is woken and joined before the descriptors are closed, since it uses both until it
// returns.
CppPTSLClient::~CppPTSLClient() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake();
    if (impl_->io.joinable()) {
        impl_->io.join();
    }
    if (impl_->fd >= 0) {
        ::close(impl_->fd);
    }
    if (impl_->wakeFd >= 0) {
        ::close(impl_->wakeFd);
    }
}

bool CppPTSLClient::IsConnected() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connected;
}

std::string CppPTSLClient::UnavailableReason() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connected ? std::string() : impl_->reason;
}

void CppPTSLClient::SetSessionId(const std::string& sessionId) {
    std::lock_guard lock(impl_->mutex);
    impl_->sessionId = sessionId;
}

std::future<CppPTSLResponse> CppPTSLClient::SendRequest(const CppPTSLRequest& request, ResponseCallback callback) {
    auto p = std::make_shared<Pending>();
    p->commandId = request.GetCommandId();
    p->callback = std::move(callback);
    auto future = p->promise.get_future();
    std::optional<CppPTSLResponse> immediate;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->connected) {
            immediate = unavailableResponse(p->commandId, impl_->reason);
        } else {
            int64_t reqId = impl_->nextReqId++;
            try {
                // The lock covers both the line and its entry; otherwise the reply could arrive
                // before the entry exists and be dropped.
                impl_->outbox += wire::requestLine(reqId, p->commandId, impl_->sessionId, request.GetRequestJson());
                impl_->pending.emplace(reqId, p);
            } catch (const std::exception&) {
                immediate = failureResponse(p->commandId, TaskStatus::Failed, CommandErrorType::PT_InvalidParameter,
                                            "The request or session id is not valid UTF-8 text.");
            }
        }
    }
    if (immediate) {
        // Without a connection or with unusable text, the callback runs on the caller's thread and
        // the future is ready on return.
        deliver(*p, *immediate);
    } else {
        impl_->wake();
    }
    return future;
}

void CppPTSLClient::CancelRequests() {
    {
        std::lock_guard lock(impl_->mutex);
        // After requests 1 to 3 nextReqId is 4, so this stores 3; a request sent afterwards gets
        // id 4 and is not cancelled.
        impl_->cancelUpTo = impl_->nextReqId - 1;
    }
    impl_->wake();
}

}  // namespace lumeret::ptslclient
