/*
 * Compares the Lua text that is generated for REAPER with its exact expected form. The small
 * writers for strings and numbers come first, since the capture and spot scripts embed their
 * output. The script tests then use very short paths such as /r and /m, which keeps the escaped
 * literals readable, and fix the order of the calls, because a script that runs in a different
 * order would act on the wrong track.
 */
#include "spot/reaper/ReaperScripts.h"
#include "spot/reaper/ReaperService.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace lumeret {
namespace {

// Lua's decimal escapes take up to three digits, so a shorter escape would swallow a digit that
// follows it. A zero byte followed by the character 1 has to become \000\049.
TEST(ReaperScriptsTest, LuaStringEscapesEveryByteWithThreeDigits) {
    struct Case {
        QByteArray bytes;
        QString literal;
    };
    // Rows with an explicit length bypass the search for a terminating zero, which would cut the
    // bytes short. The literal for the zero byte is split in two because "\01" would be read as
    // one octal escape.
    const std::vector<Case> cases = {
        {"abc", R"("\097\098\099")"},
        {"", R"("")"},
        {QByteArray("\"\\\n\x07", 4), R"("\034\092\010\007")"},
        {"\xC3\xA9", R"("\195\169")"},
        {QByteArray("\0" "1", 2), R"("\000\049")"},
        {"\xFF", R"("\255")"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReaperScripts::luaString(c.bytes), c.literal) << c.bytes.toHex().toStdString();
    // The public form takes text and writes its UTF-8 bytes.
    EXPECT_EQ(ReaperService::luaString(QStringLiteral("é")), R"("\195\169")");
}

TEST(ReaperScriptsTest, CursorIsWrittenAsTheShortestRoundTripWithAFraction) {
    // The whole number 3 is written as 3.0, while 1e-05 has an exponent and gets no added
    // fraction.
    const std::vector<std::pair<double, QString>> cases = {
        {0.0, "0.0"}, {12.5, "12.5"}, {1e-05, "1e-05"}, {3.0, "3.0"}, {0.1, "0.1"}, {-2.25, "-2.25"},
        {123456.789, "123456.789"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(ReaperScripts::luaNumber(value), text);
        // Converting the text back must give the identical double, so no cursor precision is lost
        // on the way into the script.
        EXPECT_EQ(text.toDouble(), value);
    }
}

TEST(ReaperScriptsTest, CaptureScriptIsTheSameForBothDestinations) {
    // The codes are decimal: 47 is the slash and 114 is r, which together spell /r.
    const QString expected = "local out = io.open(\"\\047\\114\", \"w\")\n"
                             "out:write(\"CURSOR=\" .. tostring(reaper.GetCursorPosition()) .. \"\\n\")\n"
                             "out:write(\"SELECTED_TRACKS=\" .. tostring(reaper.CountSelectedTracks(0)) .. \"\\n\")\n"
                             "out:close()";
    EXPECT_EQ(ReaperScripts::captureScript("/r"), expected);
}

TEST(ReaperScriptsTest, SpotScriptLinesFollowTheDestination) {
    // Both destinations share this part. The selection is counted before the cursor moves or media
    // is inserted, so a spot without a selected track changes neither.
    const QString tail = "if reaper.CountSelectedTracks(0) == 0 then\n"
                         "  out:write(\"RESULT=ERROR\\n\")\n"
                         "  out:write(\"MESSAGE=No track selected in Reaper.\\n\")\n"
                         "else\n"
                         "  reaper.SetEditCurPos(0.0, false, false)\n"
                         "  local result = reaper.InsertMedia(\"\\047\\109\", 0)\n"
                         "  if result == 0 then\n"
                         "    out:write(\"RESULT=ERROR\\n\")\n"
                         "    out:write(\"MESSAGE=InsertMedia failed\\n\")\n"
                         "  else\n"
                         "    out:write(\"RESULT=OK\\n\")\n"
                         "  end\n"
                         "end\n"
                         "out:close()";
    const QString open = "local out = io.open(\"\\047\\114\", \"w\")\n";
    // The current track needs no preparation, which leaves an empty line where the track lines
    // would stand.
    EXPECT_EQ(ReaperScripts::spotScript("/r", "/m", 0.0, DiagnosticSpotDestination::currentTrack), open + "\n" + tail);
    // The new track goes to the end and is selected before the shared part counts the selection.
    // With three tracks it is inserted at index 3, the count becomes 4, and GetTrack is asked for
    // 4 - 1 = 3.
    EXPECT_EQ(ReaperScripts::spotScript("/r", "/m", 0.0, DiagnosticSpotDestination::newTrack),
              open + "reaper.InsertTrackAtIndex(reaper.CountTracks(0), true)\n"
                     "reaper.SetOnlyTrackSelected(reaper.GetTrack(0, reaper.CountTracks(0) - 1))\n" + tail);
}

}  // namespace
}  // namespace lumeret
