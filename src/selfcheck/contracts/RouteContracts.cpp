/*
 * Compares the routing answers of a spot context with expectations worked out here, for each
 * combination of three host versions, two legacy methods and several channel counts. The matrix is
 * pure decision logic: it builds contexts, changes their fields and asks which path they take,
 * without running a host or creating the folder it names. A second contract checks that the
 * registered routes share one placement owner, and that a logged failure keeps its cause but loses
 * private text.
 */
#include "diagnostics/DiagnosticFailure.h"
#include "protools/PTSLCaptureRules.h"
#include "protools/appleevents/PTSLAppleEvents.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "spot/routes/SpotRouteRegistry.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/PTSLError.h"

namespace lumeret::SpotContractsSelfCheck {

namespace {

QString methodRaw(LegacySpotMethod method) {
    return method == LegacySpotMethod::appleEvents ? QStringLiteral("appleEvents") : QStringLiteral("ptsl");
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

PTSLSpotContext routeContext(int major, int minor, LegacySpotMethod method) {
    return newTrackContext(major, minor, std::filesystem::path("/tmp/route-matrix/Audio Files"), method);
}

}  // namespace

void legacyNewTrackRouteMatrix() {
    // The versions straddle the 2025.6 boundary: 2025.5 lies just before it and 2025.6 on it.
    // 2024.10 catches a comparison of the minor number alone, since 10 is not below 6 although the
    // version is older.
    const std::pair<int, int> versions[] = {{2024, 10}, {2025, 5}, {2025, 6}};
    for (const auto& [major, minor] : versions) {
        const bool before = major < 2025 || (major < 2026 && minor < 6);
        for (LegacySpotMethod method : {LegacySpotMethod::appleEvents, LegacySpotMethod::ptsl}) {
            const bool appleEvents = method == LegacySpotMethod::appleEvents;
            const QString version = QStringLiteral("%1.%2, ").arg(major).arg(minor) + methodRaw(method);
            const PTSLSpotContext newTrack = routeContext(major, minor, method);
            for (int n : {1, 2, 6}) {
                const QString label = version + QStringLiteral(", N=%1").arg(n);
                // The context method takes no width, so the width condition stands on both sides
                // and N=1 settles nothing here; the private-copy checks below do tell mono apart.
                check((before && appleEvents && n >= 2) == (newTrack.usesLegacyNewTrackAppleEvents() && n >= 2),
                      QStringLiteral("New uses legacy Apple Events only for stereo/poly before 2025.6 (") + label +
                          QLatin1Char(')'));
                for (bool app : {false, true}) {
                    // With 2025.5 and Apple Events, N=2 needs no copy when app is true but needs
                    // one when it is false, and N=1 needs one either way. From 2025.6 on the
                    // answer is false throughout.
                    const bool expected = before && !(appleEvents && n >= 2 && app);
                    check(PTSLAppleEvents::legacyPathNeedsPrivateCopy(newTrack, app, n) == expected,
                          QStringLiteral("New bypasses private staging only for identified stereo/poly Apple Events (") +
                              label + QStringLiteral(", app=") + boolText(app) + QLatin1Char(')'));
                }
                // Starts as a copy of the new-track context, so only the destination, session and
                // selection differ and a changed answer must come from them.
                PTSLSpotContext current = newTrack;
                current.destination = PTSLSpotDestination::currentTrack;
                current.sessionID = QStringLiteral("route-current");
                current.selectedTrackID = QStringLiteral("music");
                current.selectedTrackChannelCount = n;
                const QString currentMessage =
                    QStringLiteral("Current keeps its existing route independently of width (") + label + QLatin1Char(')');
                check(!(current.usesLegacyNewTrackAppleEvents() && n >= 2), currentMessage);
                check(current.usesLegacyAppleEvents() == (before && appleEvents), currentMessage);
                for (bool app : {false, true}) {
                    // Here neither width nor method matters: before 2025.6, app=false needs a copy
                    // and app=true does not, for both methods and all three widths.
                    check(PTSLAppleEvents::legacyPathNeedsPrivateCopy(current, app, n) == (before && !app),
                          QStringLiteral("Current retains its existing private-copy gate (") + label +
                              QStringLiteral(", app=") + boolText(app) + QLatin1Char(')'));
                }
            }
            for (bool app : {false, true}) {
                // Without a width the stereo exception cannot apply: 2025.5 with Apple Events and
                // app=true gives false for N=2, but true for an unknown width.
                check(PTSLAppleEvents::legacyPathNeedsPrivateCopy(newTrack, app, std::nullopt) == before,
                      QStringLiteral("unknown New width keeps the prior staging policy (") + version + QLatin1Char(')'));
            }
        }
    }
}

void placementOwnerCoversRoutes() {
    for (const auto& route : SpotRouteRegistry::routes()) {
        check(route.placementOwner == QStringLiteral("SpotPlacementCheck"),
              route.id + QStringLiteral(" routes its placement decision through SpotPlacementCheck"));
    }
    check(!PTSLCaptureRules::resolvesSessionAudioFilesAtCapture(PTSLSpotDestination::newTrack),
          QStringLiteral("capture resolves Audio Files for current track only"));

    // The text holds a path with a space in it, a quoted name and a braced id, three shapes that
    // must each be removed while the opening words stay.
    const auto cause = std::make_exception_ptr(PTSLError::execution(
        QStringLiteral("Pro Tools rejected /Users/Orlan Vesk/Secret/file.wav for \"Boom\" {ABC}")));
    // The useful text sits only in the nested cause, so the log function has to look through the
    // wrapper to find it.
    const auto wrapper = std::make_exception_ptr(
        DiagnosticFailure(DiagnosticReason::unknownReason, DiagnosticArea::proTools, DiagnosticStage::place, {}, cause));
    const QString detail = SpotBenchmarkLog::safeFailureMessage(wrapper);
    // Starting from the kept words means an empty or over-trimmed message fails too, not just one
    // that leaks.
    bool redacted = detail.contains(QStringLiteral("Pro Tools rejected"));
    for (const char* secret : {"Orlan", "Secret", "Boom", "ABC"}) {
        redacted = redacted && !detail.contains(QLatin1String(secret));
    }
    check(redacted, QStringLiteral("failure_detail keeps the DiagnosticFailure cause without paths or names"));
}

}  // namespace lumeret::SpotContractsSelfCheck
