/*
 * Runs the new-track spot against scripted hosts and judges each run by four things: the failure
 * it reports, the commands in the host's log, the tracks and clips left in the host's session, and
 * the files in "Audio Files". Most contracts follow one path: make a session folder, hand a file
 * over, build a host in a chosen mode, call the route, then check. The scenarios cover a normal
 * spot, an empty session, a track of the wrong width, failures during import or placement, and a
 * Create whose result is not confirmed. The last group takes the route as a parameter, so another
 * entry point can be held to the same promises.
 */
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "protools/engine/PTSLSpotRoutes.h"
#include "selfcheck/contracts/HostContractKit.h"
#include "selfcheck/kit/FileBytes.h"
#include "spot/timing/SpotBenchmarkLog.h"

namespace lumeret::SpotContractsSelfCheck {

namespace {

using Mode = ExplicitFakeHost::Mode;

// A fresh modern host and its session: "Audio Files" in the root and the 5.1 fixture beside it.
struct SurroundSession {
    // The members are initialised in the order they are declared, each from the one before it: the
    // root gives the folder, and the folder gives the audio folder.
    explicit SurroundSession(const QString& name)
        : root(temporaryDirectory(name)), folder(localPath(root.path())), audioFiles(folder / "Audio Files") {
        std::filesystem::create_directories(audioFiles);
        // The fixture lies beside "Audio Files", not inside it, so that folder starts empty and
        // its entry count measures published media alone.
        source = makeBWF(folder, QStringLiteral("Surround.wav"), surroundBWF());
    }
    // A copy of the source at `relative`, the file a spot hands over.
    std::filesystem::path handOff(const std::filesystem::path& relative) const {
        // Creates intermediate folders such as "cache" when needed; for a bare file name the
        // parent is the session folder itself, which already exists.
        std::filesystem::create_directories((folder / relative).parent_path());
        // copy_file refuses an existing target, so a relative path can be handed off once per
        // session while the earlier copy is still there.
        std::filesystem::copy_file(source, folder / relative);
        return folder / relative;
    }
    // Each call makes a new host with its own log and tracks, while the published files of all
    // hosts of one session go to the same "Audio Files" folder.
    ExplicitFakeHost host(Mode mode, int channels = 6) const {
        return ExplicitFakeHost(folder, mode, std::nullopt, channels, false, ExplicitFakeHost::Profile::modern);
    }

    // Must stay the first member, because folder and audioFiles are computed from it during
    // construction.
    TemporaryFolder root;
    std::filesystem::path folder;
    std::filesystem::path audioFiles;
    std::filesystem::path source;
};

// The explicit route with the arguments every explicit contract passes but the file, context and host.
void importToNewTrack(const std::filesystem::path& file, const PTSLSpotContext& context, const ExplicitFakeHost& host,
                      int channels, bool fileIsOwned, SpotBenchmarkLog::OperationLog* benchmark = nullptr) {
    // The contracts pass the same channel count here and to the host. A wrong width is therefore
    // scripted by the host's mode, not caused by unequal arguments.
    PTSLSpotRoutes::importToNewTrack(file, context, 48000.0, 0.01, host.executable(), channels, fileIsOwned, std::nullopt,
                                     nullptr, benchmark, {});
}

// Gives an empty string when no logged line matches. A contains() test on it is then false, so a
// command that was not sent fails its check instead of reading the front of an empty list.
QString firstLine(const ExplicitFakeHost& host, const QString& prefix) {
    const QStringList lines = linesBeginningWith(host, prefix);
    return lines.isEmpty() ? QString() : lines.front();
}

// True when a track was created, a file imported to the clip list or a clip placed by ID. Deletion
// and the classic CId_Import are not counted, so callers pair it with a look at the session's
// tracks.
bool mutated(const QStringList& commands) {
    return commands.contains(QStringLiteral("CId_CreateNewTracks")) ||
           commands.contains(QStringLiteral("CId_ImportAudioToClipList")) ||
           commands.contains(QStringLiteral("CId_SpotClipsByID"));
}

// Names the two reads that a failed explicit spot must not fall back on. The callers skip this
// test in benchmark builds.
bool readsEDLOrClipList(const QStringList& commands) {
    return commands.contains(QStringLiteral("CId_ExportSessionInfoAsText")) ||
           commands.contains(QStringLiteral("CId_GetClipList"));
}

// What the classic import's failures leave on a host that removes tracks. An import that succeeded
// placed the audio on the track it made: when the track list after it fails, that track keeps its clips,
// though a later list finds it. An import that failed while the user added a track whose name only
// begins with the requested one leaves that track alone.
void classicImportCleanup() {
    // Lives until the function returns and so covers both spots below. The caller still holds its
    // own default preferences object at that time.
    const ContractPreferences classic(false);
    // Runs one two-channel spot of "Rain.wav" in its own folder, checks what both cases share,
    // then hands the host to verify while the folder still exists.
    const auto spot = [](const QString& name, Mode mode, const std::function<void(const ExplicitFakeHost&)>& verify) {
        const TemporaryFolder root = temporaryDirectory(name);
        const std::filesystem::path folder = localPath(root.path());
        const std::filesystem::path audioFiles = folder / "Audio Files";
        std::filesystem::create_directories(audioFiles);
        const auto source = makeBWF(folder, QStringLiteral("Rain.wav"), plainBWF(2));
        const ExplicitFakeHost host(folder, mode, std::nullopt, 2, false, ExplicitFakeHost::Profile::modern);
        PTSLSpotContext context = explicitNewTrackContext(2026, 4, LegacySpotMethod::appleEvents, audioFiles);
        // The first case below expects this same text back as the position of the placed clips.
        context.samplePosition = QStringLiteral("48000");
        const auto failure = failureOf([&] { importToNewTrack(source, context, host, 2, true); });
        // The count compares whole names, so CId_ImportAudioToClipList does not add to it. Exactly
        // one CId_Import shows that the failure did not lead to a second attempt.
        check(failure != nullptr && host.commands().count(QStringLiteral("CId_Import")) == 1,
              QStringLiteral("a classic import that did not succeed in full is reported, not sent again"));
        verify(host);
    };
    // The script's Import succeeds and leaves its "imported" marker. The next track list sees the
    // marker, leaves "list-failed" and exits with 1; the lists after that answer again. The spot
    // thus fails although its audio is in place, and removing the track would lose that audio.
    spot(QStringLiteral("classic-after-list"), Mode::afterImportListFails, [](const ExplicitFakeHost& host) {
        const FakeHostSession session = host.session();
        check(session.holdsTracks({QStringLiteral("music"), QStringLiteral("imported")}, host.startingTracks()) &&
                  session.placedOnlyOn(QStringLiteral("imported"), 2, QStringLiteral("48000")),
              QStringLiteral("a classic new track keeps the audio its Import placed when the track list after the "
                             "Import fails"));
    });
    // The script strips the extension from "Rain.wav" and appends "bell", giving a track
    // "Rainbell" with the ID "user-51", then fails before it copies the file. A cleanup that
    // matched by the beginning of the name would take this track for its own.
    spot(QStringLiteral("classic-user-track"), Mode::importFailedLongerNamedTrack, [](const ExplicitFakeHost& host) {
        check(keepsTracksWithoutClips(host, {QStringLiteral("music"), QStringLiteral("user-51")}) &&
                  host.session().tracks.back().name == QStringLiteral("Rainbell"),
              QStringLiteral("a failed classic import never removes a new track that does not carry the requested "
                             "name"));
    });
}

// After a Create that did not confirm, the one new track is this spot's only when it carries the
// requested name: with Pro Tools' ".1" it is used; a name that only begins with it, or has another
// suffix, is another track, neither used nor removed.
void adoptionByRequestedName(const NewTrackRoute& route) {
    // The hand-off is "handoff.wav", so the requested name is "handoff". The made column is the
    // full name the host is expected to give its new track, and adopted selects which set of
    // checks applies.
    const struct {
        Mode mode;
        const char* made;
        bool adopted;
    } cases[] = {{Mode::createFailedNumberedTrack, "handoff.1", true},
                 {Mode::createFailedLongerNamedTrack, "handoffbell", false},
                 {Mode::createFailedOtherSuffixTrack, "handoff.alt", false}};
    for (const auto& c : cases) {
        // A fresh session for each case keeps the tracks and published files of one case out of
        // the next.
        const SurroundSession session(QStringLiteral("create-reconcile-") + ExplicitFakeHost::rawValue(c.mode));
        const ExplicitFakeHost host = session.host(c.mode);
        const auto failure = failureOf([&] {
            route(session.handOff("handoff.wav"),
                  explicitNewTrackContext(2026, 4, LegacySpotMethod::appleEvents, session.audioFiles), host.executable());
        });
        const QString made = QString::fromLatin1(c.made);
        const FakeHostSession after = host.session();
        // The emptiness test must come first, because back() on an empty vector is undefined. The
        // new track is expected last, after "music".
        const bool named = !after.tracks.empty() && after.tracks.back().name == made;
        if (c.adopted) {
            // An adopted track must look like an ordinary success: no failure is reported and the
            // clips lie on the created track, although the Create itself answered Failed.
            check(failure == nullptr && placesOnCreatedTrack(host, 6) && named,
                  QStringLiteral("a new track carrying the requested name with Pro Tools' .N is adopted after an "
                                 "unconfirmed Create (") + made + QLatin1Char(')'));
        } else {
            // Four things must hold together: the failure says the outcome is unknown, no deletion
            // was sent, the foreign track kept its name, and both tracks are still there without
            // clips. Checking the message alone would miss a track that was removed or filled
            // first.
            check(failure != nullptr && describeError(failure).contains(QStringLiteral("outcome is unknown")) &&
                      !host.commands().contains(QStringLiteral("CId_DeleteTracks")) && named &&
                      keepsTracksWithoutClips(host, {QStringLiteral("music"), QStringLiteral("new-51")}),
                  QStringLiteral("a new track that does not carry the requested name is neither adopted nor removed "
                                 "after an unconfirmed Create (") + made + QLatin1Char(')'));
        }
    }
}

}  // namespace

// Two spots share one session folder. The first has a valid anchor and must publish, place and
// advance the anchor chain; the second has an anchor the host does not hold and must stop before
// it changes anything.
void explicitNewTrackPublishesOnce() {
    const PrivateDiagnostics diagnostics;
    const ContractPreferences preferences;
    const SurroundSession session(QStringLiteral("explicit"));
    const std::filesystem::path prepared = session.handOff("cache/Surround.wav");
    const ExplicitFakeHost hostA = session.host(Mode::success);
    PTSLSpotContext contextA = explicitNewTrackContext(2026, 4, LegacySpotMethod::appleEvents, session.audioFiles);
    // The ID and name match the one track the host starts with, so this anchor can be found. The
    // second half swaps in one that cannot.
    contextA.capturedInsertionAnchor = PTSLSelectedTrack {QStringLiteral("music"), QStringLiteral("Music"), 1, std::nullopt};
    contextA.insertionAnchorSelectionCount = 1;
    QStringList phases;
    // The callback keeps a reference to phases, so that list has to be declared before the log and
    // outlive it. Events other than "phase", or without a phase value, are ignored.
    SpotBenchmarkLog::OperationLog log(SpotBenchmarkLog::Operation::newTrack, std::nullopt,
                                       [&phases](const QString& event, std::optional<SpotBenchmarkLog::Phase> phase) {
                                           if (event == QStringLiteral("phase") && phase) {
                                               phases << SpotBenchmarkLog::rawValue(*phase);
                                           }
                                       });

    importToNewTrack(prepared, contextA, hostA, 6, true, &log);
    // The prepared file lies in "cache", so the single entry here can only come from publishing; a
    // second copy would make the count 2.
    check(folderEntries(session.audioFiles).size() == 1,
          QStringLiteral("the explicit new-track route publishes exactly one session copy"));
    const QStringList commands = hostA.commands();
    check(commands.contains(QStringLiteral("CId_CreateNewTracks")) &&
              commands.contains(QStringLiteral("CId_ImportAudioToClipList")) &&
              commands.contains(QStringLiteral("CId_SpotClipsByID")),
          QStringLiteral("the explicit route still creates, imports and places by clip ID"));
    // The log holds each call with its arguments, so the insertion point and the anchor's name can
    // be looked for in the text of the Create line.
    const QString create = firstLine(hostA, QStringLiteral("CId_CreateNewTracks"));
    check(create.contains(QStringLiteral("TIPoint_After")) && create.contains(QStringLiteral("Music")),
          QStringLiteral("the explicit route sends After with the click-time anchor name"));
    // Falls back to the captured anchor while the chain is empty. If the route did not advance the
    // chain, this yields "music" and the comparison below fails.
    const auto anchor = contextA.insertionAnchorChain->current().has_value() ? contextA.insertionAnchorChain->current()
                                                                             : contextA.capturedInsertionAnchor;
    // "new-51" is the ID the script gives a created track, "Surround" comes from the file name
    // without its extension, and 6 is the requested width.
    check(anchor == PTSLSelectedTrack {QStringLiteral("new-51"), QStringLiteral("Surround"), 6, std::nullopt},
          QStringLiteral("a successful explicit placement advances the package chain to the created track snapshot"));
    check(phases.contains(QStringLiteral("import_audio")) && phases.contains(QStringLiteral("place_audio")),
          QStringLiteral("the explicit new-track route records import_audio and place_audio"));
    // "new-51" follows the anchor "music": last, since the session held nothing else.
    check(placesOnCreatedTrack(hostA, 6) && hostA.session().placedFrom(folderEntries(session.audioFiles).front()),
          QStringLiteral("the explicit route places the published copy on the track it created and changes no other track"));

    const ExplicitFakeHost hostB = session.host(Mode::success);
    PTSLSpotContext contextB = contextA;
    // Host B starts with "music" alone, so the ID "missing" has no match there.
    contextB.capturedInsertionAnchor = PTSLSelectedTrack {QStringLiteral("missing"), QStringLiteral("Gone"), 2, std::nullopt};
    // Copying the context copied the pointer to the chain, which the first spot advanced to
    // "new-51". A new chain is needed so that the captured anchor above is the one under test.
    contextB.insertionAnchorChain = std::make_shared<PTSLInsertionAnchorChain>();
    const auto missing = failureOf([&] { importToNewTrack(prepared, contextB, hostB, 6, false); });
    // The log shows that nothing was created, imported or placed, and the session confirms it:
    // "music" is still the only track and has no clips.
    check(missing != nullptr && !mutated(hostB.commands()) && keepsTracksWithoutClips(hostB, {QStringLiteral("music")}),
          QStringLiteral("a missing captured anchor fails before any Pro Tools mutation"));
}

// Three hosts cover the start without an anchor: a session with no tracks, a session with a track
// but nothing selected, and a track list that cannot be read. The first two must insert at the
// end, the third must fail untouched.
void explicitNewTrackStartsEmptySession() {
    const PrivateDiagnostics diagnostics;
    const ContractPreferences preferences;
    const TemporaryFolder root = temporaryDirectory(QStringLiteral("empty-session-new-track"));
    const std::filesystem::path folder = localPath(root.path());
    const std::filesystem::path audioFiles = folder / "Audio Files";
    std::filesystem::create_directories(audioFiles);
    std::filesystem::create_directories(folder / "cache");
    const auto source = makeBWF(folder, QStringLiteral("First.wav"), plainBWF(2));
    const auto prepared1 = folder / "cache" / "First.wav";
    std::filesystem::copy_file(source, prepared1);
    const auto host = [&](Mode mode) {
        return ExplicitFakeHost(folder, mode, std::nullopt, 2, false, ExplicitFakeHost::Profile::modern);
    };
    // Builds a new context on each call, so the second spot does not take over the anchor chain of
    // the first.
    const auto context = [&](const QString& id, const QString& name) {
        PTSLSpotContext c = explicitNewTrackContext(2026, 4, LegacySpotMethod::appleEvents, audioFiles);
        c.sessionID = id;
        c.sessionName = name;
        return c;
    };
    const auto count = [](const QStringList& commands, const char* name) { return commands.count(QString::fromLatin1(name)); };

    const ExplicitFakeHost host1 = host(Mode::zeroTrackSession);
    const PTSLSpotContext context1 = context(QStringLiteral("empty-session"), QStringLiteral("Empty"));
    importToNewTrack(prepared1, context1, host1, 2, true);
    const QStringList commands1 = host1.commands();
    // Exact counts rather than mere presence, so a step that was sent twice would fail as well.
    check(count(commands1, "CId_CreateNewTracks") == 1 && count(commands1, "CId_ImportAudioToClipList") == 1 &&
              count(commands1, "CId_SpotClipsByID") == 1,
          QStringLiteral("Spot New creates, imports and places exactly one track in an empty session"));
    // With no track in the session there is nothing to insert after, so the Create has to name the
    // end.
    check(firstLine(host1, QStringLiteral("CId_CreateNewTracks")).contains(QStringLiteral("TIPoint_Last")),
          QStringLiteral("the first new track in an empty session uses the Last insertion point"));
    check(placesOnCreatedTrack(host1, 2), QStringLiteral("Spot New places its clips on the one track of an empty session"));

    const ExplicitFakeHost host2 = host(Mode::success);
    // A second file under its own name keeps this spot's input apart from the file the first spot
    // was given.
    const auto prepared2 = folder / "cache" / "First-existing.wav";
    std::filesystem::copy_file(source, prepared2);
    const PTSLSpotContext context2 = context(QStringLiteral("existing-session"), QStringLiteral("Existing"));
    // Settles the precondition for the checks below: with no anchor in the chain, an insertion at
    // the end follows from the missing selection and not from an earlier spot.
    check(!context2.insertionAnchorChain->current().has_value(),
          QStringLiteral("a fresh New capture without selection does not inherit a previous capture anchor"));
    importToNewTrack(prepared2, context2, host2, 2, true);
    const QString create2 = firstLine(host2, QStringLiteral("CId_CreateNewTracks"));
    // This host already holds "Music", so Last is not explained by an empty session. The anchor
    // name must be sent empty too, and the track must not be placed after "Music".
    check(create2.contains(QStringLiteral("TIPoint_Last")) &&
              create2.contains(QStringLiteral("\"insertion_point_track_name\":\"\"")) &&
              count(host2.commands(), "CId_CreateNewTracks") == 1,
          QStringLiteral("New with no selected track inserts at session Last even when other tracks exist"));
    check(placesOnCreatedTrack(host2, 2),
          QStringLiteral("New with no selected track places on the track it created and changes no other track"));

    const ExplicitFakeHost host3 = host(Mode::malformedInitialSnapshot);
    const auto failure = failureOf([&] { importToNewTrack(prepared1, context1, host3, 2, true); });
    // Only the reply is malformed; the host's session itself is sound, which is why "music" can
    // still be checked as its one unchanged track.
    check(failure != nullptr && !mutated(host3.commands()) && keepsTracksWithoutClips(host3, {QStringLiteral("music")}),
          QStringLiteral("an invalid pre-create track snapshot fails before any mutation"));
    // The failure is known to be non-null from the check above. The record is compared by its
    // reason and stage, so the wording of the message may change without breaking this contract.
    const DiagnosticErrorRecord record = DiagnosticErrorRecord::capture(failure, QString());
    check(rawValue(record.reason) == QStringLiteral("invalid_track_response") &&
              rawValue(record.stage) == QStringLiteral("read_destination"),
          QStringLiteral("an invalid New preflight snapshot keeps its typed read-destination diagnostic"));
}

// Compares two hosts that both show a mono track "Unrelated Name.1" with the ID "new-51" after a
// six-channel request. In the first the Create completed, so the track is the spot's to remove; in
// the second it answered Failed, so the track must be left alone.
void explicitNewTrackRejectsWidthMismatch() {
    const PrivateDiagnostics diagnostics;
    const ContractPreferences preferences;
    const SurroundSession session(QStringLiteral("explicit-mismatch"));
    const auto prepared = session.handOff("handoff.wav");
    // In this mode the script answers the Create as completed but makes a TFormat_Mono track, so 6
    // channels were asked for and 1 was made.
    const ExplicitFakeHost host = session.host(Mode::wrongFormat);
    const PTSLSpotContext context = explicitNewTrackContext(2026, 4, LegacySpotMethod::appleEvents, session.audioFiles);

    const auto failure = failureOf([&] { importToNewTrack(prepared, context, host, 6, true); });
    check(failure != nullptr && describeError(failure).contains(QStringLiteral("created a 1-channel track")),
          QStringLiteral("a poly source reports a wrong host track width clearly"));
    const QStringList commands = host.commands();
    // The width has to be compared between the Create and the import. A later check would already
    // have brought media into the session.
    check(!commands.contains(QStringLiteral("CId_ImportAudioToClipList")) &&
              !commands.contains(QStringLiteral("CId_SpotClipsByID")),
          QStringLiteral("a width mismatch is rejected before import or placement"));
    if (!SpotBenchmarkLog::isBenchmarkBuild()) {
        check(!readsEDLOrClipList(commands), QStringLiteral("a host format/name mismatch triggers no EDL or Clip List read"));
    }
    // The Create succeeded and "new-51" is the one id it added: the spot made that track, whatever Pro
    // Tools named it, so it removes it, once, by that id.
    const QStringList deletions = linesBeginningWith(host, QStringLiteral("CId_DeleteTracks "));
    // Anything but exactly one deletion gives nullopt, so a missing and a repeated deletion both
    // fail the check below.
    const auto deletion = deletions.size() == 1 ? loggedRequest(deletions.front()) : std::nullopt;
    // is_object() has to come before value(), which throws on other JSON types. The default is
    // null, so a request without track_ids does not equal the expected array; neither does a list
    // that names a further track.
    check(deletion && deletion->is_object() &&
              deletion->value("track_ids", nlohmann::json()) == nlohmann::json::array({"new-51"}),
          QStringLiteral("an empty mismatched track is removed by ID when supported"));
    check(keepsTracksWithoutClips(host, {QStringLiteral("music")}),
          QStringLiteral("a width mismatch removes only the track this spot created"));
    // Zero entries here, against one after a failed import or placement: the spot stopped before
    // it published anything.
    check(folderEntries(session.audioFiles).empty(), QStringLiteral("a pre-import width mismatch leaves no published media"));

    // The Create answered Failed while a mono track of another name appeared: nothing proves it is this
    // spot's, so it is neither removed nor reported as the track this spot created.
    const SurroundSession other(QStringLiteral("explicit-mismatch-unproven"));
    const auto otherHandOff = other.handOff("handoff.wav");
    const ExplicitFakeHost unproven = other.host(Mode::createFailedUnrelatedTrack);
    const auto unknown = failureOf([&] {
        importToNewTrack(otherHandOff, explicitNewTrackContext(2026, 4, LegacySpotMethod::appleEvents, other.audioFiles),
                         unproven, 6, true);
    });
    // Both halves are needed: the message must admit that the outcome is unknown and must not use
    // the wording of the first case, which would claim the mono track as this spot's.
    check(unknown != nullptr && describeError(unknown).contains(QStringLiteral("outcome is unknown")) &&
              !describeError(unknown).contains(QStringLiteral("created a 1-channel track")),
          QStringLiteral("a track this spot cannot prove it created is never reported as the track it created"));
    // The new track stays in the session beside "music", and the log shows that no removal was
    // tried at all.
    check(!unproven.commands().contains(QStringLiteral("CId_DeleteTracks")) &&
              keepsTracksWithoutClips(unproven, {QStringLiteral("music"), QStringLiteral("new-51")}),
          QStringLiteral("a track this spot cannot prove it created is never removed"));
}

// Follows failures that come after the Create. What may be removed depends on how far the spot
// got: a track known to be empty may go, but once a placement was sent the track stays, and the
// published file stays in both cases.
void explicitNewTrackCleanup() {
    const PrivateDiagnostics diagnostics;
    const ContractPreferences preferences;
    // deletes states whether the created track is expected to be removed; the two messages are
    // endings appended to the label.
    struct Case {
        Mode mode;
        QString label;
        bool deletes;
        QString retainedMessage;
        QString sessionMessage;
    };
    // In the first case the import returned no clip ID, so no placement could be sent and the
    // track is empty. In the second the placement was sent and answered Failed, which does not
    // prove that it had no effect.
    const Case cases[] = {
        {Mode::noClips, QStringLiteral("no clip IDs"), true, QStringLiteral(" retains media the Clip List import may reference"),
         QStringLiteral(" removes only the empty track it created")},
        {Mode::spotFails, QStringLiteral("SpotClipsByID failure"), false,
         QStringLiteral(" keeps media the placement command may already reference"),
         QStringLiteral(" leaves the created track and the session's own tracks in place")},
    };
    for (const Case& c : cases) {
        const SurroundSession session(QStringLiteral("explicit-cleanup-") + c.label);
        const auto prepared = session.handOff("handoff.wav");
        const ExplicitFakeHost host = session.host(c.mode);
        const PTSLSpotContext context = explicitNewTrackContext(2026, 4, LegacySpotMethod::appleEvents, session.audioFiles);
        const auto failure = failureOf([&] { importToNewTrack(prepared, context, host, 6, true); });
        check(failure != nullptr, c.label + QStringLiteral(" is reported as a failure"));
        const QStringList commands = host.commands();
        if (c.deletes) {
            check(commands.contains(QStringLiteral("CId_DeleteTracks")),
                  c.label + QStringLiteral(" removes the empty created track by ID on a 2025.09+ host"));
        } else {
            check(!commands.contains(QStringLiteral("CId_DeleteTracks")),
                  c.label + QStringLiteral(" leaves the track because the placement command may have run"));
        }
        if (!SpotBenchmarkLog::isBenchmarkBuild()) {
            check(!readsEDLOrClipList(commands), c.label + QStringLiteral(" never reads an EDL/Clip List after the failure"));
        }
        // One file remains whether or not the track was removed, because the import had already
        // been given that file and the session may refer to it.
        check(folderEntries(session.audioFiles).size() == 1, c.label + c.retainedMessage);
        // The removal case ends with "music" alone. The other case also keeps "new-51", still
        // without clips because the script's failed placement changes nothing.
        const QStringList kept = c.deletes ? QStringList {QStringLiteral("music")}
                                           : QStringList {QStringLiteral("music"), QStringLiteral("new-51")};
        check(keepsTracksWithoutClips(host, kept), c.label + c.sessionMessage);
    }

    const SurroundSession old(QStringLiteral("explicit-old-host"));
    const ExplicitFakeHost host = old.host(Mode::noClips);
    // The version 2025.6 is given in the context only; the host still answers as 2026.4. The
    // decision not to delete is thus tested through the context's version.
    const PTSLSpotContext context = explicitNewTrackContext(2025, 6, LegacySpotMethod::appleEvents, old.audioFiles);
    const auto failure = failureOf([&] { importToNewTrack(old.source, context, host, 6, true); });
    // Same scenario as the first case above, where the empty track was removed. Here it has to
    // stay, and the next check wants the failure to tell the user so.
    check(failure != nullptr && !host.commands().contains(QStringLiteral("CId_DeleteTracks")) &&
              keepsTracksWithoutClips(host, {QStringLiteral("music"), QStringLiteral("new-51")}),
          QStringLiteral("a 2025.6 host never receives DeleteTracks"));
    check(describeError(failure).contains(QStringLiteral("cannot remove tracks")),
          QStringLiteral("the failure message says the empty track was left in place"));

    // Runs under the diagnostics object of this function and adds its own preferences for the
    // classic import.
    classicImportCleanup();
}

// Supplies the explicit route to the shared contract below. The lambda fixes the width at 6 to
// match the surround fixture and its hosts, and leaves the three arguments that differ between
// cases.
void failedCreateReconciliation() {
    failedCreateReconciliation([](const std::filesystem::path& file, const PTSLSpotContext& context,
                                  const std::filesystem::path& executable) {
        PTSLSpotRoutes::importToNewTrack(file, context, 48000.0, 0.01, executable, 6, true, std::nullopt, nullptr, nullptr, {});
    });
}

// Each host answers the one Create without confirming it and differs in what the session then
// shows. Only a single new track that can be attributed lets the spot go on; no track, two tracks
// or an unreadable list must end it without import, placement, deletion or a second Create.
void failedCreateReconciliation(const NewTrackRoute& route) {
    const PrivateDiagnostics diagnostics;
    const ContractPreferences preferences;
    struct Case {
        Mode mode;
        // The tracks the session holds afterwards: none of them is removed.
        QStringList tracks;
    };
    const QString music = QStringLiteral("music");
    const QString created = QStringLiteral("new-51");
    // The third case offers two candidates, "new-51" and "new-51-second", so neither can be
    // chosen. In the fourth the session does hold "new-51", but the list after the Create is not
    // valid JSON, so the route cannot see it.
    const Case cases[] = {{Mode::createFailedWithTrack, {music, created}},
                          {Mode::createFailedNoEffect, {music}},
                          {Mode::createFailedTwoTracks, {music, created, QStringLiteral("new-51-second")}},
                          {Mode::createFailedIncompleteSnapshot, {music, created}}};
    for (const auto& [mode, tracks] : cases) {
        const QString r = ExplicitFakeHost::rawValue(mode);
        const SurroundSession session(QStringLiteral("create-reconcile-") + r);
        const auto prepared = session.handOff("handoff.wav");
        const ExplicitFakeHost host = session.host(mode);
        const PTSLSpotContext context = explicitNewTrackContext(2026, 4, LegacySpotMethod::appleEvents, session.audioFiles);
        const auto failure = failureOf([&] { route(prepared, context, host.executable()); });
        const QStringList commands = host.commands();
        const qsizetype creates = commands.count(QStringLiteral("CId_CreateNewTracks"));
        const qsizetype imports = commands.count(QStringLiteral("CId_ImportAudioToClipList"));
        const qsizetype placements = commands.count(QStringLiteral("CId_SpotClipsByID"));
        // Applies to all four cases: sending the Create again after an unclear answer could leave
        // a second track behind.
        check(creates == 1, r + QStringLiteral(" sends CreateNewTracks exactly once"));
        if (mode == Mode::createFailedWithTrack) {
            check(failure == nullptr && imports == 1 && placements == 1,
                  QStringLiteral("one attributable new track continues the same Spot without replay"));
            // The new track is recognised by comparing a list taken before the Create with one
            // taken after it, which takes at least two requests.
            check(commands.count(QStringLiteral("CId_GetTrackList")) >= 2,
                  QStringLiteral("create reconciliation uses before/after complete All snapshots"));
            // The counts are settled above; what is left to prove is that both follow the one Create.
            const qsizetype createdAt = commands.indexOf(QStringLiteral("CId_CreateNewTracks"));
            const qsizetype imported = commands.indexOf(QStringLiteral("CId_ImportAudioToClipList"));
            // Each command was counted exactly once, so indexOf() finds the only occurrence and
            // cannot return -1 here. The order must be Create, import, placement.
            check(createdAt < imported && imported < commands.indexOf(QStringLiteral("CId_SpotClipsByID")),
                  QStringLiteral("reconciled track receives one import and one placement"));
            check(placesOnCreatedTrack(host, 6),
                  QStringLiteral("the reconciled track holds the clips and no other track changes"));
        } else {
            // A Create without any visible effect is reported as unknown too, since its Failed
            // answer came without a confirmed result. The text is matched without regard to case.
            check(failure != nullptr &&
                      describeError(failure).contains(QStringLiteral("outcome is unknown"), Qt::CaseInsensitive) &&
                      imports == 0 && placements == 0,
                  r + QStringLiteral(" reports unknown and stops before media mutation"));
            // The expected list differs by case, from "music" alone to three tracks. Each listed
            // track must still be there without clips, and no deletion may have been sent.
            check(!commands.contains(QStringLiteral("CId_DeleteTracks")) && keepsTracksWithoutClips(host, tracks),
                  r + QStringLiteral(" preserves every possibly created track"));
        }
    }
    // The cases above vary how many tracks appear; these vary the name of a single new one,
    // through the same route.
    adoptionByRequestedName(route);
}

}  // namespace lumeret::SpotContractsSelfCheck
