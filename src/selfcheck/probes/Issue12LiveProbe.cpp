/*
 * Sends a real audio file to a running host through PTSLService and prints the timings as JSON.
 * run() reads the arguments, captures the host's context and refuses to go on unless host and
 * session pass the guard. plannedSends then decides which source channels go to which track, each
 * send is rendered into a folder of its own run, and the files are spotted one after another. The
 * service calls answer through completions, which awaitMain turns into plain return values or
 * exceptions by running the main event loop, so run() must be called on the main thread.
 * ExitActions cleans up on every way out.
 */
#include "selfcheck/probes/Issue12LiveProbe.h"

#include "catalogue/metadata/WAVMetadataReader.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/taxonomy/DiagnosticReason.h"
#include "platform/HostActivity.h"
#include "platform/JsonWriter.h"
#include "platform/MainThread.h"
#include "platform/RuntimeProfile.h"
#include "platform/audio/AudioFile.h"
#include "platform/text/DecimalText.h"
#include "protools/PTSLService.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "spot/SpotCancellation.h"
#include "spot/media/SpotImportPlan.h"
#include "spot/planner/SpotChannelInputClassifier.h"
#include "spot/planner/SpotChannelPlanner.h"
#include "spot/planner/TrackLayoutPreferences.h"
#include "spot/session/SpotSessionMediaDirectory.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/render/TransferRenderer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <variant>

namespace lumeret::Issue12LiveProbe {

namespace {

namespace fs = std::filesystem;

// Used when the option is absent or has no value after it.
constexpr int defaultHostYear = 2026;

// Each refusal leaves as the same error type. Being noreturn, it also lets the code after a failed
// test rely on the tested value being there.
[[noreturn]] void fail(const char* message) { throw SelfCheckError::assertion(QString::fromUtf8(message)); }

// The monotonic clock isn't moved by changes to the system time, so differences between two
// readings stay usable as durations.
uint64_t uptimeNanoseconds() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1'000'000'000ull + uint64_t(now.tv_nsec);
}

// The start must come from an earlier uptimeNanoseconds() call, since the unsigned difference
// would wrap otherwise. A difference of 1,500,000 ns gives 1.5.
double millisecondsSince(uint64_t start) { return double(uptimeNanoseconds() - start) / 1'000'000.0; }

// Starts an operation that answers on the main queue and turns the main loop in 0.1 s slices until it
// has answered.
template <typename T>
T awaitMain(const std::function<void(std::function<void(std::variant<T, std::exception_ptr>)>)>& start) {
    // The holder is shared with the completion, so a callback that runs late still writes to live
    // memory. It stays empty until the answer arrives; an answer given within start() skips the
    // loop altogether.
    auto holder = std::make_shared<std::optional<std::variant<T, std::exception_ptr>>>();
    start([holder](std::variant<T, std::exception_ptr> result) { *holder = std::move(result); });
    while (!holder->has_value()) {
        QEventLoop loop;
        // The completion doesn't quit the loop, so this timer is what makes the condition be
        // tested again. An answer can therefore go unnoticed for up to about 0.1 s, which is part
        // of every time measured around awaitMain. The operation must answer with a value or an
        // error, as the wait has no limit of its own.
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (auto* error = std::get_if<std::exception_ptr>(&**holder)) {
        std::rethrow_exception(*error);
    }
    return std::get<T>(std::move(**holder));
}

// Every exit flushes the diagnostic store last; the run folder goes first unless a spot's outcome in
// the host is unknown.
struct ExitActions {
    // Empty until the folder has been created, so a run refused earlier has nothing to remove.
    std::optional<fs::path> runFolder;
    bool keepRunFolder = false;
    ~ExitActions() {
        if (runFolder && !keepRunFolder) {
            // The error_code form keeps a failed removal from throwing out of the destructor,
            // which would end the program, possibly while another error is on its way out.
            std::error_code ignored;
            fs::remove_all(*runFolder, ignored);
        }
        Diagnostics::flush();
    }
};

std::optional<int64_t> plainInteger(const QString& text) { return strictDecimalInteger(text); }

// A value that can't be read, or doesn't fit an int, becomes 0 and not the default.
// hostAndSessionMatch accepts no year 0, so a mistyped option refuses the run instead of quietly
// choosing a host.
int hostYear(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("--issue12-host-year"));
    if (at < 0 || at + 1 >= arguments.size()) {
        return defaultHostYear;
    }
    const auto year = plainInteger(arguments.at(at + 1));
    return year && *year >= INT32_MIN && *year <= INT32_MAX ? int(*year) : 0;
}

// "2024.10.1" gives 2024, 10, 1. Pieces that are empty or not plain integers are dropped, and
// those after them move up.
std::vector<int> versionComponents(const QString& version) {
    std::vector<int> components;
    for (const QString& piece : version.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        if (const auto number = plainInteger(piece); number && *number >= INT32_MIN && *number <= INT32_MAX) {
            components.push_back(int(*number));
        }
    }
    return components;
}

// A planned send once its audio is rendered. The rate and frame count are those of the rendered
// file, not of the source, as the spot request's duration is worked out from them. deliveryIsOwned
// is set when that file is not the source itself.
struct PreparedSend {
    SendSpec spec;
    fs::path url;
    double sampleRate = 0;
    int64_t frames = 0;
    bool deliveryIsOwned = false;
};

// Resolves links and dot segments, so two spellings of one path compare equal. The path needn't
// exist in full.
fs::path standardised(const fs::path& path) { return fs::weakly_canonical(path); }

}  // namespace

// An empty result stands for "all"; plannedSends expands it to every source channel. Otherwise the
// given order is kept: for a stereo source "1,0" gives 1, 0, while "0,2" is refused because 2 is
// past the last index.
std::vector<int> parseChannels(const QString& text, int sourceChannelCount) {
    if (text.toLower() == QStringLiteral("all")) {
        return {};
    }
    std::vector<int> values;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const auto value = plainInteger(piece);
        if (!value || *value < 0 || *value >= sourceChannelCount) {
            fail("channel selection must use valid zero-based source indices");
        }
        values.push_back(int(*value));
    }
    if (std::set<int>(values.begin(), values.end()).size() != values.size()) {
        fail("channel selection cannot contain duplicates");
    }
    return values;
}

// Decides the sends in one of three ways. A new track takes all chosen channels in one send
// without a track; a single selected track takes them all if its width matches; several tracks go
// through the classifier and the planner. Each result lists source channel indices in delivery
// order.
std::vector<SendSpec> plannedSends(PTSLSpotDestination destination, const PTSLSpotContext& context,
                                   int sourceChannelCount, const QStringList& channelNames,
                                   const QStringList& speakerLayout, std::optional<uint32_t> speakerMask,
                                   const std::vector<int>& selectedChannels) {
    std::vector<int> selected = selectedChannels;
    if (selected.empty()) {
        for (int i = 0; i < sourceChannelCount; ++i) {
            selected.push_back(i);
        }
    }
    const std::set<int> distinct(selected.begin(), selected.end());
    // The selection can come from a caller that didn't use parseChannels, so it is tested again
    // here. The emptiness test has to stay first, because the later ones dereference the set's
    // first and last elements.
    if (selected.empty() || distinct.size() != selected.size() || *distinct.begin() < 0 ||
        *distinct.rbegin() >= sourceChannelCount) {
        fail("source channel selection is invalid");
    }
    if (destination == PTSLSpotDestination::newTrack) {
        return {SendSpec {selected, std::nullopt, std::nullopt}};
    }

    const std::vector<PTSLSelectedTrack>& tracks = context.selectedTracks;
    if (tracks.empty()) {
        fail("live current-track probe needs selected tracks");
    }
    if (tracks.size() == 1) {
        const PTSLSelectedTrack& track = tracks.front();
        // The context must also name this same track as its selected one, so a context whose two
        // fields disagree is refused.
        if (!track.channelCount || std::size_t(*track.channelCount) != selected.size() || !context.selectedTrackID ||
            *context.selectedTrackID != track.id) {
            fail("live current-track probe needs a selected track matching the requested channel count");
        }
        return {SendSpec {selected, track.id, track.index}};
    }

    // The tracks' own indexes when every track has a distinct one; else their places in the selection.
    std::set<int> indexes;
    bool ownIndexes = true;
    for (const PTSLSelectedTrack& track : tracks) {
        // Tracks with indexes 3 and 5 keep them. With 3 and 3, or with one missing, the flag turns
        // false and all tracks get their places 0 and 1 instead, so the two numberings are never
        // mixed.
        ownIndexes = ownIndexes && track.index && indexes.insert(*track.index).second;
    }
    std::vector<SpotChannelPlanner::Track> plannerTracks;
    std::vector<int> widths;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // An unknown width goes to the planner as 0.
        const int width = tracks[i].channelCount.value_or(0);
        plannerTracks.push_back({tracks[i].id, ownIndexes ? *tracks[i].index : int(i), width});
        widths.push_back(width);
    }
    const auto slotMap = TrackLayoutPreferences::fiveZeroSlots();
    const auto record = SpotChannelInputClassifier::record(QStringLiteral("issue12-source"), sourceChannelCount,
                                                           channelNames, selected, widths, slotMap, speakerLayout,
                                                           speakerMask);
    if (!record) {
        fail("source metadata or channel selection cannot be safely classified");
    }
    std::vector<SpotChannelPlanner::Assignment> assignments;
    try {
        assignments = SpotChannelPlanner::plan({*record}, plannerTracks);
    } catch (...) {
        // Whatever the planner throws is replaced by this one refusal, and nothing has been sent
        // to a track at this point.
        fail("selected tracks cannot cover the requested source channels unambiguously");
    }
    std::vector<SendSpec> sends;
    std::vector<int> delivered;
    for (const auto& assignment : assignments) {
        const auto track = std::find_if(tracks.begin(), tracks.end(),
                                        [&](const PTSLSelectedTrack& candidate) { return candidate.id == assignment.trackID; });
        // The planner's answer is checked against the live selection: the track must be among the
        // selected ones and take exactly as many channels as were assigned to it.
        if (track == tracks.end() || !track->channelCount ||
            std::size_t(*track->channelCount) != assignment.channels.size()) {
            fail("channel planner returned an invalid live assignment");
        }
        SendSpec send {{}, track->id, assignment.trackIndex};
        for (const int c : assignment.channels) {
            if (c < 0 || std::size_t(c) >= selected.size()) {
                fail("channel planner returned an invalid live assignment");
            }
            // The planner speaks of positions within the selection, not of source channels. With
            // channels 2 and 3 selected, position 1 means source channel 3.
            send.sourceChannels.push_back(selected[std::size_t(c)]);
        }
        delivered.insert(delivered.end(), send.sourceChannels.begin(), send.sourceChannels.end());
        sends.push_back(std::move(send));
    }
    // Both tests are needed. For a selection of 0 and 1, a delivery of 0, 0 has the right size but
    // the wrong set, and 0, 1, 1 has the right set but the wrong size.
    if (delivered.size() != selected.size() || std::set<int>(delivered.begin(), delivered.end()) != distinct) {
        fail("channel plan dropped or duplicated a selected source channel");
    }
    return sends;
}

// Decides whether the run may touch the host. "24.10.1" is read as 2024, 10, 1 and passes for year
// 2024, where the second component must be 10; for 2026 any second component will do, and other
// years are refused. The session must be called "untitled", ignoring case and surrounding spaces,
// so a session under another name is left alone.
bool hostAndSessionMatch(int year, const QString& hostVersion, const std::optional<QString>& sessionName) {
    std::vector<int> components = versionComponents(hostVersion);
    if (!components.empty() && components.front() < 2000) {
        components.front() += 2000;
    }
    return (year == 2024 || year == 2026) && !components.empty() && components.front() == year &&
           (year != 2024 || (components.size() >= 2 && components[1] == 10)) && sessionName &&
           sessionName->trimmed().toLower() == QStringLiteral("untitled");
}

void run(const QStringList& arguments) {
    // Declared first and so destroyed last: the renderer, the service and the log are gone before
    // the folder is removed and the diagnostics are flushed.
    ExitActions exit;
    const auto dataRoot = RuntimeProfile::dataRoot();
    if (!dataRoot) {
        fail("issue12 live probe requires LUMERET_TEST_DATA_ROOT");
    }
    if (!isMainThread()) {
        // awaitMain runs the event loop of the calling thread, while the operations answer on the
        // main queue.
        fail("issue12 live probe must run on the main thread");
    }
    const qsizetype i = arguments.indexOf(QStringLiteral("--issue12-live-spot"));
    // All three values must follow the option, hence the test of i + 3.
    if (i < 0 || i + 3 >= arguments.size()) {
        fail("usage: --issue12-live-spot <file.wav> <current|new> <channels csv|all>");
    }
    const fs::path source(QFile::encodeName(arguments.at(i + 1)).toStdString());
    const QString destinationText = arguments.at(i + 2).toLower();
    PTSLSpotDestination destination;
    if (destinationText == QStringLiteral("current")) {
        destination = PTSLSpotDestination::currentTrack;
    } else if (destinationText == QStringLiteral("new")) {
        destination = PTSLSpotDestination::newTrack;
    } else {
        fail("destination must be current or new");
    }
    const SpotMaterialFacts facts = SpotImportPlan::inspect(source);
    // An unreadable file is refused here, before the host is contacted.
    if (!facts.channelCount || *facts.channelCount < 1 || !facts.actualRate) {
        fail("live probe requires readable audio with a known channel count");
    }
    const int n = *facts.channelCount;
    const std::vector<int> selection = parseChannels(arguments.at(i + 3), n);
    const int outputChannels = selection.empty() ? n : int(selection.size());

    // The total leaves out parsing and inspecting the source, but includes capturing the context,
    // planning, rendering and spotting.
    const uint64_t totalStart = uptimeNanoseconds();
    PTSLService service;
    PTSLSpotContext context = awaitMain<PTSLSpotContext>([&](auto completion) {
        service.captureSpotContext(destination, true, std::nullopt, std::move(completion));
    });

    // There is no application bundle to read a version from here: exactly one host process must run,
    // and its version is the one it reports over the scripting connection.
    const int year = hostYear(arguments);
    const int running = HostActivity::countProc(HostActivity::processNames(QStringLiteral("com.avid.ProTools")));
    // With no host process or several, the version stays empty, has no components and is refused
    // by the guard below.
    const QString hostVersion = running == 1 ? context.hostVersionDescription() : QString();
    // Must stay ahead of the rendering and the spots: up to here the run has only read the source
    // and captured the context.
    if (!hostAndSessionMatch(year, hostVersion, context.sessionName)) {
        fail("live probe refused: host/session guard did not match the explicitly requested host and Untitled");
    }

    const EmbeddedWAVMetadata metadata = WAVMetadataReader::read(source);
    const std::vector<SendSpec> sends = plannedSends(destination, context, n, metadata.channelNames,
                                                     metadata.speakerLayout, metadata.speakerMask, selection);

    // The session's Audio Files folder: the captured one while it exists, else asked again.
    std::optional<fs::path> audioFiles = context.sessionAudioFilesDirectory;
    if (!audioFiles || !SpotSessionMediaDirectory::isDirectory(*audioFiles)) {
        audioFiles = awaitMain<fs::path>([&](auto completion) { service.currentSessionAudioFilesDirectory(std::move(completion)); });
    }
    // Tests the folder whichever way it was found, since the one just asked for might not exist
    // either.
    if (!SpotSessionMediaDirectory::isDirectory(*audioFiles)) {
        fail("live probe refused: the session Audio Files folder is unavailable");
    }
    context = context.withSessionAudioFilesDirectory(*audioFiles);

    // A fresh UUID gives each run its own folder, so removing it can't touch the files of another
    // run.
    const fs::path runFolder = fs::path(QFile::encodeName(*dataRoot).toStdString()) / "Issue12Live" /
                               QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    fs::create_directories(runFolder);
    exit.runFolder = runFolder;

    const uint64_t renderStart = uptimeNanoseconds();
    // The cache lies inside the new run folder, so it starts empty and render_ms measures real
    // rendering. It is removed along with the folder.
    TransferRenderer renderer(runFolder / "cache");
    std::vector<PreparedSend> prepared;
    for (std::size_t k = 0; k < sends.size(); ++k) {
        const SendSpec& send = sends[k];
        // True when a send carries all source channels in their own order; the request then gets
        // an empty channel list. For a stereo source 0, 1 is natural, while 1, 0 must be spelled
        // out.
        bool natural = int(send.sourceChannels.size()) == n;
        for (int c = 0; natural && c < n; ++c) {
            natural = send.sourceChannels[std::size_t(c)] == c;
        }
        const TransferRequest request(source, std::nullopt, natural ? std::vector<int> {} : send.sourceChannels, 24, 0,
                                      true, std::nullopt, {}, n, std::nullopt, context.sessionSampleRate, true);
        const fs::path rendered = renderer.renderSynchronously(request, runFolder / ("prepared-" + std::to_string(k)));
        // The file is inspected after rendering, so a wrong channel count stops the run before the
        // first spot.
        const SpotMaterialFacts renderedFacts = SpotImportPlan::inspect(rendered);
        if (!renderedFacts.channelCount || std::size_t(*renderedFacts.channelCount) != send.sourceChannels.size() ||
            !renderedFacts.actualRate) {
            fail("prepared group did not match its planned channel count");
        }
        const AudioFile file(rendered);
        prepared.push_back({send, rendered, *renderedFacts.actualRate, file.frameLength(),
                            standardised(rendered) != standardised(source)});
    }
    const double renderMs = millisecondsSince(renderStart);

    std::mutex lock;
    QStringList phases;
    std::map<QString, double> durations;
    // Both observers hold references to the lock, the list and the map, so they mustn't be called
    // once run() has returned. The log is declared after all three and releases its own hold on
    // the observers first.
    const auto log = std::make_shared<SpotBenchmarkLog::OperationLog>(
        destination == PTSLSpotDestination::newTrack ? SpotBenchmarkLog::Operation::newTrack
                                                     : SpotBenchmarkLog::Operation::currentTrack,
        std::nullopt, [&](const QString& event, std::optional<SpotBenchmarkLog::Phase> phase) {
            if (event == QStringLiteral("phase") && phase) {
                std::lock_guard guard(lock);
                phases << SpotBenchmarkLog::rawValue(*phase);
            }
        });
    log->setDurationObserverForSelfCheck([&](SpotBenchmarkLog::Phase phase, double ms) {
        std::lock_guard guard(lock);
        // Times add up across sends: 120 ms and 80 ms in one phase are reported as 200. The phase
        // list, in contrast, keeps each event in order, with repeats.
        durations[SpotBenchmarkLog::rawValue(phase)] += ms;
    });

    const uint64_t spotStart = uptimeNanoseconds();
    std::vector<double> sendTimes;
    // Each send waits for the answer to the one before it, and the first error ends the loop, so
    // later files are not sent.
    for (const PreparedSend& send : prepared) {
        const uint64_t sendStart = uptimeNanoseconds();
        PTSLService::SpotRequest request;
        // A send with a track gets the context narrowed to that track and its channel count; a
        // new-track send uses the captured context as it is.
        request.fileURL = send.url;
        request.context = send.spec.trackID ? context.targeting(*send.spec.trackID, int(send.spec.sourceChannels.size()),
                                                                std::nullopt)
                                            : context;
        request.sourceSampleRate = send.sampleRate;
        // 96,000 frames at 48,000 Hz give 2.0 seconds.
        request.audioDurationSeconds = double(send.frames) / send.sampleRate;
        request.deliveryIsOwned = send.deliveryIsOwned;
        request.benchmark = log;
        try {
            awaitMain<PTSLService::BridgeResult>(
                [&](auto completion) { service.spot(std::move(request), std::move(completion)); });
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            log->finish(SpotBenchmarkLog::Outcome::failure);
            // After a cancellation, a timeout or an unconfirmed outcome the host may still be
            // working with the rendered file, so the folder stays. After any other error
            // ExitActions removes it.
            exit.keepRunFolder =
                SpotCancellation::isCancellation(error) ||
                rawValue(DiagnosticErrorRecord::capture(error, QString()).reason) == QStringLiteral("process_timeout") ||
                PTSLService::isUnconfirmedHostOutcome(error);
            throw;
        }
        sendTimes.push_back(millisecondsSince(sendStart));
    }
    log->finish(SpotBenchmarkLog::Outcome::success);
    const double spotMs = millisecondsSince(spotStart);

    QStringList phaseList;
    {
        std::lock_guard guard(lock);
        phaseList = phases;
    }
    nlohmann::json groups = nlohmann::json::array();
    // The indices line up because every finished send adds exactly one time, and a failed one
    // leaves run() by throwing.
    for (std::size_t k = 0; k < prepared.size(); ++k) {
        const PreparedSend& send = prepared[k];
        nlohmann::json group {{"source_channels", send.spec.sourceChannels},
                              {"output_channels", send.spec.sourceChannels.size()},
                              {"sample_rate", send.sampleRate},
                              {"frames", send.frames},
                              {"ptsl_spot_ms", sendTimes[k]}};
        // Left out for a new track, and for a single selected track whose index isn't known.
        if (send.spec.trackIndex) {
            group["track_index"] = *send.spec.trackIndex;
        }
        groups.push_back(std::move(group));
    }
    nlohmann::json phaseNames = nlohmann::json::array();
    for (const QString& phase : phaseList) {
        phaseNames.push_back(phase.toStdString());
    }
    nlohmann::json phaseDurations = nlohmann::json::object();
    for (const auto& [phase, ms] : durations) {
        phaseDurations[phase.toStdString()] = ms;
    }
    const double totalMs = millisecondsSince(totalStart);
    // selected_channels is empty when "all" was asked for, and output_channels then equals the
    // source's count. ptsl_spot_ms here covers the whole spot loop, while the field of that name
    // in a group covers a single send.
    const nlohmann::json report {
        {"result", "success"},
        {"destination", destination == PTSLSpotDestination::newTrack ? "new_track" : "current_track"},
        {"host_major", context.hostMajorVersion},
        {"host_app_version", hostVersion.toStdString()},
        {"source_channels", n},
        {"selected_channels", selection},
        {"output_channels", outputChannels},
        {"render_ms", renderMs},
        {"ptsl_spot_ms", spotMs},
        {"total_ms", totalMs},
        {"benchmark_phases", phaseNames},
        {"phase_durations_ms", phaseDurations},
        {"groups", groups},
    };
    // Reached only when every send has succeeded; any failure leaves by exception and prints no
    // report.
    const std::string line = JsonWriter::write(report) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace lumeret::Issue12LiveProbe
