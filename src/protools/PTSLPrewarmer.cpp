/*
 * Hooks two activation events to a throttled background run of the transport prewarm. The
 * observers set up in the constructor call schedule, which drops the request when Pro Tools is not
 * running or the mode ran too recently, and otherwise queues the work and logs its details with
 * the trigger. The work may hold a reference to the service, so the destructor stops the observers
 * before it waits for the queue.
 */
#include "protools/PTSLPrewarmer.h"

#include "platform/HostActivity.h"
#include "protools/PTSLService.h"
#include "diagnostics/Diagnostics.h"

namespace lumeret {

PTSLPrewarmer::PTSLPrewarmer(PTSLService& service, std::function<bool()> isProToolsTarget,
                             std::shared_ptr<HostActivity> activity, Clock clock, Work work)
    : isProToolsTarget_(std::move(isProToolsTarget)),
      activity_(activity ? std::move(activity) : std::make_shared<HostActivity>()),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      work_(work ? std::move(work) : Work([&service](PTSLTransportMode mode) { return service.prewarmTransport(mode); })),
      queue_(std::make_shared<SerialQueue>("lumeret.ptsl.prewarm")) {
    observers_.push_back(activity_->addHostActivatedObserver([this](const QString& identifier) {
        if (identifier.compare(proToolsBundleIdentifier, Qt::CaseInsensitive) == 0)
            schedule(QStringLiteral("pro_tools_activated"));
    }));
    observers_.push_back(activity_->addApplicationActivatedObserver([this] {
        if (isProToolsTarget_ && isProToolsTarget_()) schedule(QStringLiteral("app_activated"));
    }));
}

PTSLPrewarmer::~PTSLPrewarmer() {
    for (int token : observers_) activity_->removeObserver(token);
    drain();
}

bool PTSLPrewarmer::isProToolsRunning() const { return activity_->isRunning(proToolsBundleIdentifier); }

void PTSLPrewarmer::schedule(const QString& reason) {
    if (!isProToolsRunning()) return;
    const PTSLTransportMode mode = PTSLTransport::current();
    const auto now = clock_();
    const auto last = lastRun_.find(mode);
    const auto interval = minimumInterval_.count(mode) ? minimumInterval_.at(mode) : 60.0;
    // With the 15 second interval of persistent mode, a trigger 10 seconds after the last is
    // dropped and one at exactly 15 passes.
    if (last != lastRun_.end() && std::chrono::duration<double>(now - last->second).count() < interval) return;
    // Stamped when queued, not when finished, so a second activation cannot queue another run
    // while the first still waits.
    lastRun_[mode] = now;
    queue_->async([work = work_, mode, reason] {
        DiagnosticDetails details = work(mode);
        details.insert(QStringLiteral("prewarm_trigger"), reason);
        Diagnostics::library(QStringLiteral("ptsl_transport_prewarm"), details);
    });
}

void PTSLPrewarmer::drain() {
    queue_->sync([] {});
}

}  // namespace lumeret
