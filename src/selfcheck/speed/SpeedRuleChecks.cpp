/*
 * Exercises the small rules behind a Spot on plain values: preference defaults, the shape of a
 * track request, the remembered session folder, retry delays, the fate of a failed import's file,
 * and the request a Spot starts from. The functions share no state and can run in any order.
 * Within the preference and session folder checks the order does matter, because each step builds
 * on what the one before stored. Folder lookups are answered by local lambdas, so no real session
 * is needed.
 */
#include "selfcheck/speed/SpotSpeedSelfCheck.h"

#include "catalogue/model/AudioRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "mainwindow/spot/SpotFlow.h"
#include "platform/Preferences.h"
#include "protools/PTSLService.h"
#include "protools/engine/ExplicitTrackRoute.h"
#include "protools/engine/SpotStaging.h"
#include "selfcheck/kit/CheckFailure.h"
#include "selfcheck/kit/CheckFolders.h"
#include "spot/SpotSpeedPreferences.h"
#include "spot/session/SpotSessionMediaDirectory.h"
#include "transfer/PTSLError.h"

#include <cmath>
#include <stdexcept>

namespace lumeret::SpotSpeedSelfCheck {

namespace {

}  // namespace

void preferences() {
    // A fresh UUID in the suite name keeps values from an earlier run out, which the default
    // checks depend on.
    IsolatedPreferences suite(QStringLiteral("Lumeret.SpotSpeedSelfCheck.") + newUUIDText());
    Preferences& defaults = suite.preferences();
    check(SpotSpeedPreferences::activationTiming(defaults) == SpotSpeedPreferences::ActivationTiming::beforeSend,
          QStringLiteral("activation timing defaults to the established beforeSend"));
    // Stores each timing in its raw form and reads it back, so a raw value that the reader does
    // not recognise fails here.
    for (const auto timing : {SpotSpeedPreferences::ActivationTiming::keypress,
                              SpotSpeedPreferences::ActivationTiming::beforeSend,
                              SpotSpeedPreferences::ActivationTiming::afterSend}) {
        const QString raw = SpotSpeedPreferences::rawValue(timing);
        defaults.set(SpotSpeedPreferences::activationTimingKey, raw);
        check(SpotSpeedPreferences::activationTiming(defaults) == timing, QStringLiteral("activation timing reads ") + raw);
    }
    // The loop left afterSend stored, so getting beforeSend here shows a real fallback and not a
    // leftover value.
    defaults.set(SpotSpeedPreferences::activationTimingKey, QStringLiteral("immediately"));
    check(SpotSpeedPreferences::activationTiming(defaults) == SpotSpeedPreferences::ActivationTiming::beforeSend,
          QStringLiteral("unknown activation timing falls back to beforeSend"));

    check(SpotSpeedPreferences::modernNewTrackByID(defaults), QStringLiteral("modern new-track-by-ID route defaults on"));
    // Absent and false have to be told apart: with nothing stored the route is on, and only a
    // stored false turns it off.
    defaults.set(SpotSpeedPreferences::modernNewTrackByIDKey, false);
    check(!SpotSpeedPreferences::modernNewTrackByID(defaults),
          QStringLiteral("an explicit false keeps the legacy new-track route"));
    defaults.set(SpotSpeedPreferences::modernNewTrackByIDKey, true);
    check(SpotSpeedPreferences::modernNewTrackByID(defaults), QStringLiteral("modern new-track-by-ID can be enabled"));

    check(!SpotSpeedPreferences::hiddenKeys().contains(QStringLiteral("Lumeret.Speed.PTSLFastPreflight")),
          QStringLiteral("the retired fast legacy PTSL preflight switch is not read"));

    // An explicit track request is the 5.1 request with only its format replaced.
    const nlohmann::json request =
        PTSLNewTrack::explicitTrackRequest(QStringLiteral("Door"), QStringLiteral("TFormat_Stereo"), std::nullopt);
    // Built from the 5.1 request, so a field that is added, dropped or changed in only one of the
    // two makes the comparison fail. If the 5.1 request had no track_format, expected would lack
    // it too and would not match.
    nlohmann::json expected = PTSLNewTrack::surroundTrackRequest(QStringLiteral("Door"));
    if (expected.contains("track_format")) {
        expected["track_format"] = "TFormat_Stereo";
    }
    // A missing field or one that is not a string gives a marker that matches none of the names
    // compared below, so the check fails with its own message and no JSON type exception.
    const auto text = [&](const char* key) {
        const auto found = request.find(key);
        return found != request.end() && found->is_string() ? found->get<std::string>() : std::string("\x01");
    };
    check(text("track_format") == "TFormat_Stereo" && text("track_name") == "Door" && text("track_type") == "TT_Audio" &&
              request == expected,
          QStringLiteral("explicit track request keeps the 5.1 request shape"));
}

void sessionDirectory() {
    // One object serves all the steps below, and queries() counts up across them, so the steps
    // depend on their order.
    SpotSessionMediaDirectory cache;
    const std::filesystem::path folder("/Sessions/Film/Audio Files");
    bool exists = true;
    const auto query = [folder] { return folder; };
    // Holds exists by reference, so changing the flag further down alters what later calls are
    // told about the folder.
    const auto directoryExists = [&exists](const std::filesystem::path&) { return exists; };
    // Only the session name varies between calls. A different outcome therefore comes from the
    // name, the exists flag or what the cache remembers.
    const auto resolve = [&](const std::optional<QString>& name) {
        return cache.resolve(name, 2026, false, false, query, directoryExists);
    };
    using Source = SpotSessionMediaDirectory::Source;

    auto result = resolve(QStringLiteral("Film"));
    check(result.directory == folder && result.source == Source::query && cache.queries() == 1,
          QStringLiteral("an empty owner asks Pro Tools once"));
    // The count stays at 1, which shows that the answer came from memory and the query was not
    // called.
    result = resolve(QStringLiteral("Film"));
    check(result.source == Source::hit && cache.queries() == 1,
          QStringLiteral("the same session name reuses the folder with no Pro Tools query"));
    // The query returns the same folder as before, yet the entry is dropped: what counts is the
    // session name, not the path.
    result = resolve(QStringLiteral("Other"));
    check(result.source == Source::invalidated && cache.queries() == 2,
          QStringLiteral("a different session name invalidates and queries once"));
    // The name now matches the remembered one, so the missing folder alone causes the third query.
    exists = false;
    result = resolve(QStringLiteral("Other"));
    check(result.source == Source::invalidated && cache.queries() == 3,
          QStringLiteral("a deleted folder invalidates and queries once"));
    // Without a name there is nothing to match, so the source is a plain query and not an
    // invalidation, and the count rises to 4.
    result = resolve(std::nullopt);
    check(result.source == Source::query && cache.queries() == 4,
          QStringLiteral("an absent session name never becomes a remembered identity"));
}

void timingConstants() {
    const auto& delays = PTSLService::hostNotReadyRetryDelays;
    // The delays are in seconds and compared exactly, so changing a value or adding a third retry
    // fails here.
    check(std::size(delays) == 2 && delays[0] == 0.15 && delays[1] == 0.3,
          QStringLiteral("host-not-ready retries wait 150 then 300 ms"));

    // make_exception_ptr wraps the failure without throwing it. A timeout does not tell whether
    // the import went through, so the session may already be using the file.
    const auto timeout = std::make_exception_ptr(
        DiagnosticFailure(DiagnosticReason::processTimeout, DiagnosticArea::proTools, DiagnosticStage::awaitResult, {}));
    check(!PTSLSpotStaging::shouldRemoveRejectedMedia(timeout), QStringLiteral("a timed-out import keeps its session file"));

    // The failure a cancel check raises when no operation is current; the flag itself stays untouched,
    // since setting it would end whatever child processes run.
    const auto cancellation = std::make_exception_ptr(
        DiagnosticFailure(DiagnosticReason::cancelled, DiagnosticArea::proTools, DiagnosticStage::awaitResult, {}));
    check(cancellation && !PTSLSpotStaging::shouldRemoveRejectedMedia(cancellation),
          QStringLiteral("a cancelled import keeps its session file"));

    // A rejection is a definite answer that the import did not happen, unlike the two cases above,
    // so nothing in the session needs the file.
    const auto rejection = std::make_exception_ptr(PTSLError::rejected(QStringLiteral("Unsupported file")));
    check(PTSLSpotStaging::shouldRemoveRejectedMedia(rejection),
          QStringLiteral("a rejected import removes the orphaned session file"));
}

void earlySpotRequest() {
    AudioRecord record;
    record.id = 7;
    record.libraryID = 1;
    record.libraryName = QStringLiteral("Lib");
    record.path = QStringLiteral("/Library/Door.wav");
    record.filename = QStringLiteral("Door.wav");
    record.fileExtension = QStringLiteral("wav");
    record.fileSize = 10;
    record.modifiedAt = 0;
    record.duration = 1.0;
    record.sampleRate = 48000;
    record.bitDepth = 24;
    record.channels = 2;
    // loaded names the same path as the record and stale names another. That difference decides
    // whether the player's request may be used.
    const TransferRequest loaded(std::filesystem::path("/Library/Door.wav"), TransferRequest::Range {0.1, 0.4}, {1});
    const TransferRequest stale(std::filesystem::path("/Library/Other.wav"), TransferRequest::Range {0.1, 0.4});

    const TransferRequest whole = SpotFlow::spotRequest(std::nullopt, record);
    // No range and an empty channel list stand for the whole file. The pitch is a floating-point
    // value and is compared with a small tolerance.
    check(whole.sourceURL == std::filesystem::path("/Library/Door.wav") && !whole.range && whole.channels.empty() &&
              std::fabs(whole.pitchSemitones) < 0.01,
          QStringLiteral("a Spot before loading finishes sends the whole file"));
    // Compares the entire request, so the region from 0.1 to 0.4 and channel 1 both have to
    // survive.
    check(SpotFlow::spotRequest(loaded, record) == loaded,
          QStringLiteral("a loaded request keeps the player's region and channels"));
    // The path has to come from the record here, since the player's request still points at the
    // sound loaded before.
    check(SpotFlow::spotRequest(stale, record).sourceURL == std::filesystem::path("/Library/Door.wav"),
          QStringLiteral("a stale player request for another sound is never used"));
}

}  // namespace lumeret::SpotSpeedSelfCheck
