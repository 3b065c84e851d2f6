#include "platform/ChildProcess.h"
#include "selfcheck/contracts/ExplicitFakeHost.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/kit/FileBytes.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using namespace SpotContractsSelfCheck;
using Mode = ExplicitFakeHost::Mode;
using Profile = ExplicitFakeHost::Profile;

struct Reply {
    QString output;
    int status = -1;
};

// Runs the host in its own folder, where a command that leaked out of a request would leave its marker.
Reply call(const ExplicitFakeHost& host, const QString& command, const QString& request = QStringLiteral("{}")) {
    ChildProcess::Options options;
    options.workingDirectory = fromLocalPath(host.folder());
    const auto result = ChildProcess::run({fromLocalPath(host.executable()), command, QStringLiteral("-header:session_id"),
                                           QStringLiteral("s"), QStringLiteral("-json_request"), request},
                                          options);
    return {QString::fromUtf8(result.standardOutput), result.exitCode.value_or(-1)};
}

nlohmann::json parsed(const Reply& reply) { return nlohmann::json::parse(reply.output.toStdString()); }

std::vector<std::string> trackIDs(const Reply& reply) {
    std::vector<std::string> ids;
    const nlohmann::json document = parsed(reply);
    for (const auto& track : document["responseBodyJson"]["track_list"]) {
        ids.push_back(track["id"].get<std::string>());
    }
    return ids;
}

const QString create = QStringLiteral("CId_CreateNewTracks");
const QString list = QStringLiteral("CId_GetTrackList");
const QString createPoly = QStringLiteral(R"({"number_of_tracks":1,"track_name":"Poly","track_format":"TFormat_5_1"})");
const QString selected = QStringLiteral(R"({"track_filter_list":[{"filter":"Selected","is_inverted":false}]})");

// A request path with a quote, blanks and a command substitution is copied as a name; nothing of it runs.
TEST(ExplicitFakeHost, ImportCopiesAHostilePathAsANameAndNeverRunsIt) {
    QTemporaryDir folder;
    const fs::path root = localPath(folder.path()) / "it's $(here)";
    fs::create_directories(root);
    const ExplicitFakeHost host(root, Mode::success, std::nullopt, 1, false, Profile::modern);

    const fs::path marker = host.folder() / "ran";
    const QString name = QStringLiteral("o'clock \"$(touch ran)\" `touch ran` $HOME back\\slash.wav");
    const fs::path source = root / localPath(name);
    writeBytes(fromLocalPath(source), "RIFF-bytes");
    const nlohmann::json request = {
        {"import_type", "Audio"},
        {"audio_data", {{"file_list", {fromLocalPath(source).toStdString()}}, {"audio_operations", "CopyAudio"}}}};
    // The client escapes slashes; the host undoes that.
    QString text = QString::fromStdString(request.dump());
    text.replace(QStringLiteral("/"), QStringLiteral("\\/"));

    const Reply reply = call(host, QStringLiteral("CId_Import"), text);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(parsed(reply)["header"]["command"], "SpotClipsByID");
    EXPECT_EQ(readBytes(fromLocalPath(host.capturedImportMedia())), QByteArray("RIFF-bytes"));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(host.lines().size(), 1);
    EXPECT_TRUE(host.lines().front().endsWith(text));

    EXPECT_EQ(call(host, QStringLiteral("CId_Import"), QStringLiteral(R"({"audio_data":{"file_list":[]}})")).status, 1);
    EXPECT_EQ(call(host, QStringLiteral("CId_Import"), QStringLiteral(R"({"audio_data":{"file_list":["/no/such.wav"]}})")).status, 1);
}

TEST(ExplicitFakeHost, CreatedFormatsAndFixturesFollowTheProfileAndWidth) {
    struct Case {
        Profile profile;
        int channels;
        const char* format;
        int version;
    };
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
        ASSERT_EQ(after["responseBodyJson"]["track_list"].size(), 2u);
        EXPECT_EQ(after["responseBodyJson"]["track_list"][1],
                  nlohmann::json({{"id", "new-51"}, {"name", "Poly"}, {"format", c.format}}));
        const auto chosen = parsed(call(host, list, selected));
        EXPECT_EQ(chosen["responseBodyJson"]["track_list"].size(), 1u);
        EXPECT_EQ(chosen["responseBodyJson"]["pagination_response"]["limit"], 8);

        const auto clips = parsed(call(host, QStringLiteral("CId_ImportAudioToClipList")));
        const auto& ids = clips["responseBodyJson"]["file_list"][0]["destination_file_list"][0]["clip_id_list"];
        ASSERT_EQ(ids.size(), size_t(c.channels));
        EXPECT_EQ(ids.back(), "clip-" + std::to_string(c.channels));
    }
}

// The fixtures are sorted compact JSON with the profile's numbers.
TEST(ExplicitFakeHost, FixturesAreSortedCompactJSON) {
    QTemporaryDir folder;
    const fs::path session = localPath(folder.path()) / "Session.ptx";
    const ExplicitFakeHost host(localPath(folder.path()), Mode::success, session, 1, false, Profile::legacy);
    EXPECT_EQ(readBytes(fromLocalPath(host.folder() / "before.json")),
              QByteArray(R"({"header":{"command":"GetTrackList","status":"Completed","version":2024,"version_minor":10},)"
                         R"("responseBodyJson":{"pagination_response":{"count":1,"limit":1000,"offset":0,"total":1},)"
                         R"("track_list":[{"format":"TFormat_Mono","id":"music","name":"Music"}]}})"));
    EXPECT_EQ(readBytes(fromLocalPath(host.folder() / "mode")), QByteArray("success"));
    const Reply path = call(host, QStringLiteral("GetSessionPath"));
    EXPECT_EQ(parsed(path)["responseBodyJson"]["session_path"]["path"], fromLocalPath(session).toStdString());
}

TEST(ExplicitFakeHost, ModesChangeTheAnswers) {
    QTemporaryDir folder;
    const fs::path root = localPath(folder.path());
    const auto host = [&](Mode mode, bool failsSessionPath = false) {
        return ExplicitFakeHost(root, mode, std::nullopt, 6, failsSessionPath, Profile::modern);
    };

    const ExplicitFakeHost noPath = host(Mode::success, true);
    for (const QString& command : {QStringLiteral("GetSessionPath"), QStringLiteral("CId_GetSessionPath")}) {
        const Reply reply = call(noPath, command);
        EXPECT_EQ(reply.status, 1);
        EXPECT_EQ(reply.output, QStringLiteral("session path unavailable\n"));
    }
    EXPECT_EQ(parsed(call(host(Mode::success), QStringLiteral("GetSessionPath")))["responseBodyJson"]["session_path"]["path"], "");
    // Nothing is selected before a creation.
    EXPECT_EQ(call(host(Mode::success), list, selected).status, 1);

    const ExplicitFakeHost withTrack = host(Mode::createFailedWithTrack);
    EXPECT_EQ(call(withTrack, create, createPoly).status, 1);
    EXPECT_EQ(trackIDs(call(withTrack, list)), std::vector<std::string>({"music", "new-51"}));

    const ExplicitFakeHost noEffect = host(Mode::createFailedNoEffect);
    EXPECT_EQ(call(noEffect, create, createPoly).status, 1);
    EXPECT_EQ(trackIDs(call(noEffect, list)), std::vector<std::string>({"music"}));

    const ExplicitFakeHost two = host(Mode::createFailedTwoTracks);
    EXPECT_EQ(call(two, create, createPoly).status, 1);
    EXPECT_EQ(trackIDs(call(two, list)), std::vector<std::string>({"music", "new-51", "new-51-second"}));

    const ExplicitFakeHost incomplete = host(Mode::createFailedIncompleteSnapshot);
    call(incomplete, create, createPoly);
    EXPECT_EQ(call(incomplete, list).output, QStringLiteral("not a completed track-list response"));

    const ExplicitFakeHost empty = host(Mode::zeroTrackSession);
    EXPECT_FALSE(parsed(call(empty, list))["responseBodyJson"].contains("track_list"));
    call(empty, create, createPoly);
    EXPECT_EQ(trackIDs(call(empty, list)), std::vector<std::string>({"new-51"}));

    const ExplicitFakeHost malformed = host(Mode::malformedInitialSnapshot);
    EXPECT_TRUE(parsed(call(malformed, list))["responseBodyJson"]["track_list"].is_null());

    const ExplicitFakeHost wrong = host(Mode::wrongFormat);
    call(wrong, create, createPoly);
    EXPECT_EQ(parsed(call(wrong, list))["responseBodyJson"]["track_list"][1]["name"], "Unrelated Name.1");
    EXPECT_EQ(call(wrong, list, selected).status, 1);
    EXPECT_TRUE(call(wrong, QStringLiteral("CId_ImportAudioToClipList")).output.contains(QStringLiteral("only-one")));

    const Reply denied = call(host(Mode::importPermissionDenied), QStringLiteral("CId_Import"));
    EXPECT_EQ(denied.status, 1);
    EXPECT_TRUE(denied.output.contains(QStringLiteral("Permission denied (EACCES)")));
    const Reply spot = call(host(Mode::spotFails), QStringLiteral("CId_SpotClipsByID"));
    EXPECT_EQ(spot.status, 1);
    EXPECT_EQ(parsed(spot)["header"]["status"], "Failed");
    EXPECT_EQ(parsed(call(host(Mode::noClips), QStringLiteral("CId_ImportAudioToClipList")))["responseBodyJson"]["file_list"][0]
                  ["destination_file_list"][0],
              nlohmann::json::array());
}

TEST(ExplicitFakeHost, CommandsAreTheFirstWordOfEachLoggedLine) {
    QTemporaryDir folder;
    const ExplicitFakeHost host(localPath(folder.path()), Mode::success, std::nullopt, 1, false, Profile::modern);
    writeBytes(fromLocalPath(host.log()), "CId_GetTrackList -header:session_id s -json_request {}\n   \n\n  GetSessionPath\n");
    EXPECT_EQ(host.commands(), QStringList({QStringLiteral("CId_GetTrackList"), QStringLiteral("GetSessionPath")}));
    EXPECT_EQ(ExplicitFakeHost::mode(QStringLiteral("create_failed_two_tracks")), Mode::createFailedTwoTracks);
    EXPECT_FALSE(ExplicitFakeHost::mode(QStringLiteral("Success")).has_value());
}

}  // namespace
}  // namespace lumeret
