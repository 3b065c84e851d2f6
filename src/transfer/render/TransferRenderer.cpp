// The renderer's face: the cache, the render work, the publisher and the transfer queue behind the
// public operations.
#include "transfer/render/TransferRenderer.h"

#include "diagnostics/DiagnosticScope.h"
#include "diagnostics/Diagnostics.h"
#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"
#include "platform/Storage.h"
#include "transfer/internal/RenderCache.h"
#include "transfer/internal/RenderNames.h"
#include "transfer/internal/RenderPublisher.h"
#include "transfer/internal/RenderSlots.h"
#include "transfer/internal/RenderSupport.h"
#include "transfer/internal/RenderWork.h"

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace lumeret {

using namespace RenderSupport;

namespace {

constexpr int renderSlots = 3;

}  // namespace

// Shared with the jobs in flight, so that renders still running when the renderer goes finish.
struct TransferRenderer::State {
    explicit State(std::filesystem::path directory) : cache(std::move(directory)) {}

    // One traced render operation around the publisher.
    std::filesystem::path renderTraced(const TransferRequest& request,
                                       const std::optional<std::filesystem::path>& destinationDirectory,
                                       RenderLeases& held);

    RenderCache cache;
    RenderWork work{cache};
    RenderPublisher publisher{cache, work};
    RenderSlots renderQueue{renderSlots};

    std::mutex speculativeLock;
    int64_t speculativeGeneration = 0;
    SerialQueue speculativeQueue{"app.lumeret.Lumeret.transfer.speculative"};

    mutable std::mutex activityLock;
    int pendingRenders = 0;
};

std::filesystem::path TransferRenderer::State::renderTraced(
    const TransferRequest& request, const std::optional<std::filesystem::path>& destinationDirectory, RenderLeases& held) {
    const DiagnosticDetails fields{
        {QStringLiteral("path"), pathText(request.sourceURL)},
        {QStringLiteral("format"), fileExtension(request.sourceURL).toLower()},
        {QStringLiteral("has_range"), request.range ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("semitones"), floatText(request.pitchSemitones)},
    };
    // Traced by hand rather than with DiagnosticScope::perform: callers get the render's own error.
    const DiagnosticScope::Operation parent = DiagnosticScope::current();
    auto operation = std::make_shared<DiagnosticOperation>(
        DiagnosticArea::transfer, QStringLiteral("render"),
        parent ? std::optional<QString>(parent->id()) : std::nullopt, fields);
    const DiagnosticScope::Operation previous = DiagnosticScope::install(operation);
    operation->step(DiagnosticStage::render);
    std::filesystem::path result;
    try {
        result = publisher.renderNamed(request, destinationDirectory, held);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        try {
            operation->finish(operation->failure(error), QStringLiteral("success"));
        } catch (...) {
            // Recording never replaces the render's error.
        }
        DiagnosticScope::restore(previous);
        throw;
    }
    try {
        operation->finish(nullptr, QStringLiteral("success"));
    } catch (...) {
    }
    DiagnosticScope::restore(previous);
    return result;
}

TransferRenderer::TransferRenderer(std::optional<std::filesystem::path> directory,
                                   std::optional<std::filesystem::path> cacheRoot) {
    if (directory) {
        createFolder(*directory);
        state_ = std::make_shared<State>(*directory);
    } else {
        const std::filesystem::path root = cacheRoot ? *cacheRoot : defaultCacheRoot();
        createFolder(root);
        const std::filesystem::path runFolder = root / upperUUID().toStdString();
        createFolder(runFolder);
        state_ = std::make_shared<State>(runFolder);
        std::thread([root, runFolder] { RenderCache::removeEarlierRuns(root, runFolder); }).detach();
    }
}

TransferRenderer::~TransferRenderer() = default;

const std::filesystem::path& TransferRenderer::directory() const { return state_->cache.directory(); }

std::filesystem::path TransferRenderer::defaultCacheRoot() {
    return pathFrom(Storage::directory(Storage::Directory::caches)) / "Transfers";
}

void TransferRenderer::clearApplicationCache() { clearApplicationCache(defaultCacheRoot()); }

void TransferRenderer::clearApplicationCache(const std::filesystem::path& root) {
    createFolder(root);
    RenderCache::removeContents(root);
}

QString TransferRenderer::key(const TransferRequest& request, double modified) {
    return RenderNames::key(request, modified);
}

TransferRenderer::OutputPlan TransferRenderer::outputPlan(const TransferRequest& request) const {
    return RenderNames::outputPlan(request);
}

std::filesystem::path TransferRenderer::renderSynchronously(const TransferRequest& request,
                                                            const std::optional<std::filesystem::path>& destinationDirectory,
                                                            CacheLease* keep) {
    RenderLeases held;
    std::filesystem::path result = state_->renderTraced(request, destinationDirectory, held);
    if (keep) *keep = state_->cache.lease(result);
    return result;
}

void TransferRenderer::render(const TransferRequest& request,
                              const std::optional<std::filesystem::path>& destinationDirectory, Completion completion) {
    {
        std::lock_guard guard(state_->activityLock);
        ++state_->pendingRenders;
    }
    state_->renderQueue.submit([state = state_, request, destinationDirectory, completion = std::move(completion)] {
        auto held = std::make_shared<RenderLeases>();
        Result result;
        try {
            result.file = state->renderTraced(request, destinationDirectory, *held);
        } catch (...) {
            result.error = std::current_exception();
        }
        // The delivered file stays leased until the completion has run.
        MainQueue::post([completion, result, held] {
            if (completion) completion(result);
        });
        std::lock_guard guard(state->activityLock);
        --state->pendingRenders;
    });
}

void TransferRenderer::prerender(const TransferRequest& request) {
    TransferRequest copy = request;
    copy.spotNameCode.reset();
    if (!copy.needsRender()) return;
    int64_t generation;
    {
        std::lock_guard guard(state_->speculativeLock);
        generation = ++state_->speculativeGeneration;
    }
    state_->speculativeQueue.async([state = state_, copy, generation] {
        {
            std::lock_guard guard(state->speculativeLock);
            if (state->speculativeGeneration != generation) return;
        }
        const auto started = std::chrono::steady_clock::now();
        bool rendered = false;
        try {
            RenderLeases held;
            state->renderTraced(copy, std::nullopt, held);
            rendered = true;
        } catch (...) {
        }
        const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        Diagnostics::library(QStringLiteral("transfer_prerender_finished"),
                                     {{QStringLiteral("rendered"), rendered ? QStringLiteral("true") : QStringLiteral("false")},
                                      {QStringLiteral("elapsed_ms"), QString::asprintf("%.1f", elapsed)}});
    });
}

void TransferRenderer::discardCachedArtifacts(const TransferRequest& request) {
    std::thread([directory = state_->cache.directory(), request] {
        const double modified = RenderNames::modificationTime(request.sourceURL);
        std::set<QString> keys{key(request, modified)};
        if (isPitchRequested(request.pitchSemitones)) {
            const TransferRequest unpitched(request.sourceURL, request.range, request.channels, request.bitDepth, 0,
                                            true, std::nullopt, {}, std::nullopt, std::nullopt,
                                            request.sessionSampleRate, request.preparesMP3ForProTools);
            keys.insert(key(unpitched, modified));
        }
        RenderCache::removeBuckets(directory, keys);
    }).detach();
}

std::filesystem::path TransferRenderer::publishAlias(const std::filesystem::path& source,
                                                     const std::filesystem::path& target) {
    return state_->publisher.publishAlias(source, target);
}

TransferRenderer::CacheLease TransferRenderer::lease(const std::filesystem::path& file) {
    return state_->cache.lease(file);
}

int TransferRenderer::pendingRenders() const {
    std::lock_guard guard(state_->activityLock);
    return state_->pendingRenders;
}

}  // namespace lumeret
