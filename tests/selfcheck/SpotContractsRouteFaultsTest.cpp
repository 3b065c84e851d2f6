// A new-track route broken through the engine's fault switches must fail the contract that drives it,
// with the contract's own sentence (on the route as it is, the self-test runs the same contracts).
#include "FailureText.h"
#include "protools/engine/RouteFaults.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"

#include <gtest/gtest.h>

#include <ostream>

namespace lumeret {

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using PTSLSpotRoutes::RouteFaults;
using PTSLSpotRoutes::ScopedRouteFaults;

// Makes the route delete "music", a track the session already had, in place of the one it created.
RouteFaults removesMusic() {
    RouteFaults faults;
    faults.removesTrack = QStringLiteral("music");
    return faults;
}

// Sends the placement to the session's own "music" track while the newly created track is still
// there.
RouteFaults placesOnMusic() {
    RouteFaults faults;
    faults.placesOnTrack = QStringLiteral("music");
    return faults;
}

// Makes the route lose the fact that audio was sent. Its cleanup then treats a track that may hold
// audio as an empty one that can be deleted.
RouteFaults forgetsSentAudio() {
    RouteFaults faults;
    faults.forgetsSentAudio = true;
    return faults;
}

// Ties a fault to the contract that must notice it. The contracts are plain functions without
// arguments, so a function pointer is enough and failureText can call it directly.
struct Case {
    const char* route;
    RouteFaults faults;
    void (*contract)();
    QString failure;
};

TEST(SpotContractsRouteFaults, EachBrokenRouteFailsItsContract) {
    // explicitNewTrackCleanup appears twice with different faults and must stop at a different
    // sentence each time: removing the wrong track breaks the case without clip IDs, while
    // forgetting the sent audio breaks the case of a failed placement. The sentences are compared
    // whole, so rewording one in a contract means changing it here too.
    const Case cases[] = {
        {"deletes the session's own track after no clip IDs", removesMusic(), SpotContractsSelfCheck::explicitNewTrackCleanup,
         QStringLiteral("no clip IDs removes only the empty track it created")},
        {"deletes the session's own track after a width mismatch", removesMusic(),
         SpotContractsSelfCheck::explicitNewTrackRejectsWidthMismatch,
         QStringLiteral("an empty mismatched track is removed by ID when supported")},
        {"places on the session's own track", placesOnMusic(), SpotContractsSelfCheck::explicitNewTrackPublishesOnce,
         QStringLiteral("the explicit route places the published copy on the track it created and changes no other track")},
        {"places a spot to a new track on the session's own track", placesOnMusic(),
         SpotContractsSelfCheck::spotNewTrackSessionMediaPublication,
         QStringLiteral("modern Spot New Track places the import on the track it created and changes no other track "
                        "(folder_known=true, in_session=true, mvBX=true, real_fixture=false, path_failure=false)")},
        // Older hosts select the track they place on: the selection names the wrong track first.
        {"places a legacy stereo spot on the session's own track", placesOnMusic(),
         SpotContractsSelfCheck::spotLegacyStereoNewTrack,
         QStringLiteral("PT2024 stereo New requests one Stereo destination and imports to Clip List, never MD_NewTrack")},
        {"places a legacy spot after a fresh folder lookup on the session's own track", placesOnMusic(),
         SpotContractsSelfCheck::legacyNewTrackFreshSessionDirectory,
         QStringLiteral("fresh legacy New places only on the track it created and changes no other track")},
        {"places a reconciled spot on the session's own track", placesOnMusic(),
         SpotContractsSelfCheck::failedCreateReconciliation,
         QStringLiteral("the reconciled track holds the clips and no other track changes")},
        {"deletes a track audio may have reached", forgetsSentAudio(), SpotContractsSelfCheck::explicitNewTrackCleanup,
         QStringLiteral("SpotClipsByID failure leaves the track because the placement command may have run")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        // Must be a named object: a temporary would end at the semicolon, before the contract
        // runs. It goes out of scope with each iteration, so one case's faults don't reach the
        // next.
        const ScopedRouteFaults broken(c.faults);
        // A contract that misses the fault gives an empty text, and one that stops at some other
        // check gives a different sentence; both fail the test.
        EXPECT_EQ(failureText(c.contract), c.failure);
    }
}

}  // namespace
}  // namespace lumeret
