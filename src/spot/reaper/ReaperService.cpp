/*
 * Turns each request into files and one short-lived process. A Lua script is written to the
 * scratch folder, a launcher is started with its path, and a result file is polled until its lines
 * parse. The capture and the spot each bring their own script, parser and failure mapping, then
 * share runAndAwaitResult for tracing and runResultWork for the work itself. Public calls check
 * that REAPER runs, move to the serial queue with only a weak reference to the state, and post the
 * outcome to the main queue.
 */
#include "spot/reaper/ReaperService.h"

#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticScope.h"
#include "diagnostics/Diagnostics.h"
#include "platform/FileOps.h"
#include "platform/HostActivity.h"
#include "platform/MainQueue.h"
#include "platform/NativeError.h"
#include "platform/SerialQueue.h"
#include "spot/ReaperError.h"
#include "spot/SpotCancellation.h"
#include "spot/reaper/ReaperResult.h"
#include "spot/reaper/ReaperScratchFolder.h"
#include "spot/reaper/ReaperScripts.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUuid>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

namespace lumeret {

namespace {

using Lines = ReaperResult::Lines;

// Encodes with QFile::encodeName, as the scripts do for the result path, so the file the script
// writes and the one removed here have the same name byte for byte.
std::filesystem::path nativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The error_code overload keeps a missing file or a failed removal from throwing. The cleanup runs
// this inside a destructor, where an exception would end the process.
void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The text of a result file, or nothing when it is missing, unreadable or not UTF-8.
std::optional<QString> readResultFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so a short read shows up only here.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    // Stateless turns a character cut off at the end of the data into an error instead of state
    // kept for a next call, so a file caught mid-character is refused and read again on the next
    // poll.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode is lazy; storing into a QString runs the conversion, which is why hasError is asked
    // afterwards.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// The launcher as the cancellation table reaches it: terminate() may come from any thread until
// release(), which ends and reaps the child on the calling thread.
class LauncherHandle {
public:
    void set(std::unique_ptr<ChildProcess> child) {
        std::lock_guard guard(lock_);
        child_ = std::move(child);
    }
    // The lock is held through the call, so release() cannot destroy the child meanwhile. Before
    // set() and after release() there is no child and this does nothing.
    void terminate() {
        std::lock_guard guard(lock_);
        if (child_) child_->terminate();
    }
    // Takes the child out under the lock and destroys it once the lock is dropped, so a concurrent
    // terminate() finds null at once and need not wait for the reaping.
    void release() {
        std::unique_ptr<ChildProcess> child;
        {
            std::lock_guard guard(lock_);
            child = std::move(child_);
        }
    }

private:
    std::mutex lock_;
    std::unique_ptr<ChildProcess> child_;
};

// Runs the body when the scope is left, by return or by exception. Copying is deleted so that it
// runs once; the body must not throw, as destructors are noexcept.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F body) : body_(std::move(body)) {}
    ~ScopeExit() { body_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F body_;
};

// Records against the operation runAndAwaitResult installed, and does nothing when none is
// current.
void step(DiagnosticStage stage, const DiagnosticDetails& fields = {}) {
    if (const auto operation = DiagnosticScope::current()) operation->step(stage, fields);
}

}  // namespace

// Queued blocks hold this weakly and lock it when they start, so a request already running keeps
// the state alive until its work ends.
struct ReaperService::Impl {
    explicit Impl(Options options)
        : scratch(options.scratchDirectory),
          running(options.isRunning ? std::move(options.isRunning)
                                    : std::function<bool()>([] { return HostActivity().isRunning(bundleIdentifier); })),
          launcher(std::move(options.launcher)),
          timeout(options.timeout),
          queue("lumeret.reaper") {}

    // A fresh UUID per call keeps a late answer to a timed-out request from being taken for the
    // answer to the next one, as each request polls a name of its own.
    QString scratchFile(const QString& prefix, const QString& suffix) const {
        return scratch.path() + QLatin1Char('/') + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
               suffix;
    }

    // An empty result means "no usable answer yet" and keeps the polling going; it is not a
    // failure by itself.
    template <typename T>
    using Parse = std::function<std::optional<T>(const Lines&)>;
    using OnFailureLines = std::function<std::exception_ptr(const Lines&)>;

    ReaperSpotContext capture(const std::optional<QString>& parentID) {
        const QString resultPath = scratchFile(QStringLiteral("capture-"), QStringLiteral(".txt"));
        const QString script = ReaperScripts::captureScript(QFile::encodeName(resultPath));
        Parse<ReaperSpotContext> parse = [](const Lines& lines) -> std::optional<ReaperSpotContext> {
            const auto capture = ReaperResult::parseCapture(lines);
            if (!capture) return std::nullopt;
            // The parser runs inside runResultWork, while the capture's operation is still
            // current, so both this step and the id below belong to that operation.
            step(DiagnosticStage::readDestination,
                 {{QStringLiteral("selected_track_count"), QString::number(capture->selectedTrackCount)}});
            const auto operation = DiagnosticScope::current();
            return ReaperSpotContext {capture->cursorPositionSeconds, capture->selectedTrackCount > 0,
                                      operation ? std::optional<QString>(operation->id()) : std::nullopt};
        };
        // Without a failure mapper, an answer parseCapture refuses, even an error report, is
        // polled until the deadline and then ends as invalidResponse.
        return runAndAwaitResult<ReaperSpotContext>(script, resultPath, QStringLiteral("capture_spot"), parentID, parse,
                                                    nullptr);
    }

    void spot(const std::filesystem::path& fileURL, const ReaperSpotContext& context,
              DiagnosticSpotDestination destination) {
        const QString resultPath = scratchFile(QStringLiteral("spot-"), QStringLiteral(".txt"));
        // Takes the path's own bytes with their length rather than going through QString, so a
        // file name that is not valid text reaches the script unchanged.
        const QByteArray media(fileURL.native().data(), static_cast<qsizetype>(fileURL.native().size()));
        const QString script = ReaperScripts::spotScript(QFile::encodeName(resultPath), media,
                                                         context.cursorPositionSeconds, destination);
        // Yields true or nothing, never false. The bool only satisfies the template; failure
        // travels as an exception.
        Parse<bool> parse = [](const Lines& lines) -> std::optional<bool> {
            if (ReaperResult::isSpotSuccess(lines)) return true;
            return std::nullopt;
        };
        OnFailureLines rejected = [](const Lines& lines) {
            return std::make_exception_ptr(
                ReaperError::rejected(lines.value(QStringLiteral("MESSAGE"), QStringLiteral("unknown error"))));
        };
        runAndAwaitResult<bool>(script, resultPath, QStringLiteral("spot"), context.diagnosticOperationID, parse,
                                rejected);
    }

    // One traced operation around the work; every failure leaves as a DiagnosticFailure naming it.
    template <typename T>
    T runAndAwaitResult(const QString& script, const QString& resultPath, const QString& action,
                        const std::optional<QString>& parentID, const Parse<T>& parse,
                        const OnFailureLines& onFailureLines) {
        const auto operation = std::make_shared<DiagnosticOperation>(DiagnosticArea::reaper, action, parentID);
        // Makes the operation current for the steps below. Both the success and the failure path
        // restore the previous one, or later work would be recorded under a finished operation.
        const auto previous = DiagnosticScope::install(operation);
        try {
            T result = runResultWork<T>(script, resultPath, parse, onFailureLines);
            operation->finish(nullptr, QStringLiteral("success"));
            DiagnosticScope::restore(previous);
            return result;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // The wrapped failure, not the caught exception, is what finishes the operation and
            // reaches the caller, so both carry the same error.
            const auto failure = std::make_exception_ptr(operation->handedOn(error, DiagnosticArea::reaper));
            operation->finish(failure, QStringLiteral("success"));
            DiagnosticScope::restore(previous);
            std::rethrow_exception(failure);
        }
    }

    // Clears, writes, launches, waits for the launcher to exit, then polls. The order matters: a
    // launcher that exits with status 0 has only passed the script on, and the result file alone
    // tells how it went.
    template <typename T>
    T runResultWork(const QString& script, const QString& resultPath, const Parse<T>& parse,
                    const OnFailureLines& onFailureLines) {
        const std::filesystem::path resultFile = nativePath(resultPath);
        removeQuietly(resultFile);
        const QString scriptPath = scratchFile(QStringLiteral("script-"), QStringLiteral(".lua"));
        const std::filesystem::path scriptFile = nativePath(scriptPath);
        step(DiagnosticStage::write);
        // With an empty folder scratchFile yields "/script-….lua", so without this check the
        // script would be aimed at the file system root.
        if (scratch.path().isEmpty())
            throw NativeError::fileWrite(ENOENT, QStringLiteral("No private scratch folder for REAPER scripts."));
        FileOps::atomicWrite(scriptFile, script.toStdString());

        // Empty until the launch, yet declared ahead of the cleanup, which has to reach it.
        std::optional<SpotCancellation::ChildRegistration> registration;
        const auto launcherHandle = std::make_shared<LauncherHandle>();
        // Declared after the registration and the handle, so it runs while both still exist. The
        // registration goes first to stop further cancel callbacks, then the child is ended, and
        // only then are its files removed.
        const ScopeExit cleanup([&] {
            registration.reset();
            launcherHandle->release();
            removeQuietly(scriptFile);
            removeQuietly(resultFile);
        });

        // A request cancelled while it waited in the queue ends here, before any process is
        // started.
        SpotCancellation::checkCancelled(DiagnosticArea::reaper);
        step(DiagnosticStage::launch);
        // Registered before the child exists, so a cancel during the start reaches an empty handle
        // and has no effect; the check after the start makes up for it.
        registration.emplace([launcherHandle] { launcherHandle->terminate(); });
        const QStringList arguments = launcher.arguments(scriptPath);
        // Only borrowed: the handle owns the child and keeps it until the cleanup, after the last
        // use of this pointer.
        ChildProcess* child = nullptr;
        try {
            auto started = ReaperLauncher::start(arguments);
            child = started.get();
            launcherHandle->set(std::move(started));
        } catch (...) {
            // Whatever the start threw is kept as the underlying error behind one common reason.
            throw DiagnosticFailure(DiagnosticReason::processLaunchFailed, DiagnosticArea::reaper,
                                    DiagnosticStage::launch, {}, std::current_exception());
        }
        // Catches a cancel that came between the registration and set(), when there was no child
        // to terminate.
        if (SpotCancellation::isCancelled()) launcherHandle->terminate();

        // Seconds to whole milliseconds, the rest cut off: 5.0 gives 5000, 0.0005 gives 0.
        const auto wait = std::chrono::milliseconds(static_cast<int64_t>(timeout * 1000.0));
        if (!child->waitForExit(wait)) {
            launcherHandle->terminate();
            // Asked before the timeout is thrown, so a cancelled request is reported as cancelled.
            SpotCancellation::checkCancelled(DiagnosticArea::reaper);
            throw DiagnosticFailure(DiagnosticReason::processTimeout, DiagnosticArea::reaper, DiagnosticStage::launch);
        }
        // A cancel terminates the launcher, which also ends the wait. Without this check its
        // status would be reported as commandFailed.
        SpotCancellation::checkCancelled(DiagnosticArea::reaper);
        // The exit code, else the signal that ended the launcher, else -1. A launcher killed by
        // SIGTERM gives 15 and so counts as failed.
        const int status = child->exitCode().value_or(child->terminationSignal().value_or(-1));
        const auto operation = DiagnosticScope::current();
        Diagnostics::library(QStringLiteral("reaper_command_result"),
                             {{QStringLiteral("command"), QFileInfo(arguments.front()).fileName()},
                              {QStringLiteral("exit_code"), QString::number(status)},
                              {QStringLiteral("operation_id"), operation ? operation->id() : QString()}});
        if (status != 0) {
            throw DiagnosticFailure(DiagnosticReason::commandFailed, DiagnosticArea::reaper, DiagnosticStage::launch,
                                    {{QStringLiteral("exit_code"), QString::number(status)}});
        }

        step(DiagnosticStage::awaitResult);
        // A new deadline of the same length, counted from the launcher's exit: with 5 s each, a
        // request can take about 10 s.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        // Tells the two ways of running out of time apart: text that was read but never accepted
        // is invalidResponse, while a file that never appeared or never decoded is processTimeout.
        bool readResult = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (SpotCancellation::isCancelled())
                throw DiagnosticFailure(DiagnosticReason::cancelled, DiagnosticArea::reaper, DiagnosticStage::place);
            if (const auto text = readResultFile(resultPath)) {
                const Lines lines = ReaperResult::parseLines(*text);
                // Tried before the error check. Lines that are neither a result nor an error, such
                // as those of a half-written file, cost one more round.
                if (auto result = parse(lines)) {
                    removeQuietly(resultFile);
                    return std::move(*result);
                }
                if (onFailureLines && !lines.isEmpty() && lines.value(QStringLiteral("RESULT")) == QLatin1String("ERROR")) {
                    const std::exception_ptr underlying = onFailureLines(lines);
                    removeQuietly(resultFile);
                    // The reason hangs on this exact text; any other wording, even without the
                    // full stop, becomes hostRejected.
                    const bool noTrack = lines.value(QStringLiteral("MESSAGE")) == QLatin1String("No track selected in Reaper.");
                    throw DiagnosticFailure(noTrack ? DiagnosticReason::noSelectedTracks : DiagnosticReason::hostRejected,
                                            DiagnosticArea::reaper, DiagnosticStage::importAudio,
                                            {{QStringLiteral("command"), QStringLiteral("InsertMedia")}}, underlying);
                }
                readResult = true;
            }
            // 0.05 s between reads, so a 5 s wait makes at most about 100 of them and a cancel is
            // noticed within roughly one interval.
            std::this_thread::sleep_for(std::chrono::duration<double>(pollInterval));
        }
        throw DiagnosticFailure(readResult ? DiagnosticReason::invalidResponse : DiagnosticReason::processTimeout,
                                DiagnosticArea::reaper, DiagnosticStage::awaitResult,
                                {{QStringLiteral("duration_ms"), ReaperScripts::luaNumber(timeout * 1000.0)}},
                                std::make_exception_ptr(ReaperError::scriptTimedOut()));
    }

    ReaperScratchFolder scratch;
    std::function<bool()> running;
    ReaperLauncher launcher;
    double timeout;
    // Last, so it goes first: blocks still queued then find the service gone.
    SerialQueue queue;
};

ReaperService::ReaperService() : ReaperService(Options {}) {}

ReaperService::ReaperService(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

ReaperService::~ReaperService() = default;

const QString& ReaperService::scratchDirectory() const { return impl_->scratch.path(); }

bool ReaperService::isRunning() const { return impl_->running(); }

QString ReaperService::luaString(const QString& text) { return ReaperScripts::luaString(text.toUtf8()); }

void ReaperService::captureSpotContext(DiagnosticSpotDestination, const std::optional<QString>& diagnosticParentID,
                                       CaptureCompletion completion) {
    // Checked on the calling thread, so a missing REAPER is answered at once instead of after the
    // requests already queued.
    if (!isRunning()) {
        completion(CaptureResult {std::make_exception_ptr(ReaperError::notRunning())});
        return;
    }
    std::weak_ptr<Impl> weak = impl_;
    impl_->queue.async([weak, diagnosticParentID, completion = std::move(completion)] {
        const auto self = weak.lock();
        if (!self) return;
        CaptureResult result;
        try {
            // Every exception is caught and becomes the result's other alternative, so none
            // escapes the queued block.
            result = self->capture(diagnosticParentID);
        } catch (...) {
            result = std::current_exception();
        }
        MainQueue::post([completion, result] { completion(result); });
    });
}

void ReaperService::spot(const std::filesystem::path& fileURL, const ReaperSpotContext& context,
                         DiagnosticSpotDestination destination, SpotCompletion completion) {
    if (!isRunning()) {
        completion(std::make_exception_ptr(ReaperError::notRunning()));
        return;
    }
    std::weak_ptr<Impl> weak = impl_;
    // The path and context are copied into the block, as the caller's references may be gone by
    // the time it runs.
    impl_->queue.async([weak, fileURL, context, destination, completion = std::move(completion)] {
        const auto self = weak.lock();
        if (!self) return;
        // Stays null when the work returns normally, which the completion reads as success.
        std::exception_ptr error;
        try {
            self->spot(fileURL, context, destination);
        } catch (...) {
            error = std::current_exception();
        }
        MainQueue::post([completion, error] { completion(error); });
    });
}

}  // namespace lumeret
