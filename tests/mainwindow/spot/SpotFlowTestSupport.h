#pragma once
// The real main window's spot services over the bench's Pro Tools service and a real REAPER service
// with the Lua mock, for the spot flow tests.
#include "app/services/LaterServices.h"
#include "protools/PTSLService.h"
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

}  // namespace lumeret::spotflowtest
