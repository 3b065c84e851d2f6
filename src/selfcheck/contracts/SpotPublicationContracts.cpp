/*
 * Sends WAV copies through PTSLService to a scripted fake host and checks what was imported, where
 * it was placed and which files exist afterwards. One check covers a send onto the current track,
 * the other a send onto a new track. Both build a table of cases and give each case its own
 * temporary folder, with a session audio folder and, for external sources, a library folder.
 * Source bytes and metadata chunks are read before the send, because the later checks compare
 * against them. After the send, three things have to agree: the host's logged requests, the host's
 * session state and the WAV files on disk.
 */
#include "platform/audio/AudioFile.h"
#include "protools/appleevents/PTSLAppleEvents.h"
#include "protools/engine/DirectImportMaterial.h"
#include "selfcheck/contracts/HostContractKit.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/transport/PTSLTransportChecks.h"
#include "spot/media/LegacySpotMedia.h"
#include "spot/media/SpotImportPlan.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <cmath>

namespace lumeret::SpotContractsSelfCheck {

namespace {

using Mode = ExplicitFakeHost::Mode;
using PTSLTransportSelfCheck::listText;

// The source copy under test: the recording archived into an mvBX copy, or copied as it is.
void makeCopy(const std::filesystem::path& recording, const std::filesystem::path& copy, bool archived) {
    if (archived) {
        MetadataWAVConformer::archiveOriginalBext(recording, copy);
    } else {
        // With no copy options, copy_file throws when the target already exists, so the copy must
        // be the first file written under its name.
        std::filesystem::copy_file(recording, copy);
    }
}

// The one path of a request's "file_list", when it holds exactly one string.
std::optional<std::filesystem::path> singlePath(const std::optional<nlohmann::json>& request) {
    // A missing request, a non-object or an empty object ends here, so the lookup below only runs
    // on an object that has members.
    if (!request || !request->is_object() || request->empty()) {
        return std::nullopt;
    }
    const auto list = request->find("file_list");
    // The tests run from left to right: the type and the size are known to fit before element 0 is
    // read. A list of two paths is refused just like an empty one.
    if (list == request->end() || !list->is_array() || list->size() != 1 || !(*list)[0].is_string()) {
        return std::nullopt;
    }
    return std::filesystem::path((*list)[0].get<std::string>());
}

// A request without the key yields null, which differs from the string, so it counts as not
// adding. The request must be a JSON object, since value() throws on other types; callers make
// sure of that by testing singlePath first.
bool addsAudio(const nlohmann::json& request) { return request.value("audio_operations", nlohmann::json()) == "AddAudio"; }

// Turns the WAV paths into text for the failure message of the new-track check.
QStringList pathTexts(const std::vector<std::filesystem::path>& paths) {
    QStringList texts;
    for (const auto& path : paths) {
        texts << fromLocalPath(path);
    }
    return texts;
}

// One send onto the current track. The fields decide how the source is prepared and which checks
// apply after the send.
struct CurrentCase {
    // True puts the source copy in the session's audio folder, false in the library folder beside
    // the session.
    bool inSession;
    bool archived;
    // Must equal the channel count of the recording, because the fake host, the track session and
    // the context are all set up with it.
    int channels;
    // An optional recording from outside the temporary folder; without it a small BWF is
    // generated.
    std::optional<std::filesystem::path> real;
    // Passed on as the request's ownership flag. An owned source gets its own checks and skips
    // those for borrowed files.
    bool owned;

    // Names the case in failure messages. It leaves the closing bracket to the caller, which also
    // supplies the opening one.
    QString label() const {
        return QStringLiteral("current in_session=") + boolText(inSession) + QStringLiteral(", mvBX=") + boolText(archived) +
               QStringLiteral(", channels=") + QString::number(channels) + QStringLiteral(", real=") +
               boolText(real.has_value()) + QStringLiteral(", operation_owned=") + boolText(owned);
    }
};

// Two channel counts, two places and two archive states give 8 generated cases. The optional
// fixture adds 4 and the owned case 1, so the list holds 9 or 13.
std::vector<CurrentCase> currentCases() {
    std::vector<CurrentCase> cases;
    for (int channels : {1, 2}) {
        for (bool inSession : {true, false}) {
            cases.push_back({inSession, true, channels, std::nullopt, false});
            cases.push_back({inSession, false, channels, std::nullopt, false});
        }
    }
    if (const auto real = own02Fixture()) {
        const AudioFile file(*real);
        // The fixture has to fit the assumptions of the generated cases: durationOf divides by
        // 48000, and the generated cases use one or two channels.
        check((file.channelCount() == 1 || file.channelCount() == 2) && std::abs(file.sampleRate() - 48000) < 0.01,
              QStringLiteral("optional full Current ownership fixture must be same-rate mono/stereo"));
        const auto chunks = SpotImportPlan::metadataChunks(*real);
        // The archived cases need an original bext to archive, and the plain ones must start
        // without an mvBX, or the two kinds could not be told apart.
        check(chunk(chunks, "bext") && !chunk(chunks, "mvBX"),
              QStringLiteral("optional full Current ownership fixture starts with BEXT and no mvBX"));
        for (bool inSession : {true, false}) {
            cases.push_back({inSession, true, file.channelCount(), real, false});
            cases.push_back({inSession, false, file.channelCount(), real, false});
        }
    }
    // The single owned case: a mono source inside the session, without mvBX.
    cases.push_back({true, false, 1, std::nullopt, true});
    return cases;
}

// Divides by a fixed 48000, so 24000 frames give 0.5 seconds. The result is right only for files
// at that rate.
double durationOf(const std::filesystem::path& file) { return double(AudioFile(file).frameLength()) / 48000.0; }

// The second send of a borrowed in-session file: the same original again, nothing added.
void secondBorrowedSend(PTSLService& service, const PTSLService::SpotRequest& first, const ExplicitFakeHost& host,
                        const std::filesystem::path& existing, const std::filesystem::path& audioFiles,
                        const QByteArray& existingBytes, const QString& label) {
    // Copying the first request keeps its context, so both sends aim at the same track. The first
    // send must have finished on this same host before this runs.
    PTSLService::SpotRequest again = first;
    again.audioDurationSeconds = durationOf(existing);
    again.deliveryIsOwned = false;
    spotAndWait(service, again, QStringLiteral("second borrowed Current timeout (") + label + QLatin1Char(')'),
                QStringLiteral("second borrowed Current has no result"));
    // The host's log holds both sends, so the counts checked below are totals of 2 and not the
    // commands of the second send alone.
    const QStringList names = commandNames(host);
    std::vector<std::filesystem::path> imports;
    for (const QString& line : linesBeginningWith(host, QStringLiteral("CId_ImportAudioToClipList "))) {
        const auto request = loggedRequest(line);
        const auto path = singlePath(request);
        // A path exists only when the request is an object, which makes the dereference in the
        // second operand valid. The push below relies on check not returning after a failure.
        check(path && addsAudio(*request), QStringLiteral("second borrowed Current import is not a single AddAudio"));
        imports.push_back(*path);
    }
    const auto wavs = wavEntries(audioFiles);
    // all_of is true for an empty list, so the check below also asks for exactly two imports.
    const bool sameOriginal = std::all_of(imports.begin(), imports.end(), [&](const std::filesystem::path& path) {
        return LegacySpotMedia::refersToSameFile(path, existing);
    });
    // The size test stands before front(), which must not be called on an empty list. One WAV that
    // is the original shows that neither send left another copy in the session folder.
    check(names.count(QStringLiteral("ImportAudioToClipList")) == 2 && names.count(QStringLiteral("SpotClipsByID")) == 2 &&
              !names.contains(QStringLiteral("GetSessionPath")) && !names.contains(QStringLiteral("CreateNewTracks")) &&
              wavs.size() == 1 && LegacySpotMedia::refersToSameFile(wavs.front(), existing) && imports.size() == 2 &&
              sameOriginal,
          QStringLiteral("two borrowed in-session Current sends reuse original UMID/path without another WAV or query"));
    // The bytes were read before the first send, so this comparison covers both sends.
    check(readBytes(fromLocalPath(existing)) == existingBytes,
          QStringLiteral("two borrowed in-session Current sends leave original source byte-identical"));
    const FakeHostSession session = host.session();
    // Each send places one clip per channel, so two sends make 2 clips for mono and 4 for stereo.
    const qsizetype clips = 2 * qsizetype(first.context.selectedTrackChannelCount.value());
    check(session.holdsOnly(host.startingTracks()) && session.placedOnlyOn(QStringLiteral("music"), clips) &&
              session.placedFrom(existing),
          QStringLiteral("two borrowed in-session Current sends place the original twice on the context's destination "
                         "track, on no other track, and change no track"));
}

}  // namespace

// Every case is sent once. The owned case then ends early, a borrowed external source is checked
// for its published copy, and a borrowed in-session source is sent a second time.
void spotCurrentTrackSessionMediaPublication() {
    const PrivateDiagnostics diagnostics;
    for (const CurrentCase& c : currentCases()) {
        const QString label = c.label();
        // The messages passed in end with an opening bracket; this adds the case label and closes
        // it.
        const auto labelled = [&](const char* message) { return QString::fromUtf8(message) + label + QLatin1Char(')'); };
        // A folder per case keeps the WAV count honest, since wavEntries would otherwise see files
        // from earlier cases.
        const TemporaryFolder root = temporaryDirectory(QStringLiteral("full-current-owned"));
        const std::filesystem::path folder = localPath(root.path());
        const std::filesystem::path audioFiles = folder / "Session" / "Audio Files";
        std::filesystem::create_directories(audioFiles);
        std::filesystem::create_directories(folder / "Library");
        // The recording is made in the case's root and not in the audio folder, so it does not
        // count as a session WAV.
        const std::filesystem::path recording =
            c.real ? *c.real : makeBWF(folder, QStringLiteral("Recorder.wav"), plainBWF(c.channels));
        // Read before the copy is made, so the last check also covers what makeCopy does to the
        // fixture.
        const QByteArray realBytes = c.real ? readBytes(fromLocalPath(*c.real)) : QByteArray();
        const std::filesystem::path existing = (c.inSession ? audioFiles : folder / "Library") / "Existing.wav";
        makeCopy(recording, existing, c.archived);
        // Taken after the archive step and before the send: these bytes are the state that a
        // borrowed source must keep.
        const QByteArray existingBytes = readBytes(fromLocalPath(existing));
        const auto existingChunks = SpotImportPlan::metadataChunks(existing);

        // The host gets no session file here, because this route already knows the audio folder
        // and must not ask for the session path.
        ExplicitFakeHost host(folder, Mode::success, std::nullopt, c.channels, false, ExplicitFakeHost::Profile::modern);
        // Sets the tracks that the session has before the send. The later checks compare with this
        // start to show that no track was added or changed.
        host.startWith(currentTrackSession(c.channels));
        // The context carries the audio folder, which is why a GetSessionPath query would count as
        // an extra round trip below.
        PTSLSpotContext context = currentTrackContext(audioFiles, c.channels);
        context.sessionID = QStringLiteral("full-current-session");

        PTSLService service;
        const PTSLService::SpotRequest request = spotRequest(existing, context, durationOf(existing), c.owned, host);
        spotAndWait(service, request, labelled("full Current fake-host timeout ("), labelled("full Current returned no result ("));

        const QStringList names = commandNames(host);
        check(names.count(QStringLiteral("ImportAudioToClipList")) == 1 && names.count(QStringLiteral("SpotClipsByID")) == 1 &&
                  !names.contains(QStringLiteral("CreateNewTracks")) && !names.contains(QStringLiteral("GetSessionPath")),
              labelled("full Current imports/places once, creates no track and adds no known-folder query ("));
        const QStringList importLines = linesBeginningWith(host, QStringLiteral("CId_ImportAudioToClipList "));
        // front() on the next line needs a non-empty list, so the count is checked first.
        check(importLines.size() == 1, labelled("full Current import request unreadable ("));
        // Kept in a variable because the operation is read from it again after the path has been
        // taken out.
        const auto importRequest = loggedRequest(importLines.front());
        const auto imported = singlePath(importRequest);
        check(imported.has_value(), labelled("full Current import request unreadable ("));
        const auto wavs = wavEntries(audioFiles);
        const FakeHostSession session = host.session();
        // A stereo file must give two clips and a mono file one, all made from the imported path
        // and all on the track named music.
        check(session.holdsOnly(host.startingTracks()) && session.placedOnlyOn(QStringLiteral("music"), c.channels) &&
                  session.placedFrom(*imported),
              labelled("full Current places the import on the context's destination track at the cursor, on no other "
                       "track, and changes no track ("));

        // An owned file may be replaced by an archived version, so the rules for borrowed files do
        // not hold. Its imported file must lie in the audio folder and carry the source's bext as
        // mvBX.
        if (c.owned) {
            const auto importedChunks = SpotImportPlan::metadataChunks(*imported);
            check(chunk(importedChunks, "mvBX") == chunk(existingChunks, "bext") &&
                      LegacySpotMedia::isInDirectory(*imported, audioFiles) && addsAudio(*importRequest),
                  QStringLiteral("owned Current handoff must retain the prior original-BEXT archive policy"));
            // Skips the reuse and byte comparisons below, which describe borrowed sources.
            continue;
        }
        // Comparing with c.inSession covers both outcomes. In the session, the single WAV is the
        // original itself; from the library, it is a different file that was published into the
        // audio folder.
        check(wavs.size() == 1 && LegacySpotMedia::refersToSameFile(wavs.front(), *imported) &&
                  LegacySpotMedia::refersToSameFile(*imported, existing) == c.inSession && addsAudio(*importRequest),
              labelled("full Current reuses session original or publishes exactly one external copy ("));
        check(readBytes(fromLocalPath(existing)) == existingBytes, labelled("full Current never stamps or rewrites its borrowed source ("));
        // The second send needs the same service and host, so that the log adds up to two imports.
        if (c.inSession) {
            secondBorrowedSend(service, request, host, existing, audioFiles, existingBytes, label);
        } else {
            // A source that already has an mvBX must pass it on unchanged. A plain source has its
            // bext archived instead, so in both cases the copy holds the first known BEXT.
            const auto expected = chunk(existingChunks, "mvBX") ? chunk(existingChunks, "mvBX") : chunk(existingChunks, "bext");
            check(chunk(SpotImportPlan::metadataChunks(*imported), "mvBX") == expected,
                  labelled("full Current external handoff retains original BEXT protection ("));
        }
        if (c.real) {
            check(readBytes(fromLocalPath(*c.real)) == realBytes, labelled("full Current optional real fixture remains intact ("));
        }
    }
}

// Checks that sending onto a new track finds out whether the source already lies in the session,
// with at most one successful path query, and then adds it in place or publishes one copy.
void spotNewTrackSessionMediaPublication() {
    const PrivateDiagnostics diagnostics;
    // The new-track route by clip id is on in the contracts' own suite; the user's value is never touched.
    const ContractPreferences preferences;
    struct Case {
        // False sends a context without an audio folder, so the service has to ask the host for
        // the session path.
        bool folderKnown;
        bool inSession;
        bool archived;
        std::optional<std::filesystem::path> real;
        // Makes the host's session path query fail. It only matters while the folder is unknown,
        // since a known folder leads to no query.
        bool pathFailure;
    };
    // Three yes/no choices give 8 cases. The failure case makes 9 and the optional fixture 10.
    std::vector<Case> cases;
    for (bool folderKnown : {true, false}) {
        for (bool inSession : {true, false}) {
            for (bool archived : {true, false}) {
                cases.push_back({folderKnown, inSession, archived, std::nullopt, false});
            }
        }
    }
    if (const auto real = own02Fixture()) {
        cases.push_back({false, true, false, *real, false});
    }
    // The source does lie in the session here, but the failed query leaves the service unable to
    // tell.
    cases.push_back({false, true, false, std::nullopt, true});

    for (const Case& c : cases) {
        const QString label = QStringLiteral("folder_known=") + boolText(c.folderKnown) + QStringLiteral(", in_session=") +
                              boolText(c.inSession) + QStringLiteral(", mvBX=") + boolText(c.archived) +
                              QStringLiteral(", real_fixture=") + boolText(c.real.has_value()) +
                              QStringLiteral(", path_failure=") + boolText(c.pathFailure);
        const auto labelled = [&](const char* message) { return QString::fromUtf8(message) + label + QLatin1Char(')'); };
        const TemporaryFolder root = temporaryDirectory(QStringLiteral("spot-newtrack-") + boolText(c.folderKnown) +
                                                        QLatin1Char('-') + boolText(c.inSession) +
                                                        QStringLiteral("-archive-") + boolText(c.archived));
        const std::filesystem::path folder = localPath(root.path());
        const std::filesystem::path audioFiles = folder / "Session" / "Audio Files";
        const std::filesystem::path sourceFolder = c.inSession ? audioFiles : folder / "Library";
        std::filesystem::create_directories(audioFiles);
        // For an in-session source this is the folder just created; create_directories accepts one
        // that exists.
        std::filesystem::create_directories(sourceFolder);
        const std::filesystem::path raw = c.real ? *c.real : makeBWF(folder, QStringLiteral("Raw.wav"), surroundBWF());
        const QByteArray realBytes = c.real ? readBytes(fromLocalPath(*c.real)) : QByteArray();
        const std::filesystem::path existing = sourceFolder / "Existing.wav";
        makeCopy(raw, existing, c.archived);
        const QByteArray sourceBytes = readBytes(fromLocalPath(existing));
        const auto chunks = SpotImportPlan::metadataChunks(existing);
        // Tests the fixture itself, so that a source prepared wrongly is not mistaken for a fault
        // in the send.
        check(chunk(chunks, "mvBX").has_value() == c.archived, labelled("the ownership fixture has the requested BEXT archive ("));
        const SpotImportPlan plan = SpotImportPlan::make(existing, 48000.0, 48000.0, audioFiles);
        // With 48000 as both rates nothing needs converting, which leaves the source's place as
        // the reason to add or copy.
        check(!plan.requiresMetadataConform && plan.action == (c.inSession ? SpotImportAction::add : SpotImportAction::copy),
              labelled("same-rate session ownership determines the import plan ("));
        // The empty session file lies in the Session folder next to Audio Files. With the folder
        // unknown, the host's session path is what can lead the service to that folder.
        const std::filesystem::path sessionFile = audioFiles.parent_path() / "Contracts.ptx";
        writeBytes(fromLocalPath(sessionFile), {});
        const AudioFile audio(existing);
        // Read from the copy, so the host setup and the placement checks follow the fixture,
        // whether it is stereo or surround.
        const int n = audio.channelCount();
        if (c.real) {
            check(n == 2 && chunk(chunks, "bext") && std::abs(audio.sampleRate() - 48000) < 0.01,
                  QStringLiteral("the real OWN-02 fixture is a same-rate stereo BWF without mvBX"));
        }
        const ExplicitFakeHost host(folder, Mode::success, sessionFile, n, c.pathFailure, ExplicitFakeHost::Profile::modern);
        PTSLService service;
        // An unknown folder is passed on as nullopt, which must cause the single lookup counted
        // below.
        const PTSLSpotContext derived = explicitNewTrackContext(2026, 4, LegacySpotMethod::appleEvents, audioFiles)
                                            .withSessionAudioFilesDirectory(c.folderKnown ? std::optional(audioFiles) : std::nullopt);
        spotAndWait(service, spotRequest(existing, derived, 0.01, false, host), QStringLiteral("spot() fake-host flow timed out"),
                    QStringLiteral("spot() fake-host flow returned no result"));

        const QStringList commands = host.commands();
        QStringList lookups;
        for (const QString& command : commands) {
            // The prefix is removed only for the comparison. The list keeps the spelling that was
            // sent, because the failure check looks at the order of the two spellings.
            if (PTSLService::withoutCIdPrefix(command) == QStringLiteral("GetSessionPath")) {
                lookups << command;
            }
        }
        const QStringList importLines = linesBeginningWith(host, QStringLiteral("CId_ImportAudioToClipList "));
        if (c.pathFailure) {
            // The plain spelling comes first and the prefixed one second. A third entry would mean
            // that a later step tried again.
            check(lookups == QStringList({QStringLiteral("GetSessionPath"), QStringLiteral("CId_GetSessionPath")}),
                  QStringLiteral("failed ownership lookup uses one existing two-spelling cycle without a later retry"));
            // Anything but one import line gives an empty request, which the next check reports
            // before the request is read.
            const auto request = importLines.size() == 1 ? loggedRequest(importLines.front()) : std::nullopt;
            check(request && request->is_object(), QStringLiteral("failed ownership lookup retains one readable fallback import"));
            // Without a known folder the import must convert, although the file happens to lie in
            // the session.
            check(request->value("audio_operations", nlohmann::json()) == "ConvertAudio",
                  QStringLiteral("failed ownership lookup retains the conversion fallback"));
            check(placesOnCreatedTrack(host, n),
                  QStringLiteral("failed ownership lookup still places on the track it created and changes no other track"));
            check(readBytes(fromLocalPath(existing)) == sourceBytes,
                  QStringLiteral("failed ownership lookup never modifies the session source"));
            // The marker is set by hand and then taken through both ways of deriving a context. If
            // either dropped it, the new context would look as if no lookup had been tried.
            PTSLSpotContext attempted = derived;
            attempted.sessionDirectoryResolutionAttempted = true;
            check(attempted.targeting(QStringLiteral("new"), n, std::nullopt)
                      .withSessionAudioFilesDirectory(audioFiles)
                      .sessionDirectoryResolutionAttempted,
                  QStringLiteral("derived contexts retain the operation's attempted resolution marker"));
            // The checks below expect an in-place add and a single successful lookup, neither of
            // which holds after a failure.
            continue;
        }

        const auto wavs = wavEntries(audioFiles);
        // These commands keep their prefix, so an import sent under the plain name would not be
        // counted.
        check(commands.count(QStringLiteral("CId_ImportAudioToClipList")) == 1,
              QStringLiteral("modern Spot New Track imports audio once through the clip-ID route"));
        // The long message lists the files, commands and requests, because the count alone would
        // not show where an extra WAV came from.
        check(wavs.size() == 1 && LegacySpotMedia::refersToSameFile(wavs.front(), existing) == c.inSession,
              QStringLiteral("modern Spot New Track WAV publication (already_in_session=") + boolText(c.inSession) +
                  QStringLiteral(", count=") + QString::number(wavs.size()) + QStringLiteral(", paths=") +
                  listText(pathTexts(wavs)) + QStringLiteral(", source=") + fromLocalPath(existing) +
                  QStringLiteral(", fake_bridge=") + fromLocalPath(host.executable()) + QStringLiteral(", commands=") +
                  listText(commands) + QStringLiteral(", requests=") + listText(host.lines()) + QLatin1Char(')'));
        // A known folder needs no query and an unknown one exactly one: a first spelling that
        // succeeds must not be followed by the second.
        check(lookups.size() == (c.folderKnown ? 0 : 1), QStringLiteral("session ownership resolution moves rather than adds host round trips (") +
                                                             label + QStringLiteral(", queries=") +
                                                             QString::number(lookups.size()) + QLatin1Char(')'));
        const auto request = importLines.size() == 1 ? loggedRequest(importLines.front()) : std::nullopt;
        const auto imported = singlePath(request);
        check(imported.has_value(), labelled("modern New Track import request is readable ("));
        // AddAudio is expected for external sources too: their copy is already in the audio folder
        // by the time the import is sent. front() is valid because the count was checked above.
        check(LegacySpotMedia::refersToSameFile(*imported, wavs.front()) && addsAudio(*request),
              labelled("modern New Track adds the single session WAV in place ("));
        check(placesOnCreatedTrack(host, n) && host.session().placedFrom(*imported),
              labelled("modern Spot New Track places the import on the track it created and changes no other track ("));
        if (!c.inSession) {
            // An mvBX in the source wins over its bext, so an archive made earlier is carried over
            // and not replaced by the current chunk.
            const auto expected = chunk(chunks, "mvBX") ? chunk(chunks, "mvBX") : chunk(chunks, "bext");
            check(chunk(SpotImportPlan::metadataChunks(*imported), "mvBX") == expected,
                  labelled("external BWF publication preserves the original BEXT archive ("));
        }
        check(readBytes(fromLocalPath(existing)) == sourceBytes, labelled("Spot New Track never modifies its source BWF ("));
        if (c.real) {
            check(readBytes(fromLocalPath(*c.real)) == realBytes,
                  QStringLiteral("the optional real OWN-02 fixture remains byte-identical"));
        }
        // Asks about the source path itself. An external file therefore gives CopyAudio here,
        // while the request logged above names the published copy and says AddAudio.
        check(PTSLDirectImport::importOperation(existing, 48000.0, 48000.0, audioFiles) ==
                  (c.inSession ? QStringLiteral("AddAudio") : QStringLiteral("CopyAudio")),
              QStringLiteral("the modern new-track import preserves in-place ownership and copies external sources"));
    }

    // Builds the two contexts below, which differ in host version and folder only, so their
    // answers can be compared.
    const auto finalContext = [](int major, int minor, const char* folder) {
        return explicitNewTrackContext(major, minor, LegacySpotMethod::appleEvents, std::filesystem::path(folder));
    };
    // Version 2026.4 must answer no and 2025.5 yes, with the same last two arguments.
    check(!PTSLAppleEvents::legacyPathNeedsPrivateCopy(finalContext(2026, 4, "/tmp/modern/Audio Files"), false, std::nullopt),
          QStringLiteral("modern New Track does not stage an existing session source"));
    check(PTSLAppleEvents::legacyPathNeedsPrivateCopy(finalContext(2025, 5, "/tmp/legacy/Audio Files"), false, std::nullopt),
          QStringLiteral("legacy New Track retains its private hand-off"));
}

}  // namespace lumeret::SpotContractsSelfCheck
