#include "fixtures/ScriptNames.h"
#include "fixtures/TextRunRecorder.h"
#include "mainwindow/status/StatusLine.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using fixtures::TextRunRecorder;

// The loaded sound's path, in every script, at a width that shows it whole and at one that cuts it.
TEST(StatusLine, APathReadsLeftToRightAndKeepsItsEndWhenCut) {
    const QString missingFonts = fixtures::missingScriptFonts();
    ASSERT_TRUE(missingFonts.isEmpty()) << missingFonts.toStdString();
    for (const fixtures::ScriptName& name : fixtures::scriptNames()) {
        SCOPED_TRACE(name.script);
        StatusLine line;
        line.setStatus(fixtures::pathInScriptFolders(name.fileName()));
        line.resize(1000, 16);
        TextRunRecorder whole(1000, 16);
        line.render(&whole);
        const auto runs = whole.line(8);
        SCOPED_TRACE(TextRunRecorder::visualOrder(runs).toStdString());
        ASSERT_FALSE(runs.empty());
        EXPECT_TRUE(TextRunRecorder::inOrder(
            runs, {QStringLiteral("SFX"), fixtures::hebrewFolder, fixtures::arabicFolder, name.stem.right(1)}));
        EXPECT_TRUE(runs.back().text.endsWith(name.extension));

        // Cut in the middle: the ellipsis shows, the extension stays at the end, and nothing stands past
        // the line's end.
        const double natural = runs.back().right();
        // Just too narrow: a folder from the middle gives way, the first folder and the name stay whole.
        line.resize(static_cast<int>(natural) - 1, 16);
        TextRunRecorder nearly(static_cast<int>(natural) - 1, 16);
        line.render(&nearly);
        const auto nearlyRuns = nearly.line(8);
        SCOPED_TRACE(TextRunRecorder::visualOrder(nearlyRuns).toStdString());
        EXPECT_TRUE(TextRunRecorder::find(nearlyRuns, QStringLiteral("SFX")));
        EXPECT_TRUE(TextRunRecorder::find(nearlyRuns, QString(QChar(0x2026))));
        EXPECT_TRUE(TextRunRecorder::find(nearlyRuns, name.stem.left(1)) && TextRunRecorder::find(nearlyRuns, name.stem.right(1)));

        for (int width = 100; width < natural; width += 3) {
            line.resize(width, 16);
            TextRunRecorder cut(width, 16);
            line.render(&cut);
            const auto shortRuns = cut.line(8);
            SCOPED_TRACE(std::to_string(width) + " " + TextRunRecorder::visualOrder(shortRuns).toStdString());
            ASSERT_FALSE(shortRuns.empty());
            const auto ellipsis = TextRunRecorder::find(shortRuns, QString(QChar(0x2026)));
            ASSERT_TRUE(ellipsis);
            EXPECT_TRUE(ellipsis->visible());
            EXPECT_LE(shortRuns.back().right(), width + 0.5);
            EXPECT_TRUE(shortRuns.back().text.endsWith(name.extension));
        }
    }
}

}  // namespace
}  // namespace lumeret
