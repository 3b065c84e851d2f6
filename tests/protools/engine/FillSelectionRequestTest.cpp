/*
 * Runs two tables of cases: one on how a spot request is cut to the Pro Tools edit selection, the
 * other on the parser that reads sample positions. A context built from two position texts and a
 * session rate goes into modernFillRequest with a request and an optional source duration. The
 * answer is either a request whose range covers the selection or a PTSLError with one of three
 * texts. The selection's length in seconds is its sample count divided by the session rate, and a
 * varispeed pitch scales how much source that takes.
 */
#include "protools/PTSLService.h"
#include "protools/engine/SampleText.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumeret {
namespace {

// The table uses this text when the selection itself cannot be used (unreadable, missing, empty or
// reversed positions, or a bad session rate), the second when neither a range nor a source
// duration is known, and the third when the source length they give is zero, negative or starts
// before zero.
const QString kTextA = "Fill Selection needs a readable Pro Tools edit range. Nothing was spotted.";
const QString kTextB = "Could not determine the selected audio duration for Fill Selection. Nothing was spotted.";
const QString kTextC = "The selected audio has no usable duration for Fill Selection. Nothing was spotted.";

// With the default rate, 48000 samples are one second, so "48000" to "96000" is a one-second
// selection.
PTSLSpotContext selection(QString start, std::optional<QString> end, std::optional<double> rate = 48000) {
    PTSLSpotContext context;
    context.samplePosition = std::move(start);
    context.selectionEnd = std::move(end);
    context.sessionSampleRate = rate;
    return context;
}

TransferRequest request(std::optional<TransferRequest::Range> range = std::nullopt, float pitch = 0,
                        bool preservesDuration = true) {
    return TransferRequest("/sounds/rain.wav", range, {}, 24, pitch, preservesDuration);
}

TEST(PTSLFillSelection, RequestTable) {
    // A row with neither a range nor an error expects the request to come back unchanged.
    struct Case {
        const char* name;
        PTSLSpotContext context;
        TransferRequest request;
        std::optional<double> sourceDuration;
        std::optional<TransferRequest::Range> range;  // expected range of the result
        QString error;                                // expected text, empty for success
    };
    // The range starts at the request's own start, or at 0, and runs for the selection's length:
    // 2.5 plus one second gives 3.5, although the source duration beside it is 3.0. Without
    // preserved duration, 12 semitones up plays twice as fast, so one second takes two of source;
    // 12 down turns a two-second selection into one. A shift of 0.005 counts as none.
    const std::vector<Case> cases = {
        {"whole source cut to the selection", selection("48000", "96000"), request(), 3.0,
         TransferRequest::Range{0, 1}, {}},
        {"existing range cut from its start", selection("48000", "96000"), request(TransferRequest::Range{2.5, 10}),
         3.0, TransferRequest::Range{2.5, 3.5}, {}},
        {"range wins over the source duration", selection("48000", "96000"), request(TransferRequest::Range{2.5, 10}),
         std::nullopt, TransferRequest::Range{2.5, 3.5}, {}},
        {"short source spotted whole", selection("48000", "96000"), request(), 1.0, std::nullopt, {}},
        {"varispeed up needs more source", selection("48000", "96000"), request(std::nullopt, 12, false), 5.0,
         TransferRequest::Range{0, 2}, {}},
        {"varispeed down needs less source", selection("0", "96000"), request(std::nullopt, -12, false), 5.0,
         TransferRequest::Range{0, 1}, {}},
        {"time-pitch keeps the length", selection("48000", "96000"), request(std::nullopt, 12, true), 5.0,
         TransferRequest::Range{0, 1}, {}},
        {"tiny pitch is no shift", selection("48000", "96000"), request(std::nullopt, 0.005f, false), 5.0,
         TransferRequest::Range{0, 1}, {}},
        {"signed positions read", selection("-48000", "+48000", 96000), request(), 5.0, TransferRequest::Range{0, 1},
         {}},
        {"empty selection", selection("48000", "48000"), request(), 3.0, std::nullopt, kTextA},
        {"start after end", selection("96000", "48000"), request(), 3.0, std::nullopt, kTextA},
        {"no end", selection("48000", std::nullopt), request(), 3.0, std::nullopt, kTextA},
        {"empty end", selection("48000", ""), request(), 3.0, std::nullopt, kTextA},
        {"decimal end", selection("48000", "96000.0"), request(), 3.0, std::nullopt, kTextA},
        {"spaced start", selection(" 48000", "96000"), request(), 3.0, std::nullopt, kTextA},
        {"timecode start", selection("00:00:01:00", "96000"), request(), 3.0, std::nullopt, kTextA},
        {"overflowing end", selection("0", "9223372036854775808"), request(), 3.0, std::nullopt, kTextA},
        {"no session rate", selection("48000", "96000", std::nullopt), request(), 3.0, std::nullopt, kTextA},
        {"zero session rate", selection("48000", "96000", 0), request(), 3.0, std::nullopt, kTextA},
        {"NaN session rate", selection("48000", "96000", std::numeric_limits<double>::quiet_NaN()), request(), 3.0,
         std::nullopt, kTextA},
        {"no range and no duration", selection("48000", "96000"), request(), std::nullopt, std::nullopt, kTextB},
        {"negative range start", selection("48000", "96000"), request(TransferRequest::Range{-1, 4}), 3.0,
         std::nullopt, kTextC},
        {"empty source", selection("48000", "96000"), request(), 0.0, std::nullopt, kTextC},
        {"inverted range", selection("48000", "96000"), request(TransferRequest::Range{4, 2}), 3.0, std::nullopt,
         kTextC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const TransferRequest result =
                PTSLService::modernFillRequest(c.request, c.context, c.sourceDuration, std::nullopt);
            // Reached only when nothing was thrown, so a row that expects an error fails here.
            EXPECT_TRUE(c.error.isEmpty()) << "expected: " << c.error.toStdString();
            if (c.range) {
                // The bounds are read through the optional next, so a missing range has to end the
                // test first.
                ASSERT_TRUE(result.range.has_value());
                EXPECT_DOUBLE_EQ(result.range->lower, c.range->lower);
                EXPECT_DOUBLE_EQ(result.range->upper, c.range->upper);
                EXPECT_EQ(result.sourceURL, c.request.sourceURL);
                EXPECT_EQ(result.pitchSemitones, c.request.pitchSemitones);
                EXPECT_EQ(result.preservesPitchDuration, c.request.preservesPitchDuration);
            } else {
                EXPECT_EQ(result, c.request);
            }
        } catch (const PTSLError& error) {
            // A row that should succeed but throws is caught here too, and fails because its
            // expected text is empty.
            EXPECT_EQ(error.value(), PTSLError::Case::execution);
            EXPECT_EQ(error.text(), c.error);
        }
    }
}

TEST(PTSLFillSelection, SamplePositionsReadAsWholeSigned64BitNumbers) {
    // Both ends of the 64-bit range parse and one step beyond either gives no value instead of
    // wrapping or clamping. A single sign and leading zeros are accepted, while a lone sign, a
    // space, a point or an exponent refuses the whole text.
    const struct {
        QString text;
        std::optional<int64_t> value;
    } cases[] = {
        {"0", 0},
        {"+17", 17},
        {"-17", -17},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"\u0661\u0662", std::nullopt},  // Arabic-Indic digits are not 0 to 9
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decimalSamples(c.text), c.value) << c.text.toStdString();
    }
}

}  // namespace
}  // namespace lumeret
