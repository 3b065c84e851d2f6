// The command runner: transport choice per attempt, repeats while Pro Tools is not ready, the helper
// route with its fallbacks, the process route, result records and prewarming.
#include "protools/PTSLService.h"

#include "protools/PassiveVerificationToken.h"
#include "protools/PTSLPersistentTransport.h"
#include "protools/PTSLTransportError.h"
#include "protools/PTSLDiagnosticCode.h"
#include "spot/SpotCancellation.h"
#include "protools/internal/ChildReaper.h"
#include "protools/internal/PrivateScratch.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticScope.h"
#include "diagnostics/Diagnostics.h"
#include "platform/ChildProcess.h"
#include "platform/RuntimeProfile.h"
#include "transfer/PTSLError.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

#include <chrono>
#include <thread>

namespace lumeret {

// Runs Pro Tools bridge commands and returns their exit code and output. Each call to run makes up
// to three attempts while Pro Tools reports that it is not available. An attempt tries the
// persistent helper if that transport is selected, and otherwise, or when the helper cannot take
// the command, starts a child process. Both routes record their results through recordBridgeResult
// and check for cancellation and for an interrupted verification token around the work. A command
// that may already have reached Pro Tools is sent again only if it is read-only. Times come from a
// steady clock, so they are good for differences and not for dates.
uint64_t monotonicNanoseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

namespace {

// Kept in lower case because output is lowered before the search.
const QString notReadyPhrase = QStringLiteral("pro tools is not available");

void addOperationID(DiagnosticDetails& details) {
    if (const auto operation = DiagnosticScope::current()) details.insert(QStringLiteral("operation_id"), operation->id());
}

// A cancelled spot is reported ahead of an interrupted token, and each has its own exception type.
// The token may be null when no passive verification is running.
void checkAttempt(const std::shared_ptr<PassiveVerificationToken>& token) {
    SpotCancellation::checkCancelled(DiagnosticArea::proTools);
    if (token && token->isInterrupted()) throw PassiveVerificationInterrupted();
}

// Rounds to three decimals and trims zeros but keeps one digit after the point: 12.5 becomes
// "12.500" and then "12.5", while 12 ends as "12.0".
QString durationText(double milliseconds) {
    QString text = QString::number(milliseconds, 'f', 3);
    while (text.endsWith(QLatin1Char('0')) && !text.endsWith(QLatin1String(".0"))) text.chop(1);
    return text;
}

// Describes a command given up on. The duration is the time limit, not a measurement, so a limit
// of 30 seconds reads "30000.0".
DiagnosticDetails abandonedFields(const QString& command, double timeout, const QString& transport) {
    DiagnosticDetails fields = {{QStringLiteral("command"), command},
                                {QStringLiteral("duration_ms"), durationText(timeout * 1000.0)},
                                {QStringLiteral("transport"), transport}};
    // A command that changes something may have taken effect even though no answer came, so the
    // record says that its outcome is not known.
    if (!PTSLService::isReadOnlyCommand(command)) fields.insert(QStringLiteral("host_outcome"), QStringLiteral("unknown"));
    return fields;
}

// Names the command in the retry records. A batch run appears as "-file", because that is its
// first argument.
QString firstArgumentLabel(const QStringList& arguments) {
    return arguments.isEmpty() ? QStringLiteral("(file)") : arguments.front();
}

// The error_code overload makes a missing path a plain false instead of an exception. The
// regular-file test is needed because directories commonly carry the execute bit too.
bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// An empty location function is replaced by the standard search. The last input time starts at the
// moment of construction, so a fresh service does not look as if the user had been idle since the
// clock began.
PTSLService::PTSLService(ExecutableLocations locations)
    : locations_(locations ? std::move(locations) : ExecutableLocations([] { return standardExecutableLocations(); })),
      queue_("lumeret.ptsl.service"),
      lastUserInput_(monotonicNanoseconds()) {}

// Qt can give the program's folder only once an application object exists; without one, that part
// of the search is left out.
std::vector<std::filesystem::path> PTSLService::standardExecutableLocations() {
    std::optional<std::filesystem::path> programFolder;
    if (QCoreApplication::instance() != nullptr) programFolder = QCoreApplication::applicationDirPath().toStdString();
    return standardExecutableLocations(programFolder);
}

// The order of the list is the order of preference, since executableURL takes the first candidate
// it can run.
std::vector<std::filesystem::path> PTSLService::standardExecutableLocations(
    const std::optional<std::filesystem::path>& programFolder) {
    std::vector<std::filesystem::path> candidates;
    if (programFolder) {
        // The build and the installation put ptslcmd and the helper beside the program.
        candidates.push_back(*programFolder / "PTSL" / "ptslcmd");
        candidates.push_back(*programFolder / "ptslcmd");
    }
    // A folder of test tools is searched only under a test data root, never relative to wherever a
    // normal run happens to start; and a test profile looks at nothing of the user's.
    if (const auto root = RuntimeProfile::dataRoot()) {
        candidates.push_back(std::filesystem::path(root->toStdString()) / "Tools" / "PTSL" / "ptslcmd");
        return candidates;
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty()) candidates.push_back(std::filesystem::path(data.toStdString()) / "Lumeret" / "PTSL" / "ptslcmd");
    return candidates;
}

// Asks for the locations and tests the files on each call, so a tool that appears or disappears
// while the program runs is noticed at the next command.
std::optional<std::filesystem::path> PTSLService::executableURL() const {
    for (const auto& candidate : locations_()) {
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

// Repeats only on the not-ready message; timeouts, launch failures and cancellation leave as
// exceptions at once. The timeout applies to each attempt separately, so a whole call can last
// longer than the value passed in.
PTSLService::BridgeResult PTSLService::run(const std::filesystem::path& executable, const QStringList& arguments,
                                           double timeout) {
    const QString command = firstArgumentLabel(arguments);
    for (int attempt = 1;; ++attempt) {
        BridgeResult result = runOnce(executable, arguments, timeout);
        const QString joined = result.joined();
        if (!joined.toLower().contains(notReadyPhrase)) {
            if (attempt > 1)
                Diagnostics::library(QStringLiteral("ptsl_host_ready_recovered"),
                                     {{QStringLiteral("attempt"), QString::number(attempt)}, {QStringLiteral("command"), command}});
            return result;
        }
        // If the command might have reached Pro Tools and is not read-only, a repeat could carry
        // it out twice. The not-ready result then goes back to the caller, who has to look for the
        // message.
        if (!result.hostNotReadyRetrySafe) return result;
        Diagnostics::library(QStringLiteral("ptsl_host_not_ready_retry"),
                             {{QStringLiteral("attempt"), QString::number(attempt)},
                              {QStringLiteral("command"), command},
                              {QStringLiteral("bridge_output"), concise(joined)}});
        // Attempts 1 and 2 wait for delays 0 and 1 and go round again; attempt 3 falls through to
        // the final probe.
        if (attempt < 3) {
            std::this_thread::sleep_for(std::chrono::duration<double>(hostNotReadyRetryDelays[attempt - 1]));
            // The sleep itself cannot be cut short, so a cancel that arrived during it takes
            // effect here, before another command is sent.
            checkAttempt(PassiveVerificationToken::current());
            continue;
        }
        checkAttempt(PassiveVerificationToken::current());
        try {
            // The probe only adds a line to the diagnostics. Its outcome does not change what is
            // returned, and it gets at most 3 seconds, or less if the caller's own limit is
            // shorter.
            const BridgeResult probe = runOnce(executable, {QStringLiteral("HostReadyCheck")}, std::min(3.0, timeout));
            Diagnostics::library(QStringLiteral("ptsl_host_ready_probe"),
                                 {{QStringLiteral("exit_code"), QString::number(probe.exitCode)},
                                  {QStringLiteral("bridge_output"), concise(probe.joined())}});
        } catch (...) {
        }
        // The empty handler above also swallows a cancellation raised inside the probe, so it is
        // checked again before returning.
        checkAttempt(PassiveVerificationToken::current());
        return result;
    }
}

PTSLService::BridgeResult PTSLService::runOnce(const std::filesystem::path& executable, const QStringList& arguments,
                                               double timeout) {
    const auto token = PassiveVerificationToken::current();
    checkAttempt(token);
    if (PTSLTransport::current() == PTSLTransportMode::persistent) {
        // An empty optional means the helper route passed the command on, and the same arguments
        // then go to a child process. An exception means it must not be tried again that way.
        if (auto result = runPersistent(executable, arguments, timeout, token)) return std::move(*result);
    }
    return runProcess(executable, arguments, timeout, token);
}

// Returns nothing when another route may take over and throws when it may not. The difference
// matters most for commands that change the session.
std::optional<PTSLService::BridgeResult> PTSLService::runPersistent(const std::filesystem::path& executable,
                                                                    const QStringList& arguments, double timeout,
                                                                    const std::shared_ptr<PassiveVerificationToken>& token) {
    // Parsed before the helper is looked up, because the fallback record below names the command
    // from it when it can.
    const auto request = PTSLHelperRequest::fromArguments(arguments);
    // Records why the helper was passed over and yields the empty result, so a return of this call
    // does both.
    const auto fallBack = [&](const QString& reason) -> std::optional<BridgeResult> {
        DiagnosticDetails details = {
            {QStringLiteral("fallback_reason"), reason},
            {QStringLiteral("transport"), QStringLiteral("persistent")},
            {QStringLiteral("command"), request ? request->diagnosticCommand()
                                                : (arguments.isEmpty() ? QStringLiteral("unknown") : arguments.front())}};
        addOperationID(details);
        Diagnostics::library(QStringLiteral("ptsl_transport_fallback"), details);
        return std::nullopt;
    };
    const auto helper = PTSLPersistentTransport::helperURL(executable);
    if (!helper) return fallBack(QStringLiteral("helper_missing"));
    if (const QString refusal = PTSLPersistentTransport::helperRefusal(*helper); !refusal.isEmpty())
        return fallBack(refusal);
    if (!request) return fallBack(QStringLiteral("unsupported_arguments"));
    const uint64_t started = monotonicNanoseconds();
    const QString label = request->diagnosticCommand();
    // Handed to the transport so that it can stop waiting. It holds its own copy of the token and
    // so does not depend on this frame's variables.
    const auto interrupt = [token] { return SpotCancellation::isCancelled() || (token && token->isInterrupted()); };
    const auto timedOutFailure = [&] {
        return DiagnosticFailure(DiagnosticReason::processTimeout, DiagnosticArea::proTools, DiagnosticStage::awaitResult,
                                 abandonedFields(label, timeout, QStringLiteral("persistent")));
    };
    // Usually checkAttempt throws the precise exception. The failure built after it covers an
    // interruption for which neither the cancel flag nor the token is set.
    const auto interruptedFailure = [&] {
        checkAttempt(token);
        const auto operation = DiagnosticScope::current();
        return DiagnosticFailure(DiagnosticReason::cancelled, DiagnosticArea::proTools,
                                 operation ? operation->stage() : DiagnosticStage::awaitResult);
    };
    PTSLHelperReply reply;
    try {
        reply = PTSLPersistentTransport::shared().execute(*request, *helper, timeout, interrupt);
    } catch (const PTSLTransportError& error) {
        switch (error.value()) {
        // Any command, even one that changes the session, moves on to a child process here, so
        // this case has to stay reserved for requests that were not sent; lostAfterSend covers the
        // others.
        case PTSLTransportError::Case::unavailable:
            return fallBack(error.reason());
        case PTSLTransportError::Case::lostAfterSend:
            // The connection broke after sending, so the command may have run. Asking a read-only
            // question twice does no harm; for the rest the failure reports an unknown outcome.
            if (request->isReadOnly()) return fallBack(QStringLiteral("lost_read_only"));
            throw DiagnosticFailure(DiagnosticReason::commandFailed, DiagnosticArea::proTools, DiagnosticStage::awaitResult,
                                    abandonedFields(label, timeout, QStringLiteral("persistent")));
        case PTSLTransportError::Case::interrupted:
            throw interruptedFailure();
        case PTSLTransportError::Case::timedOut:
            // If a cancel came along with the timeout, the cancel is what gets reported.
            checkAttempt(token);
            throw timedOutFailure();
        }
    }
    if (reply.outcome == PTSLHelperReply::Outcome::cancelled) throw interruptedFailure();
    if (reply.outcome == PTSLHelperReply::Outcome::timeout) throw timedOutFailure();
    // A complete answer is still dropped if the user cancelled in the meantime, so the caller does
    // not carry on with a spot that was called off.
    checkAttempt(token);
    recordBridgeResult(label, reply.exitCode, started, reply.standardOutput + reply.standardError,
                       PTSLTransportMode::persistent,
                       {{QStringLiteral("helper_ms"), QString::asprintf("%.3f", reply.helperMilliseconds)},
                        {QStringLiteral("connect_ms"), QString::asprintf("%.3f", reply.connectMilliseconds)},
                        {QStringLiteral("client_created"), reply.clientCreated ? QStringLiteral("true") : QStringLiteral("false")}});
    // The last value tells run whether a repeat is allowed: either the helper never sent the
    // command, or sending it again changes nothing.
    return BridgeResult{reply.exitCode, reply.standardOutput, reply.standardError, !reply.sent || request->isReadOnly()};
}

// Starts one child per command and collects its output in files, not pipes, so that the child
// cannot stall on a full pipe while this thread only waits for it to exit.
PTSLService::BridgeResult PTSLService::runProcess(const std::filesystem::path& executable, const QStringList& arguments,
                                                  double timeout, const std::shared_ptr<PassiveVerificationToken>& token) {
    const QString filesMessage = QStringLiteral("Could not create temporary output files for the PTSL bridge");
    // Has to live until both files have been read further down, since the paths belong to it.
    PrivateScratch scratch(filesMessage);
    const auto outPath = scratch.file(QStringLiteral("lumeret-ptsl-stdout-") + upperUUID());
    const auto errPath = scratch.file(QStringLiteral("lumeret-ptsl-stderr-") + upperUUID());

    // For the records, "-file" is shown as "batch", and a name such as CId_GetTrackList loses its
    // prefix and reads "GetTrackList".
    const QString label = arguments.isEmpty()                          ? QStringLiteral("unknown")
                          : arguments.front() == QLatin1String("-file") ? QStringLiteral("batch")
                                                                        : withoutCIdPrefix(arguments.front());
    ChildProcessOptions options;
    options.workingDirectory = QString::fromStdString(executable.parent_path().string());
    options.standardInput = ChildProcessStdio::null();
    options.standardOutput = ChildProcessStdio::file(QString::fromStdString(outPath.string()), true);
    options.standardError = ChildProcessStdio::file(QString::fromStdString(errPath.string()), true);
    const uint64_t started = monotonicNanoseconds();

    std::shared_ptr<ChildProcess> process;
    // Guards the pointer between this thread and a cancel that calls terminate from another one.
    // Before the launch has finished the pointer is null and terminate does nothing.
    std::mutex processLock;
    const auto terminate = [&] {
        std::lock_guard guard(processLock);
        if (process) process->terminate();
    };
    // Declared after the lock and the pointer so that it is destroyed before them; the callback
    // refers to both.
    SpotCancellation::ChildRegistration registration(terminate);
    // Holds references, because the process is filled in only later. The destructor covers all
    // exits, including a launch that failed and left no process to unregister.
    struct Unregister {
        const std::shared_ptr<PassiveVerificationToken>& token;
        const std::shared_ptr<ChildProcess>& process;
        ~Unregister() {
            if (token && process) token->unregisterProcess(process);
        }
    } unregister{token, process};

    try {
        auto launched = std::make_shared<ChildProcess>(QStringList{QString::fromStdString(executable.string())} + arguments,
                                                       options);
        // The launch itself happens outside the lock, which is held only for the assignment, so a
        // cancel does not have to wait for the child to start.
        std::lock_guard guard(processLock);
        process = std::move(launched);
    } catch (...) {
        throw DiagnosticFailure(DiagnosticReason::processLaunchFailed, DiagnosticArea::proTools, DiagnosticStage::launch,
                                {{QStringLiteral("command"), label}}, std::current_exception());
    }
    // An interrupted token stops the child as soon as it registers.
    if (token) token->registerProcess(process);
    // Catches a cancel that came before the pointer was stored, when the registered callback had
    // nothing to stop.
    if (SpotCancellation::isCancelled()) process->terminate();

    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(timeout));
    if (!process->waitForExit(limit)) {
        process->terminate();
        // Reap it in the background so a child that ignores SIGTERM neither blocks us nor lingers.
        reapLater(process);
        // An interruption takes precedence over the timeout, so a user's cancel is not shown as a
        // slow Pro Tools.
        checkAttempt(token);
        throw DiagnosticFailure(DiagnosticReason::processTimeout, DiagnosticArea::proTools, DiagnosticStage::awaitResult,
                                abandonedFields(label, timeout, QStringLiteral("process")));
    }
    // The wait also ends early when a cancel stopped the child; without this check its exit would
    // be taken for the command's own result.
    checkAttempt(token);
    // A file that cannot be opened reads as empty text, which leaves the exit code to tell the
    // story.
    const auto readText = [](const std::filesystem::path& path) {
        QFile file(QString::fromStdString(path.string()));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString out = readText(outPath);
    const QString err = readText(errPath);
    int32_t status = process->exitCode().value_or(-1);
    // A child ended by a signal has no exit code, so it gets 128 plus the signal number, as shells
    // do: SIGTERM, 15, gives 143. If neither is known the status stays -1.
    if (!process->exitCode() && process->terminationSignal()) status = 128 + *process->terminationSignal();
    recordBridgeResult(label, status, started, out + err, PTSLTransportMode::process);
    const auto request = PTSLHelperRequest::fromArguments(arguments);
    // Arguments that do not form a known request count as unsafe to repeat.
    return BridgeResult{status, out, err, request && request->isReadOnly()};
}

// Writes one record for the call as a whole, then one for each JSON document in the output that
// names its command, so a batch shows the status of its single commands too.
void PTSLService::recordBridgeResult(const QString& command, int32_t exitCode, uint64_t started, const QString& output,
                                     PTSLTransportMode transport, const DiagnosticDetails& extra) {
    DiagnosticDetails details = extra;
    details.insert(QStringLiteral("command"), command);
    details.insert(QStringLiteral("exit_code"), QString::number(exitCode));
    // Nanoseconds divided by 1e6 give milliseconds: 2,500,000 becomes "2.5".
    details.insert(QStringLiteral("duration_ms"), durationText(double(monotonicNanoseconds() - started) / 1e6));
    details.insert(QStringLiteral("transport"), rawValue(transport));
    addOperationID(details);
    Diagnostics::library(QStringLiteral("ptsl_command_result"), details);
    for (const auto& document : jsonDocuments(output)) {
        const auto header = document.find("header");
        // Documents of another shape are skipped quietly, since a logging step should not make a
        // finished command fail.
        if (header == document.end() || !header->is_object()) continue;
        const auto name = header->find("command");
        if (name == header->end() || !name->is_string()) continue;
        const QString commandName = withoutCIdPrefix(QString::fromStdString(name->get<std::string>()));
        const auto status = header->find("status");
        DiagnosticDetails batch = {{QStringLiteral("command"), commandName},
                                   {QStringLiteral("status"), status != header->end() && status->is_string()
                                                                  ? QString::fromStdString(status->get<std::string>())
                                                                  : QStringLiteral("unknown")}};
        addOperationID(batch);
        const auto errorJson = document.find("responseErrorJson");
        if (errorJson != document.end() && errorJson->is_object()) {
            const auto errors = errorJson->find("errors");
            // Only the first error of the list is recorded.
            if (errors != errorJson->end() && errors->is_array() && !errors->empty() && errors->front().is_object()) {
                const auto& first = errors->front();
                const auto type = first.find("command_error_type");
                // The parser gets a null pointer when the error type is absent. Code, domain and
                // warning are added together or not at all, and a warning flag that is not a
                // boolean counts as false.
                if (const auto code = PTSLDiagnosticCode::parse(type != first.end() ? &*type : nullptr)) {
                    const auto warning = first.find("is_warning");
                    batch.insert(QStringLiteral("code"), QString::number(*code));
                    batch.insert(QStringLiteral("domain"), QStringLiteral("PTSL"));
                    batch.insert(QStringLiteral("warning"), warning != first.end() && warning->is_boolean() && warning->get<bool>()
                                                                ? QStringLiteral("true")
                                                                : QStringLiteral("false"));
                }
            }
        }
        if (commandName == QLatin1String("GetPTSLVersion")) {
            const auto version = hostVersion(output);
            batch.insert(QStringLiteral("ptsl_version"),
                         QString::number(version.first) + QLatin1Char('.') + QString::number(version.second));
        }
        Diagnostics::library(QStringLiteral("ptsl_batch_result"), batch);
    }
}

// Gets the chosen transport going ahead of the first real command and reports how that went. It
// returns the details without recording them, so that is up to the caller.
DiagnosticDetails PTSLService::prewarmTransport(PTSLTransportMode mode) const {
    const auto executable = executableURL();
    if (!executable)
        return {{QStringLiteral("fallback_reason"), QStringLiteral("bridge_missing")}, {QStringLiteral("transport"), rawValue(mode)}};
    const uint64_t started = monotonicNanoseconds();
    DiagnosticDetails details;
    auto helper = mode == PTSLTransportMode::persistent ? PTSLPersistentTransport::helperURL(*executable) : std::nullopt;
    QString refusal;
    if (helper) refusal = PTSLPersistentTransport::helperRefusal(*helper);
    // A refused helper is treated like a missing one and the process route is warmed instead, the
    // same choice runPersistent would make.
    if (!refusal.isEmpty()) helper.reset();
    if (helper) {
        details = PTSLPersistentTransport::shared().prewarm(*helper);
    } else {
        // Here a single HostReadyCheck is run for its side effect of loading the tool. Its output
        // is discarded and just the exit code is kept.
        details = {{QStringLiteral("transport"), QStringLiteral("process")}};
        ChildProcessOptions options;
        options.workingDirectory = QString::fromStdString(executable->parent_path().string());
        options.standardOutput = ChildProcessStdio::null();
        options.standardError = ChildProcessStdio::null();
        try {
            auto process = std::make_shared<ChildProcess>(
                QStringList{QString::fromStdString(executable->string()), QStringLiteral("HostReadyCheck")}, options);
            if (process->waitForExit(std::chrono::milliseconds(3000))) {
                details.insert(QStringLiteral("exit_code"), QString::number(process->exitCode().value_or(-1)));
            } else {
                process->terminate();
                // As in runProcess, the child is reaped in the background, so one that is slow to
                // end does not delay the caller beyond the 3 seconds.
                reapLater(process);
                details.insert(QStringLiteral("fallback_reason"), QStringLiteral("prewarm_timeout"));
            }
        } catch (...) {
            details.insert(QStringLiteral("fallback_reason"), QStringLiteral("launch_failed"));
        }
    }
    // A timeout or launch failure found above is kept as the reason; the helper's refusal is added
    // only when there is no other.
    if (!refusal.isEmpty() && !details.contains(QStringLiteral("fallback_reason")))
        details.insert(QStringLiteral("fallback_reason"), refusal);
    details.insert(QStringLiteral("duration_ms"), QString::asprintf("%.1f", double(monotonicNanoseconds() - started) / 1e6));
    return details;
}

// Called when the user starts a spot, so that a passive verification gives way to it. Nothing here
// clears the in-flight flag again; that takes setUserSpotInFlight(false).
void PTSLService::noteUserSpotIntent() {
    std::shared_ptr<PassiveVerificationToken> token;
    {
        std::lock_guard guard(verificationLock_);
        lastUserInput_ = monotonicNanoseconds();
        userSpotInFlight_ = true;
        token = activeVerification_;
    }
    // The token is copied under the lock but interrupted after its release, because interrupting
    // can stop a registered child, and that work should not hold up other users of the lock.
    if (token) token->interrupt();
}

bool PTSLService::userSpotInFlight() const {
    std::lock_guard guard(verificationLock_);
    return userSpotInFlight_;
}

// Changes the flag alone; the input time and the running verification are left as they are.
void PTSLService::setUserSpotInFlight(bool value) {
    std::lock_guard guard(verificationLock_);
    userSpotInFlight_ = value;
}

// A steady-clock reading in nanoseconds, to be compared only with monotonicNanoseconds().
uint64_t PTSLService::lastUserInput() const {
    std::lock_guard guard(verificationLock_);
    return lastUserInput_;
}

// Registers the token that the next noteUserSpotIntent will interrupt, and a null one clears it.
// The token replaced here is not interrupted.
void PTSLService::setActiveVerification(std::shared_ptr<PassiveVerificationToken> token) {
    std::lock_guard guard(verificationLock_);
    activeVerification_ = std::move(token);
}

}  // namespace lumeret
