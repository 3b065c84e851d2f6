/*
 * Pins the exact text built from command responses: the framed JSON document, the error lines and
 * the verdict whether a command failed. The functions whose names begin with append add to strings
 * owned by the caller. appendCommandText works over a whole run of delivered responses and returns
 * the verdict, while the other two each handle a single response.
 */
#include "ptslclient/ResultText.h"

#include <gtest/gtest.h>

namespace lumeret::ptslclient {
namespace {

// Fields that are not set here keep their defaults. The error list may hold null pointers, which
// one case below relies on.
CppPTSLResponse response(CommandId id, TaskStatus status, std::string body = "",
                         std::vector<std::shared_ptr<CommandError>> errors = {}) {
    CppPTSLResponse::Fields f;
    f.commandId = id;
    f.status = status;
    f.responseBodyJson = std::move(body);
    f.errors = std::move(errors);
    return CppPTSLResponse(std::move(f));
}

std::shared_ptr<CommandError> error(CommandErrorType type, const std::string& message, bool warning = false) {
    return std::make_shared<CommandError>(type, message, warning);
}

TEST(ResultTextTest, QuotedEscapesOnlyWhatTheProtocolNames) {
    EXPECT_EQ(quoted(""), "\"\"");
    // The space after \x01 also ends the hex escape, which would otherwise swallow any hex digits
    // that followed.
    EXPECT_EQ(quoted("a\nb\tc\"d\\e\x01 \xc3\xa9/\x7f\x1b\b\r"),
              "\"a\\nb\\tc\\\"d\\\\e\\u0001 \xc3\xa9/\x7f\\u001b\\u0008\\r\"");
}

// The two kinds of JSON are treated differently: the versioned header is quoted and escaped into a
// string, while the body goes in raw as an object. The empty error JSON is written as {} so that
// the document stays valid.
TEST(ResultTextTest, DocumentBlockHasTheExactLayout) {
    CppPTSLResponse::Fields f;
    f.commandId = CommandId::GetSessionName;
    f.status = TaskStatus::Completed;
    f.progress = -1;
    // The quote inside the id checks that header values are escaped.
    f.taskId = "T\"1";
    f.version = 2025;
    f.versionMinor = 6;
    f.versionRevision = 2;
    f.versionedResponseHeaderJson = "{\"a\":1}";
    f.responseBodyJson = "{\"session_name\":\"Demo\"}";
    f.responseErrorJson = "";
    std::string out;
    appendResponseDocument(out, CppPTSLResponse(f));
    EXPECT_EQ(out,
              "\n JSON result:\n"
              "--------------------------------------------------\n"
              "{\n"
              "\"header\": {\"command\":\"CId_GetSessionName\",\"progress\":-1,\"status\":\"Completed\","
              "\"taskId\":\"T\\\"1\",\"version\":2025,\"versionMinor\":6,\"versionRevision\":2,"
              "\"versionedResponseHeaderJson\":\"{\\\"a\\\":1}\"},\n"
              "\"responseBodyJson\": {\"session_name\":\"Demo\"},\n"
              "\"responseErrorJson\": {}\n"
              "}\n"
              "--------------------------------------------------\n\n");
}

// A body goes in only if it is an object, and then byte for byte with its leading spaces and line
// breaks. Arrays, null and blank text are replaced by {}.
TEST(ResultTextTest, OnlyObjectBodiesAreEmbedded) {
    struct Case {
        const char* body;
        const char* embedded;
    };
    const Case cases[] = {
        {"", "{}"},
        {"[1,2]", "{}"},
        {"null", "{}"},
        {" \t\r\n", "{}"},
        {"  {\"a\":1}", "  {\"a\":1}"},
        {"{\n  \"a\": 1\n}", "{\n  \"a\": 1\n}"},
    };
    for (const auto& c : cases) {
        std::string out;
        appendResponseDocument(out, response(CommandId::GetTrackList, TaskStatus::Completed, c.body));
        // The comma and newline are part of the searched text, so extra characters after the body
        // would be noticed.
        std::string expected = std::string("\"responseBodyJson\": ") + c.embedded + ",\n";
        EXPECT_NE(out.find(expected), std::string::npos) << c.body << "\n" << out;
    }
}

// A line for the status comes first, then one line per error entry. Completed and Cancelled add no
// status line, but a completed command still lists its warnings.
TEST(ResultTextTest, ErrorLinesFollowStatusAndEntryKinds) {
    struct Case {
        TaskStatus status;
        std::vector<std::shared_ptr<CommandError>> errors;
        const char* text;
    };
    // The null entry is skipped without leaving a gap. Among warnings, PT_Info is labelled Info
    // and the others Warning, and a type without a name still prints its number, as in 999 with
    // Unknown.
    const std::vector<Case> cases = {
        {TaskStatus::Completed, {}, ""},
        {TaskStatus::Failed, {}, "\nCommand CId_Spot failed.\n"},
        {TaskStatus::FailedWithBadErrorResponse, {}, "\nCommand CId_Spot failed with a bad error response.\n"},
        {TaskStatus::CompletedWithBadResponse, {}, "\nCommand CId_Spot completed with a bad response.\n"},
        {TaskStatus::NoResponseReceived, {}, "\nCommand CId_Spot did not return any response.\n"},
        {TaskStatus::Cancelled, {}, ""},
        {TaskStatus::Failed,
         {error(CommandErrorType::PT_NoTrackFound, "no track"), nullptr,
          error(CommandErrorType::OS_ProToolsIsNotAvailable, "gone")},
         "\nCommand CId_Spot failed.\nError 107: (PT_NoTrackFound) no track\n"
         "Error 10: (OS_ProToolsIsNotAvailable) gone\n"},
        {TaskStatus::Completed,
         {error(CommandErrorType::PT_Info, "fyi", true), error(CommandErrorType::PT_HostIsBusy, "busy", true),
          error(static_cast<CommandErrorType>(999), "odd", true)},
         "Info 200: (PT_Info) fyi\nWarning 138: (PT_HostIsBusy) busy\nWarning 999: (Unknown) odd\n"},
    };
    for (const auto& c : cases) {
        std::string text;
        appendErrorLines(text, response(CommandId::Spot, c.status, "", c.errors));
        EXPECT_EQ(text, c.text) << static_cast<int>(c.status);
    }
}

// One Failed response makes the command fail, even if Completed follows it.
// CompletedWithBadResponse is tolerated for GetTrackList but not for HostReadyCheck.
TEST(ResultTextTest, CommandFailureRules) {
    struct Case {
        CommandId id;
        std::vector<TaskStatus> delivered;  // the last one is final
        bool failed;
    };
    const Case cases[] = {
        {CommandId::GetTrackList, {TaskStatus::Completed}, false},
        {CommandId::GetTrackList, {TaskStatus::Failed}, true},
        {CommandId::GetTrackList, {TaskStatus::CompletedWithBadResponse}, false},
        {CommandId::GetTrackList, {TaskStatus::Failed, TaskStatus::Completed}, true},
        {CommandId::GetTrackList, {TaskStatus::InProgress, TaskStatus::Completed}, false},
        {CommandId::HostReadyCheck, {TaskStatus::Completed}, false},
        {CommandId::HostReadyCheck, {TaskStatus::CompletedWithBadResponse}, true},
        {CommandId::HostReadyCheck, {TaskStatus::NoResponseReceived}, true},
    };
    for (const auto& c : cases) {
        std::vector<CppPTSLResponse> delivered;
        for (auto status : c.delivered) {
            delivered.push_back(response(c.id, status, "{}"));
        }
        std::string out;
        std::string err;
        // The final response is passed twice, as the last list element and on its own, yet it must
        // be printed once; the block count below checks that.
        EXPECT_EQ(appendCommandText(out, err, delivered, delivered.back()), c.failed)
            << EnumToString(c.id) << " " << static_cast<int>(c.delivered.back());
        std::size_t blocks = 0;
        // Searching again from one past the last hit makes the loop advance instead of finding the
        // same block forever.
        for (auto at = out.find(" JSON result:"); at != std::string::npos; at = out.find(" JSON result:", at + 1)) {
            ++blocks;
        }
        EXPECT_EQ(blocks, c.delivered.size());
    }
}

TEST(ResultTextTest, InvalidCommandText) {
    EXPECT_EQ(invalidCommandText("Bogus"), "\nCouldn't get response for Bogus. Invalid command.\n\n");
}

}  // namespace
}  // namespace lumeret::ptslclient
