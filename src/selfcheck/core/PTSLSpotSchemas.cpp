// The stage ptslSpotSchemas: the pure decisions of the Pro Tools spot route, without a host.
#include "selfcheck/core/PTSLJsonReading.h"
#include "selfcheck/core/ProToolsStages.h"
#include "selfcheck/kit/SelfCheckError.h"

#include "protools/PTSLService.h"
#include "protools/appleevents/PTSLAppleEvents.h"
#include "protools/engine/CurrentTrackPlacement.h"
#include "protools/engine/DirectImportMaterial.h"
#include "protools/engine/NewTrackCommands.h"
#include "spot/planner/SpotChannelPlanner.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace lumeret::SelfCheck {

namespace {

// Sample position as text, shared by the location and import checks. Being non-zero, it would
// expose a body that fell back to the start of the timeline.
const QString cursor = QStringLiteral("23975952");

// One two-channel record meets two one-channel tracks, so the planner must split it into two
// assignments. Both track IDs have to turn up; had one track been given twice, the sorted list
// would hold a repeated name and the comparison would fail.
void channelPlanner() {
    const SpotChannelPlanner::Record sound {QStringLiteral("sound"), 2, SpotChannelPlanner::Layout::discrete, std::nullopt};
    const std::vector<SpotChannelPlanner::Track> tracks {{QStringLiteral("upper"), 7, 1}, {QStringLiteral("lower"), 8, 1}};
    const auto assignments = SpotChannelPlanner::plan({sound}, tracks);
    QStringList trackIDs;
    for (const auto& assignment : assignments) trackIDs << assignment.trackID;
    // Sorting removes the planner's output order from the check, so this group does not pin which
    // channel lands on which track.
    trackIDs.sort();
    expect(assignments.size() == 2 && trackIDs == QStringList {QStringLiteral("lower"), QStringLiteral("upper")},
           QStringLiteral("stereo channels route to two mono tracks through the single planner"));
}

// Table of file length and host operation against the deadline in seconds. The first two rows fit
// 5 + 0.03 × duration: 30 gives 5.9 and 300 gives 14. At 5000 the same line would give 155, but
// the row expects the ceiling of 120.
void importDeadlines() {
    struct Row {
        // Absent means the length could not be measured; the deadline then has to be the full 120
        // rather than a short guess.
        std::optional<double> duration;
        // Absent and AddAudio must give the same result for 30 seconds. ConvertAudio must get 120
        // even for a known 75.39 seconds, where the length alone would suggest about 7.3.
        std::optional<QString> operation;
        double expected;
        // Set for 5.9, which has no exact binary form, so a computed value may differ in its last
        // bits. Rows expecting 14 or 120 are compared exactly.
        bool approximate;
        const char* message;
    };
    const Row rows[] = {
        {30, std::nullopt, 5.9, true, "30-second import deadline follows measured file duration"},
        {300, std::nullopt, 14, false, "300-second import deadline includes conversion headroom"},
        {5000, std::nullopt, 120, false, "long import deadline retains the previous ceiling"},
        {std::nullopt, std::nullopt, 120, false, "unknown duration retains the previous import deadline"},
        {75.39, QStringLiteral("ConvertAudio"), 120, false, "host conversion does not reuse the PCM-only deadline"},
        {30, QStringLiteral("AddAudio"), 5.9, true, "AddAudio keeps the measured budget independently of host conversion"},
    };
    for (const Row& row : rows) {
        const double seconds = PTSLDirectImport::importTimeout(row.duration, row.operation);
        const bool holds = row.approximate ? std::abs(seconds - row.expected) <= 0.001 : seconds == row.expected;
        expect(holds, QString::fromUtf8(row.message));
    }
}

// The flag picks between two shapes for one position: a typed object under location, or the flat
// pair location_value and location_options. Both halves also check that the other shape's key is
// absent, because a body carrying both would state the position twice.
void spotLocations() {
    const nlohmann::json modern = CurrentTrackPlacement::spotLocation(cursor, true);
    expect(!has(modern, "location_value"), QStringLiteral("modern spot has no conflicting legacy location"));
    const nlohmann::json* typed = objectOfStrings(modern, "location");
    // The pointer is tested first, so a missing or differently shaped object fails the check
    // instead of being dereferenced.
    expect(typed && isText(*typed, "time_type", "TLType_Samples") && isText(*typed, "location", cursor),
           QStringLiteral("modern spot sample location"));
    const nlohmann::json legacy = CurrentTrackPlacement::spotLocation(cursor, false);
    expect(!has(legacy, "location"), QStringLiteral("legacy spot has no unsupported typed location"));
    expect(isText(legacy, "location_value", cursor) && isText(legacy, "location_options", "Samples"),
           QStringLiteral("legacy spot sample location"));
}

// The audio folder is derived from the session file's path: the file name is dropped and "Audio
// Files" is put in its place, next to the session. The space in "Film Mix" must survive in both
// results.
void sessionPaths() {
    const auto folder = PTSLService::audioFilesDirectory(QStringLiteral("/Sessions/Film Mix/Film Mix.ptx"));
    expect(folder && *folder == std::filesystem::path("/Sessions/Film Mix/Audio Files"),
           QStringLiteral("session Audio Files destination"));
    // The path sits one level down, as session_path.path beside an info object, so reading
    // session_path itself as text would not find it.
    const auto path = PTSLService::sessionPath(
        QStringLiteral(R"({"session_path":{"path":"/Sessions/Film Mix/Film Mix.ptx","info":{"is_online":true}}})"));
    expect(path == QStringLiteral("/Sessions/Film Mix/Film Mix.ptx"), QStringLiteral("nested PTSL session path"));
}

// Compares the whole list, so order, count and every field matter. The two optional fields stay
// empty for this reply, and the escaped quotes in the second name must come out as plain quotes,
// since names are later compared as text.
void trackIdentitySnapshot() {
    const auto tracks = PTSLService::trackIdentities(QStringLiteral(
        R"({"track_list":[{"name":"Audio 1","type":"TType_Audio","id":"{track-1}","index":0},)"
        R"({"name":"Lumeret \"FX\"","type":"TType_Audio","id":"{track-2}","index":1}]})"));
    const std::vector<PTSLTrackIdentity> expected {
        {QStringLiteral("{track-1}"), QStringLiteral("Audio 1"), std::nullopt, std::nullopt},
        {QStringLiteral("{track-2}"), QStringLiteral("Lumeret \"FX\""), std::nullopt, std::nullopt},
    };
    expect(tracks == expected, QStringLiteral("PTSL track identity snapshot"));
}

// Builds the import body twice from the same source, operation and cursor, changing just the last
// flag, so a difference between the two bodies comes from that flag. The checks go down level by
// level: the body, then audio_data, then location_data.
void newTrackImportBodies() {
    const std::filesystem::path source("/tmp/source.wav");
    const QString operation = QStringLiteral("CopyAudio");
    const nlohmann::json classic = PTSLNewTrack::newTrackImportBody(source, operation, cursor, false);
    const nlohmann::json& audio = objectOrEmpty(classic, "audio_data");
    const nlohmann::json& location = objectOrEmpty(audio, "location_data");
    expect(isText(classic, "import_type", "Audio"), QStringLiteral("new-track import uses the legacy ImportType spelling"));
    expect(isText(audio, "audio_destination", "MD_NewTrack"),
           QStringLiteral("new-track import asks for a new track in a spelling 2024.x understands"));
    expect(isText(audio, "audio_location", "ML_Spot"),
           QStringLiteral("new-track import asks for Spot placement in a spelling 2024.x understands"));
    expect(isText(audio, "audio_operations", "CopyAudio"), QStringLiteral("new-track import copies media into the session"));
    expect(!has(location, "location"),
           QStringLiteral("new-track import omits the 2025.06-only typed location on legacy hosts"));
    expect(isText(location, "location_value", cursor) && isText(location, "location_options", "Samples"),
           QStringLiteral("new-track import carries the captured cursor, not sample zero"));

    const nlohmann::json modern = PTSLNewTrack::newTrackImportBody(source, operation, cursor, true);
    const nlohmann::json& modernLocation = objectOrEmpty(objectOrEmpty(modern, "audio_data"), "location_data");
    // Here the position text is enough; the time_type beside it is covered by spotLocations.
    const nlohmann::json* typed = objectOfStrings(modernLocation, "location");
    expect(typed && isText(*typed, "location", cursor),
           QStringLiteral("2025.06 hosts receive the typed timeline location"));
    expect(!has(modernLocation, "location_value"),
           QStringLiteral("2025.06 hosts are not sent the deprecated location pair"));

    // Moving an existing track wraps the untyped location in the same location_data key as an
    // import. The wrapper is put together here, so what is tested is the location that
    // spotLocation supplies.
    const nlohmann::json relocation = {{"location_data", CurrentTrackPlacement::spotLocation(cursor, false)}};
    const nlohmann::json& relocated = objectOrEmpty(relocation, "location_data");
    expect(isText(relocated, "location_value", cursor) && isText(relocated, "location_options", "Samples"),
           QStringLiteral("new-track relocation uses the captured sample location"));
}

// The text is a tab-separated EDL with two tracks, each holding one clip from sample 48000 to
// 96000. A split recording counts as verified when every requested track is listed with its clip
// at the requested start; one track out of place is enough to refuse the whole spot.
void splitNewTrackVerification() {
    const QString text = QStringLiteral(
        "TRACK NAME:\t72AT01.A1\n1\t1\t72AT01.A1\t48000\t96000\nTRACK NAME:\t72AT01.A2\n1\t1\t72AT01.A2\t48000\t96000\n");
    struct Row {
        // The second row asks for A3, which the text does not list. A1 is still correct there, so
        // a partial match must not pass.
        QStringList tracks;
        // The value 48001 is one sample off, which shows that the start is compared without
        // tolerance.
        int64_t start;
        bool expected;
        const char* message;
    };
    const Row rows[] = {
        {{QStringLiteral("72AT01.A1"), QStringLiteral("72AT01.A2")}, 48000, true,
         "poly Spot New verifies both mono tracks in one EDL"},
        {{QStringLiteral("72AT01.A1"), QStringLiteral("72AT01.A3")}, 48000, false,
         "poly Spot New rejects a missing channel track"},
        {{QStringLiteral("72AT01.A1"), QStringLiteral("72AT01.A2")}, 48001, false, "poly Spot New rejects a misplaced clip"},
    };
    for (const Row& row : rows) {
        const bool verified = PTSLAppleEvents::splitNewTrackEDLVerified(text, row.tracks, QStringLiteral("72AT01"),
                                                                        row.start, 48000, std::nullopt);
        expect(verified == row.expected, QString::fromUtf8(row.message));
    }
}

}  // namespace

// Runs the groups one after another. Those defined in this file build their own input and share
// nothing but the constant cursor, so they can be reordered freely; a new group takes effect once
// it is called here.
void ptslSpotSchemas() {
    channelPlanner();
    importDeadlines();
    spotLocations();
    sessionPaths();
    trackIdentitySnapshot();
    ptslTrackListParsing();
    newTrackImportBodies();
    splitNewTrackVerification();
    ptslFillAndEDLChecks();
    ptslTrackCreationChecks();
    ptslResponseParsing();
}

}  // namespace lumeret::SelfCheck
