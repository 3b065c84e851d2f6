#pragma once

#include "protools/PTSLTransportMode.h"

#include <filesystem>
#include <memory>

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace lumeret {
class PassiveVerificationToken;
}

namespace lumeret::PTSLTransportSelfCheck {

// The steps of run(), each in its own file.
void requestParsing();
void helperLaunchPlan();
void fakeHelperFallbacks(const QString& root);
void processRetrySafety(const QString& root);
void importDeadlineSafety(const QString& root);
void currentTrackEDLGate(const QString& root);
void realHelper(const QString& root);

// How the scenarios below reach what they drive: the spot cancellation and the interruption of a passive
// verification. A test hands in ones that never arrive, to show each scenario still returns within its
// bound, ending what it drives.
struct Interruptions {
    std::function<void()> cancel;                                     // SpotCancellation::cancel when empty
    std::function<void(PassiveVerificationToken& token)> interrupt;  // the token's own interrupt when empty
};
// The cancel the scenarios send: the given one, else the spot cancellation.
void cancelSpot(const Interruptions& interruptions);
// A cancel, then a passive verification, against a helper that never answers: each returns within 2 s.
// The helper beside `executable` is written here; `calls` is the client's log.
void hangingHelperScenarios(const std::filesystem::path& executable, const QString& calls,
                            const Interruptions& interruptions = {});
// A cancel against the helper already set up for a silent host returns within 2 s; the milliseconds it took.
double silentHostCancel(const std::filesystem::path& executable, const Interruptions& interruptions = {});

// Fixture helpers of the scripted helpers.
// Writes "#!/bin/sh", the body and a newline as an executable script.
void script(const QString& path, const QString& body);
// The file's non-empty lines; a missing file has none.
QStringList lines(const QString& path);
// ["a", "b"] as the failure texts write a list.
QString listText(const QStringList& entries);
// A folder only we may write: the transport starts no helper from a folder others may write.
QString privateFolder(const QString& path);

// What an operation threw, or null.
std::exception_ptr thrownBy(const std::function<void()>& operation);
// True when the error is a DiagnosticFailure with that reason's raw value.
bool failedWith(const std::exception_ptr& error, const char* reason);
// "nil" or "Optional(<description>)", as the failure texts write an optional error.
QString optionalErrorText(const std::exception_ptr& error);
double millisecondsSince(std::chrono::steady_clock::time_point start);

// The transport-mode override set for a sub-check; the one found is put back however it ends.
class TransportOverride {
public:
    explicit TransportOverride(std::optional<PTSLTransportMode> mode) : previous_(PTSLTransport::setOverride(mode)) {}
    // Only remembers the override.
    TransportOverride() : previous_(PTSLTransport::setOverride(std::nullopt)) { PTSLTransport::setOverride(previous_); }
    ~TransportOverride() { PTSLTransport::setOverride(previous_); }
    TransportOverride(const TransportOverride&) = delete;
    TransportOverride& operator=(const TransportOverride&) = delete;

private:
    std::optional<PTSLTransportMode> previous_;
};

// An operation run on a thread of its own while the check cancels or interrupts it. An operation still
// running when the check lets go of it is stopped with `stop` (again while it keeps running), then joined:
// a check never waits past its bound for what it drives, and leaves no thread behind.
class BackgroundRun {
public:
    BackgroundRun(std::function<void()> operation, std::function<void()> stop);
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // False when it did not end within the time.
    bool wait(std::chrono::milliseconds limit);
    std::exception_ptr error();

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    bool done_ = false;
    std::exception_ptr error_;
    std::function<void()> stop_;
    std::thread thread_;
};

}  // namespace lumeret::PTSLTransportSelfCheck
