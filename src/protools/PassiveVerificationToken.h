#pragma once

#include "diagnostics/taxonomy/ClassifiedError.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace lumeret {

class ChildProcess;

// A passive verification's command was cut short by new user input; the verification runs again later.
class PassiveVerificationInterrupted : public std::runtime_error, public ClassifiedError {
public:
    PassiveVerificationInterrupted() : std::runtime_error("The passive verification was interrupted.") {}
    DiagnosticClassification classification() const override {
        return {DiagnosticReason::superseded, DiagnosticArea::proTools, DiagnosticStage::awaitResult};
    }
    QString userMessage() const override { return QString::fromUtf8(what()); }
};

// Marks the thread of a passive verification; new user input interrupts it and stops its child.
class PassiveVerificationToken {
public:
    static constexpr std::chrono::milliseconds defaultKillDelay{250};

    explicit PassiveVerificationToken(std::chrono::milliseconds killDelay = defaultKillDelay) : killDelay_(killDelay) {}

    bool isInterrupted() const;
    // Sets the flag (never reset) and stops the registered child, if any.
    void interrupt();
    // Makes the child the token's process; a token already interrupted stops it at once.
    void registerProcess(const std::shared_ptr<ChildProcess>& process);
    // Clears the token's process when it is this one; another is left in place.
    void unregisterProcess(const std::shared_ptr<ChildProcess>& process);

    // Terminates a running child now and kills it after `killDelay` when it is still running.
    static void stop(const std::shared_ptr<ChildProcess>& process, std::chrono::milliseconds killDelay);

    // The token of the calling thread, or none.
    static std::shared_ptr<PassiveVerificationToken> current();
    // Makes the token the calling thread's; returns the one it replaces.
    static std::shared_ptr<PassiveVerificationToken> install(std::shared_ptr<PassiveVerificationToken> token);

private:
    const std::chrono::milliseconds killDelay_;
    mutable std::mutex lock_;
    bool interrupted_ = false;
    std::shared_ptr<ChildProcess> process_;
};

}  // namespace lumeret
