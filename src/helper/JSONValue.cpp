/*
 * Looks up object members by a linear scan in text order, so the first of several equal names
 * wins.
 */
#include "helper/JSONValue.h"

namespace lumeret::helper {

const JSONValue* JSONValue::firstMember(const std::string& name) const {
    if (type != Type::Object) {
        return nullptr;
    }
    for (const auto& [key, value] : object) {
        if (key == name) {
            // Points into this value's own vector, so it holds only while the object is unchanged.
            return &value;
        }
    }
    return nullptr;
}

std::string JSONValue::stringMember(const std::string& name) const {
    const JSONValue* member = firstMember(name);
    if (member == nullptr || member->type != Type::String) {
        return {};
    }
    return member->string;
}

}  // namespace lumeret::helper
