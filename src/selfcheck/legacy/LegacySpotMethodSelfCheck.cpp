/*
 * Checks the choice between PTSL and Apple Events from the stored value to the decision it leads
 * to. The first namespace writes values into an isolated preference suite and reads them back as a
 * method. The second builds spot contexts for host versions on both sides of the change and asks
 * which path they take, then feeds hand-made batches of track-list replies to the parser that
 * confirms the target track. Neither part depends on the other having run.
 */
#include "selfcheck/legacy/LegacySpotMethodSelfCheck.h"

#include "platform/Preferences.h"
#include "protools/PTSLModel.h"
#include "protools/appleevents/PTSLAppleEvents.h"
#include "selfcheck/kit/CheckFailure.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "spot/legacy/LegacySpotPreferences.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace lumeret {

namespace LegacySpotPreferencesSelfCheck {


// Nothing stored, and anything but "appleEvents", reads as PTSL: the Apple Events transport here finds
// no host, so it is only ever the user's explicit choice.
void run() {
    // The fresh UUID in the suite name keeps a run from seeing values left by another, which the
    // first check needs because it expects nothing to be stored.
    IsolatedPreferences suite(QStringLiteral("Lumeret.LegacySpotPreferencesSelfCheck.") + newUUIDText());
    Preferences& preferences = suite.preferences();
    // Reads the preference again at each call, so the same lambda shows the effect of the set()
    // before it.
    const auto method = [&] { return LegacySpotPreferences::method(preferences); };
    if (method() != LegacySpotMethod::ptsl) {
        throw CheckFailure("missing preference defaults to PTSL");
    }
    preferences.set(LegacySpotPreferences::methodKey, QStringLiteral("ptsl"));
    if (method() != LegacySpotMethod::ptsl) {
        throw CheckFailure("PTSL preference persists");
    }
    preferences.set(LegacySpotPreferences::methodKey, QStringLiteral("appleEvents"));
    if (method() != LegacySpotMethod::appleEvents) {
        throw CheckFailure("Apple Events preference persists");
    }
    // The value before this was appleEvents, so a PTSL answer shows that the unknown text was read
    // and turned down, not that the earlier choice was kept.
    preferences.set(LegacySpotPreferences::methodKey, QStringLiteral("unsupported"));
    if (method() != LegacySpotMethod::ptsl) {
        throw CheckFailure("invalid stored value falls back to PTSL");
    }
}

}  // namespace LegacySpotPreferencesSelfCheck

namespace LegacySpotMethodSelfCheck {

namespace {

// Describes one fully filled destination, a mono track at sample 48000 of a 48000 Hz session, so
// that the version and the method are the only things that differ between the checks.
PTSLSpotContext context(int major, int minor, LegacySpotMethod method) {
    PTSLSpotContext context;
    context.destination = PTSLSpotDestination::currentTrack;
    context.sessionID = QStringLiteral("session");
    context.samplePosition = QStringLiteral("48000");
    context.selectedTrackID = QStringLiteral("track-1");
    context.hostMajorVersion = major;
    context.hostMinorVersion = minor;
    context.sessionName = QStringLiteral("session");
    context.sessionSampleRate = 48000;
    context.selectedTrackChannelCount = 1;
    PTSLSelectedTrack track;
    track.id = QStringLiteral("track-1");
    track.name = QStringLiteral("DX A");
    track.channelCount = 1;
    context.selectedTracks = {track};
    context.legacySpotMethod = method;
    context.sessionDirectorySource = QStringLiteral("unknown");
    return context;
}

// Without a total the reply has no pagination_response at all, which is different from a total of
// 0.
nlohmann::json trackListDocument(const char* status, const nlohmann::json& tracks, std::optional<int> total) {
    nlohmann::json body {{"track_list", tracks}};
    if (total) {
        body["pagination_response"] = {{"total", *total}};
    }
    return {{"header", {{"command", "CId_GetTrackList"}, {"status", status}}}, {"responseBodyJson", body}};
}

// Joins the replies with a line of 50 hyphens, the separator the batch parser has to split at.
QString batchOutput(std::initializer_list<nlohmann::json> documents) {
    QStringList texts;
    for (const nlohmann::json& document : documents) {
        texts << QString::fromStdString(document.dump());
    }
    return texts.join(QString(50, QLatin1Char('-')));
}

int caseInsensitiveMatches(const QStringList& names, const QString& name) {
    return int(std::count_if(names.begin(), names.end(),
                             [&](const QString& other) { return other.compare(name, Qt::CaseInsensitive) == 0; }));
}

}  // namespace

void run() {
    // The stored choice counts for 2024.10 and is ignored for 2025.6, so the method alone does not
    // decide the path.
    expect(context(2024, 10, LegacySpotMethod::appleEvents).usesLegacyAppleEvents(),
           QStringLiteral("legacy Apple Events preference selects the Apple Events path"));
    expect(!context(2024, 10, LegacySpotMethod::ptsl).usesLegacyAppleEvents(),
           QStringLiteral("legacy PTSL preference never routes to Apple Events"));
    expect(!context(2025, 6, LegacySpotMethod::appleEvents).usesLegacyAppleEvents(),
           QStringLiteral("modern hosts ignore the legacy Apple Events preference"));

    // With "DX A" and "dx a" both present the count is 2, so the name would no longer point to one
    // track.
    expect(caseInsensitiveMatches({QStringLiteral("DX A"), QStringLiteral("DX B")}, QStringLiteral("DX A")) == 1 &&
               caseInsensitiveMatches({QStringLiteral("DX A"), QStringLiteral("dx a")}, QStringLiteral("DX A")) == 2,
           QStringLiteral("distinct legacy track names remain uniquely identifiable"));

    PTSLTrackIdentity expected;
    expected.id = QStringLiteral("track-1");
    expected.name = QStringLiteral("DX A");
    const nlohmann::json t1 {{"id", "track-1"}, {"name", "DX A"}};
    // The five replies vary one thing at a time: a is still queued, b lists 2 of 2 tracks, c lists
    // 1 of 1, d has a second track whose name differs only in case, and e states 1001 tracks but
    // carries one.
    const nlohmann::json a = trackListDocument("Queued", nlohmann::json::array({t1}), std::nullopt);
    const nlohmann::json b =
        trackListDocument("Completed", nlohmann::json::array({t1, {{"id", "track-2"}, {"name", "DX B"}}}), 2);
    const nlohmann::json c = trackListDocument("Completed", nlohmann::json::array({t1}), 1);
    const nlohmann::json d =
        trackListDocument("Completed", nlohmann::json::array({t1, {{"id", "track-9"}, {"name", "dx a"}}}), 2);
    const nlohmann::json e = trackListDocument("Completed", nlohmann::json::array({t1}), 1001);
    const auto matches = [&](const QString& output) {
        return PTSLAppleEvents::legacySendStateTrackListMatches(output, expected);
    };
    const QString incomplete = QStringLiteral("legacy batch parser rejects incomplete, malformed, and queued-only lists");
    // Two completed lists, b and c, remain once the queued one is set aside, and both show track-1
    // as DX A. The last check below leaves a single completed list, {a, c}, and expects a refusal.
    expect(matches(batchOutput({a, b, c})), QStringLiteral("legacy batch parser ignores queued track-list replies"));
    // Here c alone would fit, so the refusal has to come from d: one ambiguous list spoils the
    // batch.
    expect(!matches(batchOutput({d, c})), QStringLiteral("legacy batch parser rejects a duplicate nonselected track name"));
    expect(!matches(batchOutput({e, c})), incomplete);
    expect(!matches(QStringLiteral("not json")), incomplete);
    expect(!matches(batchOutput({a, c})), incomplete);
}

}  // namespace LegacySpotMethodSelfCheck

}  // namespace lumeret
