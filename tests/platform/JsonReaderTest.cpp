#include "platform/JsonReader.h"

#include "fixtures/NestedJson.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

TEST(JsonReaderTest, NestingIsBoundedAtTheLimitWhateverTheInnermostValue) {
    for (const auto& c : fixtures::nestingCases) {
        for (const std::string_view leaf : {"", "1", "{}", "[]", "{\"a\": 1}"}) {
            // A container leaf adds a level of its own.
            const bool containerLeaf = leaf.starts_with('[') || leaf.starts_with('{');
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

}  // namespace
}  // namespace lumeret
