// The stages newTrackIdentification and newTrackSessionDirectory: finding the track a spot to a new
// track created, and the session folder decision before such a spot.
#include "selfcheck/core/ProToolsStages.h"
#include "selfcheck/core/StageSupport.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FixtureFiles.h"
#include "selfcheck/kit/RiffBytes.h"
#include "selfcheck/kit/SelfCheckError.h"

#include "protools/PTSLService.h"
#include "protools/engine/NewTrackReconciliation.h"
#include "protools/engine/SessionMediaPublication.h"
#include "spot/media/SpotImportPlan.h"
#include "spot/timing/SpotBenchmarkLog.h"

#include <nlohmann/json.hpp>

#include <QDir>

namespace lumeret::SelfCheck {

namespace {

// The braced ID of the 5.1 row. The built answer, the lookup by ID and the spelling check all use
// it, so a change here must also reach the bare spelling in idSpelling.
const QString newTrackID = QStringLiteral("{00000000-2a000000-a7d20be7-39c349ad}");

// Builds one row of the track list. The ID and its compressed form are separate arguments because
// a track must be found by either. nlohmann::json reads a brace list of pairs that each start with
// a string as an object, which is why the nested braces need no explicit type.
nlohmann::json trackRow(int index, const char* name, const char* format, const QString& id, const char* compressed,
                        const char* color, bool containsClips) {
    return {{"index", index},
            {"name", name},
            {"format", format},
            {"id", id.toStdString()},
            {"id_compressed", compressed},
            {"color", color},
            {"track_attributes", {{"contains_clips", containsClips}}},
            {"parent_folder_id", ""},
            {"height", 100},
            {"timebase", "TTimebase_Samples"}};
}

// One completed page of a longer list, between separator lines as the client prints it.
QString response(const nlohmann::json& rows, int total) {
    // The total is passed in and not counted from the rows: 13 tracks with two rows on the page
    // shows that the parser takes it from the pagination block.
    const nlohmann::json document = {
        {"header", {{"command", "CId_GetTrackList"}, {"status", "Completed"}, {"version", 0}}},
        {"responseBodyJson", {{"pagination_response", {{"limit", 1000}, {"offset", 0}, {"total", total}}}, {"track_list", rows}}},
        {"responseErrorJson", nlohmann::json::object()}};
    const QString separator(50, QLatin1Char('-'));
    return separator + QLatin1Char('\n') + QString::fromStdString(document.dump()) + QLatin1Char('\n') + separator;
}

// Demands the exact values of newTrackIdentificationAnswer: a total of 13, a stereo row and then a
// 5.1 row. The size is checked before the rows are indexed.
void trackListPage(const QString& answer) {
    const PTSLService::TrackList list = PTSLService::completedTrackList(answer);
    expect(list.total == 13 && list.tracks.size() == 2, QStringLiteral("PT 2026 pagination and rows parse"));
    expect(list.tracks[0].channelCount == 2 && list.tracks[1].channelCount == 6,
           QStringLiteral("track formats are decoded in the same GetTrackList response"));

    // Six channels also prove that the right row was found, because the other row would give 2.
    expect(PTSLService::trackChannelCount(newTrackID, answer) == 6, QStringLiteral("the new 5.1 track is verified by its braced ID"));
    expect(PTSLService::trackChannelCount(QStringLiteral("cTsCm55WVsPWaaacOaaaaa"), answer) == 6,
           QStringLiteral("the same track is verified by id_compressed"));
}

// The two spellings differ only in their braces, so the match rests on normalizedTrackID. The
// {ABC} example shows both of its steps: braces go and letters turn to lower case, giving abc.
void idSpelling() {
    const QString bare = QStringLiteral("00000000-2a000000-a7d20be7-39c349ad");
    const bool same = newTrackID == bare || PTSLService::normalizedTrackID(newTrackID) == PTSLService::normalizedTrackID(bare);
    expect(same && PTSLService::normalizedTrackID(QStringLiteral("{ABC}")) == QStringLiteral("abc"),
           QStringLiteral("braced and bare track IDs compare as the same track"));
}

// A created track may carry a dot and a number after the requested name. The first row has a dot
// inside the requested name as well, so the suffix must be what follows the whole name, not what
// follows the first dot. Door.unsafe fails because its suffix is not a number.
void createdNames() {
    struct Row {
        const char* created;
        const char* requested;
        bool expected;
        const char* message;
    };
    const Row rows[] = {
        {"Lumeret 5.1 abcd1234.1", "Lumeret 5.1 abcd1234", true, "Pro Tools' numeric name suffix is accepted"},
        {"Door.2", "Door", true, "Pro Tools' numeric name suffix is accepted"},
        {"Door.unsafe", "Door", false, "an unrelated name suffix is not mistaken for the new track"},
    };
    for (const Row& row : rows) {
        expect(PTSLNewTrack::createdTrackMatchesRequest(QString::fromUtf8(row.created), QString::fromUtf8(row.requested),
                                                        true) == row.expected,
               QString::fromUtf8(row.message));
    }
}

// New tracks are those in the second list whose ID is not in the first. The respelled entry is the
// same track without braces, so comparing raw strings would report it as new and a spot could be
// tied to the wrong track.
void trackDifference() {
    const PTSLTrackIdentity before {QStringLiteral("{track-a}"), QStringLiteral("S1"), QStringLiteral("track-a"), std::nullopt};
    const PTSLTrackIdentity added {QStringLiteral("track-b"), QStringLiteral("New"), QStringLiteral("track-b"), 6};
    const PTSLTrackIdentity respelled {QStringLiteral("track-a"), QStringLiteral("S1"), std::nullopt, std::nullopt};

    const auto created = PTSLNewTrack::newTracks({before}, {before, added});
    expect(created.size() == 1 && created[0].channelCount == 6,
           QStringLiteral("the new track is the ID difference, with its format already known"));
    expect(PTSLNewTrack::newTracks({before}, {respelled}).empty(),
           QStringLiteral("an ID respelled without braces is not mistaken for a new track"));
}

// The sample message holds a path, a quoted name and a braced ID. The path has a space in it, so
// redaction that ended at the first space would leave the later folder name Secret in the text.
void failureRedaction() {
    const QString safe =
        SpotBenchmarkLog::safeFailureMessage(QStringLiteral("Pro Tools rejected /Users/Selvo Ruant/Secret/file.wav for \"Boom\" {ABC}"));
    bool clean = safe.contains(QStringLiteral("Pro Tools rejected"));
    for (const char* word : {"Selvo", "Secret", "Boom", "ABC"}) clean = clean && !safe.contains(QString::fromUtf8(word));
    expect(clean, QStringLiteral("benchmark failure details keep the cause without paths or names"));
}

// A mono 24-bit WAV of six silent frames, with or without a recorder bext.
QString wav(const QString& folder, const QString& name, bool withBext) {
    using riff::u16;
    using riff::u32;
    // PCM, one channel, 48000 Hz: 3 bytes a frame give 144000 bytes a second, and these fields
    // must agree with each other. The 18 data bytes below are the six frames.
    QByteArray chunks = riff::chunk("fmt ", u16(1) + u16(1) + u32(48000) + u32(144000) + u16(3) + u16(24));
    // The text is 36 bytes long, and 36 + 566 = 602 is the size of the fixed bext fields before
    // any coding history. The text therefore falls in the description, the first field. Changing
    // it means changing the padding too.
    if (withBext) chunks += riff::chunk("bext", QByteArray("A=PCM,F=48000,W=24,M=mono,T=recorder") + QByteArray(566, '\0'));
    chunks += riff::chunk("data", QByteArray(18, '\0'));
    const QString path = QDir(folder).filePath(name);
    // The RIFF size counts the WAVE tag and the chunks but not the first eight bytes. Without bext
    // that is 24 + 26 + 4 = 54 for a file of 62 bytes. The chunk bodies are 16, 602 and 18 bytes,
    // all even, so no pad byte is needed.
    writeFixtureFile(path, QByteArray("RIFF") + u32(uint32_t(chunks.size() + 4)) + QByteArray("WAVE") + chunks);
    return path;
}

// A new-track spot in which only the audio folder varies. Passing none leaves the directory unset,
// as when the session folder could not be found, so a different result between two rows comes from
// the file or the folder.
PTSLSpotContext context(const std::optional<QString>& directory) {
    PTSLSpotContext context;
    context.destination = PTSLSpotDestination::newTrack;
    context.sessionID = QStringLiteral("self-test-session");
    context.samplePosition = QStringLiteral("0");
    context.hostMajorVersion = 2026;
    context.hostMinorVersion = 4;
    context.sessionName = QStringLiteral("Self Test");
    if (directory) context.sessionAudioFilesDirectory = fsPath(*directory);
    context.sessionSampleRate = 48000.0;
    context.legacySpotMethod = LegacySpotMethod::appleEvents;
    context.sessionDirectorySource = QStringLiteral("unknown");
    return context;
}

}  // namespace

// The two rows have IDs that share their first and last two groups, and compressed IDs that differ
// only in the last letter, so a partial comparison could pick the stereo track.
QString newTrackIdentificationAnswer() {
    const nlohmann::json rows = nlohmann::json::array(
        {trackRow(1, "S1", "TFormat_Stereo", QStringLiteral("{00000000-11111111-a7d20be7-39c349ad}"),
                  "cTsCm55WVsPWaaacOaaaab", "#ff13355f", true),
         trackRow(2, "Lumeret 5.1 abcd1234.1", "TFormat_5_1", newTrackID, "cTsCm55WVsPWaaacOaaaaa", "#ff223344", false)});
    return response(rows, 13);
}

void newTrackIdentification() { newTrackIdentification(newTrackIdentificationAnswer()); }

// Only trackListPage reads the answer passed in; the other groups work on their own constants. An
// answer from another source must therefore hold the same total, rows and IDs as the built one.
void newTrackIdentification(const QString& trackListAnswer) {
    trackListPage(trackListAnswer);
    idSpelling();
    createdNames();
    trackDifference();
    failureRedaction();
}

void newTrackSessionDirectory() {
    // Declared before the temporary folder, so it is destroyed after it and stays in force while
    // the folder is cleaned up.
    const PrivateDiagnostics diagnostics;
    const TemporaryFolder stage(QStringLiteral("mervane-new-track-folder-"));
    const QString audioFiles = makeSubfolder(stage.path(), QStringLiteral("Audio Files"));
    // Only a path: the folder is never created, which makes it the stale one in the last row
    // below.
    const QString missing = stage.filePath(QStringLiteral("Missing"));
    withRedactedErrors([&] {
        const QString recorder = wav(stage.path(), QStringLiteral("131DT01.WAV"), true);
        const QString plain = wav(stage.path(), QStringLiteral("plain.wav"), false);

        // The rows below rest on this distinction. The two files differ only in the bext chunk, so
        // that chunk alone must decide the answer.
        expect(SessionMediaPublication::newTrackMetadataWAVNeedsAudioFilesDirectory(fsPath(recorder)),
               QStringLiteral("a recorder WAV is recognized as needing the session folder"));
        expect(!SessionMediaPublication::newTrackMetadataWAVNeedsAudioFilesDirectory(fsPath(plain)),
               QStringLiteral("a plain WAV does not require the session folder"));

        struct Row {
            QString file;
            std::optional<QString> folder;
            std::optional<QString> expected;
            const char* message;
        };
        // Only a metadata WAV together with an existing folder yields a path. The other three rows
        // yield none for different reasons, and none of them may throw, since an exception here
        // would end the stage.
        const Row rows[] = {
            {recorder, audioFiles, audioFiles, "new_track with a metadata WAV and a resolved folder links it"},
            {plain, std::nullopt, std::nullopt, "a plain WAV still proceeds without a folder"},
            {recorder, std::nullopt, std::nullopt, "a metadata WAV without a folder falls back instead of throwing"},
            {recorder, missing, std::nullopt, "a stale Audio Files folder falls back instead of throwing"},
        };
        for (const Row& row : rows) {
            const auto folder = SessionMediaPublication::validatedNewTrackAudioFilesDirectory(fsPath(row.file), context(row.folder));
            // The path is wrapped in an optional because a bare path and nullopt have no common
            // type for the conditional.
            const std::optional<std::filesystem::path> expected =
                row.expected ? std::optional(fsPath(*row.expected)) : std::nullopt;
            expect(folder == expected, QString::fromUtf8(row.message));
        }

        // The file is at 48000 Hz and the other rate is 96000, so a plain copy would not do even
        // though the folder is known.
        const SpotImportPlan plan = SpotImportPlan::make(fsPath(recorder), 48000.0, 96000.0, fsPath(audioFiles));
        expect(plan.action == SpotImportAction::conformThenCopy,
               QStringLiteral("a metadata WAV at another rate is conformed, not converted by Pro Tools"));

        // Only a fragment of each message is compared, so the wording around it can change. The
        // two causes must stay apart: a missing session path tells the user to save, while a
        // failed connection tells what happens to the file.
        expect(SessionMediaPublication::newTrackSessionDirectoryFailureMessage(
                   QStringLiteral("GetSessionPath: response contained no session path"))
                   .contains(QStringLiteral("has not been saved")),
               QStringLiteral("an empty session path is reported as an unsaved session"));
        expect(SessionMediaPublication::newTrackSessionDirectoryFailureMessage(QStringLiteral("Could not connect to Pro Tools"))
                   .contains(QStringLiteral("will be converted")),
               QStringLiteral("a host failure explains the conversion fallback"));
    });
}

}  // namespace lumeret::SelfCheck
