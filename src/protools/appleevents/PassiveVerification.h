#pragma once

// Verifies groups of Apple Event spots once the user has stopped spotting: after an idle time, on the
// Pro Tools service queue, under a token that new user input uses to cut the verification short.

#include "protools/PTSLModel.h"
#include "protools/appleevents/SessionTextEDL.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace lumeret {

class PTSLService;
class SerialQueue;

// How long the user must be idle before a verification starts, and how long a terminated child has
// before it is killed.
struct PassiveVerificationTimings {
    std::chrono::milliseconds idle{2000};
    std::chrono::milliseconds killDelay{250};
};

class PassiveVerification : public std::enable_shared_from_this<PassiveVerification> {
public:
    using Timings = PassiveVerificationTimings;
    // The check itself (by default the group verification over the session text); throws when the
    // group is not confirmed.
    using Verify = std::function<void(const std::vector<LegacySpotReceipt>&, const PTSLSpotContext&,
                                      const std::filesystem::path& executable)>;
    // Success is a null error.
    using Completion = std::function<void(std::exception_ptr)>;
    // Milliseconds one attempt took, interrupted ones included.
    using DurationObserver = std::function<void(double milliseconds)>;

    static std::shared_ptr<PassiveVerification> create(PTSLService& service, Timings timings = {}, Verify verify = {});

    // Returns at once; the completion runs later on the main queue, at most once. Dropping the last
    // reference to this object before then drops the group silently.
    void verifyLegacySpotGroupPassively(std::vector<LegacySpotReceipt> receipts, PTSLSpotContext context,
                                        DurationObserver benchmark, Completion completion);

private:
    PassiveVerification(PTSLService& service, Timings timings, Verify verify);
    struct Group;
    void schedule(std::shared_ptr<Group> group);
    void attempt(const std::shared_ptr<Group>& group);

    PTSLService& service_;
    const Timings timings_;
    const Verify verify_;
};

}  // namespace lumeret
