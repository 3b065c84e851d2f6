#include "FailureText.h"
#include "diagnostics/store/DiagnosticSnapshot.h"
#include "platform/MainQueue.h"
#include "platform/NativeError.h"
#include "selfcheck/diagnostics/DiagnosticSelfCheck.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using Completion = DiagnosticStore::SnapshotCompletion;

void runMainLoop(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// A snapshot that comes too late ends the wait with the time-out, and its completion, called after the
// waiting frame is gone, lands harmlessly in the slot it shares.
TEST(DiagnosticSelfCheckTest, ALateSnapshotTimesOutAndItsCompletionStaysHarmless) {
    Completion late;
    const QString text = failureText([&] {
        DiagnosticSelfCheck::awaitSnapshot([&](Completion completion) { late = std::move(completion); },
                                           std::chrono::milliseconds(20));
    });
    EXPECT_EQ(text, QStringLiteral("assertion(\"diagnostic snapshot timeout\")"));
    ASSERT_TRUE(late);
    MainQueue::post([late] { late(nullptr, std::make_exception_ptr(NativeError::posix(EIO))); });
    runMainLoop(std::chrono::milliseconds(20));
}

// The snapshot's own failure, delivered on the main queue, ends the wait unchanged.
TEST(DiagnosticSelfCheckTest, ASnapshotFailureReachesTheCheckUnchanged) {
    const QString text = failureText([] {
        DiagnosticSelfCheck::awaitSnapshot(
            [](Completion completion) {
                MainQueue::post([completion] { completion(nullptr, std::make_exception_ptr(NativeError::posix(EACCES))); });
            },
            std::chrono::seconds(30));
    });
    EXPECT_EQ(text, QString::fromUtf8(NativeError::posix(EACCES).what()));
}

}  // namespace
}  // namespace lumeret
