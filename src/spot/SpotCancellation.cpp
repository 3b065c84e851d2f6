/*
 * Lets one thread stop a spot that others are working on, through a shared flag and a table of
 * callbacks that end child processes. Cancelling sets the flag and copies the callbacks under the
 * lock, then runs them unlocked. Working code notices by polling, which turns the flag into a
 * thrown failure, and callers later recognise that failure even when other failures wrap it.
 */
#include "spot/SpotCancellation.h"

#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticScope.h"
#include "platform/ChildProcess.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace lumeret::SpotCancellation {

namespace {

// One lock for the flag and the table; never held while a child is signalled or an error is built.
struct State {
    std::mutex lock;
    bool cancelled = false;
    std::map<const void*, std::function<void()>> processes;
};

State& state() {
    // The object is never deleted, so code that still runs during process exit finds a valid lock
    // and table.
    static State* shared = new State;
    return *shared;
}

void add(const void* key, std::function<void()> terminate) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.processes[key] = std::move(terminate);
}

void remove(const void* key) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.processes.erase(key);
}

std::function<void()> terminating(const std::shared_ptr<ChildProcess>& process) {
    // The weak pointer keeps the table from prolonging the child's life; once its owners are gone
    // the callback does nothing.
    std::weak_ptr<ChildProcess> weak = process;
    return [weak] {
        if (auto child = weak.lock(); child && child->isRunning()) child->terminate();
    };
}

// The first cancelled DiagnosticFailure down the chain; other error types end the walk.
std::optional<DiagnosticStage> cancellationStage(std::exception_ptr error) {
    while (error) {
        try {
            std::rethrow_exception(error);
        } catch (const DiagnosticFailure& failure) {
            if (failure.reason() == DiagnosticReason::cancelled) return failure.stage();
            // Moves one step down the chain; a null underlying error ends the loop.
            error = failure.underlying;
            continue;
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

void reset() {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.cancelled = false;
}

bool isCancelled() {
    State& s = state();
    std::lock_guard guard(s.lock);
    return s.cancelled;
}

void cancel() {
    std::vector<std::function<void()>> snapshot;
    {
        State& s = state();
        std::lock_guard guard(s.lock);
        s.cancelled = true;
        // A child added after this copy is not ended by this cancel, so its owner has to poll the
        // flag. A copied callback may also run after its entry was removed.
        for (const auto& entry : s.processes) snapshot.push_back(entry.second);
    }
    for (const auto& terminate : snapshot) terminate();
}

void checkCancelled(DiagnosticArea area) {
    if (!isCancelled()) return;
    const auto operation = DiagnosticScope::current();
    throw DiagnosticFailure(DiagnosticReason::cancelled, area,
                            operation ? operation->stage() : DiagnosticStage::awaitResult);
}

bool isCancellation(const std::exception_ptr& error) { return cancellationStage(error).has_value(); }

bool mayHavePlacedAudio(const std::exception_ptr& error) {
    const auto stage = cancellationStage(error);
    // Without a cancellation the stage is empty and equals neither value, giving false.
    return stage == DiagnosticStage::importAudio || stage == DiagnosticStage::place;
}

void registerProcess(const std::shared_ptr<ChildProcess>& process) {
    if (process) add(process.get(), terminating(process));
}

void unregisterProcess(const ChildProcess& process) { remove(&process); }

// The registration's own address is the key, so two registrations never replace each other's
// entry.
ChildRegistration::ChildRegistration(std::function<void()> terminate) : key_(this) {
    add(key_, std::move(terminate));
}

ChildRegistration::ChildRegistration(const std::shared_ptr<ChildProcess>& process) : key_(this) {
    add(key_, terminating(process));
}

ChildRegistration::~ChildRegistration() { remove(key_); }

}  // namespace lumeret::SpotCancellation
