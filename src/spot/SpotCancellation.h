#pragma once

#include "diagnostics/taxonomy/DiagnosticArea.h"

#include <exception>
#include <functional>
#include <mutex>

namespace lumeret {

// The running spot's cancellation as the Pro Tools link sees it: a flag, the table of child processes
// to end on cancel, and the application's own cancellation (ApplicationServices) consulted as well.
namespace SpotCancellation {

bool isCancelled();
// Throws the cancelled DiagnosticFailure (the current operation's stage, else await_result).
void checkCancelled(DiagnosticArea area);
// Sets the flag and terminates every registered child.
void cancel();
// Clears the flag (a user spot begins or ends).
void reset();
bool isCancellation(const std::exception_ptr& error);

// A child registered for the span of its life; a cancel terminates it.
class ChildRegistration {
public:
    explicit ChildRegistration(std::function<void()> terminate);
    ~ChildRegistration();
    ChildRegistration(const ChildRegistration&) = delete;
    ChildRegistration& operator=(const ChildRegistration&) = delete;

private:
    int id_;
};

}  // namespace SpotCancellation

}  // namespace lumeret
