#include "app/services/LaterServices.h"

#include "platform/HostActivity.h"
#include "protools/PTSLPrewarmer.h"
#include "protools/PTSLService.h"
#include "transfer/PTSLError.h"

#include <QGuiApplication>

namespace lumeret {

namespace {

const QString notInThisBuild = QStringLiteral(" is not available in this build. Nothing was spotted; use Drag & Drop instead.");

// The Pro Tools service of the run. Without a scripting client it says so; whether Pro Tools itself
// answers is only known when a command runs.
class ProToolsScriptingService final : public ProToolsScripting {
public:
    PTSLService& service() { return service_; }
    std::optional<std::filesystem::path> executableURL() const override { return service_.executableURL(); }
    void noteUserSpotIntent() override { service_.noteUserSpotIntent(); }
    QString unavailableReason() const override {
        return service_.executableURL() ? QString() : PTSLError::bridgeMissing().userMessage();
    }

private:
    PTSLService service_;
};

class UnavailableReaperSpotting final : public ReaperSpotting {
public:
    QString unavailableReason() const override { return QStringLiteral("Spotting into REAPER") + notInThisBuild; }
};

// Without host tracking no host counts as running.
class NoSpotTargetTracking final : public SpotTargetTracking {
public:
    std::optional<SpotTarget> currentTarget() const override { return std::nullopt; }
};

class NoProToolsPrewarming final : public ProToolsPrewarming {};

// Prewarms when this application becomes active while Pro Tools is the spot target.
class ProToolsPrewarmingService final : public ProToolsPrewarming {
public:
    ProToolsPrewarmingService(PTSLService& service, std::function<bool()> isProToolsTarget)
        : activity_(std::make_shared<HostActivity>()), prewarmer_(service, std::move(isProToolsTarget), activity_) {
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
    LaterServices services;
    services.makeProToolsScripting = [] { return std::make_unique<ProToolsScriptingService>(); };
    services.makeReaperSpotting = [] { return std::make_unique<UnavailableReaperSpotting>(); };
    services.makeSpotTargetTracking = [] { return std::make_unique<NoSpotTargetTracking>(); };
    services.makeProToolsPrewarming =
        [](ProToolsScripting& scripting, std::function<bool()> isProToolsTarget) -> std::unique_ptr<ProToolsPrewarming> {
        if (auto* real = dynamic_cast<ProToolsScriptingService*>(&scripting))
            return std::make_unique<ProToolsPrewarmingService>(real->service(), std::move(isProToolsTarget));
        return std::make_unique<NoProToolsPrewarming>();
    };
    return services;
}

}  // namespace lumeret
