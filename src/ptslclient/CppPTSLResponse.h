/*
 * Carries one command to the host and each answer back as plain value objects. A CppPTSLRequest
 * pairs a command number with its JSON text. A CppPTSLResponse is built in one go from a filled
 * Fields struct and is read through getters only. Its error entries are shared pointers, so copies
 * of a response refer to the same CommandError objects, which have no setters.
 */
#pragma once

#include "ptslclient/PtslEnums.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumeret::ptslclient {

class CommandError {
public:
    CommandError(CommandErrorType type, std::string message, bool isWarning)
        : type_(type), message_(std::move(message)), warning_(isWarning) {}

    CommandErrorType GetCommandErrorType() const { return type_; }
    const std::string& GetCommandErrorMessage() const { return message_; }
    bool IsWarning() const { return warning_; }

private:
    CommandErrorType type_;
    std::string message_;
    bool warning_;
};

// The error entries of one response; an entry may be absent (null).
class ResponseError {
public:
    ResponseError() = default;
    explicit ResponseError(std::vector<std::shared_ptr<CommandError>> errors) : errors_(std::move(errors)) {}

    const std::vector<std::shared_ptr<CommandError>>& GetErrors() const { return errors_; }

private:
    std::vector<std::shared_ptr<CommandError>> errors_;
};

class CppPTSLRequest {
public:
    CppPTSLRequest(CommandId commandId, std::string jsonRequest)
        : commandId_(commandId), json_(std::move(jsonRequest)) {}

    CommandId GetCommandId() const { return commandId_; }
    const std::string& GetRequestJson() const { return json_; }

private:
    CommandId commandId_;
    std::string json_;
};

class CppPTSLResponse {
public:
    struct Fields {
        CommandId commandId = CommandId::HostReadyCheck;
        // A response nobody filled in reports that no answer came. isFinalStatus counts this value
        // as final.
        TaskStatus status = TaskStatus::NoResponseReceived;
        int32_t progress = 0;
        std::string taskId;
        int32_t version = 0;
        int32_t versionMinor = 0;
        int32_t versionRevision = 0;
        std::string versionedResponseHeaderJson;
        std::string responseBodyJson;
        std::string responseErrorJson;
        // Only a way in: the response constructor moves this list out, so readers must use
        // GetResponseErrorList.
        std::vector<std::shared_ptr<CommandError>> errors;
    };

    CppPTSLResponse() = default;
    // Relies on f_ being declared before errors_. Members are initialised in declaration order, so
    // the fields must be in place before their error list is moved on into errors_. Swapping the
    // two declarations would read f_ before it exists.
    explicit CppPTSLResponse(Fields fields) : f_(std::move(fields)), errors_(std::move(f_.errors)) {}

    CommandId GetCommandId() const { return f_.commandId; }
    TaskStatus GetStatus() const { return f_.status; }
    int32_t GetProgress() const { return f_.progress; }
    const std::string& GetTaskId() const { return f_.taskId; }
    int32_t GetVersion() const { return f_.version; }
    int32_t GetVersionMinor() const { return f_.versionMinor; }
    int32_t GetVersionRevision() const { return f_.versionRevision; }
    const std::string& GetVersionedResponseHeaderJson() const { return f_.versionedResponseHeaderJson; }
    const std::string& GetResponseBodyJson() const { return f_.responseBodyJson; }
    const std::string& GetResponseErrorJson() const { return f_.responseErrorJson; }
    const ResponseError& GetResponseErrorList() const { return errors_; }

private:
    Fields f_;
    ResponseError errors_;
};

}  // namespace lumeret::ptslclient
