#pragma once

#include "transfer/internal/RenderCache.h"
#include "transfer/render/TransferRequest.h"

#include <filesystem>
#include <optional>

namespace lumeret {

class CancellationToken;

// The token that a synchronous render on this thread answers to, between its blocks, while the scope
// lives; scopes nest.
class RenderCancellationScope {
public:
    explicit RenderCancellationScope(const CancellationToken* token);
    ~RenderCancellationScope();
    RenderCancellationScope(const RenderCancellationScope&) = delete;
    RenderCancellationScope& operator=(const RenderCancellationScope&) = delete;

    // Throws CancellationError once the thread's token is cancelled.
    static void check();

private:
    const CancellationToken* previous_;
};

// Renders one request, under the caller's key lock, into the cache or a destination folder: poly-WAV
// extraction, unchanged sources, pitch renders from the unpitched intermediate, and decoding.
class RenderWork {
public:
    explicit RenderWork(RenderCache& cache) : cache_(cache) {}

    std::filesystem::path render(const TransferRequest& request,
                                 const std::optional<std::filesystem::path>& destinationDirectory, RenderLeases& held);

private:
    RenderCache& cache_;
};

}  // namespace lumeret
