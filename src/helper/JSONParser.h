#pragma once

#include "helper/JSONValue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lumeret::helper {

// Reads one request line. Strict about structure (no trailing commas or comments, closed strings,
// at most 32 containers deep); number runs are read like strtod and lone low surrogates are kept.
// Used once per line.
class JSONParser {
public:
    explicit JSONParser(const std::string& text) : text(text) {}

    // A value when the whole text is one JSON value with only whitespace around it.
    std::optional<JSONValue> parse();

    static void appendUTF8(std::string& out, uint32_t codePoint);

private:
    static constexpr int kMaxDepth = 32;

    bool parseValue(JSONValue& value, int depth);
    bool consume(char c);
    bool parseString(std::string& out);
    bool literal(const char* word);
    bool hex4(uint32_t& out);
    void skipWhitespace();

    const std::string& text;
    std::size_t pos = 0;
};

}  // namespace lumeret::helper
