#include "app/services/LaterServices.h"

#include "app/services/HostLaunchWatch.h"
#include "platform/HostActivity.h"
#include "platform/HostWindowControl.h"
#include "protools/PTSLPrewarmer.h"
#include "protools/PTSLService.h"
#include "protools/appleevents/PassiveVerification.h"
#include "spot/target/SpotTargetTracker.h"
#include "transfer/PTSLError.h"

#include <QGuiApplication>

namespace lumeret {

namespace {

// The Pro Tools service of the run. Without a scripting client it says so; whether Pro Tools itself
// answers is only known when a command runs.
class ProToolsScriptingService final : public ProToolsScripting {
public:
    PTSLService* service() override { return &service_; }
    PassiveVerification* passiveVerification() override { return passive_.get(); }
    std::optional<std::filesystem::path> executableURL() const override { return service_.executableURL(); }
    void noteUserSpotIntent() override { service_.noteUserSpotIntent(); }
    QString unavailableReason() const override {
        return service_.executableURL() ? QString() : PTSLError::bridgeMissing().userMessage();
    }

private:
    PTSLService service_;
    // Declared after the service it checks through, so it goes first.
    std::shared_ptr<PassiveVerification> passive_ = PassiveVerification::create(service_);
};

// The REAPER service of the run; REAPER counts as running by the host activity's scan.
class ReaperSpottingService final : public ReaperSpotting {
public:
    explicit ReaperSpottingService(std::shared_ptr<HostActivity> activity) : service_(options(std::move(activity))) {}

    bool isRunning() const override { return service_.isRunning(); }
    void captureSpotContext(DiagnosticSpotDestination destination, const std::optional<QString>& diagnosticParentID,
                            ReaperService::CaptureCompletion completion) override {
        service_.captureSpotContext(destination, diagnosticParentID, std::move(completion));
    }
    void spot(const std::filesystem::path& fileURL, const ReaperSpotContext& context,
              DiagnosticSpotDestination destination, ReaperService::SpotCompletion completion) override {
        service_.spot(fileURL, context, destination, std::move(completion));
    }

private:
    static ReaperService::Options options(std::shared_ptr<HostActivity> activity) {
        ReaperService::Options options;
        options.isRunning = [activity = std::move(activity)] { return activity->isRunning(ReaperService::bundleIdentifier); };
        return options;
    }
    ReaperService service_;
};

// The tracker of the run, told of host launches and ends by a watch.
class SpotTargetTrackingService final : public SpotTargetTracking {
public:
    explicit SpotTargetTrackingService(const std::shared_ptr<HostActivity>& activity)
        : tracker_(std::make_shared<SpotTargetTracker>(activity)), watch_(tracker_) {}
    std::optional<SpotTarget> currentTarget() const override { return tracker_->currentTarget(); }

private:
    std::shared_ptr<SpotTargetTracker> tracker_;
    HostLaunchWatch watch_;
};

class NoProToolsPrewarming final : public ProToolsPrewarming {};

// Prewarms when this application becomes active while Pro Tools is the spot target.
class ProToolsPrewarmingService final : public ProToolsPrewarming {
public:
    ProToolsPrewarmingService(PTSLService& service, std::function<bool()> isProToolsTarget,
                              std::shared_ptr<HostActivity> activity)
        : activity_(std::move(activity)), prewarmer_(service, std::move(isProToolsTarget), activity_) {
        if (qGuiApp != nullptr) {
            connection_ = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive) activity_->noteApplicationActivated();
            });
        }
    }
    ~ProToolsPrewarmingService() override { QObject::disconnect(connection_); }

private:
    std::shared_ptr<HostActivity> activity_;
    PTSLPrewarmer prewarmer_;
    QMetaObject::Connection connection_;
};

}  // namespace

LaterServices LaterServices::standard() {
    // One view of the hosts for the REAPER service, the tracker and the prewarmer. Where the desktop
    // publishes the window in front, a host brought forward counts as activated and the progress card
    // asks whether Pro Tools is in front; elsewhere both stay as they were.
    const auto activity = std::make_shared<HostActivity>();
    if (activity->watchFrontmost()) {
        HostWindowControl::setProvider([weak = std::weak_ptr<HostActivity>(activity)](const QString& identifier) {
            const auto alive = weak.lock();
            return alive ? alive->isFrontmost(identifier) : std::nullopt;
        });
    }
    LaterServices services;
    services.hostActivity = activity;
    services.makeProToolsScripting = [] { return std::make_unique<ProToolsScriptingService>(); };
    services.makeReaperSpotting = [activity] { return std::make_unique<ReaperSpottingService>(activity); };
    services.makeSpotTargetTracking = [activity] { return std::make_unique<SpotTargetTrackingService>(activity); };
    services.makeProToolsPrewarming = [activity](ProToolsScripting& scripting,
                                                 std::function<bool()> isProToolsTarget) -> std::unique_ptr<ProToolsPrewarming> {
        if (auto* real = dynamic_cast<ProToolsScriptingService*>(&scripting))
            return std::make_unique<ProToolsPrewarmingService>(*real->service(), std::move(isProToolsTarget), activity);
        return std::make_unique<NoProToolsPrewarming>();
    };
    return services;
}

}  // namespace lumeret
