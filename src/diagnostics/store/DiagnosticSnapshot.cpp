/*
 * Converts a snapshot's coverage to and from JSON and ties the exported folder to the life of an
 * object. fromJson() fetches required values through member() and checks their types, so the first
 * bad one throws and no partly filled coverage is returned. toJson() writes the same keys, so a
 * field added to one has to be added to the other. The cancellation flag is separate state,
 * guarded by a mutex because different threads may use it.
 */
#include "diagnostics/store/DiagnosticSnapshot.h"

#include "diagnostics/DiagnosticErrorRecord.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <system_error>
#include <unistd.h>

namespace lumeret {
namespace {

// The reference points into object and is valid only as long as that lives.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        throw DiagnosticDecodingError(std::string("coverage has no \"") + key + "\"");
    }
    return *it;
}

QString text(const nlohmann::json& value, const char* key) {
    if (!value.is_string()) {
        throw DiagnosticDecodingError(std::string("\"") + key + "\" is not a string");
    }
    return QString::fromStdString(value.get<std::string>());
}

int64_t integer(const nlohmann::json& value, const char* key) {
    // is_number_integer() is also true for unsigned values, so these are tested first; otherwise
    // 9223372036854775808 would turn into a negative number. It reaches the throw instead, as does
    // a fraction such as 1.5.
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return static_cast<int64_t>(value.get<uint64_t>());
        }
    } else if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    throw DiagnosticDecodingError(std::string("\"") + key + "\" is not a 64-bit integer");
}

}  // namespace

nlohmann::json DiagnosticCoverage::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["requestedStart"] = requestedStart.toStdString();
    json["requestedEnd"] = requestedEnd.toStdString();
    if (availableStart) {
        json["availableStart"] = availableStart->toStdString();
    }
    if (availableEnd) {
        json["availableEnd"] = availableEnd->toStdString();
    }
    json["events"] = events;
    json["grouped"] = grouped;
    json["discarded"] = discarded;
    json["invalidLines"] = invalidLines;
    json["segments"] = segments;
    nlohmann::json noteList = nlohmann::json::array();
    for (const QString& note : notes) {
        noteList.push_back(note.toStdString());
    }
    json["notes"] = std::move(noteList);
    json["complete"] = complete;
    return json;
}

DiagnosticCoverage DiagnosticCoverage::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw DiagnosticDecodingError("coverage is not an object");
    }
    DiagnosticCoverage coverage;
    coverage.requestedStart = text(member(json, "requestedStart"), "requestedStart");
    coverage.requestedEnd = text(member(json, "requestedEnd"), "requestedEnd");
    // Pairs each optional key with the field it fills; a null counts as absent.
    for (const auto& [key, field] : {std::pair {"availableStart", &coverage.availableStart},
                                     std::pair {"availableEnd", &coverage.availableEnd}}) {
        const auto found = json.find(key);
        if (found != json.end() && !found->is_null()) {
            *field = text(*found, key);
        }
    }
    coverage.events = integer(member(json, "events"), "events");
    coverage.grouped = integer(member(json, "grouped"), "grouped");
    coverage.discarded = integer(member(json, "discarded"), "discarded");
    coverage.invalidLines = integer(member(json, "invalidLines"), "invalidLines");
    coverage.segments = integer(member(json, "segments"), "segments");
    const auto& notes = member(json, "notes");
    if (!notes.is_array()) {
        throw DiagnosticDecodingError("\"notes\" is not an array");
    }
    for (const auto& note : notes) {
        coverage.notes.append(text(note, "notes"));
    }
    const auto& complete = member(json, "complete");
    if (!complete.is_boolean()) {
        throw DiagnosticDecodingError("\"complete\" is not a Boolean");
    }
    coverage.complete = complete.get<bool>();
    return coverage;
}

// eventsURL is built from the member, as the parameter of the same name has already been moved
// from. This relies on directory being declared before eventsURL.
DiagnosticSnapshot::DiagnosticSnapshot(std::filesystem::path directory, DiagnosticCoverage coverage, int held)
    : directory(std::move(directory)), eventsURL(this->directory / "events.jsonl"), coverage(std::move(coverage)),
      held_(held) {}

DiagnosticSnapshot::~DiagnosticSnapshot() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    // Closed after the removal, so the folder stays held until the removal is over.
    if (held_ >= 0) ::close(held_);
}

void DiagnosticCancellation::cancel() {
    std::lock_guard guard(lock_);
    // Nothing resets the flag, so a stop request is final for this object.
    stopped_ = true;
}

bool DiagnosticCancellation::isCancelled() const {
    std::lock_guard guard(lock_);
    return stopped_;
}

}  // namespace lumeret
