/*
 * Gives transport checks their tools: fake shell scripts, private folders, text for messages,
 * captured errors and operations run on a second thread. An operation's exception is caught as an
 * exception_ptr, so a check can carry it across threads, match its reason or print it. A
 * background run publishes its result under a mutex, and its destructor does not return until the
 * operation has ended.
 */
#include "diagnostics/DiagnosticFailure.h"
#include "selfcheck/kit/FakeScripts.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/transport/PTSLTransportChecks.h"
#include "spot/SpotCancellation.h"

#include <QDir>
#include <QFile>

namespace lumeret::PTSLTransportSelfCheck {

void script(const QString& path, const QString& body) {
    writeExecutableScript(path, QStringLiteral("#!/bin/sh\n") + body + QLatin1Char('\n'));
}

// An unreadable or missing file gives the same empty list as an empty one, and blank lines are
// dropped.
QStringList lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString listText(const QStringList& entries) {
    QStringList quoted;
    for (const QString& entry : entries) quoted << QLatin1Char('"') + entry + QLatin1Char('"');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString privateFolder(const QString& path) {
    if (!QDir().mkpath(path) || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        throw SelfCheckError::assertion(QStringLiteral("could not create ") + QDir(path).dirName());
    return path;
}

std::exception_ptr thrownBy(const std::function<void()>& operation) {
    try {
        operation();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// No error, a different exception type and a different reason all give false; only a
// DiagnosticFailure with exactly this raw reason matches.
bool failedWith(const std::exception_ptr& error, const char* reason) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const DiagnosticFailure& failure) {
        return rawValue(failure.reason()) == QLatin1String(reason);
    } catch (...) {
        return false;
    }
}

QString optionalErrorText(const std::exception_ptr& error) {
    if (!error) return QStringLiteral("nil");
    return QStringLiteral("Optional(") + SelfCheckError::textForm(error) + QLatin1Char(')');
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void cancelSpot(const Interruptions& interruptions) {
    if (interruptions.cancel) {
        interruptions.cancel();
    } else {
        SpotCancellation::cancel();
    }
}

// The thread starts inside the initialiser list and uses mutex_, error_, done_ and signal_, so
// those members must be constructed before thread_.
BackgroundRun::BackgroundRun(std::function<void()> operation, std::function<void()> stop)
    : stop_(std::move(stop)), thread_([this, operation = std::move(operation)] {
          const std::exception_ptr error = thrownBy(operation);
          {
              std::lock_guard guard(mutex_);
              error_ = error;
              done_ = true;
          }
          signal_.notify_all();
      }) {}

BackgroundRun::~BackgroundRun() {
    // The first wait has a zero limit, so a finished run is never told to stop. Otherwise stop_ is
    // called at once and again after each further 250 ms, so it must tolerate repeated calls.
    for (std::chrono::milliseconds slice {0}; !wait(slice); slice = std::chrono::milliseconds(250)) {
        if (stop_) stop_();
    }
    thread_.join();
}

bool BackgroundRun::wait(std::chrono::milliseconds limit) {
    std::unique_lock guard(mutex_);
    return signal_.wait_for(guard, limit, [this] { return done_; });
}

// Null means either success or not finished yet; wait must have returned true before the two can
// be told apart.
std::exception_ptr BackgroundRun::error() {
    std::lock_guard guard(mutex_);
    return error_;
}

}  // namespace lumeret::PTSLTransportSelfCheck
