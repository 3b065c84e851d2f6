#include "mainwindow/results/ColumnFill.h"

#include <gtest/gtest.h>

#include <numeric>

namespace lumeret {
namespace {

using Column = ColumnFill::Column;

TEST(ColumnFill, SpareWidthGoesToTheLeadingColumnFirstThenToAllThatGrow) {
    struct Case {
        const char* what;
        std::vector<Column> columns;
        std::optional<size_t> leading;
        double available;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"columns wider than the view", {{260, true}, {320, true}}, 0, 500, {260, 320}},
        {"no view at all", {{260, true}, {320, true}}, 0, 0, {260, 320}},
        {"a little spare: all to the leading column", {{260, true}, {320, true}, {100, true}}, 0, 700, {280, 320, 100}},
        // Past the view by 220: the name grows by as much, to 480 (half the view would allow 500).
        {"columns past a wide view", {{260, true}, {320, true}, {320, true}, {320, true}}, 0, 1000, {480, 320, 320, 320}},
        {"columns far past a wide view", {{260, true}, {320, true}, {320, true}, {320, true}, {320, true}}, 0, 1100,
         {520, 320, 320, 320, 320}},
        {"columns past a narrow view: at most half of it", {{260, true}, {320, true}, {320, true}}, 0, 600, {300, 320, 320}},
        {"the name sized by the user, past the view", {{260, false}, {320, true}}, 0, 500, {260, 320}},
        {"much spare", {{260, true}, {320, true}, {100, false}}, 0, 1000, {546, 354, 100}},
        {"the name sized by the user", {{300, false}, {320, true}, {100, true}}, 0, 1000, {300, 533, 167}},
        {"no name column", {{320, true}, {100, true}}, std::nullopt, 840, {640, 200}},
        {"every column sized by the user", {{300, false}, {200, false}}, 0, 1000, {300, 200}},
        {"a leading index past the end", {{320, true}, {100, true}}, 7, 840, {640, 200}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ColumnFill::widths(c.columns, c.leading, c.available), c.expected) << c.what;
    }
}

// The default columns at the widths of real windows: they meet the view's edge exactly, the name gains
// the most, no column shrinks, and a column the user sized keeps its width.
TEST(ColumnFill, DefaultColumnsFillWideWindows) {
    // Filename, UCS Category, UCS Subcategory, FX Name, Description, Notes, Library, Duration, Channels,
    // Sample Rate, Cat ID, Sub ID, Int / Ext: 2,095 points.
    const std::vector<double> defaults{260, 150, 150, 260, 320, 260, 140, 85, 100, 100, 90, 90, 90};
    for (const double available : {2109.0, 2110.0, 2600.0, 3595.0, 7435.0}) {
        for (const size_t userSized : {size_t(99), size_t(4)}) {
            std::vector<Column> columns;
            for (size_t i = 0; i < defaults.size(); ++i) {
                columns.push_back({i == userSized ? 333.5 : defaults[i], i != userSized});
            }
            const auto widths = ColumnFill::widths(columns, 0, available);
            SCOPED_TRACE(std::to_string(available) + " " + std::to_string(userSized));
            const double total = std::accumulate(widths.begin(), widths.end(), 0.0);
            const double own = std::accumulate(columns.begin(), columns.end(), 0.0,
                                               [](double sum, const Column& c) { return sum + c.width; });
            EXPECT_LE(total, std::max(available, own));
            EXPECT_GT(total, std::max(available, own) - 1);
            double largestGain = 0;
            for (size_t i = 0; i < widths.size(); ++i) {
                EXPECT_GE(widths[i], columns[i].width);
                if (!columns[i].grows) EXPECT_EQ(widths[i], columns[i].width);
                largestGain = std::max(largestGain, widths[i] - columns[i].width);
            }
            EXPECT_EQ(widths[0] - columns[0].width, largestGain);
        }
    }
    // A full-HD window, whose view the default columns pass by 199 points: the name takes as much
    // again, the others keep their widths behind the scroll bar.
    std::vector<Column> columns;
    for (double width : defaults) columns.push_back({width, true});
    std::vector<double> expected = defaults;
    expected[0] = 459;
    EXPECT_EQ(ColumnFill::widths(columns, 0, 1896), expected);
}

}  // namespace
}  // namespace lumeret
