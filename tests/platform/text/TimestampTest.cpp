/*
 * Pins the text made from a time in seconds.
 */
#include "platform/text/Timestamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumeret {
namespace {

TEST(TimestampTest, FormatsMinutesAndSeconds) {
    const QString dash(QChar(0x2014));
    // Minutes never roll over into hours (3600 gives 60:00.000), rounding to milliseconds does not
    // carry into the minutes, and negative, infinite or NaN input gives a dash.
    const struct {
        double seconds;
        QString text;
    } cases[] = {
        {0, QStringLiteral("0:00.000")},
        {75.5, QStringLiteral("1:15.500")},
        {3600, QStringLiteral("60:00.000")},
        {61, QStringLiteral("1:01.000")},
        {59.9996, QStringLiteral("0:60.000")},
        {-1, dash},
        {std::numeric_limits<double>::infinity(), dash},
        {std::nan(""), dash},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lumeretTimestamp(c.seconds), c.text) << c.seconds;
    }
}

}  // namespace
}  // namespace lumeret
