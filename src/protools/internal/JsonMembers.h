#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace lumeret::PTSLJson {

// The member named key of a JSON object; nothing when the value is not an object or lacks it.
inline const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The text of a string member; nothing when it is missing or not a string.
inline std::optional<QString> stringMember(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

}  // namespace lumeret::PTSLJson
