/*
 * Turns responses into the text of a command run. appendCommandText drives it: each delivered
 * response becomes a framed document on the output text, then the final response alone supplies
 * the lines for the error text. The functions append to the caller's strings, so the texts of
 * several commands can be collected in order. The same pass works out whether the command counts
 * as failed.
 */
#include "ptslclient/ResultText.h"

#include <cstdio>
#include <map>

namespace lumeret::ptslclient {
namespace {

// A body or error text is embedded as JSON only when it is an object; anything else becomes {}.
std::string_view embedded(const std::string& text) {
    // Looks only at the first character after JSON white space and does not parse the rest. Text
    // starting with "{" is passed on unchanged, leading blanks included; "[1]", blank or empty
    // text gives "{}". The returned view may point into the argument, which must outlive it.
    auto first = text.find_first_not_of(" \t\n\r");
    if (first != std::string::npos && text[first] == '{') {
        return text;
    }
    return "{}";
}

// Statuses missing from this table, such as Completed and Cancelled, get no status line.
const std::map<TaskStatus, std::string_view>& failureSuffixes() {
    static const std::map<TaskStatus, std::string_view> table{
        {TaskStatus::Failed, " failed."},
        {TaskStatus::FailedWithBadErrorResponse, " failed with a bad error response."},
        {TaskStatus::CompletedWithBadResponse, " completed with a bad response."},
        {TaskStatus::NoResponseReceived, " did not return any response."},
    };
    return table;
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
            // there, compare below 0x20 and be escaped by mistake.
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

void appendResponseDocument(std::string& out, const CppPTSLResponse& r) {
    out += "\n JSON result:\n";
    out += kDivider;
    out += "\n{\n\"header\": {\"command\":";
    out += quoted(EnumToString(r.GetCommandId()));
    out += ",\"progress\":" + std::to_string(r.GetProgress());
    out += ",\"status\":" + quoted(EnumToString(r.GetStatus()));
    out += ",\"taskId\":" + quoted(r.GetTaskId());
    out += ",\"version\":" + std::to_string(r.GetVersion());
    out += ",\"versionMinor\":" + std::to_string(r.GetVersionMinor());
    out += ",\"versionRevision\":" + std::to_string(r.GetVersionRevision());
    // This JSON goes in as a quoted string, while the body and error texts below are nested as
    // objects.
    out += ",\"versionedResponseHeaderJson\":" + quoted(r.GetVersionedResponseHeaderJson());
    out += "},\n\"responseBodyJson\": ";
    out += embedded(r.GetResponseBodyJson());
    out += ",\n\"responseErrorJson\": ";
    out += embedded(r.GetResponseErrorJson());
    out += "\n}\n";
    out += kDivider;
    out += "\n\n";
}

void appendErrorLines(std::string& text, const CppPTSLResponse& response) {
    const auto& suffixes = failureSuffixes();
    auto suffix = suffixes.find(response.GetStatus());
    if (suffix != suffixes.end()) {
        text += "\nCommand " + EnumToString(response.GetCommandId());
        text += suffix->second;
        text += "\n";
    }
    // Runs whatever the status is, so a Completed response with warnings still yields lines.
    for (const auto& error : response.GetResponseErrorList().GetErrors()) {
        if (!error) {
            continue;
        }
        auto type = error->GetCommandErrorType();
        // The warning flag is tested first: a PT_Info entry without it prints "Error 200", with it
        // "Info 200".
        const char* prefix = !error->IsWarning()                       ? "Error "
                             : type == CommandErrorType::PT_Info ? "Info "
                                                                       : "Warning ";
        text += prefix;
        text += std::to_string(static_cast<int32_t>(type));
        text += ": (" + EnumToString(type) + ") ";
        text += error->GetCommandErrorMessage();
        text += "\n";
    }
}

std::string invalidCommandText(std::string_view name) {
    return "\nCouldn't get response for " + std::string(name) + ". Invalid command.\n\n";
}

bool appendCommandText(std::string& out, std::string& err, const std::vector<CppPTSLResponse>& delivered,
                       const CppPTSLResponse& final) {
    // One Failed response among those delivered is enough, even when the final status differs.
    bool failed = false;
    for (const auto& response : delivered) {
        appendResponseDocument(out, response);
        if (response.GetStatus() == TaskStatus::Failed) {
            failed = true;
        }
    }
    // The final response gets no document of its own here; it must already be in the delivered
    // list.
    appendErrorLines(err, final);
    // The readiness check passes only on Completed, so a cancelled or unanswered check counts as
    // failed.
    if (final.GetCommandId() == CommandId::HostReadyCheck) {
        failed = failed || final.GetStatus() != TaskStatus::Completed;
    } else if (final.GetStatus() == TaskStatus::Failed) {
        failed = true;
    }
    return failed;
}

}  // namespace lumeret::ptslclient
