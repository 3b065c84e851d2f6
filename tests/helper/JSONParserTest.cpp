/*
 * Feeds JSONParser small texts and checks what it accepts, how it decodes strings and numbers, and
 * how stringMember looks up a key. The parse helper returns an empty optional for a rejected text,
 * so acceptance is tested through has_value and contents through the returned JSONValue. The
 * tables also fix where the parser is lenient, such as with loose number forms and lone low
 * surrogates, and a change there will show up as a failure.
 */
#include "helper/JSONParser.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumeret::helper {
namespace {

std::optional<JSONValue> parse(const std::string& text) {
    return JSONParser(text).parse();
}

// Wraps inner in depth arrays: nested(2, "1") gives [[1]], and an empty inner leaves an empty
// array at the centre.
std::string nested(int depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Surrounding blanks may include a carriage return but not a form feed or vertical tab. Depth is
// limited by the level of the innermost value: nested(32, "1") puts the number on level 33 and
// passes, as does the empty array in nested(33, ""), while level 34 is refused.
TEST(JSONParserTest, AcceptsAndRejectsWholeLines) {
    struct Case {
        // A std::string with an explicit length is needed for the cases with an embedded zero
        // byte, which a plain C string would cut short.
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"  {\"op\":\"ping\"}\r", true},
        {"{\"op\":\"ping\"}\f", false},
        {"\v{}", false},
        {"{ }", true},
        {"[ ]", true},
        {"", false},
        {"   ", false},
        {"{} {}", false},
        {"{},", false},
        {"{\"a\":1,}", false},
        {"[1,]", false},
        {"{\"a\" 1}", false},
        {"{a:1}", false},
        {"{\"a\":1 // x\n}", false},
        {"\"open", false},
        {"\"a\tb\"", false},
        {"\"\\x\"", false},
        {"\"\\u12G4\"", false},
        {"\"\\u12\"", false},
        {"\"\\", false},
        {"truex", false},
        {"[true,false,null]", true},
        {"[nul]", false},
        {"{\"a\":\"\\ud83d\"}", false},
        {"\"\\ud83d\\u0041\"", false},
        {"\"\\ud83dx\"", false},
        {std::string("\"a\0b\"", 5), false},
        {std::string("{}\0", 3), false},
        {nested(32, "1"), true},
        {nested(33, "1"), false},
        {nested(33, ""), true},
        {nested(34, ""), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.text).has_value(), c.accepted) << c.text;
    }
}

// A surrogate pair joins into one code point: d83d contributes 0x3d * 0x400 = 0xf400 and de00 adds
// 0x200, which with 0x10000 gives 0x1f600, four UTF-8 bytes. A lone low surrogate is encoded as
// three bytes, and raw bytes that are not valid UTF-8, such as ff, pass through unchanged.
TEST(JSONParserTest, DecodesEscapesToUtf8Bytes) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    const Case cases[] = {
        {"\"\\u00e9\"", "\xc3\xa9"},
        {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80"},
        {"\"\\udc00\"", "\xed\xb0\x80"},
        {"\"\\u0000\"", std::string(1, '\0')},
        {"\"\\t\\/\\\\\\\"\\b\\f\\n\\r\"", "\t/\\\"\b\f\n\r"},
        {"\"caf\xc3\xa9 \xff\"", "caf\xc3\xa9 \xff"},
        {"\"\\u0041\\u07FF\\uFFFF\"", "A\xdf\xbf\xef\xbf\xbf"},
    };
    for (const auto& c : cases) {
        auto value = parse(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(value->type, JSONValue::Type::String);
        EXPECT_EQ(value->string, c.bytes) << c.text;
    }
}

// The whole run of number characters is consumed, but only its longest valid prefix gives the
// value: 1-2 reads as 1, and a run with no such prefix, like -- or e5, reads as 0.
TEST(JSONParserTest, NumberRunsReadLikeStrtod) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"1-2", 1}, {"--", 0}, {".", 0}, {"+5", 5}, {"007", 7}, {"2.5e+2", 250}, {"-1E-1", -0.1}, {"e5", 0},
    };
    for (const auto& c : cases) {
        auto value = parse(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(value->type, JSONValue::Type::Number);
        EXPECT_DOUBLE_EQ(value->number, c.value) << c.text;
    }
    // A value beyond the range of double becomes infinity and is not a parse error.
    auto huge = parse("1e999");
    ASSERT_TRUE(huge);
    EXPECT_TRUE(std::isinf(huge->number));
    EXPECT_FALSE(parse("[1x]"));
    EXPECT_FALSE(parse("x"));
}

// The first member with the key decides, even when it is not a string: n is 1 first, so the later
// "x" is not returned. Missing keys, non-string members and values that are not objects give an
// empty string, so a caller cannot tell these apart from a member that is empty.
TEST(JSONParserTest, ObjectsKeepDuplicatesAndStringMemberTakesTheFirst) {
    auto value = parse(R"({"id":"a","id":"b","n":1,"n":"x","o":{"id":"z"}})");
    ASSERT_TRUE(value);
    ASSERT_EQ(value->object.size(), 5u);
    EXPECT_EQ(value->object[1].first, "id");
    EXPECT_EQ(value->object[1].second.string, "b");
    EXPECT_EQ(value->stringMember("id"), "a");
    EXPECT_EQ(value->stringMember("n"), "");
    EXPECT_EQ(value->stringMember("o"), "");
    EXPECT_EQ(value->stringMember("missing"), "");
    EXPECT_EQ(parse(R"(["id"])")->stringMember("id"), "");
    EXPECT_EQ(parse(R"("id")")->stringMember("id"), "");
}

}  // namespace
}  // namespace lumeret::helper
