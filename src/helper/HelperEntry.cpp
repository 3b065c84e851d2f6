/*
 * Runs the helper process: it reads JSON requests line by line from standard input, turns them
 * into jobs for the HelperService and answers simple or faulty requests directly. helperMain first
 * parses the arguments, then moves the event output to a descriptor of its own, and starts the
 * service before the first event goes out. Each input line then passes through serve, until a quit
 * request or the end of input stops the loop. The service is stopped before the process exits.
 */
#include "helper/HelperEntry.h"

#include "helper/HelperProtocol.h"
#include "helper/JSONParser.h"
#include "helper/OutputChannel.h"
#include "ptslclient/WireProtocol.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace lumeret::helper {

// Reads leading blanks, an optional sign and digits, and ignores whatever follows: " -12ms" gives
// -12, and text without digits gives 0. Values out of range saturate at the int32_t limits instead
// of failing.
int32_t readInteger(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Capped at 2147483648, one above the int32_t maximum, so that the negated value can still
        // reach the minimum exactly. The cap also keeps the 64-bit product from overflowing
        // however many digits follow.
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{std::numeric_limits<int32_t>::max()} + 1);
    }
    if (negative) {
        value = -value;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Gives either options with status 0, or no options and the status to exit with: 0 for help, 2 for
// an unknown argument or an option whose value is missing. Parsing ends at the first such
// argument. A repeated option takes its last value, and --address replaces the override.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    HelperOptions options;
    // The application starts the helper without arguments; the override it shares with ptslcmd
    // points both at the same host.
    options.address = ptslclient::wire::addressOverride().value_or(options.address);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        bool valued = argument == "--address" || argument == "--idle-check-ms" || argument == "--ready-timeout-ms";
        if (valued && i + 1 < arguments.size()) {
            // The next argument is taken as the value whatever it looks like, so "--address
            // --help" sets the address to "--help".
            const std::string& value = arguments[++i];
            if (argument == "--address") {
                options.address = value;
            } else if (argument == "--idle-check-ms") {
                options.idleCheckMs = readInteger(value);
            } else {
                options.readyTimeoutMs = readInteger(value);
            }
            continue;
        }
        return ParsedCommandLine{std::nullopt, (argument == "--help" || argument == "-help") ? 0 : 2};
    }
    return ParsedCommandLine{options, 0};
}

// Builds a job from a run request, or returns null with the reason in error. One nameless command
// rejects the whole request, so no partial job is queued. A timeout_ms that is absent or not a
// number leaves the job's default budget in place.
std::shared_ptr<Job> parseRun(const JSONValue& request, std::string& error) {
    auto job = std::make_shared<Job>();
    job->id = request.stringMember("id");
    job->sessionId = request.stringMember("session_id");
    const JSONValue* timeout = request.firstMember("timeout_ms");
    if (timeout != nullptr && timeout->type == JSONValue::Type::Number) {
        double budget = timeout->number;
        // Out of range (and NaN) counts as below 1.
        bool inRange = budget > static_cast<double>(std::numeric_limits<int32_t>::min()) - 1.0 &&
                       budget < static_cast<double>(std::numeric_limits<int32_t>::max()) + 1.0;
        // Converting an out-of-range double to an integer is undefined, hence the check first. The
        // bounds lie one beyond the limits because the cast drops the fraction: 2147483647.5 still
        // fits, and 0.4 becomes 0 and is then raised to 1.
        int32_t truncated = inRange ? static_cast<int32_t>(budget) : 0;
        job->timeoutMs = truncated < 1 ? 1 : truncated;
    }
    const JSONValue* commands = request.firstMember("commands");
    if (job->id.empty()) {
        error = "missing id";
        return nullptr;
    }
    if (commands == nullptr || commands->type != JSONValue::Type::Array || commands->array.empty()) {
        error = "missing commands";
        return nullptr;
    }
    for (const auto& element : commands->array) {
        Command command{element.stringMember("command"), element.stringMember("json_request")};
        if (command.name.empty()) {
            error = "command without a name";
            return nullptr;
        }
        job->commands.push_back(std::move(command));
    }
    return job;
}

namespace {

// Lines of standard input: a line feed ends a line and is dropped; a last line without one still
// counts; a read error ends the input like end of file.
class InputLines {
public:
    // Serves complete lines from the buffer first and reads more input when none is left, so one
    // read can yield many lines and one line can span many reads.
    bool next(std::string& line) {
        while (true) {
            auto newline = buffer_.find('\n', scanned_);
            if (newline != std::string::npos) {
                line.assign(buffer_, start_, newline - start_);
                start_ = scanned_ = newline + 1;
                return true;
            }
            // The part already searched holds no line feed; remembering its end keeps a long line
            // from being searched from the start after each read.
            scanned_ = buffer_.size();
            if (ended_) {
                if (start_ == buffer_.size()) {
                    return false;
                }
                line.assign(buffer_, start_, std::string::npos);
                start_ = scanned_ = buffer_.size();
                return true;
            }
            // Consumed lines are dropped just before a read, not after each line, which saves
            // moving the rest of the buffer every time. Both offsets shift together: start_ 10 and
            // scanned_ 14 become 0 and 4.
            if (start_ > 0) {
                buffer_.erase(0, start_);
                scanned_ -= start_;
                start_ = 0;
            }
            char chunk[65536];
            ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                ended_ = true;
            }
        }
    }

private:
    std::string buffer_;
    std::size_t start_ = 0;
    std::size_t scanned_ = 0;
    bool ended_ = false;
};

// The carriage return counts as blank, so an empty line ending in CR LF is skipped too.
bool isBlank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

// Answers one request line; false when the helper must stop.
bool serve(HelperService& service, const std::string& line) {
    if (isBlank(line)) {
        return true;
    }
    auto request = JSONParser(line).parse();
    // Such a line is answered without an id, and the helper goes on with the next one.
    if (!request || request->type != JSONValue::Type::Object) {
        emit(kMalformedRequestLine);
        return true;
    }
    std::string op = request->stringMember("op");
    std::string id = request->stringMember("id");
    if (op == "run") {
        std::string error;
        if (auto job = parseRun(*request, error)) {
            service.enqueue(std::move(job));
        } else {
            emit(errorEvent(id, error));
        }
    } else if (op == "cancel") {
        service.cancel(id);
    } else if (op == "ping") {
        emit(pongEvent(id));
    } else if (op == "prewarm") {
        auto job = std::make_shared<Job>();
        job->kind = Job::Kind::Prewarm;
        job->id = id;
        service.enqueue(std::move(job));
    } else if (op == "quit") {
        return false;
    } else {
        emit(errorEvent(id, "unknown op"));
    }
    return true;
}

}  // namespace

int helperMain(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.options) {
        std::fputs(kUsageText, stderr);
        return parsed.exitStatus;
    }
    const HelperOptions& options = *parsed.options;

    // Events get a private copy of stdout; anything else printing to stdout lands on stderr.
    int protocolFD = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    // The copy must exist before descriptor 1 is redirected, or the original output would be lost.
    // It is closed on exec, so programs started from here do not inherit it.
    if (protocolFD < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        return 3;
    }
    gProtocolFD = protocolFD;
    // With the signal ignored, writing to a pipe whose reader has gone fails with EPIPE instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    HelperService service(options.address, options.idleCheckMs, options.readyTimeoutMs);
    service.start();
    emit(helloEvent(static_cast<long>(::getpid())));

    InputLines input;
    std::string line;
    while (input.next(line)) {
        if (!serve(service, line)) {
            break;
        }
    }
    // The worker is joined; connections still being built or abandoned are not waited for.
    service.stop();
    // _Exit runs no destructors or exit handlers and need not flush streams, so buffered output is
    // written out here first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace lumeret::helper
