/*
 * Checks the conversion between moments, given as seconds since 1970, and ISO 8601 stamps in both
 * directions, and that a stamp survives being read and written again. It also covers the two
 * formatters behind the conversion, of which each thread has its own, and the lookup of system
 * strings by name.
 */
#include "diagnostics/DiagnosticClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace lumeret {
namespace {

// Flooring goes towards the past, also before 1970: 0.9999 gives .999, and -0.5 gives half a
// second before midnight. Years 1 to 9999 can be written; 253402300800 is the first second of year
// 10000 and is refused.
TEST(DiagnosticClockTest, StampFloorsToMillisecondsAndRefusesUnrepresentableMoments) {
    const struct {
        double moment;
        const char* stamp;
    } cases[] = {
        {0.0, "1970-01-01T00:00:00.000Z"},
        {0.9999, "1970-01-01T00:00:00.999Z"},
        {1714557600.25, "2024-05-01T10:00:00.250Z"},
        {-0.5, "1969-12-31T23:59:59.500Z"},
        {951782400.0, "2000-02-29T00:00:00.000Z"},
        {-62135596800.0, "0001-01-01T00:00:00.000Z"},
        {253402300799.0, "9999-12-31T23:59:59.000Z"},
        {253402300800.0, "invalid"},
        {-62135596800.001, "invalid"},
        {1e100, "invalid"},
        {std::numeric_limits<double>::quiet_NaN(), "invalid"},
        {std::numeric_limits<double>::infinity(), "invalid"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(DiagnosticClock::stamp(entry.moment), QString::fromLatin1(entry.stamp)) << entry.moment;
    }
}

TEST(DiagnosticClockTest, DateReadsStampsWithAndWithoutFractionOnly) {
    EXPECT_EQ(DiagnosticClock::date(u"2024-05-01T10:00:00Z"), 1714557600.0);
    EXPECT_NEAR(*DiagnosticClock::date(u"2024-05-01T10:00:00.250Z"), 1714557600.25, 1e-6);
    EXPECT_EQ(DiagnosticClock::date(u"2024-05-01T12:00:00+02:00"), 1714557600.0);
    // Refused are a space for the T, missing seconds or zone, a day or hour that does not exist,
    // an empty fraction, a two-digit year and trailing text.
    for (const char16_t* text : {u"", u"2024-05-01 10:00Z", u"2024-05-01 10:00:00Z", u"2024-05-01T10:00:00",
                                 u"2024-02-30T10:00:00Z", u"2024-05-01T24:00:00Z", u"2024-05-01T10:00:00.Z",
                                 u"24-05-01T10:00:00Z", u"2024-05-01T10:00:00.250Zx", u"invalid"}) {
        EXPECT_FALSE(DiagnosticClock::date(text).has_value()) << QString::fromUtf16(text).toStdString();
    }
}

TEST(DiagnosticClockTest, StampsReadBackWithinAMillisecondAcrossTheYears) {
    for (double moment : {-31536000.0, 0.0, 1714557600.123456, 4102444800.5, 253402300798.999}) {
        const auto back = DiagnosticClock::date(DiagnosticClock::stamp(moment));
        ASSERT_TRUE(back.has_value()) << moment;
        // Flooring loses up to one millisecond; the remaining 0.0001 allows for the rounding of
        // doubles.
        EXPECT_LE(std::fabs(*back - moment), 0.0011) << moment;
    }
}

TEST(DiagnosticClockTest, AStampReadBackStampsTheSame) {
    for (const char16_t* text : {u"2024-05-01T10:00:00.123Z", u"2024-05-01T10:00:00.999Z", u"2024-05-01T10:00:00.001Z",
                                 u"1999-12-31T23:59:59.007Z", u"2038-01-19T03:14:07.289Z"}) {
        const auto moment = DiagnosticClock::date(text);
        ASSERT_TRUE(moment.has_value());
        EXPECT_EQ(DiagnosticClock::stamp(*moment), QString::fromUtf16(text));
    }
    // A fraction such as .289 has no exact double and may lie just below its millisecond, where
    // plain flooring would lose one. Hence the run through all thousand values.
    for (int ms = 0; ms < 1000; ++ms) {
        const QString text = QStringLiteral("2024-05-01T10:00:00.%1Z").arg(ms, 3, 10, QLatin1Char('0'));
        ASSERT_EQ(DiagnosticClock::stamp(*DiagnosticClock::date(text)), text);
    }
}

TEST(DiagnosticClockTest, FormattersBelongToTheirThread) {
    const Iso8601Formatter* mine = &DiagnosticClock::fractionalFormatter();
    EXPECT_EQ(mine, &DiagnosticClock::fractionalFormatter());
    const Iso8601Formatter* other = nullptr;
    // The other thread has ended once joined, so its formatter's address may be compared but not
    // used.
    std::thread([&] { other = &DiagnosticClock::fractionalFormatter(); }).join();
    EXPECT_NE(mine, other);
    // Each formatter takes its own form alone, so reading both kinds of stamp needs both
    // formatters.
    EXPECT_FALSE(DiagnosticClock::plainFormatter().date(u"2024-05-01T10:00:00.250Z").has_value());
    EXPECT_FALSE(DiagnosticClock::fractionalFormatter().date(u"2024-05-01T10:00:00Z").has_value());
}

TEST(DiagnosticClockTest, SystemStringKnowsTheKernelBuildAndNothingElse) {
    const auto build = DiagnosticClock::systemString(QStringLiteral("kern.osversion"));
    ASSERT_TRUE(build.has_value());
    EXPECT_FALSE(build->isEmpty());
    // The kernel's sysctl interface counts the terminating zero in the length, so it must be cut
    // off.
    EXPECT_FALSE(build->contains(QChar(0)));
    EXPECT_FALSE(DiagnosticClock::systemString(QStringLiteral("kern.no_such_value")).has_value());
}

}  // namespace
}  // namespace lumeret
