#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumeret::helper {

// One parsed JSON value of a request line. Objects keep every member in text order, duplicates
// included.
struct JSONValue {
    enum class Type { Null, Bool, Number, String, Array, Object };

    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<JSONValue> array;
    std::vector<std::pair<std::string, JSONValue>> object;

    // The string of the first member named `name`; empty when this is not an object, there is no
    // such member, or the first one is not a string.
    std::string stringMember(const std::string& name) const;

    // The first member named `name`, or null when there is none (or this is not an object).
    const JSONValue* firstMember(const std::string& name) const;
};

}  // namespace lumeret::helper
