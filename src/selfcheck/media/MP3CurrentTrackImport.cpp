/*
 * Drives the current-track import against a shell script that stands in for the host's
 * command-line client. currentTrackImport() writes two canned replies and the script, runs the
 * import, then judges it from the outside: by the calls the script logged and by the WAV left in
 * the session's audio folder. The replies and the script must be in place before the import
 * starts, and the log is read only after it has returned. On failure, the state the import filled
 * in decides whether its files may be removed.
 */
#include "selfcheck/media/MP3PreparationSelfCheck.h"

#include "protools/engine/PTSLSpotRoutes.h"
#include "selfcheck/kit/FakeScripts.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "spot/media/LegacySpotMedia.h"
#include "spot/media/SpotOperationCleanup.h"

#include <nlohmann/json.hpp>

#include <QFileInfo>

namespace lumeret::MP3PreparationSelfCheck {

namespace fs = std::filesystem;

namespace {

const QString prefix = QStringLiteral("MP3 preparation: ");

void require(bool condition, const QString& message) { expect(condition, prefix + message); }

// The offline session on host 2026.4, at sample 120,000, its current track named "Mono" and first,
// its audio folder given.
PTSLSpotContext modernContext(const fs::path& audioFiles) {
    // Fields not set here keep their offline values, among them the 48 kHz session rate that the
    // final verify() relies on.
    PTSLSpotContext context = offlineContext();
    context.sessionID = QStringLiteral("offline-modern-session");
    context.samplePosition = QStringLiteral("120000");
    context.hostMajorVersion = 2026;
    context.hostMinorVersion = 4;
    context.sessionName = QStringLiteral("Offline Modern");
    context.sessionAudioFilesDirectory = audioFiles;
    // The track ID is the one offlineContext() also puts in selectedTrackID; the two must agree
    // for the selected track to be found in this list.
    context.selectedTracks = {PTSLSelectedTrack {QStringLiteral("offline-track"), QStringLiteral("Mono"), 1, 0}};
    return context;
}

// The client logs "<command>\t<JSON request>" per call and answers the import and the spot from
// their reply files, anything else with an empty completed reply.
QString fakeClient(const fs::path& calls, const fs::path& importReply, const fs::path& spotReply) {
    // The script takes the command from its first argument and the JSON request from its fifth, so
    // it depends on the order in which the client is called. Appending keeps the calls in
    // sequence, and each path is shell-quoted because the folder names may hold spaces, as "Audio
    // Files" does.
    return QStringList {
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("printf '%s\\t%s\\n' \"$1\" \"$5\" >> ") + shellQuoted(fromLocalPath(calls)),
        QStringLiteral("case \"$1\" in"),
        QStringLiteral("  CId_ImportAudioToClipList) cat ") + shellQuoted(fromLocalPath(importReply)) +
            QStringLiteral(";;"),
        QStringLiteral("  CId_SpotClipsByID) cat ") + shellQuoted(fromLocalPath(spotReply)) + QStringLiteral(";;"),
        QStringLiteral("  *) printf '%s\\n' '{\"header\":{\"status\":\"Completed\"},\"responseBodyJson\":{}}';;"),
        QStringLiteral("esac"),
    }.join(QLatin1Char('\n'));
}

// With no log, the caller finds zero imports and fails with its own message about the count
// instead of a file error.
QStringList logLines(const fs::path& log) {
    QByteArray bytes;
    try {
        bytes = readBytes(fromLocalPath(log));
    } catch (...) {
        // An unreadable log counts as empty.
    }
    return QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The tab belongs to the match, so a longer command name that merely begins with this one is not
// counted.
QStringList linesOf(const QStringList& lines, const QString& command) {
    QStringList matching;
    for (const QString& line : lines) {
        if (line.startsWith(command + QLatin1Char('\t'))) matching << line;
    }
    return matching;
}

// The one path and the operation of the logged import request.
std::pair<fs::path, QString> importedFile(const QString& line) {
    const QString failure = QStringLiteral("modern Current import request contains one path");
    const QStringList pieces = line.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
    const qsizetype tab = line.indexOf(QLatin1Char('\t'));
    require(pieces.size() >= 2 && tab >= 0, failure);
    // Everything after the first tab is taken, not the second piece of the split, so a tab inside
    // the request would not cut the JSON short. Malformed JSON leaves as the parser's own
    // exception.
    const std::string text = line.mid(tab + 1).toStdString();
    const nlohmann::json request = nlohmann::json::parse(text);
    require(request.is_object(), failure);
    const auto files = request.find("file_list");
    const auto operation = request.find("audio_operations");
    // Each iterator is tested against the end before it is used, and the array size before its
    // first element, so a request lacking a field fails with the message above.
    require(files != request.end() && files->is_array() && files->size() == 1 && (*files)[0].is_string() &&
                operation != request.end() && operation->is_string(),
            failure);
    return {fs::path((*files)[0].get<std::string>()), QString::fromStdString(operation->get<std::string>())};
}

}  // namespace

// Takes the mono MP3 together with the bytes it had before, so that a change to the source shows
// at the end. Everything else is created below root.
void currentTrackImport(const fs::path& mono, const QByteArray& originalBytes, const fs::path& root) {
    const fs::path audioFiles = root / "fake-session" / "Audio Files";
    fs::create_directories(audioFiles);
    const fs::path calls = root / "fake-host-calls.txt";
    const fs::path importReply = root / "import-reply.json";
    const fs::path spotReply = root / "spot-reply.json";
    // The import reply offers a single clip ID, "clip1", for the one file requested.
    writeBytes(fromLocalPath(importReply),
               QByteArrayLiteral("{\"header\":{\"command\":\"ImportAudioToClipList\",\"status\":\"Completed\"},"
                                 "\"responseBodyJson\":{\"file_list\":[{\"destination_file_list\":[{\"clip_id_list\":"
                                 "[\"clip1\"]}]}]}}"));
    writeBytes(fromLocalPath(spotReply),
               QByteArrayLiteral("{\"header\":{\"command\":\"SpotClipsByID\",\"status\":\"Completed\"},"
                                 "\"responseBodyJson\":{}}"));
    const fs::path client = root / "ptslcmd";
    writeExecutableScript(fromLocalPath(client), fakeClient(calls, importReply, spotReply));

    std::vector<fs::path> published;
    SpotSendState sendState;
    try {
        // 44100 and 1.6 are the rate and length in seconds of the tone that encodeMP3() makes.
        // published and sendState are read in the handler below, so they are declared outside the
        // try block.
        PTSLSpotRoutes::importToCurrentTrackBody(mono, modernContext(audioFiles), 44100, 1.6, client, nullptr,
                                                 SpotPlacementMode::fullClip, std::nullopt, 1, std::nullopt, false,
                                                 nullptr, false, published, {}, sendState);
    } catch (...) {
        // Files may be deleted only while neither flag is set: once the host may have received or
        // referenced the media, removing it could leave a session clip without its audio. The
        // import's exception is then passed on.
        if (!sendState.mediaMayHaveBeenSent && !sendState.mediaMayBeReferenced) {
            SpotOperationCleanup::removeRejectedMedia(published, std::current_exception());
        }
        throw;
    }

    const QStringList lines = logLines(calls);
    const QStringList imports = linesOf(lines, QStringLiteral("CId_ImportAudioToClipList"));
    // Exact counts, so a repeated request fails as much as a missing one.
    require(imports.size() == 1 && linesOf(lines, QStringLiteral("CId_SpotClipsByID")).size() == 1,
            QStringLiteral("Current import and placement execute exactly once"));
    const auto [imported, operation] = importedFile(imports.front());

    std::vector<fs::path> waves;
    // Looks at the folder itself, not at subfolders, and accepts the suffix in any letter case.
    for (const auto& entry : fs::directory_iterator(audioFiles)) {
        if (QFileInfo(fromLocalPath(entry.path().filename())).suffix().toLower() == QStringLiteral("wav")) {
            waves.push_back(entry.path());
        }
    }
    require(operation == QStringLiteral("AddAudio") && LegacySpotMedia::isInDirectory(imported, audioFiles),
            QStringLiteral("modern Current uses AddAudio from the session Audio Files directory"));
    // The count is tested first, as front() needs an element. The file found must also be the one
    // named in the request, so a stray WAV cannot stand in for it.
    require(waves.size() == 1 && LegacySpotMedia::refersToSameFile(waves.front(), imported),
            QStringLiteral("one persistent session WAV remains after the temporary preparation container is cleaned"));
    // The session's 48 kHz is expected, not the 44.1 kHz of the source: the imported file must be
    // the converted one.
    verify(imported, mono, std::nullopt, 1, 48000);
    require(readBytes(fromLocalPath(mono)) == originalBytes,
            QStringLiteral("modern Current leaves the source MP3 byte-identical"));
}

}  // namespace lumeret::MP3PreparationSelfCheck
