/*
 * Checks the texts and the bar fraction that LibraryScans derives from a scan's progress and
 * outcome, without running a scan.
 */
#include "mainwindow/libraries/LibraryScans.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

TEST(ScanText, ProgressAndOutcomeTexts) {
    using P = LibraryIndexer::Progress;
    struct Case {
        P progress;
        QString text;
        std::optional<double> fraction;
    };
    // A total that is absent or 0 reads as walking and has no fraction, which also avoids dividing
    // by 0. The percentage is cut, not rounded: 299 of 300 is 99.67 and shows 99. More files than
    // the total, 310 of 300, stay at 100% and 1.0.
    const Case cases[] = {
        {P{1, 200, std::nullopt, "a.wav"}, "Walking folders · 200 found · a.wav", std::nullopt},
        {P{1, 0, 0, "a.wav"}, "Walking folders · 0 found · a.wav", std::nullopt},
        {P{1, 150, 300, "kick.wav"}, "Indexing 50% · 150 of 300 · kick.wav", 0.5},
        {P{1, 299, 300, "kick.wav"}, "Indexing 99% · 299 of 300 · kick.wav", 299.0 / 300.0},
        {P{1, 310, 300, "x.wav"}, "Indexing 100% · 310 of 300 · x.wav", 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LibraryScans::progressText(c.progress), c.text);
        EXPECT_EQ(LibraryScans::progressFraction(c.progress), c.fraction);
    }
    EXPECT_EQ(LibraryScans::outcomeText({450, {"/s/a/kick.wav", "/s/b.wav"}, {}, 2}), "Indexed 450 sounds · 2 could not be read (kick.wav…)");
    // Only the first places and files are listed; the line counts every one.
    EXPECT_EQ(LibraryScans::outcomeText({450, {"/s/NAS", "/s/b.wav"}, {}, 2001}).toStdString(),
              "Indexed 450 sounds · 2001 could not be read (NAS…)");
    // With nothing unreadable the second half of the line is dropped.
    EXPECT_EQ(LibraryScans::outcomeText({450, {}}), "Indexed 450 sounds");
    EXPECT_EQ(LibraryScans::startText("Field"), "Indexing Field…");
}

}  // namespace
}  // namespace lumeret
