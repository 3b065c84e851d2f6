// The renderer's face: the cache, the render work, the publisher and the transfer queue behind the
// public operations.
#include "transfer/render/TransferRenderer.h"

#include "diagnostics/DiagnosticScope.h"
#include "diagnostics/Diagnostics.h"
#include "platform/CancellationToken.h"
#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"
#include "platform/Storage.h"
#include "platform/WorkerPool.h"
#include "transfer/TransferErrors.h"
#include "transfer/internal/RenderCache.h"
#include "transfer/internal/RenderNames.h"
#include "transfer/internal/RenderPublisher.h"
#include "transfer/internal/RenderSupport.h"
#include "transfer/internal/RenderWork.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

namespace lumeret {

using namespace RenderSupport;

namespace {

// Bounds only the pool behind render(): renderSynchronously works on its caller's thread and
// prerender on speculativeQueue, so more than three renders can overlap in total.
constexpr int renderSlots = 3;

// The request itself was refused before anything was rendered.
bool isRefusal(const std::exception_ptr& error) {
    // An exception_ptr can only be examined by rethrowing it; types derived from
    // TransferPreparationError match as well.
    try {
        std::rethrow_exception(error);
    } catch (const TransferPreparationError&) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace

// Shared with the jobs in flight, so that renders still running when the renderer goes finish.
struct TransferRenderer::State {
    explicit State(std::filesystem::path directory) : cache(std::move(directory)) {}

    // One traced render operation around the publisher.
    std::filesystem::path renderTraced(const TransferRequest& request,
                                       const std::optional<std::filesystem::path>& destinationDirectory,
                                       RenderLeases& held);

    // Declaration order matters: work and publisher are built from cache, so cache must come
    // first. Destruction runs in reverse, so the queue and the pool go before the objects their
    // jobs use.
    RenderCache cache;
    RenderWork work{cache};
    RenderPublisher publisher{cache, work};

    // The transfer queue: at most renderSlots renders at once, in submission order.
    WorkerPool renderPool{QStringLiteral("lumeret.transfer.render"), renderSlots};
    // Raised by render() on the caller's thread and lowered by the job on a pool thread, hence
    // atomic.
    const std::shared_ptr<std::atomic<int>> pendingRenders = std::make_shared<std::atomic<int>>(0);

    // Cancelled by the next prerender: only the newest of a burst runs.
    std::mutex speculativeLock;
    // speculativeLock guards this token and speculativeRequest, which must change together: the
    // request tells which output the token would cancel.
    CancellationToken speculative;
    std::optional<TransferRequest> speculativeRequest;  // the newest one, uncoded
    SerialQueue speculativeQueue{"lumeret.transfer.speculative"};
};

// Runs publisher.renderNamed inside a diagnostic operation that is a child of the current one, if
// there is one. The leases go into the caller's held, so the caller decides how long the delivered
// file stays protected. Both exits finish the operation first and then restore the previous one.
std::filesystem::path TransferRenderer::State::renderTraced(
    const TransferRequest& request, const std::optional<std::filesystem::path>& destinationDirectory, RenderLeases& held) {
    const DiagnosticDetails fields{
        {QStringLiteral("path"), pathText(request.sourceURL)},
        {QStringLiteral("format"), fileExtension(request.sourceURL).toLower()},
        {QStringLiteral("has_range"), request.range ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("semitones"), floatText(request.pitchSemitones)},
    };
    // Traced by hand rather than with DiagnosticScope::perform: callers get the render's own error, except
    // a refused request, which comes as the operation's DiagnosticFailure (its message and guidance survive).
    const DiagnosticScope::Operation parent = DiagnosticScope::current();
    auto operation = std::make_shared<DiagnosticOperation>(
        DiagnosticArea::transfer, QStringLiteral("render"),
        parent ? std::optional<QString>(parent->id()) : std::nullopt, fields);
    // install returns the operation it displaced. Every way out must put it back, or later work
    // would be traced under an operation that has already finished.
    const DiagnosticScope::Operation previous = DiagnosticScope::install(operation);
    operation->step(DiagnosticStage::render);
    std::filesystem::path result;
    try {
        result = publisher.renderNamed(request, destinationDirectory, held);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Stays the render's own error unless failure() and finish() both return and the error is
        // a refusal; only then is it replaced.
        std::exception_ptr thrown = error;
        try {
            const std::exception_ptr failure = operation->failure(error);
            operation->finish(failure, QStringLiteral("success"));
            if (isRefusal(error)) thrown = failure;
        } catch (...) {
            // Recording never replaces the render's error.
        }
        DiagnosticScope::restore(previous);
        std::rethrow_exception(thrown);
    }
    // The file already exists at this point, so trouble while closing the trace must not turn a
    // finished render into a failed one.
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
        // A fresh UUID keeps this renderer's files apart from those of other renderers under the
        // same root.
        const std::filesystem::path runFolder = root / upperUUID().toStdString();
        createFolder(runFolder);
        state_ = std::make_shared<State>(runFolder);
        // The job captures copies of both paths and nothing of the renderer, so it may outlive it.
        // It is posted only after the run folder exists.
        WorkerPool::shared().post([root, runFolder] { RenderCache::removeEarlierRuns(root, runFolder); });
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

// A real request makes a queued speculative render of the same output pointless: the real one renders
// it (and anything already rendering is shared through the output's lock).
void TransferRenderer::skipQueuedSpeculativeRender(const TransferRequest& request) {
    // prerender stores its request without a spotNameCode, so the code is cleared here too;
    // otherwise a request that differs only in its code would never match.
    TransferRequest uncoded = request;
    uncoded.spotNameCode.reset();
    std::lock_guard guard(state_->speculativeLock);
    // An empty optional equals no request, so nothing is cancelled when no speculation is on
    // record.
    if (state_->speculativeRequest == uncoded) {
        state_->speculative.cancel();
        state_->speculativeRequest.reset();
    }
}

void TransferRenderer::cancelSpeculativeRenders() {
    std::lock_guard guard(state_->speculativeLock);
    state_->speculative.cancel();
    state_->speculativeRequest.reset();
}

std::filesystem::path TransferRenderer::renderSynchronously(const TransferRequest& request,
                                                            const std::optional<std::filesystem::path>& destinationDirectory,
                                                            CacheLease* keep, const CancellationToken* cancel) {
    // Comes before the render starts, so that a queued speculation of the same output is dropped
    // rather than run beside it.
    skipQueuedSpeculativeRender(request);
    // renderTraced takes no token, so the scope carries cancel to the render and must stay alive
    // until it returns.
    const RenderCancellationScope cancellation(cancel);
    RenderLeases held;
    std::filesystem::path result = state_->renderTraced(request, destinationDirectory, held);
    // The new lease is taken while held still exists. held ends only on return, so the file is
    // never without a lease in between, when a trim could remove it.
    if (keep) *keep = state_->cache.lease(result);
    return result;
}

void TransferRenderer::render(const TransferRequest& request,
                              const std::optional<std::filesystem::path>& destinationDirectory, Completion completion) {
    skipQueuedSpeculativeRender(request);
    // Counted before posting, so queued renders are included and the job's decrement cannot run
    // first.
    ++*state_->pendingRenders;
    auto job = [state = state_, request, destinationDirectory, completion = std::move(completion)]() mutable {
        // Shared because the closure posted to the main queue must still own the leases after this
        // job has returned.
        auto held = std::make_shared<RenderLeases>();
        Result result;
        try {
            result.file = state->renderTraced(request, destinationDirectory, *held);
        } catch (...) {
            result.error = std::current_exception();
        }
        // The delivered file stays leased until the completion has run.
        MainQueue::post([completion = std::move(completion), result, held] {
            if (completion) completion(result);
        });
        // Lowered once the completion is posted, not once it has run, so pendingRenders() can
        // reach zero while a completion still waits on the main queue. It must also stay above the
        // next statement, which moves state away.
        --*state->pendingRenders;
        // The last reference must not go on a render thread: the pool cannot join its own threads.
        WorkerPool::shared().post([state = std::move(state)] {});
    };
    state_->renderPool.post(std::move(job));
}

// Queues a render whose result is only left in the cache. Each call cancels the token of the one
// before: if A, B and C arrive while the queue is busy, A and B return at their token test and
// only C renders.
void TransferRenderer::prerender(const TransferRequest& request) {
    TransferRequest copy = request;
    copy.spotNameCode.reset();
    // Returns before the lock, so a request with nothing to render leaves an earlier speculation
    // in place.
    if (!copy.needsRender()) return;
    // A new token for each call, because cancelling the previous one must not touch this job.
    const CancellationToken token;
    {
        std::lock_guard guard(state_->speculativeLock);
        state_->speculative.cancel();
        state_->speculative = token;
        state_->speculativeRequest = copy;
    }
    state_->speculativeQueue.async([state = state_, copy, token] {
        // The only look at the token: a cancel that arrives later does not stop the render.
        if (token.isCancelled()) return;
        const auto started = std::chrono::steady_clock::now();
        bool rendered = false;
        try {
            // The leases end with this try block, so from then on they no longer keep the
            // speculative file from being trimmed.
            RenderLeases held;
            state->renderTraced(copy, std::nullopt, held);
            // Reached only when renderTraced returns; after an error it stays false, and that flag
            // is all that is reported.
            rendered = true;
        } catch (...) {
        }
        const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        Diagnostics::library(QStringLiteral("transfer_prerender_finished"),
                             {{QStringLiteral("rendered"), rendered ? QStringLiteral("true") : QStringLiteral("false")},
                              {QStringLiteral("elapsed_ms"), QString::asprintf("%.1f", elapsed)}});
    });
}

// Computes the keys in the background and removes their buckets. A pitched request has two: a
// range at +3 semitones gives the key for +3 and the key of the same request at 0. An unpitched
// request gives one.
void TransferRenderer::discardCachedArtifacts(const TransferRequest& request) {
    WorkerPool::shared().post([directory = state_->cache.directory(), request] {
        // Read when the job runs, not when the call was made.
        const double modified = RenderNames::modificationTime(request.sourceURL);
        std::set<QString> keys{key(request, modified)};
        if (isPitchRequested(request.pitchSemitones)) {
            // Keeps the range, channels, bit depth, session rate and MP3 setting, since the key
            // must be that of the same audio before pitching.
            const TransferRequest unpitched(request.sourceURL, request.range, request.channels, request.bitDepth, 0,
                                            true, std::nullopt, {}, std::nullopt, std::nullopt,
                                            request.sessionSampleRate, request.preparesMP3ForProTools);
            keys.insert(key(unpitched, modified));
        }
        RenderCache::removeBuckets(directory, keys);
    });
}

std::filesystem::path TransferRenderer::publishAlias(const std::filesystem::path& source,
                                                     const std::filesystem::path& target) {
    return state_->publisher.publishAlias(source, target);
}

TransferRenderer::CacheLease TransferRenderer::lease(const std::filesystem::path& file) {
    return state_->cache.lease(file);
}

// A snapshot: other threads may change the count before the caller uses it.
int TransferRenderer::pendingRenders() const {
    return *state_->pendingRenders;
}

}  // namespace lumeret
