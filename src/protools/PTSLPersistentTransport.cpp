/*
 * Runs host commands through one long-lived helper process instead of starting a process per
 * command. Command-line arguments become a request, the request becomes one line of JSON, and the
 * JSON answer is decoded into a reply. The transport starts the helper when first needed, shares
 * it between callers and replaces it when it has died or a different path is asked for. One lock
 * guards the connection, the settings and the time of the last failed start, but it isn't held
 * while a command runs.
 */
#include "protools/PTSLPersistentTransport.h"

#include "protools/PTSLHelperConnection.h"
#include "protools/PTSLService.h"
#include "protools/PTSLTransportError.h"
#include "diagnostics/Diagnostics.h"
#include "platform/JsonReader.h"

#include <QFile>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

namespace lumeret {

namespace {

QString newID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QString format(const char* pattern, double value) { return QString::asprintf(pattern, value); }

}  // namespace

// Translates command-line arguments into a request, either one named command or a batch read from
// a file. It returns nothing as soon as an argument isn't understood, so a request is never built
// from only part of the arguments.
std::optional<PTSLHelperRequest> PTSLHelperRequest::fromArguments(const QStringList& arguments) {
    if (arguments.isEmpty()) return std::nullopt;
    std::optional<QString> json, session, file, name;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("-json_request") || argument == QLatin1String("-header:session_id") ||
            argument == QLatin1String("-file")) {
            if (i + 1 >= arguments.size()) return std::nullopt;
            // The next argument is taken as the value whatever it looks like, even with a leading
            // hyphen. If an option is repeated, the last value wins.
            const QString value = arguments[++i];
            if (argument == QLatin1String("-json_request")) json = value;
            else if (argument == QLatin1String("-header:session_id")) session = value;
            else file = value;
        } else if (argument.startsWith(QLatin1Char('-'))) {
            return std::nullopt;
        } else {
            if (name) return std::nullopt;
            name = argument;
        }
    }
    PTSLHelperRequest request;
    request.sessionID = session.value_or(QString());
    if (!file) {
        if (!name) return std::nullopt;
        request.commands.push_back({*name, json.value_or(QString())});
        return request;
    }
    // A file brings its own command names, so a name beside it is refused.
    if (name) return std::nullopt;
    QFile handle(*file);
    if (!handle.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = handle.readAll();
    const auto document = JsonReader::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!document.is_object()) return std::nullopt;
    const auto commands = document.find("commands");
    // An empty batch is refused, so each request returned from here holds at least one command.
    if (commands == document.end() || !commands->is_array() || commands->empty()) return std::nullopt;
    for (const auto& entry : *commands) {
        if (!entry.is_object()) return std::nullopt;
        const auto commandName = entry.find("command_name");
        if (commandName == entry.end() || !commandName->is_string() || commandName->get<std::string>().empty())
            return std::nullopt;
        QString text;
        const auto body = entry.find("json_request");
        // A string body is passed on as it stands, an object or array is turned back into text,
        // and a missing body becomes empty text. Another type, null included, refuses the whole
        // file.
        if (body != entry.end()) {
            if (body->is_string()) text = QString::fromStdString(body->get<std::string>());
            else if (body->is_object() || body->is_array()) text = QString::fromStdString(body->dump());
            else return std::nullopt;
        }
        request.commands.push_back({QString::fromStdString(commandName->get<std::string>()), text});
    }
    // Makes diagnosticCommand report "batch" even when the file holds a single command.
    request.fromFile = true;
    return request;
}

QByteArray PTSLHelperRequest::line(const QString& id, double timeout) const {
    double milliseconds = std::round(timeout * 1000.0);  // halves away from zero
    // Has to come before the cast, because converting infinity or NaN to an integer is undefined
    // behaviour.
    if (!std::isfinite(milliseconds)) throw std::invalid_argument("timeout must be finite");
    // The helper gets at least 1 ms: 0.0004 s rounds to 0 and is sent as 1, while 1.5 s is sent as
    // 1500.
    const int64_t timeoutMs = milliseconds < 2 ? 1 : static_cast<int64_t>(milliseconds);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& command : commands)
        list.push_back({{"command", command.name.toStdString()}, {"json_request", command.jsonRequest.toStdString()}});
    const nlohmann::json object = {{"op", "run"},
                                   {"id", id.toStdString()},
                                   {"session_id", sessionID.toStdString()},
                                   {"timeout_ms", timeoutMs},
                                   {"commands", list}};
    // The newline ends the message. Line breaks inside a command's JSON are escaped by dump, so
    // the object itself stays on one line.
    return QByteArray::fromStdString(object.dump()) + '\n';
}

// One command that isn't read-only is enough to make the whole batch count as changing something.
bool PTSLHelperRequest::isReadOnly() const {
    for (const auto& command : commands) {
        if (!PTSLService::isReadOnlyCommand(command.name)) return false;
    }
    return true;
}

QString PTSLHelperRequest::diagnosticCommand() const {
    if (fromFile || commands.size() != 1) return QStringLiteral("batch");
    return PTSLService::withoutCIdPrefix(commands.front().name);
}

// Strict about the event and outcome, without which there is no reply, and lenient about the rest:
// a missing field, or one of the wrong type, takes a default.
std::optional<PTSLHelperReply> PTSLHelperReply::decode(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto event = object.find("event");
    if (event == object.end() || !event->is_string() || event->get<std::string>() != "result") return std::nullopt;
    const auto outcome = object.find("outcome");
    if (outcome == object.end() || !outcome->is_string()) return std::nullopt;
    PTSLHelperReply reply;
    const std::string text = outcome->get<std::string>();
    if (text == "completed") reply.outcome = Outcome::completed;
    else if (text == "cancelled") reply.outcome = Outcome::cancelled;
    else if (text == "timeout") reply.outcome = Outcome::timeout;
    else return std::nullopt;
    const auto boolean = [&](const char* key, bool fallback) {
        const auto found = object.find(key);
        return found != object.end() && found->is_boolean() ? found->get<bool>() : fallback;
    };
    const auto number = [&](const char* key) -> std::optional<double> {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_number()) return std::nullopt;
        return found->get<double>();
    };
    const auto string = [&](const char* key) {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
    };
    // A reply that doesn't say counts as sent, so the caller won't take silence to mean that
    // nothing reached the host.
    reply.sent = boolean("sent", true);
    if (const auto code = number("exit_code")) {
        // Clamped before the cast because an out-of-range conversion is undefined: 3000000000
        // becomes 2147483647.
        const double clamped = std::clamp(std::trunc(*code), -2147483648.0, 2147483647.0);
        reply.exitCode = static_cast<int32_t>(clamped);
    }
    reply.standardOutput = string("stdout");
    reply.standardError = string("stderr");
    reply.helperMilliseconds = number("duration_ms").value_or(0);
    reply.clientCreated = boolean("client_created", false);
    reply.connectMilliseconds = number("connect_ms").value_or(0);
    return reply;
}

PTSLPersistentTransport& PTSLPersistentTransport::shared() {
    // Never destroyed: the helper ends by itself when our end of its input closes at exit.
    static auto* transport = new PTSLPersistentTransport;
    return *transport;
}

// Looks for the helper in the same directory as ptslcmd and returns it only if it is a regular
// file that this process may execute. The error code overload turns a file system error into no
// result instead of an exception.
std::optional<std::filesystem::path> PTSLPersistentTransport::helperURL(const std::filesystem::path& ptslcmd) {
    const auto helper = ptslcmd.parent_path() / "mervane-ptsl-helper";
    std::error_code error;
    if (!std::filesystem::is_regular_file(helper, error)) return std::nullopt;
    if (::access(helper.c_str(), X_OK) != 0) return std::nullopt;
    return helper;
}

// Returns an empty string when the helper is accepted, otherwise a reason code. The directory is
// checked as well as the file, since whoever can write to the directory can replace the file in
// it.
QString PTSLPersistentTransport::helperRefusal(const std::filesystem::path& helper) {
    for (const auto& path : {helper, helper.parent_path()}) {
        struct stat status {};
        // A bare file name has an empty parent path, which stands for the current directory.
        if (::stat(path.empty() ? "." : path.c_str(), &status) != 0) return QStringLiteral("helper_unreadable");
        if (status.st_uid != ::geteuid() && status.st_uid != 0) return QStringLiteral("helper_foreign_owner");
        // Mode 0755 passes; 0775 is refused for its group write bit.
        if (status.st_mode & (S_IWGRP | S_IWOTH)) return QStringLiteral("helper_writable_by_others");
    }
    return {};
}

// Returns the connection and whether this call started it. The lock is held during the start as
// well, so callers arriving together wait and share one helper instead of each starting their own.
std::pair<std::shared_ptr<PTSLHelperConnection>, bool> PTSLPersistentTransport::liveConnection(
    const std::filesystem::path& helper) {
    std::lock_guard guard(lock_);
    if (connection_ && connection_->isAlive() && connection_->isRunning() && connectionHelper_ == helper)
        return {connection_, false};
    // Ends the old helper before its replacement starts. Callers still holding the old connection
    // keep the object alive through their shared pointer.
    if (connection_) connection_->terminate();
    connection_.reset();
    const auto now = std::chrono::steady_clock::now();
    // After a failed start, further calls fail at once until the backoff has passed. With a
    // backoff of 5 s and a failure at second 10, the next attempt is possible from second 15.
    if (lastStartFailure_ &&
        now < *lastStartFailure_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(startFailureBackoff_)))
        throw PTSLTransportError::unavailable(QStringLiteral("start_backoff"));
    std::shared_ptr<PTSLHelperConnection> started;
    try {
        started = std::make_shared<PTSLHelperConnection>(helper, helperArguments_, helloTimeout_);
    } catch (...) {
        lastStartFailure_ = std::chrono::steady_clock::now();
        throw;
    }
    connection_ = started;
    connectionHelper_ = helper;
    lastStartFailure_.reset();
    Diagnostics::library(QStringLiteral("ptsl_helper_started"),
                         {{QStringLiteral("launch_ms"), format("%.1f", started->launchMilliseconds())},
                          {QStringLiteral("transport"), QStringLiteral("persistent")}});
    return {started, true};
}

PTSLHelperReply PTSLPersistentTransport::execute(const PTSLHelperRequest& request, const std::filesystem::path& helper,
                                                 double timeout, const std::function<bool()>& interrupt) {
    const auto connection = liveConnection(helper).first;
    const QString id = newID();
    const QByteArray line = request.line(id, timeout);
    // Waits 1.5 s longer than the limit given to the helper, so that the helper's own timeout
    // reply can still arrive. For 10 s the helper is told 10000 ms and the exchange gets 11.5 s.
    const auto reply = connection->exchange(id, line, timeout + 1.5, interrupt);
    const auto event = reply.find("event");
    if (event != reply.end() && event->is_string() && event->get<std::string>() == "error")
        throw PTSLTransportError::unavailable(QStringLiteral("helper_rejected"));
    auto decoded = PTSLHelperReply::decode(reply);
    // Not reported as unavailable, because the request has already gone out and the command may
    // have run.
    if (!decoded) throw PTSLTransportError::lostAfterSend(QStringLiteral("unreadable_reply"));
    return *decoded;
}

// Starts the helper ahead of the first command and asks it to get ready. Failures of the start or
// exchange aren't thrown but recorded as fallback_reason, beside any details gathered before them.
DiagnosticDetails PTSLPersistentTransport::prewarm(const std::filesystem::path& helper) {
    DiagnosticDetails details = {{QStringLiteral("transport"), QStringLiteral("persistent")}};
    try {
        const auto [connection, launched] = liveConnection(helper);
        details.insert(QStringLiteral("helper_launched"), launched ? QStringLiteral("true") : QStringLiteral("false"));
        const QString id = newID();
        const nlohmann::json request = {{"op", "prewarm"}, {"id", id.toStdString()}};
        const auto reply = connection->exchange(id, QByteArray::fromStdString(request.dump()) + '\n', 5.0, [] { return false; });
        const auto flag = [&](const char* key) {
            const auto found = reply.find(key);
            return found != reply.end() && found->is_boolean() && found->get<bool>() ? QStringLiteral("true")
                                                                                   : QStringLiteral("false");
        };
        details.insert(QStringLiteral("ready"), flag("ready"));
        details.insert(QStringLiteral("client_created"), flag("client_created"));
        const auto connect = reply.find("connect_ms");
        details.insert(QStringLiteral("connect_ms"), connect != reply.end() && connect->is_number()
                                                         ? format("%.1f", connect->get<double>())
                                                         : QStringLiteral("0"));
    } catch (const PTSLTransportError& error) {
        // Only these two cases pass on their own reason; the others get the general one.
        const bool reasoned = error.value() == PTSLTransportError::Case::unavailable ||
                              error.value() == PTSLTransportError::Case::lostAfterSend;
        details.insert(QStringLiteral("fallback_reason"), reasoned ? error.reason() : QStringLiteral("prewarm_failed"));
    } catch (...) {
        details.insert(QStringLiteral("fallback_reason"), QStringLiteral("prewarm_failed"));
    }
    return details;
}

void PTSLPersistentTransport::shutdown() {
    std::shared_ptr<PTSLHelperConnection> taken;
    {
        std::lock_guard guard(lock_);
        // Taken out under the lock but terminated after it is released, so other callers don't
        // wait for the helper to end. Clearing the failure time lets the next call start a helper
        // without waiting for the backoff.
        taken = std::move(connection_);
        connection_.reset();
        lastStartFailure_.reset();
    }
    if (taken) taken->terminate();
}

std::optional<pid_t> PTSLPersistentTransport::runningProcessIdentifier() {
    std::lock_guard guard(lock_);
    // Only reports an existing helper and never starts one.
    if (connection_ && connection_->isAlive() && connection_->isRunning()) return connection_->processIdentifier();
    return std::nullopt;
}

double PTSLPersistentTransport::helloTimeout() {
    std::lock_guard guard(lock_);
    return helloTimeout_;
}

QStringList PTSLPersistentTransport::helperArguments() {
    std::lock_guard guard(lock_);
    return helperArguments_;
}

void PTSLPersistentTransport::setHelloTimeout(double seconds) {
    std::lock_guard guard(lock_);
    // Read when a helper is started, so a running one isn't affected; the same goes for the
    // arguments below.
    helloTimeout_ = seconds;
}

void PTSLPersistentTransport::setHelperArguments(QStringList arguments) {
    std::lock_guard guard(lock_);
    helperArguments_ = std::move(arguments);
}

void PTSLPersistentTransport::setStartFailureBackoff(double seconds) {
    std::lock_guard guard(lock_);
    // Takes effect at once, even for a failure already recorded, because the deadline is worked
    // out at each check.
    startFailureBackoff_ = seconds;
}

}  // namespace lumeret
