#pragma once

#include "ptslclient/CppPTSLClient.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumeret::helper {

using Clock = std::chrono::steady_clock;

struct Command {
    std::string name;
    std::string jsonRequest;
};

struct Job {
    enum class Kind { Run, Prewarm };

    Kind kind = Kind::Run;
    std::string id;
    std::string sessionId;
    std::vector<Command> commands;
    int32_t timeoutMs = 30000;
    Clock::time_point created = Clock::now();
    std::atomic<bool> cancelled{false};
};

// Whether a host-ready answer says ready: an empty (or braces-only) body falls back to the status;
// otherwise the body must hold "is_host_ready" with the value true.
bool isHostReadyAnswer(const std::string& body, ptslclient::TaskStatus status);

// Owns the helper's one scripting connection and runs jobs one at a time on its worker thread.
class HelperService {
public:
    HelperService(std::string address, int32_t idleCheckMs, int32_t readyTimeoutMs);
    ~HelperService();
    HelperService(const HelperService&) = delete;
    HelperService& operator=(const HelperService&) = delete;

    // Starts the one worker thread.
    void start();
    void enqueue(std::shared_ptr<Job> job);
    // Removes a queued job (answering it at once) or marks the running one cancelled.
    void cancel(const std::string& id);
    // Ends the worker and joins it: the running job is cancelled and its result never written, queued
    // jobs stay unanswered. Returns promptly whatever the host does.
    void stop();

private:
    using ClientPtr = std::shared_ptr<ptslclient::CppPTSLClient>;

    void workerLoop();
    bool isStopping();

    void execute(Job& job);
    bool ensureClient(bool& clientCreated, double& connectMs, const std::atomic<bool>& cancelFlag,
                      Clock::time_point deadline);
    ClientPtr constructClient(const std::atomic<bool>& cancelFlag, Clock::time_point deadline);
    // Joins the threads that built a client and have ended; with `all`, waits for every one.
    void joinBuilders(bool all);
    bool readyCheck(const ClientPtr& client);
    // Forgets the client without destroying it: a client with an unanswered request is kept alive.
    void abandonClient(const ClientPtr& client);

    const std::string address;
    const int32_t idleCheckMs;
    const int32_t readyTimeoutMs;

    std::thread worker;
    // Threads building a client, which may outlive the worker's wait for them; the worker's only.
    struct Builder {
        std::shared_ptr<std::atomic<bool>> ended;
        std::thread thread;
    };
    std::vector<Builder> builders;
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<std::shared_ptr<Job>> queue;
    std::shared_ptr<Job> current;
    bool stopping = false;
    ClientPtr client;
    std::vector<ClientPtr> abandoned;

    bool ready = false;
    bool stale = true;
    Clock::time_point lastContact = Clock::now();
};

}  // namespace lumeret::helper
