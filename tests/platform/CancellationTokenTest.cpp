/*
 * Checks that a cancelled token is seen as cancelled through its copies, whether made by
 * construction, assignment or capture in another thread, while a separately made token is
 * unaffected.
 */
#include "platform/CancellationToken.h"

#include "platform/CancellationError.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumeret {
namespace {

TEST(CancellationTokenTest, NewTokenIsNotCancelledAndDoesNotThrow) {
    CancellationToken token;
    EXPECT_FALSE(token.isCancelled());
    EXPECT_NO_THROW(token.throwIfCancelled());
}

TEST(CancellationTokenTest, CopiesShareOneFlagButNewTokensDoNot) {
    CancellationToken token;
    CancellationToken copy = token;
    CancellationToken assigned;
    assigned = copy;
    CancellationToken other;

    copy.cancel();

    EXPECT_TRUE(token.isCancelled());
    EXPECT_TRUE(assigned.isCancelled());
    EXPECT_FALSE(other.isCancelled());
    EXPECT_THROW(token.throwIfCancelled(), CancellationError);
    EXPECT_NO_THROW(other.throwIfCancelled());
}

TEST(CancellationTokenTest, CancelFromAnotherThreadIsSeen) {
    CancellationToken token;
    // The captured copy is const, so cancel() must be callable on a const token; join() puts the
    // cancel before the check.
    std::thread([copy = token] { copy.cancel(); }).join();
    EXPECT_THROW(token.throwIfCancelled(), CancellationError);
}

}  // namespace
}  // namespace lumeret
