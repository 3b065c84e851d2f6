/*
 * Turns a JSON value into a PTSL error number, or into nothing when it cannot be read as one. A
 * constant table pairs numbers with names; values() expands it once into a hash of accepted
 * spellings, and parse() looks a string up there before trying it as decimal digits. Numbers, in
 * whatever JSON form they come, must lie within plus or minus 1,000,000, but they need not appear
 * in the table, so a caller can get a code that has no name here.
 */
#include "protools/PTSLDiagnosticCode.h"

#include <QRegularExpression>

#include <cmath>

namespace lumeret {

namespace {

// Which spellings of a name become hash keys: the plain name, the name behind "CEType_", or both.
enum class Forms { both, bare, prefixed };

struct Entry {
    int code;
    const char* name;
    Forms forms;
};

// The numbers have gaps, so each row states its code instead of relying on its position. Row 0
// yields two keys, "OS_WritePermissions" and "CEType_OS_WritePermissions"; row 4 yields just the
// plain name, and row 139 just the prefixed one. Names must stay unique, because a later insert
// replaces an earlier one with the same key.
constexpr Entry entries[] = {
    {0, "OS_WritePermissions", Forms::both},       {1, "OS_ErrorCode", Forms::both},
    {2, "OS_NoLocationFound", Forms::both},        {3, "OS_NoSessionFound", Forms::both},
    {4, "OS_FilePathLocation", Forms::bare},       {5, "OS_ReadError", Forms::both},
    {6, "OS_DiskSpace", Forms::both},              {7, "OS_DuplicateName", Forms::both},
    {8, "OS_IllegalCharacters", Forms::both},      {9, "OS_CharactersLimit", Forms::both},
    {10, "OS_ProToolsIsNotAvailable", Forms::both}, {11, "OS_NoFilePathFound", Forms::both},
    {100, "PT_UnknownError", Forms::both},         {101, "PT_NoTemplateGroup", Forms::both},
    {102, "PT_NoTemplate", Forms::both},           {103, "PT_SampleRateMismatch", Forms::both},
    {104, "PT_NoVideoTrackFound", Forms::both},    {105, "PT_NoTracksFound", Forms::both},
    {106, "PT_NoOpenedSession", Forms::both},      {107, "PT_NoTrackFound", Forms::both},
    {108, "PT_NoClipsFound", Forms::both},         {109, "PT_NoSelection", Forms::both},
    {110, "PT_RecordDrive", Forms::both},          {111, "PT_NoPresetFound", Forms::both},
    {112, "PT_FileTypeMXF", Forms::both},          {113, "PT_CopyOptionCopy", Forms::both},
    {114, "PT_CopyOptionLink", Forms::both},       {115, "PT_QuantizeEdits", Forms::both},
    {116, "PT_ExportAsMultichannel", Forms::both}, {117, "PT_IllegalCharactersComments", Forms::both},
    {118, "PT_IllegalCharactersSequenceName", Forms::both}, {119, "PT_MaxCharactersComments", Forms::both},
    {120, "PT_MaxCharactersSequenceName", Forms::both}, {121, "PT_NoSequenceName", Forms::both},
    {122, "PT_InvalidTask", Forms::both},          {123, "PT_FileNotFound", Forms::both},
    {124, "PT_InvalidSelection", Forms::both},     {125, "PT_ReadOnlySession", Forms::both},
    {126, "PT_InvalidParameter", Forms::both},     {127, "PT_Forbidden", Forms::both},
    {128, "PT_NoTimelineFound", Forms::both},      {129, "PT_ArgumentOutOfRange", Forms::both},
    {130, "PT_ForbiddenTrackType", Forms::both},   {131, "PT_NoVideoEngineFound", Forms::both},
    {132, "PT_NoDspHardwareFound", Forms::both},   {133, "PT_UnsupportedCommand", Forms::both},
    {134, "PT_HostNotReady", Forms::both},         {135, "PT_CannotBeDone", Forms::both},
    {136, "PT_ResponseLengthExceeded", Forms::both}, {137, "PT_CommandTimeout", Forms::both},
    {138, "PT_HostIsBusy", Forms::both},           {139, "PT_DeprecatedParameter", Forms::prefixed},
    {140, "PT_DeprecatedParameterValue", Forms::prefixed}, {141, "PT_GlobalRendererRequired", Forms::prefixed},
    {200, "PT_Info", Forms::both},                 {401, "SDK_VersionMismatch", Forms::both},
    {402, "SDK_NotImplemented", Forms::both},      {403, "SDK_SessionIdParseError", Forms::both},
    {501, "SDK_GrpcGeneric", Forms::both},
};

}  // namespace

const QHash<QString, int>& PTSLDiagnosticCode::values() {
    // Built on the first call and shared afterwards; C++ guarantees that concurrent first calls
    // initialise it once.
    static const QHash<QString, int> table = [] {
        QHash<QString, int> result;
        for (const Entry& entry : entries) {
            const QString name = QString::fromLatin1(entry.name);
            // Each test excludes the one opposite form, so a row marked `both` passes the two of
            // them.
            if (entry.forms != Forms::prefixed) result.insert(name, entry.code);
            if (entry.forms != Forms::bare) result.insert(QStringLiteral("CEType_") + name, entry.code);
        }
        return result;
    }();
    return table;
}

std::optional<int> PTSLDiagnosticCode::parse(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return std::nullopt;
    if (value->is_number_integer() || value->is_number_unsigned()) {
        // Unsigned values are read as 64-bit unsigned before the range check. Read as signed,
        // 18446744073709551615 would become -1 and pass.
        if (value->is_number_unsigned()) {
            const auto v = value->get<uint64_t>();
            if (v > 1'000'000) return std::nullopt;
            return static_cast<int>(v);
        }
        const auto v = value->get<int64_t>();
        if (v > 1'000'000 || v < -1'000'000) return std::nullopt;
        return static_cast<int>(v);
    }
    if (value->is_number_float()) {
        const double v = value->get<double>();
        // 105.0 gives 105, while 105.5 gives nothing. The range must be checked before the cast,
        // as converting a double that does not fit an int is undefined.
        if (!std::isfinite(v) || std::fabs(v) > 1'000'000 || v != std::trunc(v)) return std::nullopt;
        return static_cast<int>(v);
    }
    if (value->is_string()) {
        const QString text = QString::fromStdString(value->get<std::string>());
        // The match is exact, including case.
        const auto found = values().constFind(text);
        if (found != values().constEnd()) return found.value();
        static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
        // Eight characters hold a sign and seven digits, enough for "-1000000", and keep
        // toLongLong() far from overflow. "9999999" gets this far but fails the range check below;
        // "000000105" is refused for its length.
        if (text.size() <= 8 && digits.match(text).hasMatch()) {
            const long long v = text.toLongLong();
            if (v <= 1'000'000 && v >= -1'000'000) return static_cast<int>(v);
        }
    }
    // JSON null, arrays, objects and strings that are neither a known name nor a short number end
    // here.
    return std::nullopt;
}

}  // namespace lumeret
