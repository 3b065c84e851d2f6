#pragma once

#include "transfer/internal/RenderCache.h"
#include "transfer/render/TransferRequest.h"

#include <filesystem>
#include <optional>

namespace lumeret {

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
