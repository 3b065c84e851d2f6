/*
 * Runs the bridge command runner against small shell scripts and throws a case error at the first
 * result that differs, so the success line is printed only after the last check. The scenarios
 * follow one another in a single function: retry, user cancel, time limit, flag reset, stage
 * classification and passive interruption. They share the process-wide cancel flag, which is
 * therefore reset between them, and one slow script that serves three of them. Runs that have to
 * be interrupted go to a pool worker while the calling thread acts as the user; the others run on
 * the calling thread itself.
 */
#include "selfcheck/probes/SpotCancelProbe.h"

#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticOperation.h"
#include "diagnostics/DiagnosticScope.h"
#include "platform/RuntimeProfile.h"
#include "platform/StartupTrace.h"
#include "platform/WorkerPool.h"
#include "protools/PTSLService.h"
#include "protools/PassiveVerificationToken.h"
#include "selfcheck/kit/CaseError.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FakeScripts.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/NumberText.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "spot/SpotCancellation.h"

#include <QFile>
#include <QSemaphore>
#include <QStringList>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace lumeret::SpotCancelProbe {

namespace {

namespace fs = std::filesystem;

const QStringList trackList {QStringLiteral("GetTrackList")};

[[noreturn]] void fail(const QString& message) { throw CaseError(QStringLiteral("failed"), message); }

uint64_t now() { return StartupTrace::uptimeNanoseconds(); }

// The subtraction is unsigned, so start has to be an earlier reading of now(); 1,500,000 ns apart
// gives 1.5.
double millisecondsSince(uint64_t start) { return double(now() - start) / 1'000'000.0; }

void sleepSeconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The file's non-empty lines; a missing or unreadable file has none.
QStringList lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The optional error as the failure texts show it.
QString rendering(const std::exception_ptr& error) {
    return error ? SelfCheckError::textForm(error) : QStringLiteral("nil");
}

// An exception_ptr cannot be inspected in place, so it is rethrown and caught by type. A null
// pointer or another exception type gives false, so a run that wrongly succeeded fails the check
// as well.
bool hasReason(const std::exception_ptr& error, DiagnosticReason reason) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const DiagnosticFailure& failure) {
        return failure.reason() == reason;
    } catch (...) {
    }
    return false;
}

// A stage written as its case name: "read_destination" is readDestination.
QString caseName(DiagnosticStage stage) {
    QString name;
    // Stays set until the next ordinary character: in "read_destination" the underscore sets it,
    // then 'd' becomes 'D' and clears it. Two underscores in a row act as one.
    bool upper = false;
    for (const QChar character : rawValue(stage)) {
        if (character == QLatin1Char('_')) {
            upper = true;
            continue;
        }
        name += upper ? character.toUpper() : character;
        upper = false;
    }
    return name;
}

// Asks the scope rather than the operation at hand, so the stage check also covers the lookup;
// with no operation installed it answers awaitResult.
DiagnosticStage currentStage() {
    const DiagnosticScope::Operation operation = DiagnosticScope::current();
    return operation ? operation->stage() : DiagnosticStage::awaitResult;
}

// A run on a worker of the shared pool, handing its error back once it signals.
struct BackgroundRun {
    // Starts at zero and is released once, after the error is stored, so the error may be read
    // only after a successful acquire.
    QSemaphore done;
    std::exception_ptr error;
};

std::shared_ptr<BackgroundRun> runInBackground(const fs::path& bridge, double timeout,
                                               std::shared_ptr<PassiveVerificationToken> token = nullptr) {
    // The job holds its own reference, so a run that outlasts the caller's wait still writes to
    // live memory.
    auto background = std::make_shared<BackgroundRun>();
    WorkerPool::shared().post([background, bridge, timeout, token] {
        // Installed from within the job and put back before the signal, since the pool's thread
        // goes on to other work.
        const auto previous = token ? PassiveVerificationToken::install(token) : nullptr;
        try {
            PTSLService::run(bridge, trackList, timeout);
        } catch (...) {
            background->error = std::current_exception();
        }
        if (token) {
            PassiveVerificationToken::install(previous);
        }
        background->done.release();
    });
    return background;
}

}  // namespace

void run() {
    // Checked before the folder is made or the cancel flag touched, so a refusal changes nothing.
    if (!RuntimeProfile::dataRoot()) {
        throw CaseError(QStringLiteral("profileRequired"));
    }
    const TemporaryFolder folder(QStringLiteral("lumeret-cancel-probe-"));
    // No later spot of this process inherits a cancel the probe made, however it ends.
    struct ClearFlag {
        ~ClearFlag() { SpotCancellation::reset(); }
    } clearFlag;
    const auto script = [&](const QString& name, const QString& body) {
        const QString path = folder.filePath(name);
        writeExecutableScript(path, QStringLiteral("#!/bin/sh\n") + body + QLatin1Char('\n'));
        return localPath(path);
    };
    const QString counter = folder.filePath(QStringLiteral("counter.txt"));
    const QString pidFile = folder.filePath(QStringLiteral("pid.txt"));

    // A host that stays not ready: three attempts, then one readiness probe, and the last answer back.
    SpotCancellation::reset();
    // Each launch appends its first argument to the counter file, which becomes a log of the
    // calls. The script itself ends with status zero, so only its text says that the host is not
    // ready.
    const fs::path unavailable =
        script(QStringLiteral("unavailable.sh"), QStringLiteral("printf '%s\\n' \"$1\" >> ") + shellQuoted(counter) +
                                                     QStringLiteral("\nprintf '%s\\n' 'Pro Tools is not available'"));
    const PTSLService::BridgeResult notReady = PTSLService::run(unavailable, trackList, 5);
    if (!notReady.joined().toLower().contains(QStringLiteral("not available"))) {
        fail(QStringLiteral("retry: unexpected result"));
    }
    const QStringList invocations = lines(counter);
    // Whole lines are compared, so a call with any other command name is counted in neither
    // number. The order of the calls is not checked.
    const qsizetype attempts = invocations.count(QStringLiteral("GetTrackList"));
    const qsizetype probes = invocations.count(QStringLiteral("HostReadyCheck"));
    if (attempts != 3 || probes != 1) {
        fail(QStringLiteral("retry: attempts=%1 probes=%2").arg(attempts).arg(probes));
    }

    // A user cancel ends the running client at once, well inside its own 20 s limit.
    SpotCancellation::reset();
    // The shell writes its own process number and then becomes the sleep through exec, keeping
    // that number; without exec the sleep would be a child with a number of its own. Its 30 s
    // exceed the limits of 20 s and 1 s used below, so it cannot end by itself first.
    const fs::path slow = script(QStringLiteral("slow.sh"), QStringLiteral("printf '%s\\n' \"$$\" > ") +
                                                                shellQuoted(pidFile) + QStringLiteral("\nexec sleep 30"));
    const uint64_t cancelStart = now();
    const auto cancelled = runInBackground(slow, 20);
    // Gives the worker time to start the script and write the pid file, without which the check
    // for a started bridge below fails.
    sleepSeconds(0.5);
    SpotCancellation::cancel();
    // Two seconds is far below both the 20 s limit and the 30 s sleep, so a return in time can
    // come from neither.
    if (!cancelled->done.tryAcquire(1, 2000)) {
        fail(QStringLiteral("cancel: did not return within 2s"));
    }
    const double cancelMs = millisecondsSince(cancelStart);
    if (!hasReason(cancelled->error, DiagnosticReason::cancelled)) {
        fail(QStringLiteral("cancel: wrong error ") + rendering(cancelled->error));
    }
    const QStringList pids = lines(pidFile);
    bool parsed = false;
    // A missing file and an unreadable number both leave parsed false. The check must precede
    // kill, where a pid of 0 would address the probe's own process group.
    const int pid = pids.isEmpty() ? 0 : pids.front().toInt(&parsed);
    if (!parsed) {
        fail(QStringLiteral("cancel: fake bridge never started"));
    }
    sleepSeconds(0.2);
    // Signal 0 delivers nothing and only tests whether the process exists. One that has ended but
    // was not yet collected by its parent still counts, hence the short pause before.
    if (::kill(pid, 0) == 0) {
        fail(QStringLiteral("cancel: process %1 still running").arg(pid));
    }

    // A command past its 1 s limit ends as a time-out.
    SpotCancellation::reset();
    const uint64_t timeoutStart = now();
    std::exception_ptr timeoutError;
    try {
        // Nothing has to interrupt this run, so it stays on the calling thread. The script
        // overwrites the pid file, whose number was already read above.
        PTSLService::run(slow, trackList, 1);
    } catch (...) {
        timeoutError = std::current_exception();
    }
    const double timeoutMs = millisecondsSince(timeoutStart);
    if (!hasReason(timeoutError, DiagnosticReason::processTimeout) || !(timeoutMs < 2500)) {
        fail(QStringLiteral("timeout: error=") + rendering(timeoutError) + QStringLiteral(" ms=") + shortest(timeoutMs));
    }

    // A cancel with nothing running still sets the flag; once cleared, the next command runs.
    SpotCancellation::cancel();
    if (!SpotCancellation::isCancelled()) {
        fail(QStringLiteral("reset: cancel flag not set"));
    }
    SpotCancellation::reset();
    const fs::path fast = script(QStringLiteral("fast.sh"), QStringLiteral("printf '%s\\n' '{}'"));
    const PTSLService::BridgeResult fastResult = PTSLService::run(fast, trackList, 5);
    if (fastResult.exitCode != 0) {
        fail(QStringLiteral("reset: fast bridge exit %1").arg(fastResult.exitCode));
    }

    // Cancellations at the recorded stages: before the destination is read nothing can have been placed.
    const auto operation = std::make_shared<DiagnosticOperation>(DiagnosticArea::proTools,
                                                                 QStringLiteral("spot_cancel_probe"), std::nullopt);
    // The earlier operation is put back before the checks, so a failing one does not leave the
    // probe's operation installed.
    const DiagnosticScope::Operation remembered = DiagnosticScope::install(operation);
    operation->step(DiagnosticStage::readDestination);
    const DiagnosticStage early = currentStage();
    operation->step(DiagnosticStage::place);
    const DiagnosticStage late = currentStage();
    DiagnosticScope::restore(remembered);
    operation->finish(nullptr, QStringLiteral("success"));
    const auto earlyCancel =
        std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::cancelled, DiagnosticArea::proTools, early));
    const auto lateCancel =
        std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::cancelled, DiagnosticArea::proTools, late));
    // Its own reason is commandFailed; it can count as a cancellation only if the classifier
    // follows the error it carries.
    const auto wrapped = std::make_exception_ptr(DiagnosticFailure(
        DiagnosticReason::commandFailed, DiagnosticArea::proTools, DiagnosticStage::place, {}, lateCancel));
    if (SpotCancellation::mayHavePlacedAudio(earlyCancel) || !SpotCancellation::mayHavePlacedAudio(lateCancel) ||
        !SpotCancellation::mayHavePlacedAudio(wrapped) || !SpotCancellation::isCancellation(wrapped)) {
        fail(QStringLiteral("stage: early=") + caseName(early) + QStringLiteral(" late=") + caseName(late));
    }

    // New user input interrupts a passive verification without cancelling the next Spot.
    SpotCancellation::reset();
    const auto token = std::make_shared<PassiveVerificationToken>();
    const auto passive = runInBackground(slow, 20, token);
    sleepSeconds(0.5);
    // Taken after the pause, so it measures the reaction alone. A return after 1.5 s still
    // satisfies the 2 s wait but fails the 1 s limit.
    const uint64_t interruptStart = now();
    token->interrupt();
    const bool returned = passive->done.tryAcquire(1, 2000);
    // The order matters: the error is looked at only once the worker has signalled, as it may
    // still be writing it before that.
    if (!returned || !passive->error || SpotCancellation::isCancelled() || !(millisecondsSince(interruptStart) < 1000)) {
        fail(QStringLiteral("passive verification did not yield promptly without cancelling the next Spot"));
    }

    // The cancel clock started before the half-second pause, so 530 ms measured is printed as 30.
    // The counts can be literal because other values have already failed.
    const QString line = QStringLiteral("spot cancel ok attempts=3 probes=1 cancel_ms=%1 timeout_ms=%2")
                             .arg(static_cast<long long>(cancelMs - 500))
                             .arg(static_cast<long long>(timeoutMs));
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

}  // namespace lumeret::SpotCancelProbe
