#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumeret::helper {

struct JSONMember;

// One parsed JSON value of a request line. Objects keep every member in text order, duplicates
// included.
struct JSONValue {
    enum class Type { Null, Bool, Number, String, Array, Object };

    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<JSONValue> array;
    std::vector<JSONMember> object;  // a pair would need JSONValue complete here

    // The string of the first member named `name`; empty when this is not an object, there is no
    // such member, or the first one is not a string.
    std::string stringMember(const std::string& name) const;

    // The first member named `name`, or null when there is none (or this is not an object).
    const JSONValue* firstMember(const std::string& name) const;
};

struct JSONMember {
    std::string first;
    JSONValue second;
};

}  // namespace lumeret::helper
