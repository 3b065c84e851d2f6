/*
 * Converts between the program's request and response objects and the wire format, in which each
 * message is one JSON object on a line of its own. Incoming text goes through parseObjectLine
 * first, and the resulting object is then offered to the hello checks or to readRequest and
 * readResponse. Members that identify a message are mandatory, while others fall back to defaults.
 * The line builders write the member names that these readers look up, so both sides must change
 * together.
 */
#include "ptslclient/WireProtocol.h"

#include <cstdlib>
#include <limits>

namespace lumeret::ptslclient::wire {
namespace {

using nlohmann::json;

// nlohmann builds arbitrarily deep trees; a hostile peer must not make us allocate that.
bool nestingWithin(const std::string& line, std::size_t limit) {
    // Counts the brackets open outside strings. With a limit of 2, "[[1]]" reaches depth 2 and
    // passes, while "[[[" fails at its third bracket.
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : line) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets after it are not counted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth is unsigned, so a stray closing bracket at depth 0 must not lower it, or
            // it would wrap to a huge value. Unbalanced or mismatched brackets are left for the
            // parser to reject.
            --depth;
        }
    }
    return true;
}

std::optional<int64_t> int64Of(const json& value) {
    // Must come before the general integer test, which is also true for unsigned values.
    // 9223372036854775808, one above the largest int64_t, gives nullopt here instead of turning
    // negative. Fractions and numbers in exponent form are stored as floating point and match
    // neither test.
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<int64_t>(v);
    }
    if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    return std::nullopt;
}

std::optional<int32_t> int32Of(const json& value) {
    auto v = int64Of(value);
    // The range is checked before narrowing, so 2147483648 is refused and does not become a
    // negative number.
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(*v);
}

// A missing key, a value of the wrong type and a number out of range all give the fallback.
int32_t int32Member(const json& object, const char* key, int32_t fallback) {
    auto it = object.find(key);
    if (it == object.end()) {
        return fallback;
    }
    return int32Of(*it).value_or(fallback);
}

// The caller cannot tell a missing or non-string member from an empty string.
std::string stringMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return {};
    }
    return it->get<std::string>();
}

bool typeIs(const json& message, const char* type) {
    auto it = message.find("type");
    // get_ref compares without a copy but throws on another type, so the string test has to come
    // first.
    return it != message.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

}  // namespace

std::optional<json> parseObjectLine(const std::string& line) {
    // Both limits are applied to the raw text, before the parser allocates anything for it.
    if (line.size() > kMaxLineBytes || !nestingWithin(line, kMaxNesting)) {
        return std::nullopt;
    }
    // The last argument turns exceptions off; malformed text comes back as a discarded value,
    // tested below.
    json value = json::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    return value;
}

std::string clientHelloLine() {
    // dump() without indentation writes no line breaks and escapes those inside strings, so the
    // appended "\n" is the only one in the message. The other line builders rely on this too.
    return json{{"type", "hello"}, {"protocol", kProtocolVersion}, {"client", "lumeret"}}.dump() + "\n";
}

std::string hostHelloLine(const std::string& hostName) {
    // The host name may hold bytes that are not valid UTF-8. The replace handler writes U+FFFD for
    // them, where the default handler would throw. The -1 keeps the output on one line.
    return json{{"type", "hello"}, {"protocol", kProtocolVersion}, {"host", hostName}}.dump(
               -1, ' ', false, json::error_handler_t::replace) +
           "\n";
}

// A missing or malformed protocol number reads as 0. The version must match exactly; neither older
// nor newer ones are accepted.
bool isClientHello(const json& message) {
    return typeIs(message, "hello") && int32Member(message, "protocol", 0) == kProtocolVersion;
}

bool isHostHello(const json& message) {
    return typeIs(message, "hello") && int32Member(message, "protocol", 0) == kProtocolVersion;
}

// The request text travels as a JSON string and not as a nested object, so the reader gets back
// the same characters. Session id and text must be valid UTF-8, since dump() throws on anything
// else by default.
std::string requestLine(int64_t reqId, CommandId commandId, const std::string& sessionId, const std::string& text) {
    json message{{"type", "request"},
                 {"req_id", reqId},
                 {"command_id", static_cast<int32_t>(commandId)},
                 {"session_id", sessionId},
                 {"json", text}};
    return message.dump() + "\n";
}

std::string responseLine(int64_t reqId, const CppPTSLResponse& response) {
    json errors = json::array();
    for (const auto& error : response.GetResponseErrorList().GetErrors()) {
        // Absent entries are left out, so the list read back can be shorter than the one sent.
        if (error) {
            errors.push_back({{"type", static_cast<int32_t>(error->GetCommandErrorType())},
                              {"message", error->GetCommandErrorMessage()},
                              {"is_warning", error->IsWarning()}});
        }
    }
    json message{{"type", "response"},
                 {"req_id", reqId},
                 {"command_id", static_cast<int32_t>(response.GetCommandId())},
                 {"status", static_cast<int32_t>(response.GetStatus())},
                 {"progress", response.GetProgress()},
                 {"task_id", response.GetTaskId()},
                 {"version", response.GetVersion()},
                 {"version_minor", response.GetVersionMinor()},
                 {"version_revision", response.GetVersionRevision()},
                 {"versioned_header_json", response.GetVersionedResponseHeaderJson()},
                 {"body", response.GetResponseBodyJson()},
                 {"error_json", response.GetResponseErrorJson()},
                 {"errors", std::move(errors)}};
    return message.dump() + "\n";
}

std::optional<WireRequest> readRequest(const json& message) {
    if (!typeIs(message, "request")) {
        return std::nullopt;
    }
    auto reqId = message.find("req_id");
    auto commandId = message.find("command_id");
    // Without a usable request number or command number there is no request. A missing session id
    // or text only becomes empty.
    if (reqId == message.end() || commandId == message.end()) {
        return std::nullopt;
    }
    auto id = int64Of(*reqId);
    auto command = int32Of(*commandId);
    if (!id || !command) {
        return std::nullopt;
    }
    // A command number without a name is kept by the cast, so 999 arrives as 999.
    return WireRequest{*id, static_cast<CommandId>(*command), stringMember(message, "session_id"),
                       stringMember(message, "json")};
}

std::optional<WireResponse> readResponse(const json& message) {
    if (!typeIs(message, "response")) {
        return std::nullopt;
    }
    auto reqIdIt = message.find("req_id");
    if (reqIdIt == message.end()) {
        return std::nullopt;
    }
    // The request number is the one member a response must have besides its type, as it ties the
    // answer to its request.
    auto reqId = int64Of(*reqIdIt);
    if (!reqId) {
        return std::nullopt;
    }
    WireResponse out;
    out.reqId = *reqId;
    auto& f = out.fields;
    // No command is numbered 0, so a response without this member prints as "CId_Unknown".
    f.commandId = static_cast<CommandId>(int32Member(message, "command_id", 0));
    // An absent or unusable status becomes -1, which isFinalStatus treats as final.
    f.status = static_cast<TaskStatus>(
        int32Member(message, "status", static_cast<int32_t>(TaskStatus::NoResponseReceived)));
    f.progress = int32Member(message, "progress", 0);
    f.taskId = stringMember(message, "task_id");
    f.version = int32Member(message, "version", 0);
    f.versionMinor = int32Member(message, "version_minor", 0);
    f.versionRevision = int32Member(message, "version_revision", 0);
    f.versionedResponseHeaderJson = stringMember(message, "versioned_header_json");
    f.responseBodyJson = stringMember(message, "body");
    f.responseErrorJson = stringMember(message, "error_json");
    auto errors = message.find("errors");
    if (errors != message.end() && errors->is_array()) {
        // Damaged entries do not spoil the response: non-objects are skipped, and an entry without
        // a usable type becomes PT_UnknownError, 100.
        for (const auto& entry : *errors) {
            if (!entry.is_object()) {
                continue;
            }
            // Only a real boolean true marks a warning; with 1 or "true" the entry counts as an
            // error.
            auto warning = entry.find("is_warning");
            f.errors.push_back(std::make_shared<CommandError>(
                static_cast<CommandErrorType>(
                    int32Member(entry, "type", static_cast<int32_t>(CommandErrorType::PT_UnknownError))),
                stringMember(entry, "message"), warning != entry.end() && warning->is_boolean() && warning->get<bool>()));
        }
    }
    return out;
}

// These member names differ from the ones in responseLine, and no newline is added because the
// result is a text to be carried inside a message. An empty list gives {"errors":[]}.
std::string errorJsonText(const std::vector<std::shared_ptr<CommandError>>& errors) {
    json list = json::array();
    for (const auto& error : errors) {
        if (error) {
            list.push_back({{"command_error_type", static_cast<int32_t>(error->GetCommandErrorType())},
                            {"command_error_message", error->GetCommandErrorMessage()},
                            {"is_warning", error->IsWarning()}});
        }
    }
    return json{{"errors", std::move(list)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> addressOverride() {
    const char* value = std::getenv(kAddressVariable);
    // A variable that is set but empty counts as not set. The value is copied because later
    // changes to the environment may overwrite what getenv points to.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace lumeret::ptslclient::wire
