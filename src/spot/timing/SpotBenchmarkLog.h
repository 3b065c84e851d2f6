#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace lumeret {

// How long each step of a spot takes: one JSON line per event appended to "Lumeret Benchmark.jsonl"
// on the user's desktop, only in benchmark builds (BundleInfo::speedTestBuild, the program
// lumeret-speedtest or a tree configured with LUMERET_SPEED_TEST). Observers see every event either
// way. Logging never fails its caller: a line that cannot be written is lost.
namespace SpotBenchmarkLog {

enum class Operation { currentTrack, newTrack, dragAndDrop, multiTrackGroup };
enum class Phase {
    context,
    sessionDirectory,
    sessionDirectoryVerify,
    render,
    preflight,
    reserveName,
    prepareMedia,
    importAudio,
    placeAudio,
    clickToSend,
    verifyPlacement,
    spotTotal,
    complete,
};
enum class Outcome { success, sent, failure, cancelled };

QString rawValue(Operation operation);
QString rawValue(Phase phase);
QString rawValue(Outcome outcome);

inline const QString logFileName = QStringLiteral("Lumeret Benchmark.jsonl");

// The process-wide switches, each computed once on first use.
bool isBenchmarkBuild();
bool isEnabled();
std::optional<std::filesystem::path> logURL();
// Where the log goes: the desktop folder the system names (XDG_DESKTOP_DIR, else ~/Desktop), or
// "<root>/Desktop" under a test data root, so a test profile writes nothing outside itself. Nothing
// when the system names no desktop.
std::optional<std::filesystem::path> defaultLogURL(const std::optional<QString>& testDataRoot);

// Tests: replaces the switches (nullopt for both goes back to the computed ones).
void overrideForTesting(std::optional<bool> enabled, std::optional<std::filesystem::path> logURL);

// A free text redacted (URLs, media names, paths, ids, quoted names, non-ASCII) and bounded to 400
// characters.
QString safeFailureMessage(const QString& text);
// The same for an error's description (a DiagnosticFailure's underlying error when it has one).
QString safeFailureMessage(const std::exception_ptr& error);
// One to four dot-separated numbers, else "unknown".
QString acceptableVersion(const std::optional<QString>& text);

class OperationLog {
public:
    using EventObserver = std::function<void(const QString& event, std::optional<Phase> phase)>;
    using DurationObserver = std::function<void(Phase phase, double durationMs)>;

    // Appends "start".
    explicit OperationLog(Operation operation, const std::optional<QString>& proToolsVersion = std::nullopt,
                          EventObserver eventObserver = {});
    OperationLog(const OperationLog&) = delete;
    OperationLog& operator=(const OperationLog&) = delete;

    const QString& id() const { return id_; }
    Operation operation() const { return operation_; }
    void setDurationObserverForSelfCheck(DurationObserver observer);

    // Negative, NaN and infinite durations are ignored.
    void record(Phase phase, double durationMs);
    // Only the first call acts: "phase" spot_total, then "finish".
    void finish(Outcome outcome);
    void recordMetadata(bool preserved, bool conformed, bool fallback);
    void recordFailure(const std::exception_ptr& error, bool verification = false);
    void recordComplete(const QString& emitter);
    void recordSessionDirectory(const QString& source, double durationMs);
    void recordSessionDirectoryVerification(const QString& source, double durationMs);
    void recordPreflightCheckpoint(const QString& checkpoint);
    // The context duration plus the time since creation; nothing before a context duration.
    void recordClickToSend();
    void recordGroupVerification(const QStringList& states, bool mediaVerified, int attempt);
    void recordCollapseObservation(int attempt, int startMatches, int endMatches);
    void recordTrackMismatch(std::optional<int> expected, int actual);
    void recordClipIDCount(int expected, int actual);
    // "phase_failure" for a phase whose command could not be sent or did not answer.
    void recordPhaseFailure(Phase phase) { append(QStringLiteral("phase_failure"), phase); }

private:
    void append(const QString& event, std::optional<Phase> phase = std::nullopt,
                std::optional<double> durationMs = std::nullopt, std::optional<Outcome> outcome = std::nullopt,
                const nlohmann::json& fields = nlohmann::json::object());
    double millisecondsSinceStart() const;

    QString id_;
    Operation operation_;
    uint64_t startedUptime_;
    std::optional<nlohmann::json> metadata_;
    mutable std::mutex lock_;
    bool ended_ = false;
    std::optional<double> capturedContextMs_;
    DurationObserver durationObserver_;
    EventObserver eventObserver_;
};

}  // namespace SpotBenchmarkLog
}  // namespace lumeret
