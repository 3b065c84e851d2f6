#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticScope.h"
#include "selfcheck/contracts/HostContractKit.h"
#include "selfcheck/kit/FileBytes.h"
#include "spot/media/SpotOperationCleanup.h"

namespace lumeret::SpotContractsSelfCheck {

void cleanupAfterPublish() { cleanupAfterPublish({}); }

void cleanupAfterPublish(const std::function<void(const FakeHost&)>& alterHost) {
    // What the engine records goes to a store of the check's own.
    const PrivateDiagnostics diagnostics;
    struct Case {
        FakeHost::Mode mode;
        QString label;
        QString retainedMessage;
    };
    const Case cases[] = {
        {FakeHost::Mode::noClips, QStringLiteral("no clip IDs"), QStringLiteral(" retains media the Clip List import may reference")},
        {FakeHost::Mode::spotFails, QStringLiteral("SpotClipsByID failure"),
         QStringLiteral(" keeps media the placement command may already reference")},
    };
    for (const Case& c : cases) {
        const TemporaryFolder root = temporaryDirectory(QStringLiteral("cleanup-") + c.label);
        const std::filesystem::path t = localPath(root.path());
        const std::filesystem::path audioFiles = t / "Audio Files";
        const std::filesystem::path cache = t / "cache";
        std::filesystem::create_directories(audioFiles);
        std::filesystem::create_directories(cache);
        const auto tone = makeBWF(t, QStringLiteral("Tone.wav"), BWFOptions {});
        const auto handOff = cache / "Tone.wav";
        std::filesystem::copy_file(tone, handOff);
        const FakeHost host(t, c.mode);
        if (alterHost) {
            alterHost(host);
        }

        std::vector<std::filesystem::path> published;
        SpotSendState sendState;
        std::exception_ptr failure;
        try {
            placeOnCurrentTrack(handOff, audioFiles, host, published, sendState);
        } catch (...) {
            failure = std::current_exception();
        }
        check(failure != nullptr, c.label + QStringLiteral(" is reported as a failure"));
        if (!sendState.mediaMayHaveBeenSent && !sendState.mediaMayBeReferenced) {
            SpotOperationCleanup::removeRejectedMedia(published, failure);
        }
        check(folderEntries(audioFiles).size() == 1, c.label + c.retainedMessage);
        check(std::filesystem::exists(handOff), c.label + QStringLiteral(" never removes the operation's non-published hand-off"));
    }

    const TemporaryFolder cancel = temporaryDirectory(QStringLiteral("cleanup-cancel"));
    const auto kept = localPath(cancel.path()) / "kept.wav";
    writeBytes(fromLocalPath(kept), {});
    const auto scope = DiagnosticScope::current();
    const DiagnosticStage stage = scope ? scope->stage() : DiagnosticStage::awaitResult;
    SpotOperationCleanup::removeRejectedMedia(
        {kept}, std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::cancelled, DiagnosticArea::proTools, stage)));
    check(std::filesystem::exists(kept), QStringLiteral("cancellation preserves published media"));
}

}  // namespace lumeret::SpotContractsSelfCheck
