#include "app/services/LaterServices.h"

namespace lumeret {

namespace {

const QString notInThisBuild = QStringLiteral(" is not available in this build. Nothing was spotted; use Drag & Drop instead.");

class UnavailableProToolsScripting final : public ProToolsScripting {
public:
    std::optional<std::filesystem::path> executableURL() const override { return std::nullopt; }
    void noteUserSpotIntent() override {}
    QString unavailableReason() const override { return QStringLiteral("Spotting into Pro Tools") + notInThisBuild; }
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

}  // namespace

LaterServices LaterServices::standard() {
    LaterServices services;
    services.makeProToolsScripting = [] { return std::make_unique<UnavailableProToolsScripting>(); };
    services.makeReaperSpotting = [] { return std::make_unique<UnavailableReaperSpotting>(); };
    services.makeSpotTargetTracking = [] { return std::make_unique<NoSpotTargetTracking>(); };
    services.makeProToolsPrewarming = [](ProToolsScripting&, std::function<bool()>) {
        return std::make_unique<NoProToolsPrewarming>();
    };
    return services;
}

}  // namespace lumeret
