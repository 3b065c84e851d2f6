/*
 * Checks the exact text the JSON writer produces for scalars, strings, doubles and nested
 * containers, in compact and pretty layout. Expected texts are spelled out byte by byte, so a
 * change in escaping, number form, key order or spacing shows up here. Other cases parse the
 * output back and compare values, and the last one lists the input that must throw
 * JsonWriterError.
 */
#include "platform/JsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumeret {
namespace {

using json = nlohmann::json;

TEST(JsonWriterTest, ScalarsAndStringsAreWrittenExactly) {
    struct Case {
        json value;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, "null"},
        {true, "true"},
        {false, "false"},
        {0, "0"},
        {-42, "-42"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
        {"a/b", R"("a\/b")"},
        {"quote\" back\\", R"("quote\" back\\")"},
        {"\n\t\r\b\f", R"("\n\t\r\b\f")"},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("nul\0end", 7), R"("nul\u0000end")"},
        {"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x8e\xa7", "\"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x8e\xa7\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonWriter::write(c.value), c.expected) << c.expected;
    }
}

TEST(JsonWriterTest, DoublesUseShortestRoundTripForm) {
    struct Case {
        double value;
        const char* expected;
    };
    // The rows sit on both sides of each change of notation: 0.0001 stays decimal while 0.00005
    // becomes 5e-05, and 1e15 stays decimal while 1e16 gets an exponent. Whole numbers in decimal
    // form keep ".0".
    const Case cases[] = {
        {3.0, "3.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {100.0, "100.0"},
        {0.0001, "0.0001"},
        {0.00005, "5e-05"},
        {-0.000012345, "-1.2345e-05"},
        {1234567890123456.0, "1234567890123456.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e300, "1.5e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {123.456, "123.456"},
    };
    for (const auto& c : cases) {
        const std::string text = JsonWriter::write(json(c.value));
        EXPECT_EQ(text, c.expected);
        // The text reads back as the same double, never as an integer.
        const json back = json::parse(text);
        EXPECT_TRUE(back.is_number_float()) << text;
        // Since -0.0 == 0.0, this comparison cannot see a lost sign; the text comparison above
        // does.
        EXPECT_EQ(back.get<double>(), c.value) << text;
    }
}

TEST(JsonWriterTest, CompactAndPrettyLayoutWithSortedKeys) {
    json value = {
        {"zeta", json::array({1, "x", json::object()})},
        {"Alpha", {{"b", false}, {"a", nullptr}}},
        {"empty", json::array()},
        {"\xc3\xa9", 1},
        {"a", 2.0},
    };
    // Byte order: uppercase before lowercase, non-ASCII last.
    EXPECT_EQ(JsonWriter::write(value),
              R"({"Alpha":{"a":null,"b":false},"a":2.0,"empty":[],"zeta":[1,"x",{}],)"
              "\"\xc3\xa9\":1}");
    // Pretty layout indents by two spaces and puts a space on both sides of the colon. Empty
    // containers stay on one line, and no newline follows the last brace.
    EXPECT_EQ(JsonWriter::write(value, JsonWriter::Style::pretty),
              "{\n"
              "  \"Alpha\" : {\n"
              "    \"a\" : null,\n"
              "    \"b\" : false\n"
              "  },\n"
              "  \"a\" : 2.0,\n"
              "  \"empty\" : [],\n"
              "  \"zeta\" : [\n"
              "    1,\n"
              "    \"x\",\n"
              "    {}\n"
              "  ],\n"
              "  \"\xc3\xa9\" : 1\n"
              "}");
    EXPECT_EQ(JsonWriter::write(json::array({1, 2}), JsonWriter::Style::pretty), "[\n  1,\n  2\n]");
}

TEST(JsonWriterTest, OutputParsesBackToTheSameValue) {
    // The raw string leaves the escapes to the parser, so the key really holds U+0001. The number
    // 18446744073709551615 exceeds the signed range and must come back unsigned.
    const json value = json::parse(R"({"k/\u0001":["\u00e9\u2028",-1,18446744073709551615,0.5,{"n":[[],{}]}]})");
    // Values are compared, not texts, because the writer escapes differently from the input: it
    // writes the slash as \/ and é as plain UTF-8.
    EXPECT_EQ(json::parse(JsonWriter::write(value)), value);
    EXPECT_EQ(json::parse(JsonWriter::write(value, JsonWriter::Style::pretty)), value);
}

TEST(JsonWriterTest, RejectsWhatJsonCannotHold) {
    const std::string invalidUtf8[] = {
        "\xff",                  // never valid
        "\xc3",                  // truncated sequence
        "\xc3\x28",              // bad continuation byte
        "\xc0\xaf",              // overlong "/"
        "\xe0\x80\xaf",          // overlong, three bytes
        "\xed\xa0\x80",          // UTF-16 surrogate
        "\xf4\x90\x80\x80",      // above U+10FFFF
        "\x80",                  // lone continuation byte
    };
    for (const auto& bytes : invalidUtf8) {
        // The valid "ok" in front makes sure the check goes beyond the first bytes.
        EXPECT_THROW(JsonWriter::write(json("ok" + bytes)), JsonWriterError);
        // Keys are checked too, and nested values.
        json object = json::object();
        object[bytes] = 1;
        EXPECT_THROW(JsonWriter::write(json::array({object})), JsonWriterError);
    }
    // JSON has no form for NaN or infinity, nor for the binary type that nlohmann::json adds.
    EXPECT_THROW(JsonWriter::write(json(std::nan(""))), JsonWriterError);
    EXPECT_THROW(JsonWriter::write(json({{"x", std::numeric_limits<double>::infinity()}})), JsonWriterError);
    EXPECT_THROW(JsonWriter::write(json::binary({1, 2})), JsonWriterError);
}

}  // namespace
}  // namespace lumeret
