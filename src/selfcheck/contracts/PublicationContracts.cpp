/*
 * Places one WAV on the current track through a scripted host and checks what that leaves in the
 * session's Audio Files folder: one copy when the source lies outside it, nothing new when the
 * source is already there. Each contract builds its folders and fixture, gives the host its
 * starting session before the first command, places through placeCleaningUp, then compares the
 * folder and the host's session with what it expects. The published list and the send state are
 * passed by reference into the placement, and after a failure they decide whether copied media are
 * removed.
 */
#include "protools/engine/PTSLSpotRoutes.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/kit/FileBytes.h"
#include "spot/media/SpotOperationCleanup.h"
#include "spot/timing/SpotBenchmarkLog.h"

namespace lumeret::SpotContractsSelfCheck {

void placeOnCurrentTrack(const std::filesystem::path& file, const std::filesystem::path& audioFiles, const FakeHost& host,
                         std::vector<std::filesystem::path>& published, SpotSendState& sendState) {
    // The fixed rate and length describe the default fixture: 480 frames at 48000 Hz last 0.01 s.
    // A fixture of another rate, length or width would need other values here.
    PTSLSpotRoutes::importToCurrentTrackBody(file, currentTrackContext(audioFiles, 1), 48000.0, 0.01, host.executable(),
                                             nullptr, SpotPlacementMode::fullClip, std::nullopt, 1, std::nullopt, false,
                                             nullptr, SpotBenchmarkLog::isBenchmarkBuild(), published, {}, sendState);
}

namespace {

// The route as its caller runs it: media nobody may reference yet are removed after a failure.
void placeCleaningUp(const std::filesystem::path& file, const std::filesystem::path& audioFiles, const FakeHost& host,
                     const CurrentTrackPlacement& place = placeOnCurrentTrack) {
    // Both live outside the try block, so the handler still sees what the placement recorded
    // before it threw.
    std::vector<std::filesystem::path> published;
    SpotSendState sendState;
    try {
        place(file, audioFiles, host, published, sendState);
    } catch (...) {
        // Either flag alone keeps the files: once the host may have been told of them, a clip
        // could point at them and deleting them would leave it without media.
        if (!sendState.mediaMayHaveBeenSent && !sendState.mediaMayBeReferenced) {
            SpotOperationCleanup::removeRejectedMedia(published, std::current_exception());
        }
        // Rethrows the original exception, so a failed placement still fails the contract after
        // the cleanup.
        throw;
    }
}

// Lists one level only, in whatever order the file system gives, so callers compare a count or a
// single name. A missing folder throws.
QStringList entryNames(const std::filesystem::path& folder) {
    QStringList names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names << fromLocalPath(entry.path().filename());
    }
    return names;
}

}  // namespace

void doublePublication() { doublePublication(placeOnCurrentTrack); }

void doublePublication(const CurrentTrackPlacement& place) {
    const PrivateDiagnostics diagnostics;
    const TemporaryFolder root = temporaryDirectory(QStringLiteral("publish"));
    const std::filesystem::path f = localPath(root.path());
    const auto audioFiles = f / "Audio Files";
    const auto cache = f / "cache";
    std::filesystem::create_directories(audioFiles);
    std::filesystem::create_directories(cache);
    // The fixture stays in the root and its copy in the cache is handed over, so neither file
    // counts as an entry of Audio Files.
    const auto tone = makeBWF(f, QStringLiteral("Tone.wav"), BWFOptions {});
    const auto handOff = cache / "Tone.wav";
    std::filesystem::copy_file(tone, handOff);
    FakeHost host(f, FakeHost::Mode::success);
    host.startWith(currentTrackSession(1));
    placeCleaningUp(handOff, audioFiles, host, place);

    // The folder started empty: 0 entries would mean the cache file was used in place, 2 that it
    // was copied twice.
    check(entryNames(audioFiles).size() == 1,
          QStringLiteral("one publication per Spot even when the hand-off is not flagged owned (I-05)"));
    const QStringList commands = host.commands();
    check(commands.count(QStringLiteral("CId_ImportAudioToClipList")) == 1, QStringLiteral("the fake host imports exactly once"));
    // Benchmark builds may issue these reads, so they are ruled out only when the flag that
    // placeOnCurrentTrack hands to the route is false.
    if (!SpotBenchmarkLog::isBenchmarkBuild()) {
        check(!commands.contains(QStringLiteral("CId_ExportSessionInfoAsText")) &&
                  !commands.contains(QStringLiteral("CId_GetClipList")),
              QStringLiteral("the normal modern route reads no EDL or Clip List"));
    }
    check(!commands.contains(QStringLiteral("CId_DeleteTracks")), QStringLiteral("a successful modern route deletes no track"));
    check(std::filesystem::exists(handOff), QStringLiteral("the operation's hand-off is not treated as a published session file"));
    const FakeHostSession session = host.session();
    // Taking front() relies on the count check above, which has already thrown if the folder is
    // empty.
    check(session.holdsOnly(host.startingTracks()) && session.placedOnlyOn(QStringLiteral("music"), 1) &&
              session.placedFrom(audioFiles / localPath(entryNames(audioFiles).front())),
          QStringLiteral("the published copy is placed on the context's destination track at the cursor, on no other "
                         "track, and no track changes"));
}

void inSessionPublicationDoesNotDuplicate() {
    const PrivateDiagnostics diagnostics;
    const TemporaryFolder root = temporaryDirectory(QStringLiteral("in-session"));
    const std::filesystem::path f = localPath(root.path());
    const auto audioFiles = f / "Audio Files";
    std::filesystem::create_directories(audioFiles);
    // Written straight into Audio Files, so the source is session media before the placement
    // starts.
    const auto existing = makeBWF(audioFiles, QStringLiteral("Existing.wav"), BWFOptions {});
    FakeHost host(f, FakeHost::Mode::success);
    host.startWith(currentTrackSession(1));
    placeCleaningUp(existing, audioFiles, host);
    // Comparing the whole list covers count and name together: a second copy under another name
    // gives two entries and fails.
    check(entryNames(audioFiles) == QStringList {QStringLiteral("Existing.wav")},
          QStringLiteral("an existing session WAV is not duplicated (I-05/I-18)"));
    const FakeHostSession session = host.session();
    check(session.holdsOnly(host.startingTracks()) && session.placedOnlyOn(QStringLiteral("music"), 1) &&
              session.placedFrom(existing),
          QStringLiteral("an existing session WAV is placed on the context's destination track at the cursor, on no "
                         "other track, and no track changes"));
}

}  // namespace lumeret::SpotContractsSelfCheck
