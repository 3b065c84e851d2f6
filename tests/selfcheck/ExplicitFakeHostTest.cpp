/*
 * Runs a fake command-line host in child processes and checks its replies, its files and the
 * session it records; the last tests check that the spot contracts catch a route that adopts a
 * wrong track and do not depend on a user's preference. call() starts the host once per command
 * and returns output and exit code, which parsed() and trackIDs() take apart. As each command is a
 * new process, a creation, selection or placement must outlast its process to show up in a later
 * reply, so the order of calls within a test matters. The modes make chosen commands fail, answer
 * oddly or leave tracks behind.
 */
#include "FailureText.h"
#include "platform/ChildProcess.h"
#include "platform/Preferences.h"
#include "selfcheck/contracts/ExplicitFakeHost.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/kit/FileBytes.h"
#include "spot/SpotSpeedPreferences.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using namespace SpotContractsSelfCheck;
using Mode = ExplicitFakeHost::Mode;
using Profile = ExplicitFakeHost::Profile;

// The status stays -1 when the child gave no exit code, so that case matches neither the 0 of a
// completed command nor the 1 of a refusal.
struct Reply {
    QString output;
    int status = -1;
};

// Runs the host in its own folder, where a command that leaked out of a request would leave its marker.
Reply call(const ExplicitFakeHost& host, const QString& command, const QString& request = QStringLiteral("{}")) {
    ChildProcess::Options options;
    options.workingDirectory = fromLocalPath(host.folder());
    // The request goes last, which is what lets a test check that a logged line ends with the
    // exact request text.
    const auto result = ChildProcess::run({fromLocalPath(host.executable()), command, QStringLiteral("-header:session_id"),
                                           QStringLiteral("s"), QStringLiteral("-json_request"), request},
                                          options);
    return {QString::fromUtf8(result.standardOutput), result.exitCode.value_or(-1)};
}

// Parsing throws on anything but JSON, so replies that are plain text, such as the missing session
// path, have to be compared through output instead.
nlohmann::json parsed(const Reply& reply) { return nlohmann::json::parse(reply.output.toStdString()); }

std::vector<std::string> trackIDs(const Reply& reply) {
    std::vector<std::string> ids;
    // The document needs a name of its own: the loop holds a reference into it, and a temporary
    // would be gone before the first track is read. The reply must be an object with a
    // responseBodyJson that has a track_list, because a const lookup does not add missing keys.
    const nlohmann::json document = parsed(reply);
    for (const auto& track : document["responseBodyJson"]["track_list"]) {
        ids.push_back(track["id"].get<std::string>());
    }
    return ids;
}

// {"file_list": [file]} as the clip-list import sends it.
QString clipListImport(const fs::path& file) {
    return QString::fromStdString(nlohmann::json({{"file_list", {fromLocalPath(file).toStdString()}}}).dump());
}

const QString create = QStringLiteral("CId_CreateNewTracks");
const QString list = QStringLiteral("CId_GetTrackList");
// Asks for TFormat_5_1 whatever the host's width is, so a test can tell the format the host
// answers with from the one requested.
const QString createPoly = QStringLiteral(R"({"number_of_tracks":1,"track_name":"Poly","track_format":"TFormat_5_1"})");
// The host answers this filter with the selected tracks alone, and refuses it with status 1 when
// nothing is selected.
const QString selected = QStringLiteral(R"({"track_filter_list":[{"filter":"Selected","is_inverted":false}]})");

// A request path with a quote, blanks, a command substitution, backticks, a line feed and a letter the
// request spells as \uXXXX is copied as a name and imported as one; nothing of it runs.
TEST(ExplicitFakeHost, ImportCopiesAHostilePathAsANameAndNeverRunsIt) {
    QTemporaryDir folder;
    // The root has a quote, a blank and a substitution too, so the host's own folder is put to the
    // same test as the file name.
    const fs::path root = localPath(folder.path()) / "it's $(here)";
    fs::create_directories(root);
    const ExplicitFakeHost host(root, Mode::success, std::nullopt, 1, false, Profile::modern);

    // The name below contains touch ran with a relative path, and call() runs the host in this
    // folder, so an executed fragment would create exactly this file.
    const fs::path marker = host.folder() / "ran";
    const QString name =
        QStringLiteral("o'clock \"$(touch ran)\" `touch ran` $HOME back\\slash\nlinefed Gr\u00FC\u00DFe.wav\n");
    // The name ends in a line feed on purpose: a shell's command substitution strips trailing line
    // feeds, so a host that passed the name through one would look for another file.
    const fs::path source = root / localPath(name);
    writeBytes(fromLocalPath(source), "RIFF-bytes");
    const nlohmann::json request = {{"import_type", "Audio"},
                                    {"audio_data",
                                     {{"file_list", {fromLocalPath(source).toStdString()}},
                                      {"audio_operations", "CopyAudio"},
                                      {"audio_destination", "MD_ClipList"}}}};
    // The client escapes slashes and may spell letters as \uXXXX; the host undoes both.
    QString text = QString::fromStdString(request.dump(-1, ' ', true));
    // Makes sure the request really holds both kinds of escape; without them the test could pass
    // and never exercise the host's decoding.
    ASSERT_TRUE(text.contains(QStringLiteral("\\u00fc")) && text.contains(QStringLiteral("\\n")));
    // An escaped slash is valid JSON for the same character, so the decoded path must still equal
    // source.
    text.replace(QStringLiteral("/"), QStringLiteral("\\/"));

    const Reply reply = call(host, QStringLiteral("CId_Import"), text);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(parsed(reply)["header"]["command"], "SpotClipsByID");
    // Equal bytes show that the host opened the file under its fully decoded name.
    EXPECT_EQ(readBytes(fromLocalPath(host.capturedImportMedia())), QByteArray("RIFF-bytes"));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(host.session().files, QStringList({fromLocalPath(source)}));
    // The line feed in the name travels as the two characters \n inside the JSON, so one request
    // stays one log line.
    EXPECT_EQ(host.lines().size(), 1);
    EXPECT_TRUE(host.lines().front().endsWith(text));

    // An import needs at least one file, and the file has to exist: an empty list and a missing
    // path both end with status 1.
    EXPECT_EQ(call(host, QStringLiteral("CId_Import"), QStringLiteral(R"({"audio_data":{"file_list":[]}})")).status, 1);
    EXPECT_EQ(call(host, QStringLiteral("CId_Import"), QStringLiteral(R"({"audio_data":{"file_list":["/no/such.wav"]}})")).status, 1);
}

// Walks each profile and width through the same sequence of list, create, list, filtered list and
// clip import, and checks names, version and clip count on the way.
TEST(ExplicitFakeHost, CreatedFormatsAndFixturesFollowTheProfileAndWidth) {
    struct Case {
        Profile profile;
        int channels;
        const char* format;
        int version;
    };
    // The same 5.1 request yields different formats: the legacy host of width 2 reports TF_Stereo
    // and the legacy one of width 6 TF_5_1, while the modern ones report TFormat_5_1. The version
    // follows the profile, 2024 or 2026.
    const Case cases[] = {{Profile::legacy, 2, "TF_Stereo", 2024}, {Profile::modern, 6, "TFormat_5_1", 2026},
                          {Profile::modern, 1, "TFormat_5_1", 2026}, {Profile::legacy, 6, "TF_5_1", 2024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        QTemporaryDir folder;
        const ExplicitFakeHost host(localPath(folder.path()), Mode::success, std::nullopt, c.channels, false, c.profile);
        EXPECT_EQ(trackIDs(call(host, list)), std::vector<std::string>({"music"}));
        const Reply created = call(host, create, createPoly);
        EXPECT_EQ(created.status, 0);
        EXPECT_EQ(parsed(created)["header"]["status"], "Completed");
        EXPECT_EQ(parsed(created)["header"]["version"], c.version);
        const auto after = parsed(call(host, list));
        // Ends the test here if the size is wrong, because the next check reads element 1.
        ASSERT_EQ(after["responseBodyJson"]["track_list"].size(), 2u);
        EXPECT_EQ(after["responseBodyJson"]["track_list"][1],
                  nlohmann::json({{"id", "new-51"}, {"name", "Poly"}, {"format", c.format}}));
        const auto chosen = parsed(call(host, list, selected));
        // Two tracks exist now, but the creation selected only its own, so the filtered list has
        // one.
        EXPECT_EQ(chosen["responseBodyJson"]["track_list"].size(), 1u);
        EXPECT_EQ(chosen["responseBodyJson"]["pagination_response"]["limit"], 8);

        const fs::path file = localPath(folder.path()) / "Poly.wav";
        writeBytes(fromLocalPath(file), "RIFF");
        const auto clips = parsed(call(host, QStringLiteral("CId_ImportAudioToClipList"), clipListImport(file)));
        const auto& ids = clips["responseBodyJson"]["file_list"][0]["destination_file_list"][0]["clip_id_list"];
        // The host makes one clip per channel, numbered from 1: a width of 6 gives six IDs ending
        // in clip-6. The size must hold before back() is read, as an empty list has no last
        // element.
        ASSERT_EQ(ids.size(), size_t(c.channels));
        EXPECT_EQ(ids.back(), "clip-" + std::to_string(c.channels));
    }
}

// The fixtures are sorted compact JSON with the profile's numbers.
TEST(ExplicitFakeHost, FixturesAreSortedCompactJSON) {
    QTemporaryDir folder;
    const fs::path session = localPath(folder.path()) / "Session.ptx";
    const ExplicitFakeHost host(localPath(folder.path()), Mode::success, session, 1, false, Profile::legacy);
    // Compared as bytes, not as parsed JSON, because key order and missing blanks are what is
    // being checked; parsing would hide both.
    EXPECT_EQ(readBytes(fromLocalPath(host.folder() / "before.json")),
              QByteArray(R"({"header":{"command":"GetTrackList","status":"Completed","version":2024,"version_minor":10},)"
                         R"("responseBodyJson":{"pagination_response":{"count":1,"limit":1000,"offset":0,"total":1},)"
                         R"("track_list":[{"format":"TFormat_Mono","id":"music","name":"Music"}]}})"));
    EXPECT_EQ(readBytes(fromLocalPath(host.folder() / "mode")), QByteArray("success"));
    // The path given to the constructor comes back here. A host built with std::nullopt answers
    // with an empty path and still succeeds.
    const Reply path = call(host, QStringLiteral("GetSessionPath"));
    EXPECT_EQ(parsed(path)["responseBodyJson"]["session_path"]["path"], fromLocalPath(session).toStdString());
}

TEST(ExplicitFakeHost, ModesChangeTheAnswers) {
    QTemporaryDir folder;
    const fs::path root = localPath(folder.path());
    // The hosts share one root, yet each is expected to begin with its starting state: noEffect
    // lists music alone although withTrack had added new-51 before it.
    const auto host = [&](Mode mode, bool failsSessionPath = false) {
        return ExplicitFakeHost(root, mode, std::nullopt, 6, failsSessionPath, Profile::modern);
    };

    // The failing session path is a switch beside the mode, so it can be combined with success.
    const ExplicitFakeHost noPath = host(Mode::success, true);
    for (const QString& command : {QStringLiteral("GetSessionPath"), QStringLiteral("CId_GetSessionPath")}) {
        const Reply reply = call(noPath, command);
        EXPECT_EQ(reply.status, 1);
        EXPECT_EQ(reply.output, QStringLiteral("session path unavailable\n"));
    }
    EXPECT_EQ(parsed(call(host(Mode::success), QStringLiteral("GetSessionPath")))["responseBodyJson"]["session_path"]["path"], "");
    // Nothing is selected before a creation.
    EXPECT_EQ(call(host(Mode::success), list, selected).status, 1);

    // Status 1 does not mean that nothing happened: the track is there all the same, and only a
    // new track list tells this mode from the next one.
    const ExplicitFakeHost withTrack = host(Mode::createFailedWithTrack);
    EXPECT_EQ(call(withTrack, create, createPoly).status, 1);
    EXPECT_EQ(trackIDs(call(withTrack, list)), std::vector<std::string>({"music", "new-51"}));

    const ExplicitFakeHost noEffect = host(Mode::createFailedNoEffect);
    EXPECT_EQ(call(noEffect, create, createPoly).status, 1);
    EXPECT_EQ(trackIDs(call(noEffect, list)), std::vector<std::string>({"music"}));

    // Two tracks appear after one failed request, so a list taken afterwards does not say which of
    // them belongs to the request.
    const ExplicitFakeHost two = host(Mode::createFailedTwoTracks);
    EXPECT_EQ(call(two, create, createPoly).status, 1);
    EXPECT_EQ(trackIDs(call(two, list)), std::vector<std::string>({"music", "new-51", "new-51-second"}));

    // The creation's status is left out of the check; what counts is that the following list is
    // plain text and cannot be parsed as a snapshot.
    const ExplicitFakeHost incomplete = host(Mode::createFailedIncompleteSnapshot);
    call(incomplete, create, createPoly);
    EXPECT_EQ(call(incomplete, list).output, QStringLiteral("not a completed track-list response"));

    const ExplicitFakeHost empty = host(Mode::zeroTrackSession);
    // A session without tracks omits the key altogether instead of sending an empty array, so
    // readers need a default for it.
    EXPECT_FALSE(parsed(call(empty, list))["responseBodyJson"].contains("track_list"));
    call(empty, create, createPoly);
    EXPECT_EQ(trackIDs(call(empty, list)), std::vector<std::string>({"new-51"}));

    const ExplicitFakeHost malformed = host(Mode::malformedInitialSnapshot);
    // Here the key is present but null, a different case from the missing key above.
    EXPECT_TRUE(parsed(call(malformed, list))["responseBodyJson"]["track_list"].is_null());

    const ExplicitFakeHost unrelated = host(Mode::createFailedUnrelatedTrack);
    EXPECT_EQ(call(unrelated, create, createPoly).status, 1);
    EXPECT_EQ(parsed(call(unrelated, list))["responseBodyJson"]["track_list"][1]["name"], "Unrelated Name.1");

    const fs::path file = root / "Poly.wav";
    writeBytes(fromLocalPath(file), "RIFF");
    // This mode bends several answers: the created track has an unrelated name, the selected
    // filter is refused, and the clip list contains only-one.
    const ExplicitFakeHost wrong = host(Mode::wrongFormat);
    call(wrong, create, createPoly);
    EXPECT_EQ(parsed(call(wrong, list))["responseBodyJson"]["track_list"][1]["name"], "Unrelated Name.1");
    EXPECT_EQ(call(wrong, list, selected).status, 1);
    EXPECT_TRUE(call(wrong, QStringLiteral("CId_ImportAudioToClipList"), clipListImport(file))
                    .output.contains(QStringLiteral("only-one")));

    const Reply denied = call(host(Mode::importPermissionDenied), QStringLiteral("CId_Import"));
    EXPECT_EQ(denied.status, 1);
    // The request is an empty object, which could be refused for other reasons too, so the error
    // text is what ties the refusal to this mode.
    EXPECT_TRUE(denied.output.contains(QStringLiteral("Permission denied (EACCES)")));
    const Reply spot = call(host(Mode::spotFails), QStringLiteral("CId_SpotClipsByID"));
    EXPECT_EQ(spot.status, 1);
    EXPECT_EQ(parsed(spot)["header"]["status"], "Failed");
    const ExplicitFakeHost noClips = host(Mode::noClips);
    EXPECT_EQ(parsed(call(noClips, QStringLiteral("CId_ImportAudioToClipList"), clipListImport(file)))["responseBodyJson"]
                    ["file_list"][0]["destination_file_list"][0],
              nlohmann::json::array());
    // The reply names no clips, but the session still records the imported file, so the reply
    // alone does not show what was taken in.
    EXPECT_EQ(noClips.session().files, QStringList({fromLocalPath(file)}));
}

// Failed Creates that made their track under Pro Tools' numbering, or let a longer or otherwise suffixed
// name appear; a track list that fails once after an Import, and a failed Import while the user adds a
// track of a longer name.
TEST(ExplicitFakeHost, NamedFailedCreatesAndAListFailingAfterTheImport) {
    QTemporaryDir folder;
    const fs::path root = localPath(folder.path());
    // A width of 2 makes the later placement check expect two clips.
    const auto host = [&](Mode mode) { return ExplicitFakeHost(root, mode, std::nullopt, 2, false, Profile::modern); };
    const auto names = [](const Reply& reply) {
        std::vector<std::string> found;
        const nlohmann::json document = parsed(reply);
        for (const auto& track : document["responseBodyJson"]["track_list"]) found.push_back(track["name"]);
        return found;
    };

    // The three names differ from the requested Poly in what follows it: Poly.1, Polybell and
    // Poly.alt. All begin with Poly, so a comparison by prefix alone could not tell them apart.
    const ExplicitFakeHost numbered = host(Mode::createFailedNumberedTrack);
    EXPECT_EQ(call(numbered, create, createPoly).status, 1);
    EXPECT_EQ(names(call(numbered, list)), std::vector<std::string>({"Music", "Poly.1"}));
    const ExplicitFakeHost longer = host(Mode::createFailedLongerNamedTrack);
    EXPECT_EQ(call(longer, create, createPoly).status, 1);
    EXPECT_EQ(names(call(longer, list)), std::vector<std::string>({"Music", "Polybell"}));
    const ExplicitFakeHost suffixed = host(Mode::createFailedOtherSuffixTrack);
    EXPECT_EQ(call(suffixed, create, createPoly).status, 1);
    EXPECT_EQ(names(call(suffixed, list)), std::vector<std::string>({"Music", "Poly.alt"}));

    const ExplicitFakeHost listFails = host(Mode::afterImportListFails);
    // Listing works before the import, which shows that the later failure is set off by the import
    // and not by the mode as such.
    EXPECT_EQ(call(listFails, list).status, 0);
    const fs::path file = root / "Rain.wav";
    writeBytes(fromLocalPath(file), "RIFF");
    const nlohmann::json import = {{"import_type", "Audio"},
                                   {"audio_data",
                                    {{"file_list", {fromLocalPath(file).toStdString()}},
                                     {"audio_operations", "CopyAudio"},
                                     {"audio_destination", "MD_NewTrack"},
                                     {"audio_location", "ML_Spot"},
                                     {"location_data", {{"location_type", "Start"}, {"location_value", "10"}, {"location_options", "Samples"}}}}}};
    EXPECT_EQ(call(listFails, QStringLiteral("CId_Import"), QString::fromStdString(import.dump())).status, 0);
    // Only the first list after the import fails. The order of these two calls matters, since the
    // next one succeeds and shows the track named Rain after Rain.wav.
    EXPECT_EQ(call(listFails, list).status, 1);
    EXPECT_EQ(names(call(listFails, list)), std::vector<std::string>({"Music", "Rain"}));
    // The import request spots at sample 10, so both clips must sit on the track imported at 10
    // and nowhere else.
    EXPECT_TRUE(listFails.session().placedOnlyOn(QStringLiteral("imported"), 2, QStringLiteral("10")));

    const ExplicitFakeHost userTrack = host(Mode::importFailedLongerNamedTrack);
    EXPECT_EQ(call(userTrack, QStringLiteral("CId_Import"), QString::fromStdString(import.dump())).status, 1);
    EXPECT_EQ(names(call(userTrack, list)), std::vector<std::string>({"Music", "Rainbell"}));
    // With no placements recorded, Rainbell cannot be taken for the result of the failed import.
    EXPECT_TRUE(userTrack.session().placements.empty());
}

// What the commands do to the session is what later track lists report and what a contract reads; a
// command naming a track, clip or file the session lacks is refused with the host's error and changes
// nothing.
TEST(ExplicitFakeHost, CommandsChangeTheSessionTheyName) {
    QTemporaryDir folder;
    const fs::path root = localPath(folder.path());
    const ExplicitFakeHost host(root, Mode::success, std::nullopt, 2, false, Profile::modern);
    const fs::path file = root / "Boom.wav";
    writeBytes(fromLocalPath(file), "RIFF");
    const auto json = [](const nlohmann::json& request) { return QString::fromStdString(request.dump()); };
    // Gives the host's error text for status 1 and an empty string otherwise, so a command that
    // succeeds by mistake fails the comparison with the expected sentence.
    const auto refusal = [](const Reply& reply) {
        return reply.status == 1 ? QString::fromStdString(parsed(reply)["responseErrorJson"]["errors"][0]["command_error_message"])
                                 : QString();
    };
    // A refused filter becomes an empty list here, since the host answers an empty selection with
    // status 1.
    const auto selectedIDs = [&] {
        const Reply reply = call(host, list, selected);
        return reply.status == 0 ? trackIDs(reply) : std::vector<std::string>();
    };

    EXPECT_EQ(call(host, create, json({{"track_name", "Boom"}, {"track_format", "TFormat_Stereo"},
                                       {"insertion_point_position", "TIPoint_After"}, {"insertion_point_track_name", "Music"}}))
                  .status,
              0);
    EXPECT_EQ(trackIDs(call(host, list)), std::vector<std::string>({"music", "new-51"}));
    // Creating a track also moves the selection to it.
    EXPECT_EQ(selectedIDs(), std::vector<std::string>({"new-51"}));
    EXPECT_EQ(call(host, QStringLiteral("CId_SelectTracksByName"), json({{"track_names", {"Music"}}})).status, 0);
    EXPECT_EQ(selectedIDs(), std::vector<std::string>({"music"}));
    EXPECT_EQ(refusal(call(host, QStringLiteral("CId_SelectTracksByName"), json({{"track_names", {"Gone"}}}))),
              QStringLiteral("No track named \"Gone\"."));
    // The refused selection must leave Music selected instead of clearing it.
    EXPECT_EQ(selectedIDs(), std::vector<std::string>({"music"}));

    // Each file of its own clips; a file that is not there is refused.
    const QString import = QStringLiteral("CId_ImportAudioToClipList");
    EXPECT_EQ(refusal(call(host, import, clipListImport(root / "Gone.wav"))),
              QStringLiteral("File not found: ") + fromLocalPath(root / "Gone.wav"));
    const auto clipIDs = [](const Reply& reply) {
        return parsed(reply)["responseBodyJson"]["file_list"][0]["destination_file_list"][0]["clip_id_list"];
    };
    EXPECT_EQ(clipIDs(call(host, import, clipListImport(file))), nlohmann::json({"clip-1", "clip-2"}));
    // Importing the same file again makes new clips: the count runs on from clip-2, so the second
    // import gets clip-3 and clip-4.
    EXPECT_EQ(clipIDs(call(host, import, clipListImport(file))), nlohmann::json({"clip-3", "clip-4"}));

    const QString spot = QStringLiteral("CId_SpotClipsByID");
    const nlohmann::json at = {{"location_type", "SLType_Start"},
                               {"location", {{"time_type", "TLType_Samples"}, {"location", "48000"}}}};
    // The clip exists and only the track is unknown; the next request turns this around, so each
    // refusal has one cause. Both must leave no placement behind, or the check after the valid
    // spot would fail.
    EXPECT_EQ(refusal(call(host, spot, json({{"src_clips", {"clip-1"}}, {"dst_track_id", "gone"}, {"dst_location_data", at}}))),
              QStringLiteral("No track with ID \"gone\"."));
    EXPECT_EQ(refusal(call(host, spot, json({{"src_clips", {"clip-9"}}, {"dst_track_id", "new-51"}, {"dst_location_data", at}}))),
              QStringLiteral("No clip with ID \"clip-9\"."));
    EXPECT_EQ(call(host, spot, json({{"src_clips", {"clip-3", "clip-4"}}, {"dst_track_id", "new-51"}, {"dst_location_data", at}}))
                  .status,
              0);
    // A copy of the state at this moment, which is why it is read again after the deletion.
    FakeHostSession session = host.session();
    EXPECT_TRUE(session.placedOnlyOn(QStringLiteral("new-51"), 2, QStringLiteral("48000")));
    // The placed clips are clip-3 and clip-4, so this follows them back to the file they were
    // imported from.
    EXPECT_TRUE(session.placedFrom(file));

    // One known and one unknown ID in a single request: the whole request is refused, and new-51
    // must survive it.
    EXPECT_EQ(refusal(call(host, QStringLiteral("CId_DeleteTracks"), json({{"track_ids", {"new-51", "gone"}}}))),
              QStringLiteral("No track with ID \"gone\"."));
    EXPECT_EQ(trackIDs(call(host, list)), std::vector<std::string>({"music", "new-51"}));
    EXPECT_EQ(call(host, QStringLiteral("CId_DeleteTracks"), json({{"track_ids", {"new-51"}}})).status, 0);
    session = host.session();
    EXPECT_EQ(session.trackIDs(), QStringList({QStringLiteral("music")}));
    // Deleting a track takes its placements along, so the session ends with just its starting
    // track.
    EXPECT_TRUE(session.placements.empty());
    EXPECT_TRUE(session.holdsTracks({QStringLiteral("music")}, host.startingTracks()));
}

TEST(ExplicitFakeHost, CommandsAreTheFirstWordOfEachLoggedLine) {
    QTemporaryDir folder;
    const ExplicitFakeHost host(localPath(folder.path()), Mode::success, std::nullopt, 1, false, Profile::modern);
    // Replaces the log with a normal line, one of blanks, an empty one and one with leading
    // blanks. Two commands must come out: blank lines do not count and leading blanks are skipped.
    writeBytes(fromLocalPath(host.log()), "CId_GetTrackList -header:session_id s -json_request {}\n   \n\n  GetSessionPath\n");
    EXPECT_EQ(host.commands(), QStringList({QStringLiteral("CId_GetTrackList"), QStringLiteral("GetSessionPath")}));
    EXPECT_EQ(ExplicitFakeHost::mode(QStringLiteral("create_failed_two_tracks")), Mode::createFailedTwoTracks);
    // Mode names match exactly: success is the name the host writes to its mode file, and the
    // capital S makes it unknown.
    EXPECT_FALSE(ExplicitFakeHost::mode(QStringLiteral("Success")).has_value());
}

}  // namespace
}  // namespace lumeret

namespace lumeret {
namespace {

// A route that, after a Create it cannot confirm, adopts the first track as wide as the file without
// looking at what existed before, and places the file there: the reconciliation contract must catch it.
void adoptsByWidthAlone(const std::filesystem::path& file, const PTSLSpotContext& context, const std::filesystem::path& client) {
    // Each command goes through the client the contract hands in, in the same argument order that
    // call() uses, with 30 as the last argument to run.
    const auto send = [&](const char* command, const nlohmann::json& body) {
        return PTSLService::run(client, {QString::fromLatin1(command), QStringLiteral("-header:session_id"), context.sessionID,
                                         QStringLiteral("-json_request"), QString::fromStdString(body.dump())},
                                30);
    };
    // The list is requested but its result is dropped, so the route has nothing to compare the
    // later list with.
    send("CId_GetTrackList", nlohmann::json::object());
    send("CId_CreateNewTracks", {{"number_of_tracks", 1}, {"track_name", "Surround"}, {"track_format", "TFormat_5_1"}});
    const auto after = send("CId_GetTrackList", nlohmann::json::object());
    const auto body = PTSLService::responseBody(QStringLiteral("GetTrackList"), after.standardOutput);
    // A reply without a readable body or without a track list becomes an empty array, so the loop
    // is skipped and the route ends with the unknown outcome.
    for (const auto& track : body ? body->value("track_list", nlohmann::json::array()) : nlohmann::json::array()) {
        // Width is the only test: any six-channel track matches, including one that existed before
        // the creation or belongs to someone else.
        if (PTSLService::channelCount(QString::fromStdString(track.value("format", ""))) == 6) {
            const auto imported = send("CId_ImportAudioToClipList",
                                       {{"file_list", {file.string()}}, {"audio_operations", "AddAudio"}});
            const auto clips = PTSLService::responseBody(QStringLiteral("ImportAudioToClipList"), imported.standardOutput);
            send("CId_SpotClipsByID",
                 {{"src_clips", (*clips)["file_list"][0]["destination_file_list"][0]["clip_id_list"]},
                  {"dst_track_id", track["id"]},
                  {"dst_location_data",
                   {{"location_type", "SLType_Start"}, {"location", {{"time_type", "TLType_Samples"}, {"location", "0"}}}}}});
            // Stops at the first match, so the file is placed once even when several tracks are
            // six channels wide.
            return;
        }
    }
    throw std::runtime_error("The outcome is unknown.");
}

// After two tracks have appeared the right answer is an unknown outcome with no media touched. The
// route imports and spots anyway, and the contract has to fail with the sentence for that mode.
TEST(SpotContractsReconciliation, FailsWhenARouteAdoptsATrackByWidthAlone) {
    EXPECT_EQ(failureText([] { SpotContractsSelfCheck::failedCreateReconciliation(adoptsByWidthAlone); }),
              QStringLiteral("create_failed_two_tracks reports unknown and stops before media mutation"));
}

// A user who switched the new-track route by clip id off changes nothing for the contracts, and the
// contracts leave that choice as it was.
TEST(SpotContractsPreferences, NewTrackContractsPassWhateverTheUserSetAndKeepIt) {
    // The value is volatile and set on the shared preferences, so the contract runs in the same
    // process with the route switched off.
    Preferences::standard().setVolatileValue(SpotSpeedPreferences::modernNewTrackByIDKey, false);
    // An empty failure text means that the contract passed.
    EXPECT_EQ(failureText(SpotContractsSelfCheck::explicitNewTrackStartsEmptySession), QString());
    EXPECT_FALSE(SpotSpeedPreferences::modernNewTrackByID(Preferences::standard()));
    // Clears the override so that tests running later in this process do not inherit it.
    Preferences::standard().clearVolatileValues();
}

}  // namespace
}  // namespace lumeret
