/*
 * Holds the texts of the three taxonomy enumerations and converts between case, text and JSON.
 * Each enumeration has one constant table, built on first use, which answers its text, case and
 * list requests. JSON decoding runs through one shared template, so the from_json overloads differ
 * just in the table and in the name put into the error message. The tables depend on the
 * declaration order in the headers, which the compiler does not check against them.
 */
#include "diagnostics/taxonomy/DiagnosticArea.h"
#include "diagnostics/taxonomy/DiagnosticReason.h"
#include "diagnostics/taxonomy/DiagnosticStage.h"

#include <QHash>

#include <nlohmann/json.hpp>

#include <initializer_list>

namespace lumeret {
namespace {

// Raw values in declaration order; the case at index i has the raw value at index i.
template <typename E>
struct RawTable {
    // The position in the list becomes the enumerator through the cast, which holds as long as the
    // enumerations give no explicit values. In the area table "reaper" comes second, gets index 1
    // and so becomes DiagnosticArea::reaper.
    explicit RawTable(std::initializer_list<const char*> values) {
        int index = 0;
        for (const char* value : values) {
            raw.push_back(QString::fromLatin1(value));
            cases.push_back(static_cast<E>(index));
            // A text listed twice would keep just its last case here, while raw and cases would
            // hold both, so texts must be unique within a table.
            lookup.insert(raw.back(), static_cast<E>(index));
            ++index;
        }
    }
    std::vector<QString> raw;
    std::vector<E> cases;
    QHash<QString, E> lookup;

    // Matches the whole text, case included: "Reaper" finds nothing. The view is copied into a
    // QString because that is the key type of the hash.
    std::optional<E> find(QStringView text) const {
        const auto it = lookup.constFind(text.toString());
        if (it == lookup.constEnd()) {
            return std::nullopt;
        }
        return it.value();
    }
};

// The local static is built once, even when several threads make the first call, and is not
// subject to initialization order between source files. rawValue and allCases hand out references
// into it.
const RawTable<DiagnosticArea>& areas() {
    static const RawTable<DiagnosticArea> table{
        "pro_tools", "reaper", "transfer", "audio", "waveform", "library", "scan", "search",
        "database", "exchange", "lists", "storage", "update", "ui", "lifecycle", "support",
    };
    return table;
}

const RawTable<DiagnosticStage>& stages() {
    static const RawTable<DiagnosticStage> table{
        "start", "connect", "read_destination", "read_timeline", "convert_timeline", "query", "count", "window",
        "validate", "snapshot", "merge", "export", "render", "read", "write", "open",
        "prepare", "execute", "commit", "migrate", "enumerate", "metadata", "spool", "import_audio",
        "place", "select", "rename", "launch", "await_result", "cleanup", "finish", "unknown",
    };
    return table;
}

const RawTable<DiagnosticReason>& reasons() {
    static const RawTable<DiagnosticReason> table{
        "unknown_reason", "manual_report", "no_selected_tracks", "invalid_track_response", "host_unavailable",
        "bridge_missing", "host_rejected", "command_failed", "process_launch_failed", "process_timeout",
        "invalid_response", "timeline_unavailable", "timeline_conversion_failed", "channel_mismatch",
        "import_failed", "placement_failed", "permission_denied", "file_missing", "disk_full", "corrupt_file",
        "unsupported_format", "invalid_selection", "folder_missing", "invalid_path", "invalid_schema",
        "invalid_metadata", "source_changed", "invalid_json", "payload_too_large", "sqlite_busy",
        "sqlite_corrupt", "sqlite_readonly", "sqlite_io", "sqlite_failure", "cancelled", "superseded",
        "network_unavailable", "network_timeout", "network_tls", "http_failure", "invalid_manifest",
        "unclean_termination", "main_thread_delayed", "logging_unavailable",
    };
    return table;
}

// Both failures throw types derived from nlohmann::json::exception, so one handler catches a wrong
// type and an unknown text alike.
template <typename E>
void decode(const nlohmann::json& json, E& value, const RawTable<E>& table, const char* typeName) {
    if (!json.is_string()) {
        throw nlohmann::json::type_error::create(302, std::string(typeName) + " must be a string", &json);
    }
    const auto found = table.find(QString::fromStdString(json.get<std::string>()));
    if (!found) {
        throw nlohmann::json::other_error::create(501, std::string("unknown ") + typeName + " value", &json);
    }
    // Assigned last, after both checks, so a failed decode leaves the caller's value as it was.
    value = *found;
}

}  // namespace

// at() checks the index: a value cast from an integer outside the enumeration, or a case with no
// entry in the table, throws std::out_of_range instead of reading past the end.
const QString& rawValue(DiagnosticArea value) { return areas().raw.at(static_cast<size_t>(value)); }
const QString& rawValue(DiagnosticStage value) { return stages().raw.at(static_cast<size_t>(value)); }
const QString& rawValue(DiagnosticReason value) { return reasons().raw.at(static_cast<size_t>(value)); }

template <>
std::optional<DiagnosticArea> fromRawValue<DiagnosticArea>(QStringView raw) { return areas().find(raw); }
template <>
std::optional<DiagnosticStage> fromRawValue<DiagnosticStage>(QStringView raw) { return stages().find(raw); }
template <>
std::optional<DiagnosticReason> fromRawValue<DiagnosticReason>(QStringView raw) { return reasons().find(raw); }

template <>
const std::vector<DiagnosticArea>& allCases<DiagnosticArea>() { return areas().cases; }
template <>
const std::vector<DiagnosticStage>& allCases<DiagnosticStage>() { return stages().cases; }
template <>
const std::vector<DiagnosticReason>& allCases<DiagnosticReason>() { return reasons().cases; }

void to_json(nlohmann::json& json, DiagnosticArea value) { json = rawValue(value).toStdString(); }
void to_json(nlohmann::json& json, DiagnosticStage value) { json = rawValue(value).toStdString(); }
void to_json(nlohmann::json& json, DiagnosticReason value) { json = rawValue(value).toStdString(); }

void from_json(const nlohmann::json& json, DiagnosticArea& value) { decode(json, value, areas(), "area"); }
void from_json(const nlohmann::json& json, DiagnosticStage& value) { decode(json, value, stages(), "stage"); }
void from_json(const nlohmann::json& json, DiagnosticReason& value) { decode(json, value, reasons(), "reason"); }

}  // namespace lumeret
