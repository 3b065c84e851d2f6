#pragma once

#include "diagnostics/taxonomy/DiagnosticArea.h"

#include <exception>
#include <functional>
#include <memory>

namespace lumeret {

class ChildProcess;

// The one cancellation state of the spot that is running: a flag and the table of child processes a
// cancel ends at once. The spot orchestration resets it when a user spot begins and when it ends; every
// long step of a spot polls it. Every function may be called from any thread.
namespace SpotCancellation {

// Clears the flag; the process table is left alone.
void reset();
bool isCancelled();
// Sets the flag and sends SIGTERM to every registered child that still runs. Never waits.
void cancel();
// Throws the cancelled DiagnosticFailure (the area given, the stage of the thread's current operation,
// else await_result) when the flag is set.
void checkCancelled(DiagnosticArea area);
// True when the error, or an underlying error down its chain of DiagnosticFailures, is a cancellation.
bool isCancellation(const std::exception_ptr& error);
// True when that cancellation came while audio was being imported or placed.
bool mayHavePlacedAudio(const std::exception_ptr& error);

// Children stay in the table until their owner unregisters them. One process is registered once and
// found again by its identity.
void registerProcess(const std::shared_ptr<ChildProcess>& process);
void unregisterProcess(const ChildProcess& process);

// A child registered for the span of its life; a cancel calls `terminate`.
class ChildRegistration {
public:
    explicit ChildRegistration(std::function<void()> terminate);
    // Terminates the process on cancel when it still runs.
    explicit ChildRegistration(const std::shared_ptr<ChildProcess>& process);
    ~ChildRegistration();
    ChildRegistration(const ChildRegistration&) = delete;
    ChildRegistration& operator=(const ChildRegistration&) = delete;

private:
    const void* key_;
};

}  // namespace SpotCancellation

}  // namespace lumeret
