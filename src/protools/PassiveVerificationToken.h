#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace lumeret {

// A passive verification's command was cut short by new user input.
class PassiveVerificationInterrupted : public std::runtime_error {
public:
    PassiveVerificationInterrupted() : std::runtime_error("The passive verification was interrupted.") {}
};

// Marks the thread of a passive verification; new user input interrupts it and stops its child.
class PassiveVerificationToken {
public:
    bool isInterrupted() const;
    // Sets the flag and stops the attached child, if any.
    void interrupt();
    // Attaches the stop action of the running child (terminate now, kill 0.25 s later).
    void registerProcess(std::function<void()> stop);
    void unregisterProcess();

    // The token of the calling thread, or none.
    static std::shared_ptr<PassiveVerificationToken> current();
    static std::shared_ptr<PassiveVerificationToken> install(std::shared_ptr<PassiveVerificationToken> token);

private:
    mutable std::mutex lock_;
    bool interrupted_ = false;
    std::function<void()> stop_;
};

}  // namespace lumeret
