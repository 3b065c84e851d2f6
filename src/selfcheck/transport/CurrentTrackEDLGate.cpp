/*
 * Runs one current-track placement twice against a shell script that plays the host, and compares
 * the commands that script logged. The first run takes the benchmark flag from the build and must
 * export no session text; the second forces the flag on and must export it exactly twice. Both
 * runs go through runImport, which builds a folder with its own script, log and export counter, so
 * the counts of one run cannot leak into the other. The transport is overridden to the process
 * mode first, because the script stands in for ptslcmd itself.
 */
#include "protools/engine/PTSLSpotRoutes.h"
#include "selfcheck/kit/FakeScripts.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/FixtureFiles.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/transport/PTSLTransportChecks.h"
#include "spot/media/SpotOperationCleanup.h"
#include "spot/timing/SpotBenchmarkLog.h"

#include <QDir>

#include <memory>

namespace lumeret::PTSLTransportSelfCheck {

namespace {

// A one-track session whose session text gains the placed clip from the second export on.
QString edlHost(const QString& log, const QString& exports) {
    // The text is left open inside the session_info string, so that the caller can end it at once
    // or append a clip row first. The doubled backslashes reach the host's output as JSON escapes,
    // since printf '%s' does not interpret its argument.
    const QString header = QStringLiteral(
        "{\"header\":{\"command\":\"CId_ExportSessionInfoAsText\",\"status\":\"Completed\"},"
        "\"responseBodyJson\":{\"session_info\":\"TRACK NAME:\\tTarget");
    // The export count lives in a file because every command starts a new shell. With no file yet,
    // cat yields nothing, the case sets 0 and the first export counts as 1: the track name alone.
    // The second counts as 2 and adds the row from 1000 to 49000, which is 48000 samples or one
    // second at the session's rate. Commands not listed complete with an empty body.
    return QStringLiteral("command=$1\n"
                          "printf '%s\\n' \"$command\" >> ") + shellQuoted(log) + QStringLiteral("\n"
                          "case \"$command\" in\n"
                          "  CId_GetTrackList)\n"
                          "    printf '%s\\n' '{\"header\":{\"command\":\"CId_GetTrackList\",\"status\":\"Completed\"},"
                          "\"responseBodyJson\":{\"track_list\":[{\"id\":\"track-1\",\"name\":\"Target\","
                          "\"format\":\"TFormat_Mono\"}],\"pagination_response\":{\"total\":1,\"offset\":0}}}';;\n"
                          "  CId_ExportSessionInfoAsText)\n"
                          "    count=$(cat ") + shellQuoted(exports) + QStringLiteral(" 2>/dev/null)\n"
                          "    case \"$count\" in ''|*[!0-9]*) count=0;; esac\n"
                          "    count=$((count + 1))\n"
                          "    printf '%s\\n' \"$count\" > ") + shellQuoted(exports) + QStringLiteral("\n"
                          "    if [ \"$count\" -eq 1 ]; then\n"
                          "      printf '%s\\n' '") + header + QStringLiteral("\"}}'\n"
                          "    else\n"
                          "      printf '%s\\n' '") + header + QStringLiteral("\\n1\\t1\\tfixture\\t1000\\t49000\"}}'\n"
                          "    fi;;\n"
                          "  *)\n"
                          "    printf '{\"header\":{\"command\":\"%s\",\"status\":\"Completed\"},\"responseBodyJson\":{}}\\n' "
                          "\"$command\";;\n"
                          "esac\n"
                          "exit 0");
}

// These values have to agree with the fake host: track-1, Target and one channel are what its
// track list reports, and position 1000 is where the exported clip row starts.
PTSLSpotContext edlContext() {
    PTSLSpotContext context;
    context.destination = PTSLSpotDestination::currentTrack;
    context.sessionID = QStringLiteral("session-1");
    context.samplePosition = QStringLiteral("1000");
    context.selectedTrackID = QStringLiteral("track-1");
    context.hostMajorVersion = 2024;
    context.hostMinorVersion = 10;
    context.sessionName = QStringLiteral("Session");
    context.sessionSampleRate = 48000;
    context.selectedTrackChannelCount = 1;
    context.selectedTracks = {PTSLSelectedTrack{QStringLiteral("track-1"), QStringLiteral("Target"), 1, std::nullopt}};
    context.legacySpotMethod = LegacySpotMethod::appleEvents;
    context.sessionDirectorySource = QStringLiteral("unknown");
    return context;
}

// One placement against its own host; the commands the host saw.
QStringList runImport(const QString& root, const QString& label, std::optional<bool> isBenchmarkBuild) {
    const QDir folder(QDir(root).filePath(QStringLiteral("edl-") + label));
    if (!QDir().mkpath(folder.path())) throw SelfCheckError::assertion(QStringLiteral("could not create edl-") + label);
    const QString host = folder.filePath(QStringLiteral("ptslcmd"));
    const QString log = folder.filePath(QStringLiteral("commands.txt"));
    const QString fixture = folder.filePath(QStringLiteral("fixture.wav"));
    script(host, edlHost(log, folder.filePath(QStringLiteral("edl-count.txt"))));
    // The host script does not open the media, so a few plain bytes stand for the audio file.
    writeFixtureFile(fixture, QByteArrayLiteral("offline fixture"));

    // A real log object is handed over, so that a missing export is due to the build flag and not
    // to a null log.
    SpotBenchmarkLog::OperationLog operationLog(SpotBenchmarkLog::Operation::currentTrack);
    std::vector<std::filesystem::path> published;
    SpotSendState sendState;
    try {
        // An empty flag falls back to what the build reports; a given one replaces it. That is how
        // the benchmark branch is reached from a normal build.
        PTSLSpotRoutes::importToCurrentTrackBody(localPath(fixture), edlContext(), 48000.0, 1.0, localPath(host),
                                                 &operationLog, SpotPlacementMode::fullClip, std::nullopt, 1,
                                                 std::nullopt, false, nullptr,
                                                 isBenchmarkBuild.value_or(SpotBenchmarkLog::isBenchmarkBuild()),
                                                 published, {}, sendState);
    } catch (...) {
        // Published media may be removed only while the send state rules out both that the host
        // was sent it and that the host refers to it. Otherwise the files stay, even though the
        // placement failed.
        if (!sendState.mediaMayHaveBeenSent && !sendState.mediaMayBeReferenced)
            SpotOperationCleanup::removeRejectedMedia(published, std::current_exception());
        // A bare throw passes the original error on to the check, with its type intact.
        throw;
    }
    return lines(log);
}

}  // namespace

// The absence of exports proves something only if the placement really ran, so the import and spot
// commands are looked for before the exports are ruled out.
void currentTrackEDLGate(const QString& root) {
    const QString prefix = QStringLiteral("ptslTransport: ");
    // In a benchmark build the run without an explicit flag would export as well, and the
    // comparison below would lose its meaning.
    expect(!SpotBenchmarkLog::isBenchmarkBuild(),
           prefix + QStringLiteral("EDL gate regression must run with the normal, logging-disabled build"));
    const TransportOverride process(PTSLTransportMode::process);
    const QString exportCommand = QStringLiteral("CId_ExportSessionInfoAsText");

    const QStringList normal = runImport(root, QStringLiteral("normal"), std::nullopt);
    expect(normal.contains(QStringLiteral("CId_Import")) && normal.contains(QStringLiteral("CId_Spot")),
           prefix + QStringLiteral("normal fixture exercised the legacy import and placement commands"));
    expect(!normal.contains(exportCommand),
           prefix + QStringLiteral("a real non-nil OperationLog in a normal build causes zero placement EDL exports "
                                   "(commands=") + listText(normal) + QLatin1Char(')'));

    const QStringList benchmark = runImport(root, QStringLiteral("benchmark"), true);
    // Two is the exact number: the baseline without the clip and the verification read that shows
    // it. A third would be a repeated read, and a single one would leave nothing to compare.
    expect(benchmark.count(exportCommand) == 2,
           prefix + QStringLiteral("benchmark legacy placement reads baseline and verification EDLs (commands=") +
               listText(benchmark) + QLatin1Char(')'));
}

}  // namespace lumeret::PTSLTransportSelfCheck
