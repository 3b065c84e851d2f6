#include "FailureText.h"

#include "platform/CancellationError.h"
#include "platform/CancellationToken.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/speed/SpotSpeedSelfCheck.h"
#include "transfer/render/TransferRenderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

namespace lumeret {
namespace {

// A renderer that renders a repeated channel request a second time into a file of its own.
TEST(SpotSpeedSelfCheckTest, TheRenderCacheCheckFailsWhenIdenticalRequestsRenderTwice) {
    std::mutex lock;
    std::set<std::size_t> seen;
    const auto twice = [&](TransferRenderer& renderer, const TransferRequest& request,
                           const std::optional<std::filesystem::path>& destination, const CancellationToken& cancel) {
        std::filesystem::path output = renderer.renderSynchronously(request, destination, nullptr, &cancel);
        std::lock_guard guard(lock);
        if (!request.channels.empty() && !seen.insert(request.hash()).second) {
            const std::filesystem::path again = output.parent_path() / (output.stem().string() + "-again.wav");
            std::filesystem::copy_file(output, again, std::filesystem::copy_options::overwrite_existing);
            output = again;
        }
        return output;
    };
    EXPECT_EQ(failureText([&] { SpotSpeedSelfCheck::renderCache(twice); }), QStringLiteral("identical requests share one output"));
}

// The parallel renders never finish by themselves; they stop only when cancelled. The check gives
// them their 30 s, says so, and returns instead of waiting for them.
TEST(SpotSpeedSelfCheckTest, TheRenderCacheCheckReturnsFromHungParallelRendersWithinItsBound) {
    const auto hangs = [](TransferRenderer& renderer, const TransferRequest& request,
                          const std::optional<std::filesystem::path>& destination, const CancellationToken& cancel) {
        if (request.channels.empty()) return renderer.renderSynchronously(request, destination, nullptr, &cancel);
        while (!cancel.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw CancellationError();
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureText([&] { SpotSpeedSelfCheck::renderCache(hangs); }), QStringLiteral("parallel renders did not finish"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
}

}  // namespace
}  // namespace lumeret
