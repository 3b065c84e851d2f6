/*
 * Checks groups of finished spots in the background, once the user has been idle for a set time.
 * Each group waits on a timer queue, moves to the service queue and is verified there, with a
 * token that lets the run be interrupted. Recent input, a user spot in flight or an interruption
 * sends the group back to the timer. Otherwise the outcome goes to the completion on the main
 * queue.
 */
#include "protools/appleevents/PassiveVerification.h"

#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"
#include "protools/PTSLService.h"
#include "protools/PassiveVerificationToken.h"
#include "protools/appleevents/PTSLAppleEvents.h"
#include "transfer/PTSLError.h"

namespace lumeret {

namespace {

// The idle timers fire here and hand over to the service queue.
SerialQueue& timerQueue() {
    static SerialQueue queue("lumeret.passive-verification.timer");
    return queue;
}

}  // namespace

// One shared instance travels through every retry, so the receipts and callbacks are not copied
// again when the group is rescheduled.
struct PassiveVerification::Group {
    std::vector<LegacySpotReceipt> receipts;
    PTSLSpotContext context;
    DurationObserver benchmark;
    Completion completion;
};

std::shared_ptr<PassiveVerification> PassiveVerification::create(PTSLService& service, Timings timings, Verify verify) {
    if (!verify) {
        verify = [](const std::vector<LegacySpotReceipt>& receipts, const PTSLSpotContext& context,
                    const std::filesystem::path& executable) {
            PTSLAppleEvents::verifyLegacySpotGroupSync(receipts, context, {}, executable);
        };
    }
    // The object has to be owned by a shared pointer, because schedule calls weak_from_this.
    return std::shared_ptr<PassiveVerification>(new PassiveVerification(service, timings, std::move(verify)));
}

PassiveVerification::PassiveVerification(PTSLService& service, Timings timings, Verify verify)
    : service_(service), timings_(timings), verify_(std::move(verify)) {}

void PassiveVerification::verifyLegacySpotGroupPassively(std::vector<LegacySpotReceipt> receipts,
                                                         PTSLSpotContext context, DurationObserver benchmark,
                                                         Completion completion) {
    schedule(std::make_shared<Group>(Group{std::move(receipts), std::move(context), std::move(benchmark),
                                           std::move(completion)}));
}

void PassiveVerification::schedule(std::shared_ptr<Group> group) {
    // A pending timer does not keep the verifier alive. If it is gone when the timer fires, the
    // group is dropped and its completion is not called.
    std::weak_ptr<PassiveVerification> weak = weak_from_this();
    timerQueue().asyncAfter(timings_.idle, [weak, group] {
        const auto self = weak.lock();
        if (!self) return;
        self->service_.queue().async([self, group] { self->attempt(group); });
    });
}

void PassiveVerification::attempt(const std::shared_ptr<Group>& group) {
    const uint64_t now = monotonicNanoseconds();
    const uint64_t idle = uint64_t(std::chrono::nanoseconds(timings_.idle).count());
    const uint64_t last = service_.lastUserInput();
    // The first comparison protects the unsigned subtraction: input stamped after now was read
    // would wrap to a huge idle time. With an idle setting of 2000 ms and input 500 ms ago, the
    // group waits another full 2000 ms.
    if (service_.userSpotInFlight() || (now >= last && now - last < idle)) {
        schedule(group);
        return;
    }
    auto token = std::make_shared<PassiveVerificationToken>(timings_.killDelay);
    service_.setActiveVerification(token);
    // The earlier token is kept so it can be put back after the run.
    const auto previous = PassiveVerificationToken::install(token);
    const uint64_t started = monotonicNanoseconds();

    std::exception_ptr outcome;
    try {
        const auto executable = service_.executableURL();
        if (!executable) throw PTSLError::bridgeMissing();
        verify_(group->receipts, group->context, *executable);
    } catch (...) {
        // Holding the exception lets the token clean-up below run on failure too, and carries the
        // error to the completion.
        outcome = std::current_exception();
    }
    // Reported in milliseconds for every run, including failed and interrupted ones, so one group
    // can report more than once.
    if (group->benchmark) group->benchmark(double(monotonicNanoseconds() - started) / 1e6);

    PassiveVerificationToken::install(previous);
    // Verifications run one at a time on this queue, so the active one is this token.
    service_.setActiveVerification(nullptr);
    // An interrupted run proves nothing either way, so its outcome is discarded and the whole
    // group is verified again later.
    if (token->isInterrupted()) {
        schedule(group);
        return;
    }
    // The completion receives a null exception pointer on success. The group is captured, not the
    // verifier, so delivery does not depend on the verifier's lifetime.
    MainQueue::post([group, outcome] {
        if (group->completion) group->completion(outcome);
    });
}

}  // namespace lumeret
