#pragma once

#include <nlohmann/json.hpp>

#include <QString>

namespace lumeret::SelfCheck {

// Reading request bodies back key by key, as the Pro Tools stages compare them. A missing or mistyped
// member reads as absent.
inline bool has(const nlohmann::json& object, const char* key) { return object.is_object() && object.contains(key); }

inline bool isText(const nlohmann::json& object, const char* key, const QString& expected) {
    if (!has(object, key) || !object[key].is_string()) return false;
    return QString::fromStdString(object[key].get<std::string>()) == expected;
}

// The member when it is an object, else an empty object.
inline const nlohmann::json& objectOrEmpty(const nlohmann::json& object, const char* key) {
    static const nlohmann::json empty = nlohmann::json::object();
    return has(object, key) && object[key].is_object() ? object[key] : empty;
}

// The member when it is an object whose values are all strings, else none.
inline const nlohmann::json* objectOfStrings(const nlohmann::json& object, const char* key) {
    if (!has(object, key) || !object[key].is_object()) return nullptr;
    for (const auto& value : object[key]) {
        if (!value.is_string()) return nullptr;
    }
    return &object[key];
}

}  // namespace lumeret::SelfCheck
