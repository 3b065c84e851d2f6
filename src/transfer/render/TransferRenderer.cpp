// The public render operations: asynchronous renders in three slots, synchronous renders, the
// speculative prerender and the discarding of consumed results.
#include "transfer/internal/TransferRendererImpl.h"

#include "platform/MainQueue.h"
#include "transfer/TransferDiagnostics.h"

#include <chrono>
#include <set>
#include <system_error>
#include <thread>

namespace lumeret {

using namespace TransferRendererSupport;

std::filesystem::path TransferRenderer::Impl::renderSynchronously(
    const TransferRequest& request, const std::optional<std::filesystem::path>& destinationDirectory, Leases& held) {
    const TransferDiagnostics::Details fields{
        {QStringLiteral("path"), pathText(request.sourceURL)},
        {QStringLiteral("format"), fileExtension(request.sourceURL).toLower()},
        {QStringLiteral("has_range"), request.range ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("semitones"), floatText(request.pitchSemitones)},
    };
    std::filesystem::path result;
    TransferDiagnostics::performRender(fields, [&] { result = renderNamed(request, destinationDirectory, held); });
    return result;
}

std::filesystem::path TransferRenderer::renderSynchronously(const TransferRequest& request,
                                                            const std::optional<std::filesystem::path>& destinationDirectory,
                                                            CacheLease* keep) {
    Impl::Leases held;
    std::filesystem::path result = impl_->renderSynchronously(request, destinationDirectory, held);
    if (keep) *keep = impl_->lease(result);
    return result;
}

void TransferRenderer::Impl::submitRender(std::function<void()> job) {
    std::lock_guard guard(slotsLock);
    waitingRenders.push_back(std::move(job));
    if (runningRenders >= renderSlots) return;
    ++runningRenders;
    // A worker takes jobs in order until none waits; at most renderSlots workers exist at once.
    std::thread([self = shared_from_this()] {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard guard(self->slotsLock);
                if (self->waitingRenders.empty()) {
                    --self->runningRenders;
                    return;
                }
                next = std::move(self->waitingRenders.front());
                self->waitingRenders.pop_front();
            }
            next();
        }
    }).detach();
}

void TransferRenderer::render(const TransferRequest& request,
                              const std::optional<std::filesystem::path>& destinationDirectory, Completion completion) {
    {
        std::lock_guard guard(impl_->activityLock);
        ++impl_->pendingRenders;
    }
    impl_->submitRender([impl = impl_, request, destinationDirectory, completion = std::move(completion)] {
        auto held = std::make_shared<Impl::Leases>();
        Result result;
        try {
            result.file = impl->renderSynchronously(request, destinationDirectory, *held);
        } catch (...) {
            result.error = std::current_exception();
        }
        // The delivered file stays leased until the completion has run.
        MainQueue::post([completion, result, held] {
            if (completion) completion(result);
        });
        std::lock_guard guard(impl->activityLock);
        --impl->pendingRenders;
    });
}

void TransferRenderer::prerender(const TransferRequest& request) {
    TransferRequest copy = request;
    copy.spotNameCode.reset();
    if (!copy.needsRender()) return;
    int64_t generation;
    {
        std::lock_guard guard(impl_->speculativeLock);
        generation = ++impl_->speculativeGeneration;
    }
    impl_->speculativeQueue->async([impl = impl_, copy, generation] {
        {
            std::lock_guard guard(impl->speculativeLock);
            if (impl->speculativeGeneration != generation) return;
        }
        const auto started = std::chrono::steady_clock::now();
        bool rendered = false;
        try {
            Impl::Leases held;
            impl->renderSynchronously(copy, std::nullopt, held);
            rendered = true;
        } catch (...) {
        }
        const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        TransferDiagnostics::library(QStringLiteral("transfer_prerender_finished"),
                                     {{QStringLiteral("rendered"), rendered ? QStringLiteral("true") : QStringLiteral("false")},
                                      {QStringLiteral("elapsed_ms"), QString::asprintf("%.1f", elapsed)}});
    });
}

void TransferRenderer::discardCachedArtifacts(const TransferRequest& request) {
    std::thread([directory = impl_->directory, request] {
        const double modified = Impl::modificationTime(request.sourceURL);
        std::set<QString> keys{key(request, modified)};
        if (isPitchRequested(request.pitchSemitones)) {
            const TransferRequest unpitched(request.sourceURL, request.range, request.channels, request.bitDepth, 0,
                                            true, std::nullopt, {}, std::nullopt, std::nullopt,
                                            request.sessionSampleRate, request.preparesMP3ForProTools);
            keys.insert(key(unpitched, modified));
        }
        for (const QString& bucket : keys) {
            std::error_code ignored;
            std::filesystem::remove_all(directory / pathFrom(bucket), ignored);
        }
    }).detach();
}

int TransferRenderer::pendingRenders() const {
    std::lock_guard guard(impl_->activityLock);
    return impl_->pendingRenders;
}

}  // namespace lumeret
