#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace lumeret {

// Parses JSON read from files and peers with a bound on nesting. The parser itself keeps its own
// stack, but what is built from its values (copies, decoding, writing) recurses once per level, so a
// few kilobytes of brackets would otherwise overflow the stack.
class JsonReader {
public:
    static constexpr int maximumDepth = 512;

    // The value, or a discarded value when the text is not JSON: anything but one value with only
    // JSON white space around it, a NUL byte anywhere, or more than maximumDepth containers inside
    // each other.
    static nlohmann::json parse(std::string_view text);
};

}  // namespace lumeret
