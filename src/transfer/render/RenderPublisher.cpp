/*
 * Publishes a render under the name code a request may carry, without rendering the same audio
 * again for another code. renderNamed strips the code to get a base request. For the cache it
 * renders that base and places an alias of it in a folder named after the code. For a destination
 * folder it clones the cached base render if there is one, or else renders straight into the
 * folder. Leases collected in held must outlive the use of the returned path, since they keep
 * cache files from being trimmed.
 */
#include "transfer/internal/RenderPublisher.h"

#include "diagnostics/DiagnosticScope.h"
#include "platform/FileOps.h"
#include "platform/NativeError.h"
#include "transfer/destination/ProToolsName.h"
#include "transfer/destination/SpotDeliveryMedia.h"
#include "transfer/internal/RenderNames.h"
#include "transfer/internal/RenderSupport.h"
#include "diagnostics/ApplicationServices.h"
#include "transfer/render/TransferPreparation.h"
#include "transfer/wav/WAVFileHandle.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace lumeret {

using namespace RenderSupport;

std::filesystem::path RenderPublisher::renderNamed(const TransferRequest& request,
                                                   const std::optional<std::filesystem::path>& destinationDirectory,
                                                   RenderLeases& held) {
    if (request.needsMP3PCMRender()) Diagnostics::applicationServices().checkSpotCancelled(DiagnosticArea::proTools);
    // When this is false, destinationDirectory must hold a value: the destination branch below
    // dereferences it without a check.
    const bool cache = cache_.holds(destinationDirectory);
    std::optional<QString> code;
    if (request.spotNameCode && !request.spotNameCode->isEmpty()) code = request.spotNameCode;

    // There is nothing to alias here: without a code the cached render is already the result, and
    // a request that needs no render is handed on whole.
    if (!request.needsRender() || (!code && cache)) {
        std::lock_guard guard(cache_.keyLock(RenderNames::lockKey(request)));
        return work_.render(request, destinationDirectory, held);
    }
    TransferRequest base = request;
    base.spotNameCode.reset();

    if (cache) {
        std::filesystem::path rendered;
        {
            // The lock covers the base render alone. publishAlias can run without it, because it
            // works on a uniquely named temp file and a move that refuses to replace.
            std::lock_guard guard(cache_.keyLock(RenderNames::lockKey(base)));
            rendered = work_.render(base, std::nullopt, held);
        }
        const TransferRenderer::OutputPlan plan = RenderNames::outputPlan(request);
        // code is set at this point, because the cache case without one has returned above.
        const std::filesystem::path target =
            rendered.parent_path() / pathFrom(QStringLiteral("n-") + ProToolsName::sanitized(*code)) /
            pathFrom(plan.stem + QLatin1Char('.') + plan.fileExtension);
        held.push_back(cache_.lease(target));
        return publishAlias(rendered, target);
    }

    const TransferRenderer::OutputPlan basePlan = RenderNames::outputPlan(base);
    const std::filesystem::path cached = cache_.directory() / pathFrom(basePlan.bucketKey) /
                                         pathFrom(basePlan.stem + QLatin1Char('.') + basePlan.fileExtension);
    bool isCached;
    {
        std::lock_guard guard(cache_.keyLock(RenderNames::lockKey(base)));
        // Leased under the key lock, so the trim of another render cannot take it before the clone.
        held.push_back(cache_.lease(cached));
        isCached = fileExists(cached);
    }
    // With no cached render to clone, the full request is rendered directly into the destination.
    if (!isCached) {
        std::lock_guard guard(cache_.keyLock(RenderNames::lockKey(request)));
        return work_.render(request, destinationDirectory, held);
    }

    // RenderWork::render validates for itself, but this path does not pass through it.
    TransferPreparation::validate(request);
    const std::filesystem::path folder = *destinationDirectory;
    createFolder(folder);
    const TransferRenderer::OutputPlan plan = RenderNames::outputPlan(request);
    // The temp file lies in the destination folder so that the final rename stays within one file
    // system.
    const std::filesystem::path temp =
        folder / pathFrom(QStringLiteral(".lumeret-publish-") + upperUUID() + QLatin1Char('.') + plan.fileExtension);
    FileRemovalGuard removal(temp);
    SpotDeliveryMedia::cloneOrCopy(cached, temp);
    SpotDeliveryMedia::stamp(temp);
    // The name is chosen just before the move; a name taken meanwhile moves on to the next one.
    for (int attempt = 0;; ++attempt) {
        const std::filesystem::path target = RenderNames::uniqueURL(folder, plan.stem, plan.fileExtension, plan.channelLabel);
        try {
            FileOps::renameNoReplace(temp, target);
            if (const auto operation = DiagnosticScope::current()) {
                operation->step(DiagnosticStage::finish, {{QStringLiteral("cache"), QStringLiteral("published")}});
            }
            return target;
        } catch (const NativeError& error) {
            const bool taken = error.code() == EEXIST || (error.underlying() && error.underlying()->code() == EEXIST);
            // attempt runs from 0 to 100, so the 101st collision is thrown to the caller. An error
            // other than a taken name is thrown at once.
            if (!taken || attempt >= 100) throw;
        }
    }
}

std::filesystem::path RenderPublisher::publishAlias(const std::filesystem::path& source,
                                                    const std::filesystem::path& target) {
    if (fileExists(target)) return target;
    createFolder(target.parent_path());
    const QString extension = fileExtension(source);
    const std::filesystem::path temp =
        target.parent_path() / pathFrom(QStringLiteral(".lumeret-alias-") + upperUUID() +
                                        (extension.isEmpty() ? QString() : QLatin1Char('.') + extension));
    FileRemovalGuard removal(temp);
    const bool wave = isWaveExtension(extension.toLower());
    if (wave) {
        // A wave alias is stamped, so it needs its own file: a hard link shares its content with
        // the source, and the stamp would reach both.
        SpotDeliveryMedia::cloneOrCopy(source, temp);
        SpotDeliveryMedia::stamp(temp);
    } else if (::link(source.c_str(), temp.c_str()) != 0) {
        // Linking can fail, for instance on a file system without hard links; a plain copy then
        // takes its place.
        std::error_code error;
        std::filesystem::copy_file(source, temp, error);
        if (error) throw NativeError::fromErrorCode(error);
    }
    try {
        FileOps::renameNoReplace(temp, target);
    } catch (...) {
        // Another thread may have published the same alias since the check at the top. Its file
        // serves equally well, so the failure is dropped.
        if (fileExists(target)) return target;
        throw;
    }
    if (const auto operation = DiagnosticScope::current()) {
        operation->step(DiagnosticStage::finish,
                        {{QStringLiteral("cache"), wave ? QStringLiteral("alias-uid") : QStringLiteral("alias")}});
    }
    return target;
}

}  // namespace lumeret
