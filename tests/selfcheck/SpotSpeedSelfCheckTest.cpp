#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/speed/SpotSpeedSelfCheck.h"
#include "transfer/render/TransferRenderer.h"

#include <gtest/gtest.h>

#include <set>

namespace lumeret {
namespace {

// A renderer that renders a repeated channel request a second time into a file of its own.
TEST(SpotSpeedSelfCheckTest, TheRenderCacheCheckFailsWhenIdenticalRequestsRenderTwice) {
    std::mutex lock;
    std::set<std::size_t> seen;
    const auto twice = [&](TransferRenderer& renderer, const TransferRequest& request,
                           const std::optional<std::filesystem::path>& destination) {
        std::filesystem::path output = renderer.renderSynchronously(request, destination);
        std::lock_guard guard(lock);
        if (!request.channels.empty() && !seen.insert(request.hash()).second) {
            const std::filesystem::path again = output.parent_path() / (output.stem().string() + "-again.wav");
            std::filesystem::copy_file(output, again, std::filesystem::copy_options::overwrite_existing);
            output = again;
        }
        return output;
    };
    QString failure;
    try {
        SpotSpeedSelfCheck::renderCache(twice);
    } catch (...) {
        failure = SelfCheckError::textForm(std::current_exception());
    }
    EXPECT_EQ(failure, QStringLiteral("identical requests share one output"));
}

}  // namespace
}  // namespace lumeret
