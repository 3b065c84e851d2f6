// ptslcmd: runs scripting commands once and prints what the helper's results carry.
//   ptslcmd <CommandName> [-header:session_id <id>] [-json_request <json>]
//   ptslcmd -file <batch.json> [-header:session_id <id>]
// The batch file is {"commands":[{"command_name":S,"json_request":{...} or S},...]}. The host is
// LUMERET_PTSL_ADDRESS (default 127.0.0.1:31416). Exit status 0, 1 when any command failed, 2 for
// a bad command line or batch file.

#include "ptslclient/CppPTSLClient.h"
#include "ptslclient/ResultText.h"
#include "ptslclient/WireProtocol.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace lumeret::ptslclient;

// Parses the command line into a list of commands, sends them one after another through a single
// client and gathers the text of their results. Bad input surfaces as a UsageError before the
// client is created, so a faulty batch sends nothing at all. Once sending has begun, an unknown or
// failed command only marks the run as failed and the next one still goes out. Both output texts
// are written after the last command has finished.
constexpr const char* kUsage =
    "usage: ptslcmd <CommandName> [-header:session_id <id>] [-json_request <json>]\n"
    "       ptslcmd -file <batch.json> [-header:session_id <id>]\n";

// One request to send; json stays empty when the user gave none.
struct Command {
    std::string name;
    std::string json;
};

struct Invocation {
    std::vector<Command> commands;
    std::string sessionId;
};

// Thrown by readBatch and parseArguments and caught in main. An empty message means that only the
// usage text is printed.
struct UsageError {
    std::string message;
};

// Checks every entry before returning, so one bad entry rejects the whole batch.
std::vector<Command> readBatch(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw UsageError{"cannot read batch file " + path};
    }
    std::ostringstream text;
    text << in.rdbuf();
    // The false turns off parse exceptions; malformed text comes back as a discarded value
    // instead. A JSON exception would get past main, which catches only UsageError here.
    nlohmann::json root = nlohmann::json::parse(text.str(), nullptr, false);
    auto bad = [&](const std::string& why) { return UsageError{"batch file " + path + ": " + why}; };
    if (root.is_discarded() || !root.is_object()) {
        throw bad("not a JSON object");
    }
    auto list = root.find("commands");
    if (list == root.end() || !list->is_array() || list->empty()) {
        throw bad("no commands");
    }
    std::vector<Command> commands;
    for (const auto& entry : *list) {
        if (!entry.is_object()) {
            throw bad("a command entry is not an object");
        }
        auto name = entry.find("command_name");
        if (name == entry.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
            throw bad("a command entry has no command_name");
        }
        std::string json;
        auto request = entry.find("json_request");
        if (request != entry.end()) {
            // A string is passed on unchanged, while an object or array is serialised again, so
            // {"a": 1} is sent as {"a":1}. An explicit null is refused, but a missing key leaves
            // the text empty.
            if (request->is_string()) {
                json = request->get<std::string>();
            } else if (request->is_object() || request->is_array()) {
                json = request->dump();
            } else {
                throw bad("json_request must be an object or a string");
            }
        }
        commands.push_back({name->get<std::string>(), json});
    }
    return commands;
}

Invocation parseArguments(const std::vector<std::string>& arguments) {
    std::optional<std::string> name;
    std::optional<std::string> json;
    std::optional<std::string> file;
    Invocation invocation;
    if (arguments.empty()) {
        throw UsageError{};
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-json_request" || argument == "-header:session_id" || argument == "-file") {
            if (i + 1 >= arguments.size()) {
                throw UsageError{argument + " needs a value"};
            }
            // The next argument is taken as the value whatever it looks like, so JSON or an id may
            // begin with a dash. When an option is repeated, the last value wins.
            const std::string& value = arguments[++i];
            if (argument == "-json_request") {
                json = value;
            } else if (argument == "-file") {
                file = value;
            } else {
                invocation.sessionId = value;
            }
        } else if (!argument.empty() && argument[0] == '-') {
            throw UsageError{"unknown option " + argument};
        } else if (name) {
            throw UsageError{"more than one command name"};
        } else {
            name = argument;
        }
    }
    if (file && name) {
        throw UsageError{"-file cannot be combined with a command name"};
    }
    if (file) {
        invocation.commands = readBatch(*file);
    } else if (name) {
        invocation.commands.push_back({*name, json.value_or("")});
    } else {
        throw UsageError{"no command name"};
    }
    return invocation;
}

// A single write may accept only part of the text: if 4 of 10 bytes go out, the next call starts
// at offset 4. An interrupted call is retried, and any other error ends the output.
void writeAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Without this, writing to a pipe whose reader has gone would kill the process; now write
    // fails and writeAll returns.
    std::signal(SIGPIPE, SIG_IGN);
    Invocation invocation;
    try {
        invocation = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        if (!error.message.empty()) {
            std::cerr << "ptslcmd: " << error.message << "\n";
        }
        std::cerr << kUsage;
        return 2;
    }

    ClientConfig config;
    config.address = wire::addressOverride().value_or(wire::kDefaultAddress);
    CppPTSLClient client(config);
    client.SetSessionId(invocation.sessionId);

    std::string out;
    std::string err;
    bool failed = false;
    for (const auto& command : invocation.commands) {
        auto commandId = StringToEnum<CommandId>(command.name);
        if (!commandId) {
            err += invalidCommandText(command.name);
            failed = true;
            continue;
        }
        struct Collected {
            std::mutex mutex;
            std::vector<CppPTSLResponse> responses;
        };
        // The callback holds its own reference, so the storage stays valid even if the client
        // keeps the callback beyond this iteration.
        auto collected = std::make_shared<Collected>();
        auto future = client.SendRequest(CppPTSLRequest(*commandId, command.json),
                                         [collected](const CppPTSLResponse& response) {
                                             std::lock_guard lock(collected->mutex);
                                             collected->responses.push_back(response);
                                         });
        // Blocks until this command is done, which keeps the batch in file order with one request
        // at a time.
        CppPTSLResponse final = future.get();
        std::vector<CppPTSLResponse> delivered;
        {
            // The callback may run on another thread, so the responses are copied under the same
            // mutex it uses.
            std::lock_guard lock(collected->mutex);
            delivered = collected->responses;
        }
        if (appendCommandText(out, err, delivered, final)) {
            failed = true;
        }
    }
    writeAll(STDOUT_FILENO, out);
    writeAll(STDERR_FILENO, err);
    return failed ? 1 : 0;
}
