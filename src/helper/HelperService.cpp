/*
 * Feeds queued jobs to a worker thread that sends their commands over a reused PTSL connection and
 * emits one event per finished job. workerLoop takes a job, ensureClient reuses or rebuilds the
 * connection, and execute sends the commands and gathers their texts. The mutex guards queue,
 * current, stopping and changes to client; the worker alone changes client, so it reads it without
 * the lock. ready, stale and lastContact belong to the worker. cancel and stop reach a running job
 * through its atomic flag and through CancelRequests on a copy of client.
 */
#include "helper/HelperService.h"

#include "helper/HelperProtocol.h"
#include "helper/OutputChannel.h"
#include "ptslclient/ResultText.h"

#include <algorithm>
#include <thread>

namespace lumeret::helper {

using namespace ptslclient;

namespace {

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string noClientText(const std::string& name) {
    return "\nCommand " + name +
           " failed.\nError 10: (OS_ProToolsIsNotAvailable) [Error]: Pro Tools is not available yet. (PTSL "
           "connection did not answer)\n";
}

// Hand-over between a constructing thread and the waiting worker.
struct Slot {
    std::mutex mutex;
    std::condition_variable condition;
    std::shared_ptr<CppPTSLClient> client;
    bool done = false;
};

struct Collector {
    std::mutex mutex;
    std::vector<CppPTSLResponse> responses;
};

}  // namespace

bool isHostReadyAnswer(const std::string& body, TaskStatus status) {
    // A body such as "{ }" holds nothing but whitespace and braces, so the status decides.
    if (body.find_first_not_of(" \t\r\n{}") == std::string::npos) {
        return status == TaskStatus::Completed;
    }
    auto key = body.find("\"is_host_ready\"");
    if (key == std::string::npos) {
        return false;
    }
    // The quoted key is 15 characters long, so the search starts just behind it. In
    // {"is_host_ready": true} the key is at 1, the colon at 16 and the value at 18.
    auto colon = body.find(':', key + 15);
    if (colon == std::string::npos) {
        return false;
    }
    auto value = body.find_first_not_of(" \t\n\r", colon + 1);
    return value != std::string::npos && body.compare(value, 4, "true") == 0 && body.size() - value >= 4;
}

HelperService::HelperService(std::string address, int32_t idleCheckMs, int32_t readyTimeoutMs)
    : address(std::move(address)), idleCheckMs(idleCheckMs), readyTimeoutMs(readyTimeoutMs) {}

// The worker must be joined first because it adds to builders; a std::thread destroyed while still
// joinable would terminate the process.
HelperService::~HelperService() {
    stop();
    // A connection still being built ends within its own handshake time.
    joinBuilders(true);
}

void HelperService::start() {
    worker = std::thread([this] { workerLoop(); });
}

void HelperService::enqueue(std::shared_ptr<Job> job) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(job));
    condition.notify_one();
}

// Looks in the queue first and takes out only the first job with this id. An id that is neither
// queued nor running is ignored without an event.
void HelperService::cancel(const std::string& id) {
    std::unique_lock lock(mutex);
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if ((*it)->id == id) {
            auto job = *it;
            queue.erase(it);
            // Released before emit, so a slow reader of the output does not block enqueue or the
            // worker on this mutex.
            lock.unlock();
            emit(immediateCancelEvent(id, millisecondsSince(job->created)));
            return;
        }
    }
    if (current && current->id == id) {
        current->cancelled = true;
        // The copy keeps the connection alive after the unlock, even if the worker drops its own
        // reference meanwhile.
        ClientPtr copy = client;
        lock.unlock();
        if (copy) {
            copy->CancelRequests();
        }
    }
}

void HelperService::stop() {
    ClientPtr copy;
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so the worker cannot miss it between testing its wait condition and
        // going to sleep.
        stopping = true;
        if (current) {
            current->cancelled = true;
        }
        copy = client;
        condition.notify_all();
    }
    // Answers whatever the worker waits for on the connection.
    if (copy) {
        copy->CancelRequests();
    }
    // A second call, as when the destructor follows an explicit stop, finds nothing left to join.
    if (worker.joinable()) {
        worker.join();
    }
}

// Takes the mutex, which is not recursive, so the caller must not hold it.
bool HelperService::isStopping() {
    std::lock_guard lock(mutex);
    return stopping;
}

void HelperService::workerLoop() {
    while (true) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex);
            condition.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping) {
                return;
            }
            job = queue.front();
            queue.pop_front();
            // Set under the same lock as the pop, so cancel finds the job either in the queue or
            // here, with no gap between.
            current = job;
        }
        if (job->kind == Job::Kind::Prewarm) {
            bool clientCreated = false;
            double connectMs = 0;
            // A prewarm job has no deadline of its own; readyTimeoutMs alone limits the wait for
            // the connection.
            bool isReady = ensureClient(clientCreated, connectMs, job->cancelled, Clock::time_point::max());
            if (!isStopping()) {
                emit(prewarmedEvent(job->id, isReady, clientCreated, connectMs, millisecondsSince(job->created)));
            }
        } else {
            execute(*job);
        }
        std::lock_guard lock(mutex);
        current.reset();
    }
}

void HelperService::execute(Job& job) {
    // Counted from the job's creation, so time in the queue uses it up: with 30000 ms and 5000 ms
    // queued, 25000 ms remain.
    auto deadline = job.created + std::chrono::milliseconds(job.timeoutMs);
    RunResult result;
    result.outcome = "completed";
    bool failed = false;
    if (job.cancelled) {
        result.outcome = "cancelled";
    } else {
        // The result is not looked at: a client that exists but did not report ready still gets
        // the commands, and only a null client fails them below.
        ensureClient(result.clientCreated, result.connectMs, job.cancelled, deadline);
    }
    if (client) {
        client->SetSessionId(job.sessionId);
    }
    for (const auto& command : job.commands) {
        if (result.outcome != "completed") {
            break;
        }
        if (job.cancelled) {
            result.outcome = "cancelled";
            break;
        }
        if (Clock::now() >= deadline) {
            result.outcome = "timeout";
            break;
        }
        // An unknown name fails the job but does not stop it; the commands after it still run.
        auto commandId = StringToEnum<CommandId>(command.name);
        if (!commandId) {
            result.stderrText += invalidCommandText(command.name);
            failed = true;
            continue;
        }
        if (!client) {
            result.stderrText += noClientText(command.name);
            failed = true;
            continue;
        }
        // Shared with the callback, which may still be called after this loop has given up on the
        // request.
        auto collector = std::make_shared<Collector>();
        ClientPtr copy = client;
        auto future = copy->SendRequest(CppPTSLRequest(*commandId, command.jsonRequest),
                                        [collector](const CppPTSLResponse& response) {
                                            std::lock_guard lock(collector->mutex);
                                            collector->responses.push_back(response);
                                        });
        result.sent = true;
        bool answered = false;
        // Waits in 10 ms slices, so a cancel or the deadline is noticed soon though neither one
        // completes the future.
        while (true) {
            if (future.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
                answered = true;
                break;
            }
            if (!job.cancelled && Clock::now() < deadline) {
                continue;
            }
            // A cancel wins over an expired deadline.
            result.outcome = (Clock::now() < deadline || job.cancelled) ? "cancelled" : "timeout";
            copy->CancelRequests();
            // The cancelled request gets one second to finish. If it does, the client can be
            // dropped normally; if not, it has to be kept alive by abandonClient.
            answered = future.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
            break;
        }
        if (!answered) {
            abandonClient(copy);
            break;
        }
        CppPTSLResponse final = future.get();
        // A cancel from the reading thread ends the request itself; that is no answer from the host.
        if (result.outcome == "completed" && job.cancelled && final.GetStatus() == TaskStatus::Cancelled) {
            result.outcome = "cancelled";
        }
        if (result.outcome != "completed") {
            // After a cut-off request the connection is not reused; the next job builds a new one.
            stale = true;
            break;
        }
        std::vector<CppPTSLResponse> delivered;
        {
            // The callback may append from another thread, so the responses are copied under the
            // lock and turned into text without it.
            std::lock_guard lock(collector->mutex);
            delivered = collector->responses;
        }
        if (appendCommandText(result.stdoutText, result.stderrText, delivered, final)) {
            failed = true;
        }
        for (const auto& error : final.GetResponseErrorList().GetErrors()) {
            if (error && (error->GetCommandErrorType() == CommandErrorType::SDK_GrpcGeneric ||
                          error->GetCommandErrorType() == CommandErrorType::OS_ProToolsIsNotAvailable)) {
                // These errors mark the connection for rebuilding by the next job; the remaining
                // commands of this one still use it.
                ready = false;
                stale = true;
            }
        }
        // Only an answer that did not fail, on a connection not marked stale, restarts the idle
        // period.
        if (!stale && final.GetStatus() != TaskStatus::Failed) {
            lastContact = Clock::now();
        }
    }
    result.exitCode = (result.outcome != "completed" || failed) ? 1 : 0;
    result.durationMs = millisecondsSince(job.created);
    // A job cut off by the helper's end is never answered.
    if (!isStopping()) {
        emit(resultEvent(job.id, result));
    }
}

bool HelperService::ensureClient(bool& clientCreated, double& connectMs, const std::atomic<bool>& cancelFlag,
                                 Clock::time_point deadline) {
    if (client && !stale && ready) {
        double elapsed = millisecondsSince(lastContact);
        // With an idleCheckMs of 3000, a contact 2500 ms ago is trusted without a request, while
        // one 3500 ms ago first needs a ready check.
        if (elapsed <= idleCheckMs) {
            return true;
        }
        if (readyCheck(client)) {
            lastContact = Clock::now();
            return true;
        }
    }
    auto rebuildStart = Clock::now();
    {
        // cancel and stop copy client from other threads, so each change to it needs the lock.
        std::lock_guard lock(mutex);
        client.reset();
    }
    ClientPtr fresh = constructClient(cancelFlag, deadline);
    connectMs = millisecondsSince(rebuildStart);
    if (!fresh) {
        ready = false;
        stale = true;
        return false;
    }
    {
        // Published before the ready check, so that cancel and stop can end that check with
        // CancelRequests.
        std::lock_guard lock(mutex);
        client = fresh;
    }
    clientCreated = true;
    // Must come before readyCheck, which sets stale again when it abandons the client.
    stale = false;
    ready = readyCheck(fresh);
    connectMs = millisecondsSince(rebuildStart);
    if (ready) {
        lastContact = Clock::now();
    }
    return ready;
}

// Builds the client on a thread of its own, so the worker can stop waiting while the constructor
// blocks. A client finished too late stays in the slot and goes away with the builder's last
// reference to it.
HelperService::ClientPtr HelperService::constructClient(const std::atomic<bool>& cancelFlag,
                                                        Clock::time_point deadline) {
    joinBuilders(false);
    auto slot = std::make_shared<Slot>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    ClientConfig config;
    config.address = address;
    try {
        builders.push_back(Builder{ended, std::thread([slot, ended, config] {
                                       auto built = std::make_shared<CppPTSLClient>(config);
                                       {
                                           std::lock_guard lock(slot->mutex);
                                           slot->client = std::move(built);
                                           slot->done = true;
                                           slot->condition.notify_all();
                                       }
                                       *ended = true;
                                   })});
    } catch (const std::system_error&) {
        return nullptr;
    }
    std::unique_lock lock(slot->mutex);
    auto t0 = Clock::now();
    // The earlier limit wins: with a readyTimeoutMs of 3000 and 1200 ms left for the job, the wait
    // ends after 1200 ms.
    auto limit = std::min(t0 + std::chrono::milliseconds(readyTimeoutMs), deadline);
    while (!slot->done) {
        if (cancelFlag || Clock::now() >= limit) {
            break;
        }
        // Setting the cancel flag does not notify this condition, so the wait is cut into slices
        // to look at it.
        slot->condition.wait_for(lock, std::chrono::milliseconds(10));
    }
    return slot->done ? slot->client : nullptr;
}

void HelperService::joinBuilders(bool all) {
    for (auto it = builders.begin(); it != builders.end();) {
        // ended is set in the builder's last statement, so joining such a thread hardly waits.
        if (all || *it->ended) {
            it->thread.join();
            it = builders.erase(it);
        } else {
            ++it;
        }
    }
}

bool HelperService::readyCheck(const ClientPtr& checked) {
    auto future = checked->SendRequest(CppPTSLRequest(CommandId::HostReadyCheck, ""));
    const auto limit = Clock::now() + std::chrono::milliseconds(readyTimeoutMs);
    bool answered = false;
    // Sliced, so the helper's end never waits for a host that does not answer.
    while (true) {
        const auto slice = std::min(limit, Clock::now() + std::chrono::milliseconds(10));
        if (future.wait_until(slice) == std::future_status::ready) {
            answered = true;
            break;
        }
        if (Clock::now() >= limit || isStopping()) {
            break;
        }
    }
    // Returns false even if the answer arrives in the extra 500 ms; that wait only decides whether
    // the client must be kept alive.
    if (!answered) {
        checked->CancelRequests();
        if (future.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) {
            abandonClient(checked);
        }
        return false;
    }
    CppPTSLResponse response = future.get();
    return isHostReadyAnswer(response.GetResponseBodyJson(), response.GetStatus());
}

void HelperService::abandonClient(const ClientPtr& forgotten) {
    std::lock_guard lock(mutex);
    // ensureClient passes the member client itself, so the argument may refer to it. The copy has
    // to be stored before the reset below, which would empty both.
    abandoned.push_back(forgotten);
    if (client == forgotten) {
        client.reset();
    }
    ready = false;
    stale = true;
}

}  // namespace lumeret::helper
