// Times the Pro Tools link against the loopback fake host: one command through the helper and through
// ptslcmd, the context capture batch, and a 5,000-track list read. Prints one JSON object.
#include "fake-protools-host/FakeProToolsHost.h"
#include "protools/PTSLPersistentTransport.h"
#include "protools/PTSLService.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

using namespace lumeret;

namespace {

struct Figures {
    double median = 0;
    double p95 = 0;
};

// Calls body runs + 1 times and times all but the first. runs must be at least 1, because both
// figures are read out of the sorted times; main() clamps its argument for that.
Figures measure(int runs, const std::function<void()>& body) {
    // Left out of the figures, so one-time costs of a first call in the chosen mode do not skew
    // p95.
    body();  // warm-up
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // Nearest rank in the sorted times: adding 0.5 before the cast rounds to the closest index.
    // With 30 runs the median is index 15 and p95 is 0.95 * 29 + 0.5 = 28.05, index 28, the second
    // longest time. With 6 runs p95 is index 5, the longest.
    const auto at = [&](double q) { return times[std::min(times.size() - 1, size_t(q * double(times.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.95)};
}

nlohmann::json asJson(const Figures& figures) { return {{"median_ms", figures.median}, {"p95_ms", figures.p95}}; }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, so such an argument means one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;

    nlohmann::json tracks = nlohmann::json::array();
    for (int i = 0; i < 5000; ++i)
        tracks.push_back({{"id", "{" + std::to_string(i) + "}"}, {"name", "Track " + std::to_string(i)},
                          {"format", i % 2 ? "TFormat_Stereo" : "TFormat_Mono"}, {"selected", i < 3}});
    const nlohmann::json script = {{"tracks", tracks}, {"timeline", {{"in_time", "48000"}, {"out_time", "96000"}}}};
    fakehost::FakeProToolsHost host(fakehost::FakeHostScript::parse(script.dump()));
    host.start();
    ::setenv("LUMERET_PTSL_ADDRESS", host.address().c_str(), 1);

    QTemporaryDir folder;
    const std::filesystem::path tools = folder.path().toStdString();
    std::filesystem::create_symlink(LUMERET_PTSLCMD_BINARY, tools / "ptslcmd");
    std::filesystem::create_symlink(LUMERET_HELPER_BINARY, tools / "mervane-ptsl-helper");
    const auto ptslcmd = tools / "ptslcmd";
    // The host's address goes to the helper as an argument as well as into the environment above,
    // and is set before the first command is measured.
    PTSLPersistentTransport::shared().setHelperArguments({QStringLiteral("--address"), QString::fromStdString(host.address())});
    PTSLService service([ptslcmd] { return std::vector<std::filesystem::path>{ptslcmd}; });
    const QStringList command = {QStringLiteral("CId_GetSessionName"), QStringLiteral("-header:session_id"),
                                 QStringLiteral("fake-session-1")};

    nlohmann::json result = {{"benchmark", "ptsl"}, {"runs", runs}};
    // The override holds until the next call, so the three measurements below use the helper and
    // the same three after the second override use ptslcmd. Keep each group behind its own
    // override.
    PTSLTransport::setOverride(PTSLTransportMode::persistent);
    result["command_helper"] = asJson(measure(runs, [&] { PTSLService::run(ptslcmd, command, 10); }));
    result["capture_helper"] = asJson(measure(runs, [&] {
        service.captureSpotContextNow(PTSLSpotDestination::currentTrack, false, std::nullopt);
    }));
    size_t trackCount = 0;
    // The long list gets a fifth of the runs: 6 for 30, and 3 rather than 2 for 10.
    result["track_list_5000_helper"] = asJson(measure(std::max(3, runs / 5), [&] {
        trackCount = PTSLService::allTrackIdentities(QStringLiteral("fake-session-1"), ptslcmd).size();
    }));
    PTSLTransport::setOverride(PTSLTransportMode::process);
    result["command_ptslcmd"] = asJson(measure(runs, [&] { PTSLService::run(ptslcmd, command, 10); }));
    result["capture_ptslcmd"] = asJson(measure(runs, [&] {
        service.captureSpotContextNow(PTSLSpotDestination::currentTrack, false, std::nullopt);
    }));
    result["track_list_5000_ptslcmd"] = asJson(measure(std::max(3, runs / 5), [&] {
        PTSLService::allTrackIdentities(QStringLiteral("fake-session-1"), ptslcmd);
    }));
    result["tracks_read"] = trackCount;
    PTSLPersistentTransport::shared().shutdown();
    host.stop();
    std::cout << result.dump() << std::endl;
    // trackCount is set in the helper pass alone, so the exit code vouches for the last list read
    // through the helper and not for the one through ptslcmd.
    return trackCount == 5000 ? 0 : 1;
}
