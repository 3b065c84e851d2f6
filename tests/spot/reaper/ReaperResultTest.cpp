/*
 * Covers the reading of the answer file that a script leaves behind. Text is first parsed into a
 * map of keys and values, and that map is then read either as a capture (cursor and track count)
 * or as the outcome of a spot. The parsing of lines is lenient and skips what it can't use, while
 * the reading of values is strict and gives no result on the slightest deviation.
 */
#include "spot/reaper/ReaperResult.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumeret {
namespace {

TEST(ReaperResultTest, LinesSplitAtTheFirstEqualsSignAndKeepTheLastValue) {
    // MESSAGE=a=b=c splits into MESSAGE and a=b=c, so a message may hold equals signs. Blank lines
    // and lines without the sign vanish, and the last line counts even without a line feed.
    const auto lines = ReaperResult::parseLines(
        "RESULT=ERROR\nMESSAGE=a=b=c\n\nno equals\nKEY=1\nKEY=2\n=empty key\n SPACE = kept \nEMPTY=\nTAIL=x");
    // Nothing is trimmed: the spaces around SPACE and kept survive on both sides. KEY appears
    // twice and ends as 2, and an empty key or an empty value is still an entry.
    const ReaperResult::Lines expected {{"RESULT", "ERROR"}, {"MESSAGE", "a=b=c"}, {"KEY", "2"}, {"", "empty key"},
                                        {" SPACE ", " kept "}, {"EMPTY", ""}, {"TAIL", "x"}};
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(ReaperResult::parseLines("").isEmpty());
    EXPECT_TRUE(ReaperResult::parseLines("\n\n").isEmpty());
}

TEST(ReaperResultTest, CaptureNeedsAFiniteCursorAndACountOfZeroOrMore) {
    struct Case {
        QString cursor;
        QString count;
        std::optional<double> seconds;  // none: no answer yet
        int64_t tracks = 0;
    };
    // A single leading plus is accepted in both fields, and -0 counts as zero. The count must fit
    // a signed 64-bit integer: 9223372036854775807 passes, while one more overflows and is refused
    // instead of wrapping. Infinity and nan are refused although they are valid spellings of a
    // double.
    const std::vector<Case> cases = {
        {"12.5", "0", 12.5, 0},
        {"0.0", "3", 0.0, 3},
        {"1e-05", "+2", 1e-05, 2},
        {"+4", "-0", 4.0, 0},
        {"-1.5", "9223372036854775807", -1.5, INT64_MAX},
        {"inf", "1", std::nullopt},
        {"-inf", "1", std::nullopt},
        {"nan", "1", std::nullopt},
        {" 1.5", "1", std::nullopt},
        {"1.5 ", "1", std::nullopt},
        {"", "1", std::nullopt},
        {"1,5", "1", std::nullopt},
        {"++1", "1", std::nullopt},
        {"1.5", "-1", std::nullopt},
        {"1.5", "", std::nullopt},
        {"1.5", "1.0", std::nullopt},
        {"1.5", "++2", std::nullopt},
        {"1.5", " 2", std::nullopt},
        {"1.5", "9223372036854775808", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.cursor + " / " + c.count).toStdString());
        const auto capture = ReaperResult::parseCapture({{"CURSOR", c.cursor}, {"SELECTED_TRACKS", c.count}});
        // This has to be fatal, because the block below dereferences c.seconds whenever a capture
        // came back.
        ASSERT_EQ(capture.has_value(), c.seconds.has_value());
        if (capture) {
            EXPECT_EQ(capture->cursorPositionSeconds, *c.seconds);
            EXPECT_EQ(capture->selectedTrackCount, c.tracks);
        }
    }
    // One key alone is no answer, whichever of the two is absent.
    EXPECT_FALSE(ReaperResult::parseCapture({{"CURSOR", "1.5"}}));
    EXPECT_FALSE(ReaperResult::parseCapture({{"SELECTED_TRACKS", "1"}}));
}

TEST(ReaperResultTest, OnlyAnExactOkIsSuccess) {
    EXPECT_TRUE(ReaperResult::isSpotSuccess({{"RESULT", "OK"}}));
    // The comparison neither folds case nor trims, so a half-matching value can't pass for a
    // finished insert.
    for (const QString value : {"ok", "OK ", " OK", "ERROR", ""})
        EXPECT_FALSE(ReaperResult::isSpotSuccess({{"RESULT", value}})) << value.toStdString();
    EXPECT_FALSE(ReaperResult::isSpotSuccess({}));
}

}  // namespace
}  // namespace lumeret
