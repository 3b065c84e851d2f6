/*
 * Translates the three protocol enums to and from their text names. Each enum has one constant
 * table of value and name pairs, and both directions search that same table, so printing and
 * parsing agree. The overloads add or strip the textual prefixes around those searches. A separate
 * test tells whether a task status ends a request.
 */
#include "ptslclient/PtslEnums.h"

#include <array>
#include <utility>

namespace lumeret::ptslclient {
namespace {

// The name is a view of a string literal, so it stays valid for the whole run and can be handed
// out without copying.
template <typename E>
using Entry = std::pair<E, std::string_view>;

// Takes the text from the enumerator itself, so the two cannot drift apart:
// LUMERET_NAMED(TaskStatus, Queued) gives the value TaskStatus::Queued with the name "Queued".
// Renaming an enumerator therefore changes the printed and accepted text too.
#define LUMERET_NAMED(type, name) Entry<type>{type::name, #name}

// The array size is deduced from the entries. A new CommandId needs a line here as well, because
// nothing at compile time notices a missing one: it would print as "CId_Unknown" and its name
// would not parse.
constexpr std::array kCommands = {
    LUMERET_NAMED(CommandId, RegisterConnection),
    LUMERET_NAMED(CommandId, GetPTSLVersion),
    LUMERET_NAMED(CommandId, GetSessionName),
    LUMERET_NAMED(CommandId, GetSessionPath),
    LUMERET_NAMED(CommandId, GetSessionSampleRate),
    LUMERET_NAMED(CommandId, GetTrackList),
    LUMERET_NAMED(CommandId, GetTimelineSelection),
    LUMERET_NAMED(CommandId, SetTimelineSelection),
    LUMERET_NAMED(CommandId, GetTimeAsType),
    LUMERET_NAMED(CommandId, GetEditSelection),
    LUMERET_NAMED(CommandId, GetTaskStatus),
    LUMERET_NAMED(CommandId, GetClipList),
    LUMERET_NAMED(CommandId, HostReadyCheck),
    LUMERET_NAMED(CommandId, Import),
    LUMERET_NAMED(CommandId, ImportAudioToClipList),
    LUMERET_NAMED(CommandId, Spot),
    LUMERET_NAMED(CommandId, SpotClipsByID),
    LUMERET_NAMED(CommandId, CreateNewTracks),
    LUMERET_NAMED(CommandId, DeleteTracks),
    LUMERET_NAMED(CommandId, SelectTracksByName),
    LUMERET_NAMED(CommandId, ExportSessionInfoAsText),
};

// Position and value differ here, since the first entry has the value -1. Lookups compare values
// and do not index.
constexpr std::array kStatuses = {
    LUMERET_NAMED(TaskStatus, NoResponseReceived),
    LUMERET_NAMED(TaskStatus, Queued),
    LUMERET_NAMED(TaskStatus, Pending),
    LUMERET_NAMED(TaskStatus, InProgress),
    LUMERET_NAMED(TaskStatus, Completed),
    LUMERET_NAMED(TaskStatus, Failed),
    LUMERET_NAMED(TaskStatus, Cancelled),
    LUMERET_NAMED(TaskStatus, CompletedWithBadResponse),
    LUMERET_NAMED(TaskStatus, FailedWithBadErrorResponse),
};

// The numbers have gaps, such as 11 to 100 and 141 to 200, which is another reason to search
// instead of indexing. The OS_, PT_ and SDK_ parts belong to the names, so "PT_Info" is found and
// "Info" is not.
constexpr std::array kErrorTypes = {
    LUMERET_NAMED(CommandErrorType, OS_WritePermissions),
    LUMERET_NAMED(CommandErrorType, OS_ErrorCode),
    LUMERET_NAMED(CommandErrorType, OS_NoLocationFound),
    LUMERET_NAMED(CommandErrorType, OS_NoSessionFound),
    LUMERET_NAMED(CommandErrorType, OS_FilePathLocation),
    LUMERET_NAMED(CommandErrorType, OS_ReadError),
    LUMERET_NAMED(CommandErrorType, OS_DiskSpace),
    LUMERET_NAMED(CommandErrorType, OS_DuplicateName),
    LUMERET_NAMED(CommandErrorType, OS_IllegalCharacters),
    LUMERET_NAMED(CommandErrorType, OS_CharactersLimit),
    LUMERET_NAMED(CommandErrorType, OS_ProToolsIsNotAvailable),
    LUMERET_NAMED(CommandErrorType, OS_NoFilePathFound),
    LUMERET_NAMED(CommandErrorType, PT_UnknownError),
    LUMERET_NAMED(CommandErrorType, PT_NoTemplateGroup),
    LUMERET_NAMED(CommandErrorType, PT_NoTemplate),
    LUMERET_NAMED(CommandErrorType, PT_SampleRateMismatch),
    LUMERET_NAMED(CommandErrorType, PT_NoVideoTrackFound),
    LUMERET_NAMED(CommandErrorType, PT_NoTracksFound),
    LUMERET_NAMED(CommandErrorType, PT_NoOpenedSession),
    LUMERET_NAMED(CommandErrorType, PT_NoTrackFound),
    LUMERET_NAMED(CommandErrorType, PT_NoClipsFound),
    LUMERET_NAMED(CommandErrorType, PT_NoSelection),
    LUMERET_NAMED(CommandErrorType, PT_RecordDrive),
    LUMERET_NAMED(CommandErrorType, PT_NoPresetFound),
    LUMERET_NAMED(CommandErrorType, PT_FileTypeMXF),
    LUMERET_NAMED(CommandErrorType, PT_CopyOptionCopy),
    LUMERET_NAMED(CommandErrorType, PT_CopyOptionLink),
    LUMERET_NAMED(CommandErrorType, PT_QuantizeEdits),
    LUMERET_NAMED(CommandErrorType, PT_ExportAsMultichannel),
    LUMERET_NAMED(CommandErrorType, PT_IllegalCharactersComments),
    LUMERET_NAMED(CommandErrorType, PT_IllegalCharactersSequenceName),
    LUMERET_NAMED(CommandErrorType, PT_MaxCharactersComments),
    LUMERET_NAMED(CommandErrorType, PT_MaxCharactersSequenceName),
    LUMERET_NAMED(CommandErrorType, PT_NoSequenceName),
    LUMERET_NAMED(CommandErrorType, PT_InvalidTask),
    LUMERET_NAMED(CommandErrorType, PT_FileNotFound),
    LUMERET_NAMED(CommandErrorType, PT_InvalidSelection),
    LUMERET_NAMED(CommandErrorType, PT_ReadOnlySession),
    LUMERET_NAMED(CommandErrorType, PT_InvalidParameter),
    LUMERET_NAMED(CommandErrorType, PT_Forbidden),
    LUMERET_NAMED(CommandErrorType, PT_NoTimelineFound),
    LUMERET_NAMED(CommandErrorType, PT_ArgumentOutOfRange),
    LUMERET_NAMED(CommandErrorType, PT_ForbiddenTrackType),
    LUMERET_NAMED(CommandErrorType, PT_NoVideoEngineFound),
    LUMERET_NAMED(CommandErrorType, PT_NoDspHardwareFound),
    LUMERET_NAMED(CommandErrorType, PT_UnsupportedCommand),
    LUMERET_NAMED(CommandErrorType, PT_HostNotReady),
    LUMERET_NAMED(CommandErrorType, PT_CannotBeDone),
    LUMERET_NAMED(CommandErrorType, PT_ResponseLengthExceeded),
    LUMERET_NAMED(CommandErrorType, PT_CommandTimeout),
    LUMERET_NAMED(CommandErrorType, PT_HostIsBusy),
    LUMERET_NAMED(CommandErrorType, PT_DeprecatedParameter),
    LUMERET_NAMED(CommandErrorType, PT_DeprecatedParameterValue),
    LUMERET_NAMED(CommandErrorType, PT_GlobalRendererRequired),
    LUMERET_NAMED(CommandErrorType, PT_Info),
    LUMERET_NAMED(CommandErrorType, SDK_VersionMismatch),
    LUMERET_NAMED(CommandErrorType, SDK_NotImplemented),
    LUMERET_NAMED(CommandErrorType, SDK_SessionIdParseError),
    LUMERET_NAMED(CommandErrorType, SDK_GrpcGeneric),
};

#undef LUMERET_NAMED

// Walks the table from the front; the largest has only a few dozen entries. A number from the wire
// that has no entry gives nullopt, and the caller picks the replacement text.
template <typename E, std::size_t N>
std::optional<std::string_view> nameOf(const std::array<Entry<E>, N>& table, E value) {
    for (const auto& [entryValue, name] : table) {
        if (entryValue == value) {
            return name;
        }
    }
    return std::nullopt;
}

// The whole name must match, including case: "Completed" is found, while "completed" and an empty
// name give nullopt.
template <typename E, std::size_t N>
std::optional<E> valueOf(const std::array<Entry<E>, N>& table, std::string_view name) {
    for (const auto& [value, entryName] : table) {
        if (entryName == name) {
            return value;
        }
    }
    return std::nullopt;
}

// Cuts the prefix at most once, so "CId_CId_Spot" becomes "CId_Spot", which no table holds. substr
// stops at the end of a short name, so a name shorter than the prefix just compares unequal and
// comes back whole. The result still points into the caller's text.
std::string_view withoutPrefix(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) == prefix) {
        name.remove_prefix(prefix.size());
    }
    return name;
}

}  // namespace

// An unnamed value does not survive a round trip: 99 prints as "CId_Unknown", and parsing that
// text gives nullopt.
std::string EnumToString(CommandId value) {
    auto name = nameOf(kCommands, value);
    return "CId_" + std::string(name ? *name : "Unknown");
}

std::string EnumToString(TaskStatus value) {
    return std::string(nameOf(kStatuses, value).value_or("Unknown"));
}

std::string EnumToString(CommandErrorType value) {
    return std::string(nameOf(kErrorTypes, value).value_or("Unknown"));
}

// The general template is declared without a body, so each further enum needs its own
// specialisation like these.
template <>
std::optional<CommandId> StringToEnum<CommandId>(std::string_view name) {
    return valueOf(kCommands, withoutPrefix(name, "CId_"));
}

// No prefix is stripped for statuses, so only the bare name is accepted.
template <>
std::optional<TaskStatus> StringToEnum<TaskStatus>(std::string_view name) {
    return valueOf(kStatuses, name);
}

// "CEType_PT_Info" and "PT_Info" both give the value 200.
template <>
std::optional<CommandErrorType> StringToEnum<CommandErrorType>(std::string_view name) {
    return valueOf(kErrorTypes, withoutPrefix(name, "CEType_"));
}

// Lists the statuses that are still running and treats the rest as final. That includes
// NoResponseReceived and any number without a name, so a status of 42 ends a request instead of
// keeping it open. A new status that means "still running" must be added here.
bool isFinalStatus(TaskStatus status) {
    return status != TaskStatus::Queued && status != TaskStatus::Pending && status != TaskStatus::InProgress;
}

}  // namespace lumeret::ptslclient
