#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumeret::ptslclient {

// Our own numbering of the scripting commands the application sends. Values from the wire may lie
// outside the named ones; they are carried as they are.
enum class CommandId : int32_t {
    RegisterConnection = 1,
    GetPTSLVersion = 2,
    GetSessionName = 3,
    GetSessionPath = 4,
    GetSessionSampleRate = 5,
    GetTrackList = 6,
    GetTimelineSelection = 7,
    SetTimelineSelection = 8,
    GetTimeAsType = 9,
    GetEditSelection = 10,
    GetTaskStatus = 11,
    GetClipList = 12,
    HostReadyCheck = 13,
    Import = 14,
    ImportAudioToClipList = 15,
    Spot = 16,
    SpotClipsByID = 17,
    CreateNewTracks = 18,
    DeleteTracks = 19,
    SelectTracksByName = 20,
    ExportSessionInfoAsText = 21,
};

enum class TaskStatus : int32_t {
    NoResponseReceived = -1,
    Queued = 0,
    Pending = 1,
    InProgress = 2,
    Completed = 3,
    Failed = 4,
    Cancelled = 5,
    CompletedWithBadResponse = 6,
    FailedWithBadErrorResponse = 7,
};

enum class CommandErrorType : int32_t {
    OS_WritePermissions = 0,
    OS_ErrorCode = 1,
    OS_NoLocationFound = 2,
    OS_NoSessionFound = 3,
    OS_FilePathLocation = 4,
    OS_ReadError = 5,
    OS_DiskSpace = 6,
    OS_DuplicateName = 7,
    OS_IllegalCharacters = 8,
    OS_CharactersLimit = 9,
    OS_ProToolsIsNotAvailable = 10,
    OS_NoFilePathFound = 11,
    PT_UnknownError = 100,
    PT_NoTemplateGroup = 101,
    PT_NoTemplate = 102,
    PT_SampleRateMismatch = 103,
    PT_NoVideoTrackFound = 104,
    PT_NoTracksFound = 105,
    PT_NoOpenedSession = 106,
    PT_NoTrackFound = 107,
    PT_NoClipsFound = 108,
    PT_NoSelection = 109,
    PT_RecordDrive = 110,
    PT_NoPresetFound = 111,
    PT_FileTypeMXF = 112,
    PT_CopyOptionCopy = 113,
    PT_CopyOptionLink = 114,
    PT_QuantizeEdits = 115,
    PT_ExportAsMultichannel = 116,
    PT_IllegalCharactersComments = 117,
    PT_IllegalCharactersSequenceName = 118,
    PT_MaxCharactersComments = 119,
    PT_MaxCharactersSequenceName = 120,
    PT_NoSequenceName = 121,
    PT_InvalidTask = 122,
    PT_FileNotFound = 123,
    PT_InvalidSelection = 124,
    PT_ReadOnlySession = 125,
    PT_InvalidParameter = 126,
    PT_Forbidden = 127,
    PT_NoTimelineFound = 128,
    PT_ArgumentOutOfRange = 129,
    PT_ForbiddenTrackType = 130,
    PT_NoVideoEngineFound = 131,
    PT_NoDspHardwareFound = 132,
    PT_UnsupportedCommand = 133,
    PT_HostNotReady = 134,
    PT_CannotBeDone = 135,
    PT_ResponseLengthExceeded = 136,
    PT_CommandTimeout = 137,
    PT_HostIsBusy = 138,
    PT_DeprecatedParameter = 139,
    PT_DeprecatedParameterValue = 140,
    PT_GlobalRendererRequired = 141,
    PT_Info = 200,
    SDK_VersionMismatch = 401,
    SDK_NotImplemented = 402,
    SDK_SessionIdParseError = 403,
    SDK_GrpcGeneric = 501,
};

// Name <-> value tables. Command names print as "CId_" + name and are accepted with or without
// that prefix; error types print without "CEType_" and are accepted both ways; task statuses are
// plain names. A value without a name prints as "CId_Unknown" or "Unknown".
std::string EnumToString(CommandId value);
std::string EnumToString(TaskStatus value);
std::string EnumToString(CommandErrorType value);

template <typename E>
std::optional<E> StringToEnum(std::string_view name);
template <>
std::optional<CommandId> StringToEnum<CommandId>(std::string_view name);
template <>
std::optional<TaskStatus> StringToEnum<TaskStatus>(std::string_view name);
template <>
std::optional<CommandErrorType> StringToEnum<CommandErrorType>(std::string_view name);

// Statuses after which the host sends nothing more for a request.
bool isFinalStatus(TaskStatus status);

}  // namespace lumeret::ptslclient
