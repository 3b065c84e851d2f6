#pragma once

#include "transfer/internal/RenderCache.h"
#include "transfer/internal/RenderWork.h"
#include "transfer/render/TransferRequest.h"

#include <filesystem>
#include <optional>

namespace lumeret {

// Named outputs: renders a request under its key lock and, for a spot name code, publishes the cached
// render as a named copy in the cache or delivers a clone of it into a destination folder.
class RenderPublisher {
public:
    RenderPublisher(RenderCache& cache, RenderWork& work) : cache_(cache), work_(work) {}

    std::filesystem::path renderNamed(const TransferRequest& request,
                                      const std::optional<std::filesystem::path>& destinationDirectory,
                                      RenderLeases& held);
    std::filesystem::path publishAlias(const std::filesystem::path& source, const std::filesystem::path& target);

private:
    RenderCache& cache_;
    RenderWork& work_;
};

}  // namespace lumeret
