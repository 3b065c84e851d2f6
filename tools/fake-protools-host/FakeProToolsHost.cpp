/*
 * Plays a scripting host on the loopback address: a script in JSON becomes a set of replies and a
 * session model, and clients are answered from both over a line-based protocol. One thread accepts
 * connections, and in normal mode each connection gets its own thread, which reads lines, logs
 * every request and answers it before taking the next. An answer starts from what the session
 * model says, and the script entry chosen for the request is laid over it. The log, connection
 * list and thread list are shared under one mutex, the session under another. An eventfd that is
 * written once and never read wakes the waiting threads when the host stops.
 */
#include "fake-protools-host/FakeProToolsHost.h"

#include "ptslclient/WireProtocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumeret::fakehost {

using nlohmann::json;
using namespace ptslclient;

namespace {

// Script keys, "after" names and logged commands all pass through here before they are compared,
// so "CId_Import" and "Import" mean the same entry. Only a prefix at the very start is cut.
std::string withoutPrefix(const std::string& name) {
    return name.rfind("CId_", 0) == 0 ? name.substr(4) : name;
}

// A number passes through unchecked, so a script can send a status that the enum does not name. A
// string has to be a name StringToEnum knows; anything else throws with the offending value in the
// message.
int32_t statusValue(const json& value) {
    if (value.is_number_integer()) {
        return value.get<int32_t>();
    }
    if (value.is_string()) {
        if (auto status = StringToEnum<TaskStatus>(value.get<std::string>())) {
            return static_cast<int32_t>(*status);
        }
    }
    throw std::runtime_error("unknown status " + value.dump());
}

// Same rule as statusValue: numbers are taken as they stand, strings must name an enumerator.
int32_t errorTypeValue(const json& value) {
    if (value.is_number_integer()) {
        return value.get<int32_t>();
    }
    if (value.is_string()) {
        if (auto type = StringToEnum<CommandErrorType>(value.get<std::string>())) {
            return static_cast<int32_t>(*type);
        }
    }
    throw std::runtime_error("unknown error type " + value.dump());
}

// Absent members keep their defaults, while a member of the wrong JSON type throws;
// FakeHostScript::parse catches that and adds its own prefix to the message.
ScriptedReply parseReply(const json& entry) {
    ScriptedReply reply;
    if (!entry.is_object()) {
        throw std::runtime_error("a command entry must be an object");
    }
    if (entry.contains("status")) {
        reply.status = statusValue(entry["status"]);
    }
    // A string is kept as raw text, which need not be valid JSON, while any other value is
    // serialised. This is how a script can send a broken body.
    if (entry.contains("body")) {
        const json& body = entry["body"];
        reply.body = body.is_string() ? body.get<std::string>() : body.dump();
    }
    if (entry.contains("error_json")) {
        reply.errorJson = entry["error_json"].get<std::string>();
    }
    // Only "type" is required in an error; without it at() throws and the whole script is refused.
    for (const auto& error : entry.value("errors", json::array())) {
        reply.errors.push_back(ScriptedError{errorTypeValue(error.at("type")), error.value("message", ""),
                                             error.value("warning", false)});
    }
    reply.progress = entry.value("progress", 0);
    reply.delayMs = entry.value("delay_ms", 0);
    reply.silent = entry.value("silent", false);
    reply.close = entry.value("close", false);
    reply.sendBefore = entry.value("send_before", std::vector<std::string>{});
    reply.oversizedBytes = entry.value("oversized_bytes", std::size_t{0});
    reply.taskId = entry.value("task_id", "");
    // Left unset when absent, because unset and false differ: unset lets modelResponse decide from
    // scriptsFailure().
    if (entry.contains("apply")) reply.apply = entry["apply"].get<bool>();
    if (entry.contains("after")) reply.after = withoutPrefix(entry["after"].get<std::string>());
    // Zero is allowed and makes an entry that answers no request, since the count of earlier
    // requests is never below it.
    if (entry.contains("times")) {
        reply.times = entry["times"].get<int>();
        if (*reply.times < 0) throw std::runtime_error("times must not be negative");
    }
    reply.faults = FakeFaults::parse(entry);
    return reply;
}

// Fields fill the parts from the left and missing ones stay 0: "2025.6" gives 2025, 6, 0. The
// script is written only after the whole text has been accepted.
void parseVersion(const std::string& text, FakeHostScript& script) {
    int32_t parts[3] = {0, 0, 0};
    std::istringstream in(text);
    std::string field;
    int count = 0;
    while (std::getline(in, field, '.')) {
        // Refuses a fourth field, an empty one as in "2025..6", and signs or letters. The limit of
        // nine digits keeps std::stoi in range, as 999999999 still fits an int.
        if (count == 3 || field.empty() || field.size() > 9 || field.find_first_not_of("0123456789") != std::string::npos) {
            throw std::runtime_error("version must be major.minor[.revision], not \"" + text + "\"");
        }
        parts[count++] = std::stoi(field);
    }
    // Reached with count 0 only for empty text, where the first getline already fails.
    if (count < 1) {
        throw std::runtime_error("empty version");
    }
    script.versionMajor = parts[0];
    script.versionMinor = parts[1];
    script.versionRevision = parts[2];
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, or the search would keep matching.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Clip IDs are derived from the track's and numbered from 1 in script order: the clips of track
// "t1" become "t1-clip-1", "t1-clip-2". They are distinct across tracks only if the track IDs are.
std::vector<FakePlacedClip> parseClips(const json& rows, const std::string& trackID) {
    std::vector<FakePlacedClip> clips;
    int n = 0;
    for (const auto& row : rows) {
        clips.push_back(FakePlacedClip{trackID + "-clip-" + std::to_string(++n), row.at("name").get<std::string>(),
                                       row.value("channel", 1), row.value("start", int64_t{0}),
                                       row.value("length", int64_t{0})});
    }
    return clips;
}

// Commands after which the session may differ.
bool changesSession(const std::string& name) {
    // modelResponse uses this list twice: "apply" can hold back only the commands named here, and
    // only they reach the session observer. A new command that alters the session has to be added,
    // or it would change the state unannounced.
    return name == "ImportAudioToClipList" || name == "SpotClipsByID" || name == "Import" || name == "Spot" ||
           name == "CreateNewTracks" || name == "DeleteTracks" || name == "SelectTracksByName" ||
           name == "SetTimelineSelection";
}

// The audio folder is placed beside the session file: "/a/Song.ptx" gives "/a/Audio Files".
// start() builds the same path when it creates the folder, so the two must stay in step. Without a
// session path the folder stays unset.
FakeSessionState initialState(const FakeHostScript& script) {
    FakeSessionState state;
    state.tracks = script.tracks;
    state.inTime = script.inTime;
    state.outTime = script.outTime;
    if (!script.sessionPath.empty()) {
        state.audioFilesFolder = std::filesystem::path(script.sessionPath).parent_path() / "Audio Files";
    }
    return state;
}

}  // namespace

// An explicit status other than Completed is enough, InProgress included. A status of Completed
// does not hide the errors, which are still searched for one that is not a warning.
bool ScriptedReply::scriptsFailure() const {
    if (status && *status != static_cast<int32_t>(TaskStatus::Completed)) return true;
    return std::any_of(errors.begin(), errors.end(), [](const ScriptedError& error) { return !error.warning; });
}

// Everything runs inside one try block, so JSON syntax errors, wrong types and the checks made
// here all surface as std::runtime_error with the same prefix. Members the parser does not know
// are ignored.
FakeHostScript FakeHostScript::parse(const std::string& jsonText) {
    try {
        json root = json::parse(jsonText);
        if (!root.is_object()) {
            throw std::runtime_error("the script must be a JSON object");
        }
        FakeHostScript script;
        std::string mode = root.value("mode", "normal");
        if (mode == "normal") {
            script.mode = Mode::Normal;
        } else if (mode == "unreachable") {
            script.mode = Mode::Unreachable;
        } else if (mode == "silent") {
            script.mode = Mode::Silent;
        } else {
            throw std::runtime_error("unknown mode \"" + mode + "\"");
        }
        if (root.contains("version")) {
            parseVersion(root["version"].get<std::string>(), script);
        }
        script.ready = root.value("ready", true);
        if (root.contains("session")) {
            const json& session = root["session"];
            // The current value serves as the default, so the defaults are kept in one place, the
            // struct itself.
            script.sessionId = session.value("id", script.sessionId);
            script.sessionName = session.value("name", script.sessionName);
            script.sessionPath = session.value("path", "");
            script.sampleRate = session.value("sample_rate", script.sampleRate);
            script.createAudioFiles = session.value("create_audio_files", false);
            script.volumeName = session.value("volume_name", script.volumeName);
        }
        if (root.contains("timeline")) {
            const json& timeline = root["timeline"];
            script.inTime = timeline.value("in_time", script.inTime);
            script.outTime = timeline.value("out_time", script.outTime);
            script.convertedInTime = timeline.value("converted_in_time", "");
        }
        for (const auto& row : root.value("tracks", json::array())) {
            const std::string id = row.at("id").get<std::string>();
            script.tracks.push_back(FakeTrack{id, row.at("name").get<std::string>(), row.value("format", "TFormat_Mono"),
                                              row.value("selected", false), row.value("id_compressed", ""),
                                              parseClips(row.value("clips", json::array()), id)});
        }
        if (root.contains("commands")) {
            for (const auto& [name, entry] : root["commands"].items()) {
                // Keys that differ only in the prefix fall together here, and the one iterated
                // later replaces the other.
                script.replies[withoutPrefix(name)] = parseReply(entry);
            }
        }
        return script;
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("fake host script: ") + error.what());
    }
}

// An unreadable file is reported with the same prefix that parse() puts on its own errors, so
// callers see one form of message.
FakeHostScript FakeHostScript::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("fake host script: cannot read " + file.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

// session_ is built from script_, not from the parameter, which has been moved from by then. This
// relies on script_ being declared before session_ in the class.
FakeProToolsHost::FakeProToolsHost(FakeHostScript script)
    : script_(std::move(script)),
      session_(initialState(script_), script_.versionMajor, script_.versionMinor, script_.sampleRate,
               script_.sessionName, script_.volumeName) {}

// Destroying a thread object that is still joinable would end the process, so the threads are
// joined here even if the owner never called stop().
FakeProToolsHost::~FakeProToolsHost() {
    stop();
}

// Meant to be called once for each host. When it returns, port() holds the bound port; in
// unreachable mode that is a port where nothing listens.
void FakeProToolsHost::start(uint16_t port) {
    // Done before the socket exists, so a failure here leaves no descriptor to close. A folder
    // that is already there is not an error.
    if (script_.createAudioFiles && !script_.sessionPath.empty()) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(script_.sessionPath).parent_path() / "Audio Files",
                                            error);
        if (error) {
            throw std::runtime_error("fake host: cannot create the Audio Files folder: " + error.message());
        }
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("fake host: socket: ") + std::strerror(errno));
    }
    // Lets a fixed port be bound again while connections from an earlier run are still in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    // With port 0 the system picks the port during bind, and getsockname then reads back which one
    // it was.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved first because close() may overwrite errno.
        int error = errno;
        ::close(fd);
        throw std::runtime_error(std::string("fake host: bind: ") + std::strerror(error));
    }
    port_ = ntohs(address.sin_port);
    if (script_.mode == FakeHostScript::Mode::Unreachable) {
        // The port was free a moment ago and nothing listens on it now: connections are refused.
        ::close(fd);
        return;
    }
    if (::listen(fd, 64) != 0) {
        int error = errno;
        ::close(fd);
        throw std::runtime_error(std::string("fake host: listen: ") + std::strerror(error));
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        ::close(fd);
        throw std::runtime_error(std::string("fake host: eventfd: ") + std::strerror(errno));
    }
    // Both descriptors are set before the thread starts and change again only after stop() has
    // joined every thread, so the loops read them without the lock.
    listenFd_ = fd;
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters: wake the threads, join the acceptor, shut the sockets down, join the
// connection threads, and only then close what is left. It must not be called from an observer,
// because the connection's thread would then try to join itself.
void FakeProToolsHost::stop() {
    {
        std::lock_guard lock(mutex_);
        // A later call, such as the destructor's after an explicit stop(), returns here without
        // waiting for a first call still at work.
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    if (wakeFd_ >= 0) {
        // Never read back: every later poll on it returns at once.
        uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    }
    // Once the acceptor is gone, neither the connection list nor the thread list can grow, so the
    // steps below see every entry.
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    std::vector<std::thread> threads;
    {
        // serve() removes and closes its socket under this same lock, so a number still in the
        // list is open and has not been reused. The shutdown also frees a thread blocked in
        // send(), which the eventfd cannot reach.
        std::lock_guard lock(mutex_);
        for (int fd : connections_) {
            ::shutdown(fd, SHUT_RDWR);
        }
        // Moved out so that the joins run without the lock; serve() takes it on its way out, and
        // joining while holding it would deadlock.
        threads.swap(threads_);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    {
        std::lock_guard lock(mutex_);
        for (int fd : connections_) {
            ::close(fd);  // silent-mode sockets have no thread to close them
        }
        connections_.clear();
    }
    // Closed last, since the threads polled these descriptors until they were joined.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

std::vector<LoggedRequest> FakeProToolsHost::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

// Works on the copy from requests(), which takes the lock itself; the mutex is not recursive, so
// it must not be held here.
std::vector<std::string> FakeProToolsHost::commands() const {
    std::vector<std::string> names;
    for (const auto& request : requests()) {
        names.push_back(request.command);
    }
    return names;
}

// Counts all requests since the host was made, not since this call, so it returns true at once if
// enough are logged already and false on timeout. Requests are logged before they are answered, so
// true does not mean that the last answer has been sent.
bool FakeProToolsHost::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return logged_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
}

// Counts connections ever accepted, including those closed since.
int FakeProToolsHost::connectionCount() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

// serve() copies the observer for each request, so a call already under way may still use the old
// one after this returns.
void FakeProToolsHost::setObserver(std::function<void(const LoggedRequest&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

FakeSessionState FakeProToolsHost::session() const {
    std::lock_guard lock(sessionMutex_);
    return session_.state();
}

// Waits for a command that is changing the session, because the observer is called under this
// lock.
void FakeProToolsHost::setSessionObserver(std::function<void(const FakeSessionState&)> observer) {
    std::lock_guard lock(sessionMutex_);
    sessionObserver_ = std::move(observer);
}

void FakeProToolsHost::acceptLoop() {
    while (true) {
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The wake descriptor is checked before the listener, so a pending connection does not
        // delay stopping.
        if (n < 0 || fds[0].revents != 0) {
            return;
        }
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // A client may have gone between poll and accept; that is no reason to stop listening.
        if (fd < 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        int connection = ++accepted_;
        connections_.push_back(fd);
        // In silent mode the socket is only stored: the client connects, gets no greeting and no
        // answer, and stop() closes it.
        if (script_.mode == FakeHostScript::Mode::Normal) {
            threads_.emplace_back([this, fd, connection] { serve(fd, connection); });
        }
    }
}

// Repeats until everything is out, as send() may take only part of the bytes. MSG_NOSIGNAL turns a
// vanished peer into an error return, where SIGPIPE would end the whole process. False means the
// connection is of no further use.
bool FakeProToolsHost::sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// Received bytes gather in the inbox and are cut into lines at each newline. The first line has to
// be the client's hello; the later ones are requests, answered one at a time in the order they
// came.
void FakeProToolsHost::serve(int fd, int connection) {
    std::string inbox;
    bool greeted = false;
    bool open = true;
    while (open) {
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || fds[0].revents != 0) {
            break;
        }
        char buffer[65536];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the peer has closed its side; an interrupted call is simply tried again.
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
        inbox.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        std::size_t newline;
        // One read can bring several lines or end within one. From "a\nbc" the line "a" is handled
        // and "bc" waits in the inbox for the next read.
        while (open && (newline = inbox.find('\n', start)) != std::string::npos) {
            std::string line = inbox.substr(start, newline - start);
            start = newline + 1;
            auto message = wire::parseObjectLine(line);
            if (!greeted) {
                // A first line that is not a hello, or a greeting that cannot be sent, ends the
                // connection.
                greeted = message && wire::isClientHello(*message) && sendAll(fd, wire::hostHelloLine("fake-protools-host"));
                open = greeted;
                continue;
            }
            auto request = message ? wire::readRequest(*message) : std::nullopt;
            // After the greeting, a line that is not a request is skipped without an answer and
            // the connection stays open.
            if (!request) {
                continue;
            }
            LoggedRequest logged{connection,
                                 request->reqId,
                                 static_cast<int32_t>(request->commandId),
                                 EnumToString(request->commandId),
                                 request->sessionId,
                                 request->json};
            std::function<void(const LoggedRequest&)> observer;
            {
                std::lock_guard lock(mutex_);
                // The sequence equals the request's index in log_, which is what lets
                // scriptedReply() look at exactly the requests before it.
                logged.sequence = log_.size();
                log_.push_back(logged);
                // Copied here and called after the lock is released, so the observer may itself
                // call requests() or commands().
                observer = observer_;
            }
            logged_.notify_all();
            if (observer) {
                observer(logged);
            }
            open = answer(fd, logged);
        }
        inbox.erase(0, start);
        // What remains is a line without its end. The limit keeps a client that never sends a
        // newline from growing the inbox without bound.
        if (inbox.size() > wire::kMaxLineBytes) {
            break;
        }
    }
    // Removal and close happen under one lock, so stop() cannot shut down a number the system has
    // already given to another descriptor.
    std::lock_guard lock(mutex_);
    std::erase(connections_, fd);
    ::close(fd);
}

// Gives the answer the session would give with no script overrides; from the entry it uses only
// "apply" and the faults, and answer() lays the rest on top. The fixed queries are answered here,
// other commands go to the session model. If the model returns no outcome, the response stays
// Completed without a body.
CppPTSLResponse::Fields FakeProToolsHost::modelResponse(const LoggedRequest& request, const ScriptedReply* reply) {
    CppPTSLResponse::Fields f;
    f.commandId = static_cast<CommandId>(request.commandId);
    f.status = TaskStatus::Completed;
    f.version = script_.versionMajor;
    f.versionMinor = script_.versionMinor;
    f.versionRevision = script_.versionRevision;
    std::string name = withoutPrefix(request.command);
    json body;
    if (name == "HostReadyCheck") {
        body = {{"is_host_ready", script_.ready}};
    } else if (!script_.ready) {
        // HostReadyCheck is tested before this branch, so it still completes while the host is not
        // ready; every other command fails here, RegisterConnection included, and the session is
        // left alone.
        f.status = TaskStatus::Failed;
        f.errors.push_back(std::make_shared<CommandError>(CommandErrorType::OS_ProToolsIsNotAvailable,
                                                          "Pro Tools is not available yet.", false));
    } else if (name == "RegisterConnection") {
        body = {{"session_id", script_.sessionId}};
    } else if (name == "GetPTSLVersion") {
        body = {{"version", script_.versionMajor},
                {"version_minor", script_.versionMinor},
                {"version_revision", script_.versionRevision}};
    } else if (name == "GetSessionName") {
        body = {{"session_name", script_.sessionName}};
    } else if (name == "GetSessionPath") {
        body = {{"session_path", {{"path", script_.sessionPath}}}};
    } else if (name == "GetSessionSampleRate") {
        body = {{"sample_rate", "SR_" + std::to_string(script_.sampleRate)}};
    } else if (name == "GetTimeAsType") {
        // session() takes the session lock itself, so this branch must not hold it. A scripted
        // converted time wins over the current in time.
        std::string inTime = session().inTime;
        body = {{"converted_location",
                 {{"location", script_.convertedInTime.empty() ? inTime : script_.convertedInTime}}}};
    } else {
        const bool changes = changesSession(name);
        // An explicit "apply" decides; otherwise a scripted failure leaves the session alone. So
        // "status": "Failed" changes nothing, while adding "apply": true changes the session and
        // still reports the failure. Commands that only read run either way.
        const bool apply = reply == nullptr || (reply->apply ? *reply->apply : !reply->scriptsFailure());
        if (!changes || apply) {
            std::optional<FakeSession::Outcome> outcome;
            {
                // The observer runs under the lock so that states reach it in order.
                std::lock_guard lock(sessionMutex_);
                outcome = session_.run(name, request.json, reply ? reply->faults : FakeFaults{});
                // Also called when the outcome is a failure, since part of the work may have been
                // done by then.
                if (outcome && changes && sessionObserver_) sessionObserver_(session_.state());
            }
            if (outcome && outcome->ok) {
                body = outcome->body;
            } else if (outcome) {
                f.status = TaskStatus::Failed;
                f.errors.push_back(std::make_shared<CommandError>(outcome->errorType, outcome->error, false));
            }
        }
    }
    if (!body.is_null()) {
        // The replace handler puts a substitute character in place of invalid UTF-8, where the
        // default would throw.
        f.responseBodyJson = body.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    if (!f.errors.empty()) {
        f.responseErrorJson = wire::errorJsonText(f.errors);
    }
    return f;
}

// Tries the command's own entry, then "*"; null means the model's answer goes out unchanged. The
// pointer leads into script_, which is const and lives as long as the host, so it can be used
// without a lock.
const ScriptedReply* FakeProToolsHost::scriptedReply(const LoggedRequest& request) const {
    // Counted in the order the host received the requests, whichever connection is answered first.
    const auto answers = [&](const ScriptedReply& reply) {
        if (!reply.after && !reply.times) return true;
        const std::string name = withoutPrefix(request.command);
        // Say the entry for GetSessionName has "after": "Import" and "times": 1, and the log reads
        // GetSessionName, Import, GetSessionName, GetSessionName. The first request finds no
        // Import before it and is not answered by the entry; the third finds Import and no earlier
        // match, so it is; the last counts one earlier match and is not. For "*" the count goes by
        // the request's own name, so the limit applies to each command separately.
        bool started = !reply.after;
        int earlier = 0;
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < request.sequence && i < log_.size(); ++i) {
            const std::string seen = withoutPrefix(log_[i].command);
            // Counted before the "after" test, so the request that starts the entry is not itself
            // counted when both names are the same.
            if (started && seen == name) ++earlier;
            if (reply.after && seen == *reply.after) started = true;
        }
        return started && (!reply.times || earlier < *reply.times);
    };
    for (const std::string& key : {withoutPrefix(request.command), std::string("*")}) {
        const auto found = script_.replies.find(key);
        if (found != script_.replies.end() && answers(found->second)) return &found->second;
    }
    return nullptr;
}

// Returns whether the connection stays open. A silent entry keeps it open, a closing one drops it.
// Otherwise the order on the wire is the raw lines, the oversized bytes, the progress steps, the
// delay and the final response.
bool FakeProToolsHost::answer(int fd, const LoggedRequest& request) {
    const ScriptedReply* reply = scriptedReply(request);
    // The session changes before the answer is lost, as it would in the host.
    CppPTSLResponse::Fields fields = modelResponse(request, reply);
    if (reply != nullptr && reply->close) {
        return false;
    }
    if (reply != nullptr && reply->silent) {
        return true;
    }
    if (reply != nullptr) {
        for (const auto& line : reply->sendBefore) {
            if (!sendAll(fd, replaceAll(line, "$REQ_ID", std::to_string(request.reqId)) + "\n")) {
                return false;
            }
        }
        // Sent without a newline, so these bytes and the response after them reach the client as
        // one overlong line.
        if (reply->oversizedBytes > 0 && !sendAll(fd, std::string(reply->oversizedBytes, 'x'))) {
            return false;
        }
        // Scripted errors replace those of the model, and the status follows from them: warnings
        // alone leave it Completed.
        if (!reply->errors.empty()) {
            fields.errors.clear();
            bool anyError = false;
            for (const auto& error : reply->errors) {
                fields.errors.push_back(std::make_shared<CommandError>(static_cast<CommandErrorType>(error.type),
                                                                       error.message, error.warning));
                anyError = anyError || !error.warning;
            }
            fields.status = anyError ? TaskStatus::Failed : TaskStatus::Completed;
            fields.responseErrorJson = wire::errorJsonText(fields.errors);
        }
        // Applied after the error list, so an explicit status, body or error text has the last
        // word. The error text alone does not alter the status.
        if (reply->status) {
            fields.status = static_cast<TaskStatus>(*reply->status);
        }
        if (reply->body) {
            fields.responseBodyJson = *reply->body;
        }
        if (reply->errorJson) {
            fields.responseErrorJson = *reply->errorJson;
        }
        fields.taskId = reply->taskId;
        for (int i = 0; i < reply->progress; ++i) {
            CppPTSLResponse::Fields step = fields;
            step.status = TaskStatus::InProgress;
            // Dividing by one more than the number of steps keeps each below 100: three steps
            // report 25, 50 and 75.
            step.progress = (i + 1) * 100 / (reply->progress + 1);
            // A step keeps the version and task ID but carries no result, which belongs to the
            // final response alone.
            step.responseBodyJson.clear();
            step.responseErrorJson.clear();
            step.errors.clear();
            if (!sendAll(fd, wire::responseLine(request.reqId, CppPTSLResponse(std::move(step))))) {
                return false;
            }
        }
        // The wait is a poll on the wake descriptor, so stop() can cut a long delay short. If poll
        // ends early for another reason, the time left is worked out again from the fixed
        // deadline.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply->delayMs);
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd wake{wakeFd_, POLLIN, 0};
            if (::poll(&wake, 1, static_cast<int>(left.count())) > 0) {
                return false;  // stopping
            }
        }
        if (reply->progress > 0) {
            fields.progress = 100;
        }
    }
    std::string line;
    // If the line cannot be built because of a JSON error, the client sees the connection drop;
    // letting the exception leave the thread would end the process.
    try {
        line = wire::responseLine(request.reqId, CppPTSLResponse(std::move(fields)));
    } catch (const json::exception&) {
        return false;
    }
    return sendAll(fd, line);
}

}  // namespace lumeret::fakehost
