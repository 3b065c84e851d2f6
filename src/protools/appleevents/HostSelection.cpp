// Which running Pro Tools receives an Apple Event spot, whether the media needs a private copy, the
// Automation permission and bringing Pro Tools forward.
#include "protools/appleevents/PTSLAppleEvents.h"

#include "diagnostics/Diagnostics.h"
#include "platform/MainQueue.h"
#include "platform/MainThread.h"
#include "platform/WorkerPool.h"
#include "protools/appleevents/AppleEventBridge.h"
#include "transfer/PTSLError.h"

#include <QRegularExpression>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace lumeret {

namespace {

const QString proToolsBundleIdentifier = QStringLiteral("com.avid.ProTools");

// 2024.10 and 2025.5 pass, 2025.6 does not.
bool before2025_6(int major, int minor) { return major <= 2024 || (major == 2025 && minor < 6); }

// Shared between the waiting thread and the permission worker; a late answer is stored and never read.
struct AppleEventPermissionState {
    // Guards the value, which the worker writes while the caller may be waiting on it.
    std::mutex lock;
    std::condition_variable answered;
    std::optional<int32_t> value;
};

}  // namespace

std::optional<std::pair<int, int>> PTSLAppleEvents::bundleVersion(const QString& text) {
    std::vector<int> numbers;
    for (const QString& piece : text.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
        bool ok = false;
        const int value = piece.toInt(&ok);
        // The pattern turns away signs and spaces that toInt would accept, and ok turns away
        // numbers too large for an int. A rejected piece is skipped, not fatal, so "24.x.3" reads
        // as 2024 and 3.
        if (digits.match(piece).hasMatch() && ok) numbers.push_back(value);
    }
    if (numbers.size() < 2) return std::nullopt;
    // Short-form majors are lifted to the full year, so 24 becomes 2024 and can be compared with
    // the limits used here.
    const int major = numbers[0] < 2000 ? numbers[0] + 2000 : numbers[0];
    return std::pair{major, numbers[1]};
}

// Two versions must both lie before 2025.6: the one in the spot context, checked first without
// looking at processes, and the one in the running application's own bundle. Nothing is returned
// as soon as one condition fails.
std::optional<AppleEvents::RunningHost> PTSLAppleEvents::legacyAppleEventApp(const PTSLSpotContext& context) {
    const int major = context.hostMajorVersion;
    if (major < 1 || major > 2025 || (major == 2025 && context.hostMinorVersion >= 6)) return std::nullopt;
    const auto running = AppleEvents::services().locator->running(proToolsBundleIdentifier);
    // With two copies running there is no way here to tell which one the context belongs to, so
    // neither is chosen.
    if (running.size() != 1) return std::nullopt;
    const auto& app = running.front();
    if (!app.bundleURL || !app.shortVersion) return std::nullopt;
    const auto version = bundleVersion(*app.shortVersion);
    if (!version || !before2025_6(version->first, version->second)) return std::nullopt;
    return app;
}

bool PTSLAppleEvents::legacyPathNeedsPrivateCopy(const PTSLSpotContext& context, bool legacyAppleEventAppAvailable,
                                                 std::optional<int> channelCount) {
    // This exception comes before the general rules because a new-track spot would otherwise
    // always ask for a copy on a legacy host. An unknown channel count does not qualify, nor does
    // mono.
    if (legacyAppleEventAppAvailable && context.usesLegacyNewTrackAppleEvents() && channelCount && *channelCount >= 2)
        return false;
    const bool legacy = context.hostMajorVersion < 2025 || (context.hostMajorVersion == 2025 && context.hostMinorVersion <= 5);
    if (!legacy) return false;
    if (context.destination == PTSLSpotDestination::newTrack) return true;
    // On a legacy host with any other destination, the copy is needed only when no Apple Event
    // application was found.
    return !legacyAppleEventAppAvailable;
}

// Blocks the caller until the worker has an answer or the wait runs out. Returning normally means
// status 0; a timeout or any other status throws, so code after the call can rely on the
// permission.
void PTSLAppleEvents::authorizeLegacyAppleEvent(const AppleEvents::RunningHost& app, std::chrono::milliseconds wait) {
    // Shared ownership lets the worker store its answer after this function has timed out and
    // thrown; a local on the stack would be gone by then.
    auto state = std::make_shared<AppleEventPermissionState>();
    const int32_t pid = app.processID;
    WorkerPool::shared().post([state, pid] {
        const int32_t status = LumeretAppleEventAuthorization(pid, 1);
        std::lock_guard guard(state->lock);
        state->value = status;
        state->answered.notify_all();
    });
    std::optional<int32_t> value;
    {
        std::unique_lock guard(state->lock);
        // The predicate covers an answer that arrives before the wait begins, as well as spurious
        // wake-ups.
        if (!state->answered.wait_for(guard, wait, [&] { return state->value.has_value(); }))
            throw PTSLError::execution(QStringLiteral(
                "macOS did not answer the Pro Tools Automation permission request within 45 seconds. No audio was "
                "sent. Check Privacy & Security > Automation, then try again."));
        value = state->value;
    }
    const int32_t status = value.value_or(-1);
    if (status == 0) {
        Diagnostics::library(QStringLiteral("apple_event_permission_granted"),
                             {{QStringLiteral("target_pid"), QString::number(pid)}});
        return;
    }
    throw PTSLError::execution(QStringLiteral("macOS denied Pro Tools Automation permission (OSStatus ") +
                               QString::number(status) +
                               QStringLiteral("). No audio was sent. Enable it for Lumeret in Privacy & Security > "
                                              "Automation."));
}

// Asks for the application to come forward and returns once the request was made. It does not
// confirm that the application is active, so a caller that depends on that has to check it
// separately.
void PTSLAppleEvents::activateLegacyHost(const AppleEvents::RunningHost& app) {
    const auto body = [app] {
        auto* locator = AppleEvents::services().locator;
        locator->unhide(app);
        // Opening the bundle is the fallback for a failed activation, and only for a path that
        // ends in .app in any letter case.
        if (locator->activate(app)) return;
        if (app.bundleURL && QString::fromStdString(app.bundleURL->extension().string())
                                     .compare(QLatin1String(".app"), Qt::CaseInsensitive) == 0)
            locator->open(*app.bundleURL);
    };
    // Posting to the main queue and then waiting from the main thread would block the very thread
    // that has to run the body.
    if (isMainThread()) {
        body();
        return;
    }
    auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto finished = std::make_shared<bool>(false);
    MainQueue::post([body, done, finished] {
        body();
        std::lock_guard guard(done->first);
        *finished = true;
        done->second.notify_all();
    });
    std::unique_lock guard(done->first);
    // There is no time limit, so the main thread must not be waiting for this caller. The flag
    // keeps a notification sent before the wait from being lost.
    done->second.wait(guard, [&] { return *finished; });
}

}  // namespace lumeret
