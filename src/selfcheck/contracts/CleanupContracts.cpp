/*
 * Runs placements against a scripted fake host that fails at chosen points, then checks what is
 * left on disk and in the host's session. Each placement case gets its own temporary folder and
 * host, goes through placeAfterFailure, and is judged by the files, the session and, for bad
 * import answers, the command log. The rule under test is that a published copy goes away when the
 * host cannot have taken it and stays when it may have, while the hand-off file in the cache stays
 * in both situations. The last check tries cancellation without a host.
 */
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticScope.h"
#include "protools/PTSLService.h"
#include "selfcheck/contracts/HostContractKit.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/kit/FakeScripts.h"
#include "selfcheck/kit/FileBytes.h"
#include "spot/media/SpotOperationCleanup.h"

namespace lumeret::SpotContractsSelfCheck {

namespace {

// One placement against the host as its caller runs it; the failure it must end with.
struct Placed {
    std::filesystem::path audioFiles;
    // The input in the cache folder, which cleanup must leave alone; published copies land in
    // audioFiles.
    std::filesystem::path handOff;
    // Null when the placement did not throw.
    std::exception_ptr failure;
};

// What a failed placement leaves in the host's session: the tracks it started with, no clip placed.
bool sessionUntouched(const FakeHost& host) {
    const FakeHostSession session = host.session();
    return session.holdsOnly(host.startingTracks()) && session.placements.empty();
}

// Catches whatever the placement throws so that the caller can inspect it. The published list and
// the send state are passed by reference and outlive the throw, which is how the clean-up step
// learns which copies exist and how far the sending got.
Placed placeAfterFailure(const std::filesystem::path& t, const FakeHost& host) {
    Placed placed {t / "Audio Files", t / "cache" / "Tone.wav", nullptr};
    std::vector<std::filesystem::path> published;
    SpotSendState sendState;
    try {
        placeOnCurrentTrack(placed.handOff, placed.audioFiles, host, published, sendState);
    } catch (...) {
        placed.failure = std::current_exception();
    }
    // Both flags must be clear before anything is deleted. Once either is set, the host's session
    // may point at the copy, and removing it would leave a clip without its media.
    if (placed.failure && !sendState.mediaMayHaveBeenSent && !sendState.mediaMayBeReferenced) {
        SpotOperationCleanup::removeRejectedMedia(published, placed.failure);
    }
    return placed;
}

// The folders must exist before the copy is made. Call it once per folder: copy_file fails when
// its target is already there.
void writeCaseFiles(const std::filesystem::path& t) {
    std::filesystem::create_directories(t / "Audio Files");
    std::filesystem::create_directories(t / "cache");
    std::filesystem::copy_file(makeBWF(t, QStringLiteral("Tone.wav"), BWFOptions {}), t / "cache" / "Tone.wav");
}

// Matches the engine's wording, so rewording that message fails the two cases that use this test.
bool noClipIDs(const std::exception_ptr& error) {
    return describeError(error).contains(QStringLiteral("returned no clip IDs"));
}

// Answers to the import that no working host gives: each is reported with the engine's own error,
// nothing is sent after the import, and the published copy stays exactly when the import may have
// reached the host.
void badImportAnswers(const std::function<void(const FakeHost&)>& alterHost) {
    struct BadAnswer {
        QString label;
        // None: the host never answers, and the engine's time-out ends the import.
        std::optional<QByteArray> answer;
        // Sets the expected number of files in Audio Files after the failure: one when true, none
        // when false.
        bool mayReference;
        std::function<bool(const std::exception_ptr&)> expectedError;
    };
    const BadAnswer answers[] = {
        {QStringLiteral("non-JSON import reply"), QByteArray("not json\n"), true, noClipIDs},
        {QStringLiteral("empty import reply"), QByteArray(), true, noClipIDs},
        {QStringLiteral("Pro Tools not available"), QByteArray("Pro Tools is not available\n"), false,
         [](const std::exception_ptr& error) {
             return describeError(error).contains(QStringLiteral(
                 "Pro Tools is not available. Open a session, bring it to the foreground, then try Spot again."));
         }},
        {QStringLiteral("unanswered import"), std::nullopt, true,
         [](const std::exception_ptr& error) {
             return rawValue(DiagnosticErrorRecord::capture(error, QString()).reason) == QStringLiteral("process_timeout") &&
                    PTSLService::isUnconfirmedHostOutcome(error);
         }},
    };
    for (const BadAnswer& bad : answers) {
        const TemporaryFolder root = temporaryDirectory(QStringLiteral("cleanup-") + bad.label);
        const std::filesystem::path t = localPath(root.path());
        writeCaseFiles(t);
        FakeHost host(t, FakeHost::Mode::success);
        host.startWith(currentTrackSession(1));
        // An empty answer still creates the answer file, and the host's script tests just for its
        // existence, so the import then replies with nothing. Without an answer the whole script
        // is replaced; the new one still logs the command name, which the commands() check reads,
        // and its sleep has to outlast the engine's time-out, or the import would end with an
        // empty reply instead.
        if (bad.answer) {
            host.answerImportWith(*bad.answer);
        } else {
            // exec: the engine's time-out ends the sleeper itself, not a shell above it.
            writeExecutableScript(fromLocalPath(host.executable()),
                                  QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> ") +
                                      shellQuoted(fromLocalPath(host.log())) + QStringLiteral("\nexec sleep 60\n"));
        }
        // Runs after the script is in its final form, so the caller's change is not overwritten by
        // the replacement above.
        if (alterHost) {
            alterHost(host);
        }
        const Placed placed = placeAfterFailure(t, host);
        check(placed.failure != nullptr, bad.label + QStringLiteral(" is reported as a failure"));
        check(bad.expectedError(placed.failure), bad.label + QStringLiteral(" is reported with the engine's own error"));
        // Comparing the whole list also catches a retry: a second import would make it two entries
        // long.
        check(host.commands() == QStringList {QStringLiteral("CId_ImportAudioToClipList")},
              bad.label + QStringLiteral(" sends nothing after the failed import"));
        check(folderEntries(placed.audioFiles).size() == (bad.mayReference ? 1 : 0),
              bad.label + (bad.mayReference ? QStringLiteral(" keeps media the import may reference")
                                            : QStringLiteral(" removes media Pro Tools never took")));
        check(std::filesystem::exists(placed.handOff),
              bad.label + QStringLiteral(" never removes the operation's non-published hand-off"));
        check(sessionUntouched(host), bad.label + QStringLiteral(" places nothing and changes no track"));
    }
}

}  // namespace

// The empty function makes the other overload skip its step of altering the host.
void cleanupAfterPublish() { cleanupAfterPublish({}); }

void cleanupAfterPublish(const std::function<void(const FakeHost&)>& alterHost) {
    // What the engine records goes to a store of the check's own.
    const PrivateDiagnostics diagnostics;
    struct Case {
        FakeHost::Mode mode;
        QString label;
        QString retainedMessage;
    };
    // Both modes fail once the import has reached the host. noClips answers it without clips;
    // spotFails lets it succeed and then fails CId_SpotClipsByID with exit status 1. One published
    // copy must therefore remain in either case.
    const Case cases[] = {
        {FakeHost::Mode::noClips, QStringLiteral("no clip IDs"), QStringLiteral(" retains media the Clip List import may reference")},
        {FakeHost::Mode::spotFails, QStringLiteral("SpotClipsByID failure"),
         QStringLiteral(" keeps media the placement command may already reference")},
    };
    for (const Case& c : cases) {
        const TemporaryFolder root = temporaryDirectory(QStringLiteral("cleanup-") + c.label);
        const std::filesystem::path t = localPath(root.path());
        writeCaseFiles(t);
        FakeHost host(t, c.mode);
        host.startWith(currentTrackSession(1));
        if (alterHost) {
            alterHost(host);
        }
        const Placed placed = placeAfterFailure(t, host);
        check(placed.failure != nullptr, c.label + QStringLiteral(" is reported as a failure"));
        check(folderEntries(placed.audioFiles).size() == 1, c.label + c.retainedMessage);
        check(std::filesystem::exists(placed.handOff),
              c.label + QStringLiteral(" never removes the operation's non-published hand-off"));
        check(sessionUntouched(host), c.label + QStringLiteral(" places nothing and changes no track"));
    }
    badImportAnswers(alterHost);

    // Calls removeRejectedMedia directly, without the send-state test of placeAfterFailure, so the
    // cancelled reason alone has to keep the file.
    const TemporaryFolder cancel = temporaryDirectory(QStringLiteral("cleanup-cancel"));
    const auto kept = localPath(cancel.path()) / "kept.wav";
    writeBytes(fromLocalPath(kept), {});
    const auto scope = DiagnosticScope::current();
    // Uses the running scope's stage when there is one; awaitResult fills in when the check runs
    // outside a scope.
    const DiagnosticStage stage = scope ? scope->stage() : DiagnosticStage::awaitResult;
    SpotOperationCleanup::removeRejectedMedia(
        {kept}, std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::cancelled, DiagnosticArea::proTools, stage)));
    check(std::filesystem::exists(kept), QStringLiteral("cancellation preserves published media"));
}

}  // namespace lumeret::SpotContractsSelfCheck
