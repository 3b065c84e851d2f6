/*
 * Checks which texts the JSON reader accepts: nesting up to a fixed depth, and exactly one value
 * with nothing but JSON white space around it. Refused text comes back as a discarded value, so
 * the tests look at is_discarded and expect no exception. Accepted text is compared with what
 * nlohmann::json itself parses.
 */
#include "platform/JsonReader.h"

#include "fixtures/NestedJson.h"

#include <gtest/gtest.h>

#include <string_view>

namespace lumeret {
namespace {

using namespace std::string_view_literals;

TEST(JsonReaderTest, NestingIsBoundedAtTheLimitWhateverTheInnermostValue) {
    for (const auto& c : fixtures::nestingCases) {
        for (const std::string_view leaf : {"", "1", "{}", "[]", "{\"a\": 1}"}) {
            // A container leaf adds a level of its own.
            const bool containerLeaf = leaf.starts_with('[') || leaf.starts_with('{');
            // The depth counts the leaf when it is a container: at depth 3, the leaf "[]" gets two
            // arrays around it, while "1" gets three.
            const std::size_t arrays = containerLeaf ? c.depth - 1 : c.depth;
            SCOPED_TRACE(testing::Message() << c.depth << " levels, leaf " << leaf);
            const auto value = JsonReader::parse(fixtures::nestedArrays(arrays, leaf));
            EXPECT_EQ(!value.is_discarded(), c.accepted);
        }
    }
    // 512 members around an empty object: 513 levels.
    std::string objects;
    for (int i = 0; i < 512; ++i) objects += "{\"a\":";
    objects += "{}";
    objects.append(512, '}');
    EXPECT_TRUE(JsonReader::parse(objects).is_discarded());
    EXPECT_TRUE(JsonReader::parse("[1,").is_discarded());
    EXPECT_EQ(JsonReader::parse(R"({"a": [1, {"b": null}]})"), nlohmann::json::parse(R"({"a": [1, {"b": null}]})"));
}

TEST(JsonReaderTest, TheWholeTextMustBeOneValueWithOnlyJsonWhiteSpaceAroundIt) {
    // The sv suffix keeps the full length: "{}\0"sv is three characters. A plain C string would
    // end at the NUL, and the row would test "{}" instead.
    const struct {
        std::string_view text;
        bool accepted;
    } cases[] = {
        {"{}"sv, true},
        {" \t\r\n{} \t\r\n"sv, true},
        {"[1]"sv, true},
        {"\"a\""sv, true},
        {"1"sv, true},
        {"{\"a\":\"\\u0000\"}"sv, true},
        // A NUL byte anywhere, even where the value is already complete.
        {"{}\0"sv, false},
        {"{}\0{\"kept\":\"settings\",\"volume\":0.5}"sv, false},
        {"{} \0 "sv, false},
        {"1\0"sv, false},
        {"\0{}"sv, false},
        {"{\"a\0\":1}"sv, false},
        {"[1,\0 2]"sv, false},
        // Anything but JSON white space after the value.
        {"{}x"sv, false},
        {"{} {}"sv, false},
        {"{}\f"sv, false},
        {"{}\v"sv, false},
        {"1 2"sv, false},
        {""sv, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << nlohmann::json(std::string(c.text)).dump());
        EXPECT_EQ(!JsonReader::parse(c.text).is_discarded(), c.accepted);
    }
    EXPECT_EQ(JsonReader::parse(" {\"a\": [1]}\n"sv), nlohmann::json::parse(R"({"a": [1]})"));
}

}  // namespace
}  // namespace lumeret
