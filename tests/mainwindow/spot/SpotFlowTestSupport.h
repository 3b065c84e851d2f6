#pragma once
// The real main window's spot services over the bench's Pro Tools service and a real REAPER service
// with the Lua mock, for the spot flow tests.
#include "app/AppState.h"
#include "app/services/LaterServices.h"
#include "protools/PTSLService.h"
#include "spot/reaper/ReaperLauncher.h"
#include "spot/reaper/ReaperService.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace lumeret::spotflowtest {

namespace fs = std::filesystem;

class FixedTarget final : public SpotTargetTracking {
public:
    explicit FixedTarget(std::optional<SpotTarget> target) : target_(target) {}
    std::optional<SpotTarget> currentTarget() const override { return target_; }

private:
    std::optional<SpotTarget> target_;
};

// The bench's Pro Tools service as the shared state's.
class BenchScripting final : public ProToolsScripting {
public:
    explicit BenchScripting(PTSLService* service) : service_(service) {}
    std::optional<std::filesystem::path> executableURL() const override {
        return service_ ? service_->executableURL() : std::nullopt;
    }
    void noteUserSpotIntent() override {
        if (service_) service_->noteUserSpotIntent();
    }
    QString unavailableReason() const override { return {}; }
    PTSLService* service() override { return service_; }

private:
    PTSLService* service_;
};

class RealReaper final : public ReaperSpotting {
public:
    explicit RealReaper(ReaperService::Options options) : service_(std::move(options)) {}
    bool isRunning() const override { return service_.isRunning(); }
    void captureSpotContext(DiagnosticSpotDestination destination, const std::optional<QString>& parent,
                            ReaperService::CaptureCompletion completion) override {
        service_.captureSpotContext(destination, parent, std::move(completion));
    }
    void spot(const std::filesystem::path& file, const ReaperSpotContext& context, DiagnosticSpotDestination destination,
              ReaperService::SpotCompletion completion) override {
        service_.spot(file, context, destination, std::move(completion));
    }

private:
    ReaperService service_;
};

class NoPrewarming final : public ProToolsPrewarming {};

inline fs::path mockLua() {
    auto mock = fs::path(__FILE__).parent_path().parent_path().parent_path() / "spot" / "reaper" / "mock.lua";
    if (mock.is_relative()) {
        auto folder = fs::read_symlink("/proc/self/exe").parent_path();
        while (!fs::exists(folder / "CMakeCache.txt") && folder != folder.root_path()) folder = folder.parent_path();
        mock = (folder / mock).lexically_normal();
    }
    return mock;
}

inline std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The shared state's services for a spot test: the bench's Pro Tools service (or none), a fixed spot
// target, and a real REAPER service whose launcher runs the Lua mock at the given cursor, logging its
// calls to `calls`. Writes the mock's state and launcher into `folder`.
inline AppState::Options spotServices(const fs::path& folder, double cursor, const fs::path& calls,
                                      PTSLService* service, std::optional<SpotTarget> target) {
    std::ofstream(folder / "state.lua") << "return { cursor = " << cursor << ", tracks = 1, selected = 1, log = \""
                                        << calls.string() << "\" }\n";
    const auto launcher = folder / "launch reaper";
    std::ofstream(launcher) << "#!/bin/sh\nexec lua5.4 '" << mockLua().string() << "' run '"
                            << (folder / "state.lua").string() << "' \"$1\"\n";
    fs::permissions(launcher, fs::perms::owner_all);
    AppState::Options options;
    options.later.makeProToolsScripting = [service] { return std::make_unique<BenchScripting>(service); };
    options.later.makeReaperSpotting = [launcher, scratch = folder / "scratch"] {
        ReaperService::Options reaper;
        reaper.scratchDirectory = QString::fromStdString(scratch.string());
        reaper.isRunning = [] { return true; };
        reaper.launcher = ReaperLauncher({QString::fromStdString(launcher.string())});
        return std::make_unique<RealReaper>(std::move(reaper));
    };
    options.later.makeSpotTargetTracking = [target] { return std::make_unique<FixedTarget>(target); };
    options.later.makeProToolsPrewarming = [](ProToolsScripting&, std::function<bool()>) {
        return std::make_unique<NoPrewarming>();
    };
    return options;
}

}  // namespace lumeret::spotflowtest
