/*
 * Converts error records and their native codes to and from JSON. Writing stores enumerations as
 * their raw value strings and always emits all six record keys, even for empty fields or causes,
 * because reading requires them. Reading checks presence and type key by key through the small
 * helpers and throws DiagnosticDecodingError at the first mismatch, so a caller gets a complete
 * record or none. Unknown extra keys are ignored.
 */
#include "diagnostics/DiagnosticErrorRecord.h"

#include <limits>

namespace lumeret {
namespace {

// Returns a reference into the given object, so it must not outlive it. The owner text serves only
// the message, which tells a key missing in a record from one missing in a native code.
const nlohmann::json& member(const nlohmann::json& object, const char* key, const char* owner) {
    const auto it = object.find(key);
    if (it == object.end()) {
        throw DiagnosticDecodingError(std::string(owner) + " has no \"" + key + "\"");
    }
    return *it;
}

// The JSON library keeps signed and unsigned integers apart, and is_number_integer() is true for
// both, hence the two branches. 9223372036854775807 is accepted, one more throws instead of
// wrapping to a negative number, and a float such as 4.0 is refused.
int64_t integer(const nlohmann::json& value, const char* key) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<uint64_t>();
        if (unsignedValue <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return static_cast<int64_t>(unsignedValue);
        }
    }
    throw DiagnosticDecodingError(std::string("\"") + key + "\" is not a 64-bit integer");
}

// A string that matches no enumerator and a value that is no string fail alike; no default is
// substituted, so an unfamiliar raw value rejects the whole record.
template <typename E>
E enumeration(const nlohmann::json& value, const char* key) {
    if (value.is_string()) {
        if (const auto found = fromRawValue<E>(QString::fromStdString(value.get<std::string>()))) {
            return *found;
        }
    }
    throw DiagnosticDecodingError(std::string("\"") + key + "\" is not a known raw value");
}

}  // namespace

nlohmann::json NativeDiagnosticCode::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["domain"] = domain.toStdString();
    json["code"] = code;
    // Left out rather than written as 0, so that an absent extended code stays distinct from a
    // real zero.
    if (extendedCode) {
        json["extendedCode"] = *extendedCode;
    }
    return json;
}

NativeDiagnosticCode NativeDiagnosticCode::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw DiagnosticDecodingError("a native code is not an object");
    }
    NativeDiagnosticCode result;
    const auto& domain = member(json, "domain", "native code");
    if (!domain.is_string()) {
        throw DiagnosticDecodingError("\"domain\" is not a string");
    }
    result.domain = QString::fromStdString(domain.get<std::string>());
    result.code = integer(member(json, "code", "native code"), "code");
    // An explicit null reads like a missing key, but any other non-integer throws.
    const auto extended = json.find("extendedCode");
    if (extended != json.end() && !extended->is_null()) {
        result.extendedCode = integer(*extended, "extendedCode");
    }
    return result;
}

nlohmann::json DiagnosticErrorRecord::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["reason"] = rawValue(reason).toStdString();
    json["area"] = rawValue(area).toStdString();
    json["stage"] = rawValue(stage).toStdString();
    json["evidence"] = evidence.toStdString();
    nlohmann::json fieldsJson = nlohmann::json::object();
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        fieldsJson[it.key().toStdString()] = it.value().toStdString();
    }
    json["fields"] = std::move(fieldsJson);
    // Created explicitly as an array: a default JSON value is null, and an empty list written that
    // way would be refused by fromJson. The fields object above is set up for the same reason.
    nlohmann::json causesJson = nlohmann::json::array();
    for (const auto& cause : causes) {
        causesJson.push_back(cause.toJson());
    }
    json["causes"] = std::move(causesJson);
    return json;
}

DiagnosticErrorRecord DiagnosticErrorRecord::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw DiagnosticDecodingError("an error record is not an object");
    }
    DiagnosticErrorRecord record;
    record.reason = enumeration<DiagnosticReason>(member(json, "reason", "error record"), "reason");
    record.area = enumeration<DiagnosticArea>(member(json, "area", "error record"), "area");
    record.stage = enumeration<DiagnosticStage>(member(json, "stage", "error record"), "stage");
    const auto& evidence = member(json, "evidence", "error record");
    if (!evidence.is_string()) {
        throw DiagnosticDecodingError("\"evidence\" is not a string");
    }
    // Any string is accepted; it is not checked against the four evidence grades.
    record.evidence = QString::fromStdString(evidence.get<std::string>());
    const auto& fields = member(json, "fields", "error record");
    if (!fields.is_object()) {
        throw DiagnosticDecodingError("\"fields\" is not an object");
    }
    // Values must already be strings. A number or null throws and is not converted to text.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (!it->is_string()) {
            throw DiagnosticDecodingError("a field value is not a string");
        }
        record.fields.insert(QString::fromStdString(it.key()), QString::fromStdString(it->get<std::string>()));
    }
    const auto& causes = member(json, "causes", "error record");
    if (!causes.is_array()) {
        throw DiagnosticDecodingError("\"causes\" is not an array");
    }
    // Order is kept, so the outermost cause stays first. The limit of three that capture applies
    // is not enforced here.
    for (const auto& cause : causes) {
        record.causes.append(NativeDiagnosticCode::fromJson(cause));
    }
    return record;
}

}  // namespace lumeret
