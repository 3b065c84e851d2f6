/*
 * Runs two spot imports against a shell script standing in for ptslcmd and compares the commands
 * that script logged, entry by entry, with a fixed list. run() writes one short tone file, and
 * both checks import it. Each check has a subfolder and a FakeHost of its own, because the log and
 * the marker that says an import happened are files in that folder. The context handed to the
 * engine must agree with the canned replies: same track id, same channel count, same sample rate
 * as the tone.
 */
#include "selfcheck/transport/NewTrackEDLSelfCheck.h"

#include "platform/audio/AudioFileWriter.h"
#include "protools/engine/PTSLSpotRoutes.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FakeScripts.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/FixtureFiles.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/transport/PTSLTransportChecks.h"
#include "spot/media/SpotOperationCleanup.h"
#include "spot/timing/SpotBenchmarkLog.h"

#include <nlohmann/json.hpp>

#include <QDir>

#include <filesystem>
#include <vector>

namespace lumeret::NewTrackEDLSelfCheck {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using PTSLTransportSelfCheck::lines;
using PTSLTransportSelfCheck::listText;

const QString prefix = QStringLiteral("newTrackPlacement: ");

// A scripted ptslcmd whose track lists gain the imported track "tone" once an Import was made.
class FakeHost {
public:
    // All replies are written up front and the script only chooses between them. Each command is a
    // new process, so the one thing the script remembers is a marker file, "imported", which the
    // Import branch creates and the track list branch tests.
    explicit FakeHost(const QString& root) {
        const QDir host(QDir(root).filePath(QStringLiteral("host")));
        if (!QDir().mkpath(host.path())) throw SelfCheckError::assertion(QStringLiteral("could not create host"));
        executable_ = host.filePath(QStringLiteral("ptslcmd"));
        log_ = host.filePath(QStringLiteral("commands.txt"));
        const json music = {{"id", "music"}, {"name", "Music"}};
        const json tone = {{"id", "tone"}, {"name", "tone"}};
        // Total doubles as count and the offset is 0, so each list claims to be complete in one
        // page. page(1000, 2) gives limit 1000, offset 0, total 2, count 2, and leaves no second
        // page to ask for.
        const auto page = [](int limit, int total) {
            return json{{"limit", limit}, {"offset", 0}, {"total", total}, {"count", total}};
        };
        const auto path = [&](const char* name) { return host.filePath(QString::fromLatin1(name)); };
        // Puts the body into the reply envelope and stores it as a file for the script to print
        // unchanged.
        const auto reply = [&](const char* name, const QString& command, const json& body) {
            writeFixtureFile(path(name), QByteArray::fromStdString(document(command, body).dump()));
        };
        // The list until the marker exists: "music" alone, the same track that context() reports
        // as selected.
        reply("before.json", QStringLiteral("GetTrackList"),
              {{"track_list", json::array({music})}, {"pagination_response", page(1000, 1)}});
        // The list after an Import. Compared with before.json, "tone" is the one id that is new.
        reply("after.json", QStringLiteral("GetTrackList"),
              {{"track_list", json::array({music, tone})}, {"pagination_response", page(1000, 2)}});
        // Printed only when the marker exists and the arguments contain the text "Selected";
        // before an Import even such a request gets before.json.
        reply("selected.json", QStringLiteral("GetTrackList"),
              {{"track_list", json::array({tone})}, {"pagination_response", page(8, 1)}});
        reply("import.json", QStringLiteral("Import"), json::object());
        // The answer to every command other than GetTrackList and Import. CId_SelectTracksByName
        // gets it too, so there the header still says Spot.
        reply("completed.json", QStringLiteral("Spot"), json::object());
        const auto quoted = [&](const char* name) { return shellQuoted(path(name)); };
        // The first argument is logged before the reply is chosen, so a call counts even if
        // printing its reply fails. Later arguments are not logged; they matter only to the search
        // for "Selected". Paths are shell-quoted because the temporary folder's name is not known
        // here.
        writeExecutableScript(executable_, QStringLiteral("#!/bin/sh\n"
                                                          "printf '%s\\n' \"$1\" >> ") + shellQuoted(log_) +
                                               QStringLiteral("\ncase \"$1\" in\n"
                                                              "  CId_GetTrackList)\n"
                                                              "    if [ -f ") + quoted("imported") +
                                               QStringLiteral(" ]; then\n"
                                                              "      case \"$*\" in\n"
                                                              "        *Selected*) cat ") + quoted("selected.json") +
                                               QStringLiteral(";;\n"
                                                              "        *) cat ") + quoted("after.json") +
                                               QStringLiteral(";;\n"
                                                              "      esac\n"
                                                              "    else cat ") + quoted("before.json") +
                                               QStringLiteral("; fi\n"
                                                              "    ;;\n"
                                                              "  CId_Import)\n"
                                                              "    : > ") + quoted("imported") +
                                               QStringLiteral("\n    cat ") + quoted("import.json") +
                                               QStringLiteral("\n"
                                                              "    ;;\n"
                                                              "  *) cat ") + quoted("completed.json") +
                                               QStringLiteral(";;\n"
                                                              "esac"));
    }

    const QString& executable() const { return executable_; }
    // One entry per call, in call order.
    QStringList commands() const { return lines(log_); }

    // The body's fields sit under responseBodyJson, apart from the header. The status is Completed
    // in every reply, so neither check covers a command the host turns down.
    static json document(const QString& command, const json& body) {
        return {{"header", {{"command", command.toStdString()}, {"status", "Completed"}, {"version", 5}, {"version_minor", 0}}},
                {"responseBodyJson", body}};
    }

private:
    QString executable_;
    // Does not exist until the script's first call; commands() is then an empty list, not an
    // error.
    QString log_;
};

// Describes the same session for both destinations. The track fields are filled only for
// currentTrack; for a new track they keep their defaults, since no track is selected yet.
PTSLSpotContext context(PTSLSpotDestination destination, const fs::path& audioFiles) {
    const bool current = destination == PTSLSpotDestination::currentTrack;
    PTSLSpotContext context;
    context.destination = destination;
    context.sessionID = QStringLiteral("self-test-session");
    context.samplePosition = QStringLiteral("0");
    if (current) context.selectedTrackID = QStringLiteral("music");
    // 2024.10 lies before 2025.6 and so selects the older command sequences. Raising it past that
    // limit would make both expected lists wrong.
    context.hostMajorVersion = 2024;
    context.hostMinorVersion = 10;
    context.sessionName = QStringLiteral("Self Test");
    context.sessionAudioFilesDirectory = audioFiles;
    context.sessionSampleRate = 48000;
    if (current) {
        // One channel, to match the mono file from makeTone(). The id and name below must stay
        // equal to the track in before.json.
        context.selectedTrackChannelCount = 1;
        context.selectedTracks = {PTSLSelectedTrack{QStringLiteral("music"), QStringLiteral("Music"), 1, 0}};
    }
    context.legacySpotMethod = LegacySpotMethod::appleEvents;
    context.sessionDirectorySource = QStringLiteral("unknown");
    return context;
}

fs::path makeAudioFiles(const QString& folder) {
    const QString audioFiles = QDir(folder).filePath(QStringLiteral("Audio Files"));
    if (!QDir().mkpath(audioFiles)) throw SelfCheckError::assertion(QStringLiteral("could not create Audio Files"));
    return localPath(audioFiles);
}

// mkpath also succeeds on a folder that already exists, so two checks given the same name would
// share a log and a marker. Each check therefore needs its own name.
QString subCheckFolder(const QString& root, const QString& name) {
    const QString folder = QDir(root).filePath(name);
    if (!QDir().mkpath(folder)) throw SelfCheckError::assertion(QStringLiteral("could not create ") + name);
    return folder;
}

// 0.1 s of a mono 24-bit sawtooth from 0 to 0.48.
void makeTone(const fs::path& file) {
    // 4800 frames at 48000 per second are the 0.1 s that both checks pass as the duration; change
    // them together.
    constexpr int frames = 4800;
    std::vector<float> samples(frames);
    // The ramp restarts every 97 frames: n = 96 gives 96 / 200 = 0.48 and n = 97 gives 0 again. It
    // stays well below full scale, so nothing clips.
    for (int n = 0; n < frames; ++n) samples[size_t(n)] = float(n % 97) / 200.0f;
    AudioFileWriter::Settings settings;
    settings.sampleRate = 48000;
    settings.channels = 1;
    settings.format = AudioFileWriter::SampleFormat::int24;
    AudioFileWriter writer(file, settings);
    // One pointer per channel, so a single entry here. It points into samples, which must stay
    // alive and unresized until the write is done.
    const float* channels[] = {samples.data()};
    writer.write(channels, frames);
    // The file has to be complete before run() hands it to the first check.
    writer.close();
}

// The first list shows "music", the Import sets the marker, and the second list can then show
// "tone". The lists are compared whole, so an extra, missing or swapped command fails the check.
void classicNewTrackHasNoEDL(const QString& root, const fs::path& source) {
    const QString folder = subCheckFolder(root, QStringLiteral("classic"));
    const auto audioFiles = makeAudioFiles(folder);
    const FakeHost host(folder);
    const auto result = PTSLSpotRoutes::importToNewTrack(source, context(PTSLSpotDestination::newTrack, audioFiles),
                                                         48000.0, 0.1, localPath(host.executable()), 1, false,
                                                         std::nullopt, nullptr, nullptr, {});
    expect(result.exitCode == 0, prefix + QStringLiteral("classic new track succeeds"));
    const QStringList commands = host.commands();
    expect(commands == QStringList{QStringLiteral("CId_GetTrackList"), QStringLiteral("CId_Import"),
                                   QStringLiteral("CId_GetTrackList")},
           prefix + QStringLiteral("classic new track emits only the two track lists and Import (got ") +
               listText(commands) + QLatin1Char(')'));
}

void legacyCurrentTrackHasNoEDL(const QString& root, const fs::path& source) {
    const QString folder = subCheckFolder(root, QStringLiteral("current-track"));
    const auto audioFiles = makeAudioFiles(folder);
    const FakeHost host(folder);
    // Declared outside the try because the catch reads what the call left in them before it threw.
    std::vector<fs::path> published;
    SpotSendState sendState;
    PTSLService::BridgeResult result;
    try {
        result = PTSLSpotRoutes::importToCurrentTrackBody(
            source, context(PTSLSpotDestination::currentTrack, audioFiles), 48000.0, 0.1, localPath(host.executable()),
            nullptr, SpotPlacementMode::fullClip, std::nullopt, 1, std::nullopt, false, nullptr,
            SpotBenchmarkLog::isBenchmarkBuild(), published, {}, sendState);
    } catch (...) {
        // Published files are removed only when neither flag is set. Once the host may have
        // received or may refer to the media, deleting it could leave a session pointing at a
        // missing file. The bare throw then passes on the original error.
        if (!sendState.mediaMayHaveBeenSent && !sendState.mediaMayBeReferenced)
            SpotOperationCleanup::removeRejectedMedia(published, std::current_exception());
        throw;
    }
    expect(result.exitCode == 0, prefix + QStringLiteral("legacy current track still succeeds"));
    const QStringList commands = host.commands();
    // Both track lists come before the Import, so the script answers them from before.json with
    // "music" alone. Selecting and spotting both get completed.json.
    expect(commands == QStringList{QStringLiteral("CId_GetTrackList"), QStringLiteral("CId_SelectTracksByName"),
                                   QStringLiteral("CId_GetTrackList"), QStringLiteral("CId_Import"),
                                   QStringLiteral("CId_Spot")},
           prefix + QStringLiteral("legacy current track selects, imports and spots without an EDL (got ") +
               listText(commands) + QLatin1Char(')'));
}

}  // namespace

void run() {
    // Declared first, so the folder outlives both checks and is also cleaned up when one of them
    // throws.
    const TemporaryFolder root(QStringLiteral("lumeret-newtrack-edl-"));
    const fs::path source = localPath(root.filePath(QStringLiteral("tone.wav")));
    makeTone(source);
    classicNewTrackHasNoEDL(root.path(), source);
    legacyCurrentTrackHasNoEDL(root.path(), source);
}

}  // namespace lumeret::NewTrackEDLSelfCheck
