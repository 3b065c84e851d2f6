/*
 * Checks both directions of the helper's line protocol and the test for an ARM64 slice in a
 * binary. Arguments, or a batch file they name, are parsed into a request, and the request is then
 * written as one JSON line with a timeout in milliseconds. Replies are decoded separately, with
 * defaults for absent fields. The refused inputs here give an empty optional or false, not an
 * exception. Everything runs on temporary files and bytes built in memory, without a helper
 * process.
 */
#include "fixtures/NestedJson.h"
#include "fixtures/TempDir.h"
#include "protools/PTSLHelperConnection.h"
#include "protools/PTSLPersistentTransport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lumeret {
namespace {

TEST(PTSLHelperRequest, ArgumentVectorsTable) {
    const auto single = PTSLHelperRequest::fromArguments(
        {"CId_GetTrackList", "-header:session_id", "s1", "-json_request", R"({"a":1})"});
    ASSERT_TRUE(single);
    EXPECT_EQ(single->commands.front().name, "CId_GetTrackList");
    EXPECT_EQ(single->sessionID, "s1");
    // The diagnostic name drops the CId_ prefix, while the command itself keeps it.
    EXPECT_EQ(single->diagnosticCommand(), "GetTrackList");
    EXPECT_TRUE(single->isReadOnly());
    const auto probe = PTSLHelperRequest::fromArguments({"HostReadyCheck"});
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->diagnosticCommand(), "HostReadyCheck");
    EXPECT_TRUE(probe->commands.front().jsonRequest.isEmpty());
    EXPECT_FALSE(probe->fromFile);
    EXPECT_FALSE(PTSLHelperRequest::fromArguments({"CId_CreateNewTracks"})->isReadOnly());
    // In order: no arguments, an option without its value, a stray second word, an unknown option,
    // words after a batch file, and a batch file that can't be read.
    for (const QStringList& bad : std::vector<QStringList>{{}, {"A", "-json_request"}, {"A", "B"}, {"A", "-x", "1"},
                                                           {"-file", "/tmp/x", "A"}, {"-file", "/nonexistent/batch"}})
        EXPECT_FALSE(PTSLHelperRequest::fromArguments(bad)) << bad.join(' ').toStdString();
}

TEST(PTSLHelperRequest, BatchFiles) {
    fixtures::TempDir folder;
    const auto write = [&](const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is handed back.
        std::ofstream(folder / name) << text;
        return QString::fromStdString((folder / name).string());
    };
    const auto one = PTSLHelperRequest::fromArguments(
        {"-file", write("one.json", R"({"commands":[{"command_name":"CId_GetPTSLVersion","json_request":{"b":[1,2]}}]})")});
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->fromFile);
    EXPECT_EQ(one->diagnosticCommand(), "batch");
    // A body given as a JSON object is turned back into compact text, the same form a single
    // command carries.
    EXPECT_EQ(one->commands.front().jsonRequest, R"({"b":[1,2]})");
    for (const char* bad : {R"({"commands":[]})", R"({"commands":[{"command_name":""}]})",
                            R"({"commands":[{"command_name":"A","json_request":3}]})", R"([1])", "not json",
                            R"({"commands":[1]})"})
        EXPECT_FALSE(PTSLHelperRequest::fromArguments({"-file", write("bad.json", bad)})) << bad;
}

TEST(PTSLHelperRequest, DeeplyNestedBatchFilesAreRefused) {
    fixtures::TempDir folder;
    for (const auto& c : fixtures::nestingCases) {
        SCOPED_TRACE(c.depth);
        // The top object, the commands array and the entry are three levels.
        std::ofstream(folder / "deep.json") << R"({"commands":[{"command_name":"A","json_request":)"
                                            << fixtures::nestedArrays(c.depth - 3) << "}]}";
        const auto request = PTSLHelperRequest::fromArguments({"-file", QString::fromStdString((folder / "deep.json").string())});
        EXPECT_EQ(request.has_value(), c.accepted);
    }
}

TEST(PTSLHelperRequest, LinesRoundTimeouts) {
    const PTSLHelperRequest request{{{QStringLiteral("A"), QStringLiteral("{}")}}, QStringLiteral("s"), false};
    // Reads the timeout back from the finished line and checks the newline that ends each request.
    const auto timeoutOf = [&](double seconds) {
        const QByteArray line = request.line(QStringLiteral("id"), seconds);
        EXPECT_TRUE(line.endsWith('\n'));
        return nlohmann::json::parse(line.toStdString())["timeout_ms"].get<int64_t>();
    };
    // Seconds become whole milliseconds, with halves rounded up: 2.5 gives 3 and 1.5 gives 2. A
    // tiny timeout of 0.4 ms would round to 0, so 1 is the floor.
    EXPECT_EQ(timeoutOf(0.0004), 1);
    EXPECT_EQ(timeoutOf(2.5), 2500);
    EXPECT_EQ(timeoutOf(0.0025), 3);
    EXPECT_EQ(timeoutOf(0.0015), 2);
    const auto object = nlohmann::json::parse(request.line(QStringLiteral("id"), 1).toStdString());
    EXPECT_EQ(object["op"], "run");
    // The body travels as a JSON string, not as a nested object.
    EXPECT_EQ(object["commands"][0]["json_request"], "{}");
}

// A reply without these fields counts as sent and has exit code 1, so missing data does not pass
// for success. Unknown outcomes and events other than "result" are refused.
TEST(PTSLHelperReply, DecodingDefaults) {
    const auto reply = PTSLHelperReply::decode({{"event", "result"}, {"outcome", "completed"}});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->sent);
    EXPECT_EQ(reply->exitCode, 1);
    EXPECT_FALSE(PTSLHelperReply::decode({{"event", "result"}, {"outcome", "odd"}}));
    EXPECT_FALSE(PTSLHelperReply::decode({{"event", "error"}, {"outcome", "completed"}}));
    const auto full = PTSLHelperReply::decode({{"event", "result"}, {"outcome", "timeout"}, {"sent", false},
                                               {"exit_code", 0}, {"stdout", "o"}, {"duration_ms", 1.5}});
    EXPECT_EQ(full->outcome, PTSLHelperReply::Outcome::timeout);
    EXPECT_FALSE(full->sent);
    EXPECT_EQ(full->exitCode, 0);
    EXPECT_EQ(full->standardOutput, "o");
    EXPECT_EQ(full->helperMilliseconds, 1.5);
}

// Builds a fat header: the magic, the count, then one entry per CPU type, padded with zeros to the
// entry size. The count is separate from the list so that a header can claim more entries than it
// has; entry must be at least 4.
QByteArray fat(const QByteArray& magic, bool big, uint32_t count, std::vector<uint32_t> cpus, int entry) {
    const auto put = [&](QByteArray& bytes, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.append(char(big ? (v >> (24 - 8 * i)) : (v >> (8 * i))));
    };
    QByteArray bytes = magic;
    put(bytes, count);
    for (uint32_t cpu : cpus) {
        put(bytes, cpu);
        bytes.append(QByteArray(entry - 4, '\0'));
    }
    return bytes;
}

TEST(PTSLHelperLaunchPlan, FatHeaders) {
    const QByteArray be32("\xCA\xFE\xBA\xBE", 4), le32("\xBE\xBA\xFE\xCA", 4), be64("\xCA\xFE\xBA\xBF", 4);
    EXPECT_TRUE(PTSLHelperLaunchPlan::hasARM64Slice(fat(be32, true, 2, {7, 0x0100000C}, 20)));
    EXPECT_TRUE(PTSLHelperLaunchPlan::hasARM64Slice(fat(le32, false, 1, {0x0100000C}, 20)));
    EXPECT_TRUE(PTSLHelperLaunchPlan::hasARM64Slice(fat(be64, true, 1, {0x0100000C}, 32)));
    EXPECT_FALSE(PTSLHelperLaunchPlan::hasARM64Slice(fat(be32, true, 1, {7}, 20)));
    EXPECT_FALSE(PTSLHelperLaunchPlan::hasARM64Slice(fat(be32, true, 0, {}, 20)));
    // The count of 65 is refused although the first entry would match.
    EXPECT_FALSE(PTSLHelperLaunchPlan::hasARM64Slice(fat(be32, true, 65, {0x0100000C}, 20)));
    // Two entries need 8 + 2 × 20 = 48 bytes. Cut to 30, the header still holds the whole ARM64
    // entry but not the second one, and is refused.
    EXPECT_FALSE(PTSLHelperLaunchPlan::hasARM64Slice(fat(be32, true, 2, {0x0100000C}, 20).left(30)));
    EXPECT_FALSE(PTSLHelperLaunchPlan::hasARM64Slice(QByteArray("\xCF\xFA\xED\xFE\x0C\x00\x00\x01", 8)));
    EXPECT_FALSE(PTSLHelperLaunchPlan::hasARM64Slice(std::filesystem::path("/nonexistent")));
}

}  // namespace
}  // namespace lumeret
