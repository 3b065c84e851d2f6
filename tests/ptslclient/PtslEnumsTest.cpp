/*
 * Checks the conversions between the protocol enums and their names, a few fixed numbers behind
 * them, and which statuses end a request. Lookups by name return an empty optional for unknown
 * text, while printing an unknown value gives a placeholder.
 */
#include "ptslclient/PtslEnums.h"

#include <gtest/gtest.h>

namespace lumeret::ptslclient {
namespace {

TEST(PtslEnumsTest, CommandNamesAcceptBothFormsAndPrintWithPrefix) {
    struct Case {
        const char* name;
        std::optional<CommandId> expected;
    };
    // The prefix is removed at most once: CId_CId_GetTrackList leaves CId_GetTrackList, which is
    // not a bare name. Case matters too.
    const Case cases[] = {
        {"GetTrackList", CommandId::GetTrackList},
        {"CId_GetTrackList", CommandId::GetTrackList},
        {"HostReadyCheck", CommandId::HostReadyCheck},
        {"CId_CId_GetTrackList", std::nullopt},
        {"CId_", std::nullopt},
        {"", std::nullopt},
        {"gettracklist", std::nullopt},
        {"Bogus", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringToEnum<CommandId>(c.name), c.expected) << c.name;
    }
    EXPECT_EQ(static_cast<int32_t>(CommandId::HostReadyCheck), 13);
    EXPECT_EQ(EnumToString(CommandId::GetTrackList), "CId_GetTrackList");
    EXPECT_EQ(EnumToString(static_cast<CommandId>(999)), "CId_Unknown");
}

TEST(PtslEnumsTest, StatusesAndErrorTypesRoundTrip) {
    EXPECT_EQ(static_cast<int32_t>(TaskStatus::Completed), 3);
    EXPECT_EQ(static_cast<int32_t>(TaskStatus::Failed), 4);
    EXPECT_EQ(EnumToString(TaskStatus::Completed), "Completed");
    EXPECT_EQ(StringToEnum<TaskStatus>("Failed"), TaskStatus::Failed);
    EXPECT_EQ(EnumToString(static_cast<TaskStatus>(42)), "Unknown");

    EXPECT_EQ(EnumToString(CommandErrorType::OS_ProToolsIsNotAvailable), "OS_ProToolsIsNotAvailable");
    // Error types accept a CEType_ prefix on input but print without one, unlike commands, which
    // print with theirs.
    EXPECT_EQ(StringToEnum<CommandErrorType>("CEType_PT_NoOpenedSession"), CommandErrorType::PT_NoOpenedSession);
    EXPECT_EQ(StringToEnum<CommandErrorType>("SDK_GrpcGeneric"), CommandErrorType::SDK_GrpcGeneric);
    EXPECT_EQ(static_cast<int32_t>(CommandErrorType::SDK_GrpcGeneric), 501);
    EXPECT_EQ(EnumToString(static_cast<CommandErrorType>(77)), "Unknown");
}

// The range reaches past both ends of the intermediate values 0 to 2. Unknown numbers count as
// final, so a strange status ends a request instead of leaving it waiting.
TEST(PtslEnumsTest, OnlyQueuedPendingAndInProgressAreIntermediate) {
    for (int value = -2; value <= 8; ++value) {
        bool intermediate = value >= 0 && value <= 2;
        EXPECT_EQ(isFinalStatus(static_cast<TaskStatus>(value)), !intermediate) << value;
    }
}

}  // namespace
}  // namespace lumeret::ptslclient
