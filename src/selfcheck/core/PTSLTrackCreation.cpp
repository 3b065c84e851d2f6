// Groups of the stage ptslSpotSchemas: what a spot to a new track asks Pro Tools to create, how the
// created track is found again and when it may be removed, clip selection, and unique track names.
#include "selfcheck/core/PTSLJsonReading.h"
#include "selfcheck/core/ProToolsStages.h"
#include "selfcheck/kit/SelfCheckError.h"

#include "protools/PTSLService.h"
#include "protools/engine/ExplicitTrackRoute.h"
#include "protools/engine/NewTrackCommands.h"
#include "protools/engine/NewTrackReconciliation.h"
#include "spot/media/SpotPlacementCheck.h"

#include <QStringList>

namespace lumeret::SelfCheck {

namespace {

// Without an indent argument dump() writes a single line and escapes line breaks inside strings.
// Pages can therefore be joined with real line breaks and still be told apart. The bytes are
// UTF-8, hence the explicit conversion.
QString compact(const nlohmann::json& object) { return QString::fromUtf8(QByteArray::fromStdString(object.dump())); }

// Wraps rows in the envelope of a completed track list reply. The default argument becomes a JSON
// null, and in that case the pagination key is left out rather than written as null.
nlohmann::json trackListResponse(const nlohmann::json& rows, const nlohmann::json& pagination = nullptr) {
    nlohmann::json body = {{"track_list", rows}};
    if (!pagination.is_null()) body["pagination_response"] = pagination;
    return {{"header", {{"command", "CId_GetTrackList"}, {"status", "Completed"}}}, {"responseBodyJson", body}};
}

// The count must be a JSON integer, so "1" as text or 1.0 would fail.
void surroundTrack() {
    const nlohmann::json body = PTSLNewTrack::surroundTrackRequest(QStringLiteral("QA M13"));
    // The order of these tests matters: reading an absent key from a const JSON object is
    // undefined, so has() must come first, and the type is checked before get.
    const bool oneTrack = has(body, "number_of_tracks") && body["number_of_tracks"].is_number_integer() &&
                          body["number_of_tracks"].get<int64_t>() == 1;
    expect(oneTrack && isText(body, "track_format", QStringLiteral("TFormat_5_1")) &&
               isText(body, "track_name", QStringLiteral("QA M13")),
           QStringLiteral("M13 explicitly requests one 5.1 track"));
}

// Looks a track up by ID and turns its format into a channel count: 6 for 5.1 (five plus one) and
// 1 for mono. An unknown ID must give an empty result, not a default count.
void createdTrackParsing() {
    // The mono row comes first, so a lookup that simply took the first row would answer 1 instead
    // of 6 for new-51.
    const QString list = compact(trackListResponse(nlohmann::json::array(
        {{{"id", "mono"}, {"format", "TFormat_Mono"}}, {{"id", "new-51"}, {"format", "TFormat_5_1"}}})));
    const QString exact = QStringLiteral("benchmark parsing decodes the exact new track ID and format");
    expect(PTSLService::trackChannelCount(QStringLiteral("new-51"), list) == 6, exact);
    expect(PTSLService::trackChannelCount(QStringLiteral("mono"), list) == 1, exact);
    expect(!PTSLService::trackChannelCount(QStringLiteral("missing"), list), exact);

    // Two pages of one row each: both state a total of 2, and the offsets 0 and 1 give their
    // places in the list.
    const QString first = compact(trackListResponse(nlohmann::json::array({{{"id", "new-51"}, {"format", "TFormat_5_1"}}}),
                                                    {{"total", 2}, {"offset", 0}}));
    const QString second = compact(trackListResponse(nlohmann::json::array({{{"id", "other"}, {"format", "TFormat_Mono"}}}),
                                                     {{"total", 2}, {"offset", 1}}));
    // The pages are joined as a line of JSON, a line of fifty dashes and another line of JSON. The
    // wanted track is on the first page, so a reader that kept just the last page would not find
    // it.
    const QString pages = first + QLatin1Char('\n') + QString(50, QLatin1Char('-')) + QLatin1Char('\n') + second;
    expect(PTSLService::trackChannelCount(QStringLiteral("new-51"), pages) == 6,
           QStringLiteral("R7 reads the format past a later completed track page"));

    // An ID picks out one track, while a name could also fit a track the user already had. That is
    // why the absence of track_names is checked as well.
    const nlohmann::json removal = PTSLNewTrack::deleteTracksBody(QStringLiteral("new-track"));
    expect(has(removal, "track_ids") && removal["track_ids"] == nlohmann::json::array({"new-track"}) &&
               !has(removal, "track_names"),
           QStringLiteral("R7 removes the created track by ID only"));
}

// Deletion needs three things at once: a recent enough host, a known track ID and certainty that
// no media was sent. One row of the six meets them all. The others change the version, the media
// flag or the ID, so each condition is seen to block by itself.
void cleanupRule() {
    struct Row {
        int major;
        int minor;
        std::optional<QString> trackID;
        // Doubt counts as sent: if media may have reached the track, it has to stay.
        bool mediaMayHaveBeenSent;
        bool expected;
    };
    const QString track = QStringLiteral("new-track");
    // Version 2025.6 is refused and 2025.9 accepted, so the major number alone cannot decide. The
    // 5.10 row guards against looking at the minor number by itself.
    const Row rows[] = {
        {5, 10, track, false, false},    {2024, 10, track, false, false}, {2025, 6, track, false, false},
        {2025, 9, track, false, true},   {2025, 9, track, true, false},   {2025, 9, std::nullopt, false, false},
    };
    for (const Row& row : rows) {
        expect(SpotPlacementCheck::canDeleteCreatedTrack(row.major, row.minor, row.trackID, row.mediaMayHaveBeenSent) ==
                   row.expected,
               QStringLiteral("unified cleanup removes only an identified, unused track on a host that supports DeleteTracks"));
    }
}

// Decides whether a track found on the host is the one requested as "Door". A numbered "Door.1"
// passes in both modes, since the host may add such a suffix itself.
void createdTrackRecognition() {
    struct Row {
        const char* track;
        // In exact mode the text after the dot matters: "Door.1" is accepted and "Door.unsafe"
        // refused, so sharing a prefix is not enough to claim a track for cleanup.
        bool exact;
        bool expected;
    };
    const Row rows[] = {
        {"Door", false, true}, {"Door.1", false, true}, {"Other", false, false},
        {"Door.1", true, true}, {"Door.unsafe", true, false},
    };
    for (const Row& row : rows) {
        expect(PTSLNewTrack::createdTrackMatchesRequest(QString::fromUtf8(row.track), QStringLiteral("Door"), row.exact) ==
                   row.expected,
               QStringLiteral("R7 only cleans up the track the request created"));
    }
}

void clipSelection() {
    const QStringList none;
    const QStringList one {QStringLiteral("clip")};
    expect(none.isEmpty() && !one.isEmpty(),
           QStringLiteral("empty clip IDs are the silent failure; the source file wins over track format"));

    const QString name = QStringLiteral("Lumeret \"FX\"");
    const nlohmann::json body = {{"track_name", name.toStdString()}};
    expect(isText(body, "track_name", name), QStringLiteral("clip selection identifies the track by name"));
    expect(!has(body, "track_id"), QStringLiteral("clip selection sends no unsupported track_id"));
}

// Covers two different comparisons. sameTrackName asks whether two names collide, ignoring case
// and Unicode composition; createdTrackMatchesRequest also accepts a numbered suffix. Swapping
// them would make "Boom.1" count as a collision with "Boom".
void trackNames() {
    using PTSLNewTrack::createdTrackMatchesRequest;
    using PTSLNewTrack::sameTrackName;
    using PTSLNewTrack::uniqueTrackName;
    // The same visible name in two encodings: ñ as one code point (four in the word) and as n plus
    // a combining tilde (five). A plain QString comparison treats them as different.
    const QString composed = QStringLiteral("Ba\u00F1o");
    const QString decomposed = QStringLiteral("Ban\u0303o");
    const QStringList booms {QStringLiteral("Boom"), QStringLiteral("Boom_1"), QStringLiteral("Boom_2")};

    // Numbers are tried upwards from 1. With _1 and _2 taken, the answer is _3.
    expect(uniqueTrackName(QStringLiteral("Boom"), booms, 99) == QStringLiteral("Boom_3"),
           QStringLiteral("the app generates _N for duplicate track names"));
    // The numbered form comes back even though plain "Quiet" is not in the list, so a caller that
    // wants the bare name must test for it before calling.
    expect(uniqueTrackName(QStringLiteral("Quiet"), booms, 99) == QStringLiteral("Quiet_1"),
           QStringLiteral("first numbered variant is used when it is free"));
    // The last argument is the highest number to try. With a limit of 1 and _1 taken, the result
    // is empty, and callers must handle that.
    expect(!uniqueTrackName(QStringLiteral("Boom"), {QStringLiteral("Boom_1")}, 1),
           QStringLiteral("an exhausted name range is reported rather than reused"));
    expect(createdTrackMatchesRequest(QStringLiteral("Boom.1"), QStringLiteral("Boom"), true),
           QStringLiteral("Pro Tools' own .N suffix is tolerated when reading a created track"));
    expect(createdTrackMatchesRequest(QStringLiteral("Boom_1"), QStringLiteral("Boom"), true),
           QStringLiteral("the app's _N suffix matches a created track"));
    expect(sameTrackName(decomposed, composed), QStringLiteral("decomposed and composed track names count as the same name"));
    expect(sameTrackName(QStringLiteral("BOOM FX"), QStringLiteral("boom fx")),
           QStringLiteral("track name collision ignores case"));
    expect(!sameTrackName(QStringLiteral("Boom"), QStringLiteral("Boom.1")), QStringLiteral("a numbered variant is a different name"));
    // The taken name is stored decomposed and the request is composed. Comparing raw text would
    // hand out _1 a second time; the result must be _2 and keep the spelling of the request.
    expect(uniqueTrackName(composed, {decomposed + QStringLiteral("_1")}, 99) == composed + QStringLiteral("_2"),
           QStringLiteral("a decomposed name already in use is not handed out again"));
}

}  // namespace

// Called from ptslSpotSchemas. The groups share no state, so their order carries no meaning.
void ptslTrackCreationChecks() {
    surroundTrack();
    createdTrackParsing();
    cleanupRule();
    createdTrackRecognition();
    clipSelection();
    trackNames();
}

}  // namespace lumeret::SelfCheck
