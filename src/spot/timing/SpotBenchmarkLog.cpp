/*
 * Turns the progress of a spot into JSON lines. An OperationLog fixes its id, start time and
 * bundle metadata on construction; its record methods check their arguments and hand an event to
 * append, which tells the event observer first and then, when logging is enabled, builds the line
 * and passes it to write. The switches and the file are shared by the whole process, with one lock
 * for the overrides and another for the appends. An operation's own lock guards its end flag,
 * context duration and duration observer, and is released before an observer or the file is
 * touched.
 */
#include "spot/timing/SpotBenchmarkLog.h"

#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/DiagnosticFailure.h"
#include "platform/BundleInfo.h"
#include "platform/JsonWriter.h"
#include "platform/NativeError.h"
#include "platform/RuntimeProfile.h"
#include "transfer/PTSLError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace lumeret::SpotBenchmarkLog {

namespace {

struct Switches {
    bool enabled = false;
    std::optional<std::filesystem::path> url;
};

std::mutex switchesLock;
// While set, this replaces the computed switches as a whole, not field by field. Guarded by
// switchesLock.
std::optional<Switches> overridden;

const Switches& computedSwitches() {
    static const Switches computed = [] {
        Switches s;
        s.enabled = BundleInfo::speedTestBuild;
        s.url = defaultLogURL(RuntimeProfile::dataRoot());
        return s;
    }();
    return computed;
}

Switches switches() {
    // The result is a copy, so a caller can go on using it after the lock is released and an
    // override changes.
    std::lock_guard guard(switchesLock);
    return overridden ? *overridden : computedSwitches();
}

// Serialises appends from every operation, so lines never interleave.
std::mutex writeLock;

void write(const std::string& line) {
    // Read before writeLock is taken, so the two locks are never held together.
    const auto url = switches().url;
    if (!url) return;
    std::lock_guard guard(writeLock);
    // The desktop folder may not exist yet (a fresh account, a test profile): the log makes it.
    std::error_code ignored;
    std::filesystem::create_directories(url->parent_path(), ignored);
    // O_APPEND places each write at the current end of the file, and the file is opened anew for
    // each line, so a log deleted between two events is created again.
    const int fd = ::open(url->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char* bytes = line.data();
    size_t left = line.size();
    bool failed = false;
    // A write may take only part of the line, so the loop advances by what was accepted: 300 bytes
    // with 200 written leaves 100 for the next turn. An interrupted call is simply repeated.
    while (left > 0) {
        const ssize_t written = ::write(fd, bytes, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        bytes += written;
        left -= size_t(written);
    }
    // The line is forced to disk before the caller goes on, so it outlives a crash right after the
    // event. The price is that a logged event waits for the disk.
    if (!failed) (void)::fsync(fd);
    ::close(fd);
}

double roundedToHundredths(double value) { return std::round(value * 100.0) / 100.0; }

// Whole numbers as integers, as the platform's JSON writer prints them ("40", not "40.0").
nlohmann::json number(double value) {
    // Below 9.0e15 a double still holds whole numbers exactly and the cast to int64_t cannot
    // overflow. A duration of 40.001 ms is rounded to 40.0 first and then printed as 40, while
    // 12.346 becomes 12.35.
    if (value == std::trunc(value) && std::fabs(value) < 9.0e15) return int64_t(value);
    return value;
}

const char* architecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "i386";
#else
    return "unknown";
#endif
}

nlohmann::json gatherMetadata(const std::optional<QString>& proToolsVersion) {
    const BundleInfo bundle = BundleInfo::main();
    const auto text = [&](const QString& key) -> std::optional<QString> {
        const auto value = bundle.object(key);
        // A bundle value of another type counts as absent, and acceptableVersion then turns it
        // into "unknown".
        if (!value || value->typeId() != QMetaType::QString) return std::nullopt;
        return value->toString();
    };
    // Pro Tools never runs beside us here, so there is no running host's bundle to read: the
    // caller's version text is the only source.
    return {{"app_version", acceptableVersion(text(QStringLiteral("CFBundleShortVersionString"))).toStdString()},
            {"app_build", acceptableVersion(text(QStringLiteral("CFBundleVersion"))).toStdString()},
            {"pro_tools_version", acceptableVersion(proToolsVersion).toStdString()},
            {"architecture", architecture()}};
}

bool isOneOf(const QString& value, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (value == QLatin1String(name)) return true;
    }
    return false;
}

}  // namespace

// These texts are the "operation" values in the log, so renaming one breaks whatever reads older
// lines. The switch has no default, which lets the compiler point out an enumerator without a
// text.
QString rawValue(Operation operation) {
    switch (operation) {
    case Operation::currentTrack: return QStringLiteral("current_track");
    case Operation::newTrack: return QStringLiteral("new_track");
    case Operation::dragAndDrop: return QStringLiteral("drag_and_drop");
    case Operation::multiTrackGroup: return QStringLiteral("multi_track_group");
    }
    return {};
}

QString rawValue(Phase phase) {
    switch (phase) {
    case Phase::context: return QStringLiteral("context");
    case Phase::sessionDirectory: return QStringLiteral("session_dir");
    case Phase::sessionDirectoryVerify: return QStringLiteral("session_dir_verify");
    case Phase::render: return QStringLiteral("render");
    case Phase::preflight: return QStringLiteral("preflight");
    case Phase::reserveName: return QStringLiteral("reserve_name");
    case Phase::prepareMedia: return QStringLiteral("prepare_media");
    case Phase::importAudio: return QStringLiteral("import_audio");
    case Phase::placeAudio: return QStringLiteral("place_audio");
    case Phase::clickToSend: return QStringLiteral("click_to_send");
    case Phase::verifyPlacement: return QStringLiteral("verify_placement");
    case Phase::spotTotal: return QStringLiteral("spot_total");
    case Phase::complete: return QStringLiteral("complete");
    }
    return {};
}

QString rawValue(Outcome outcome) {
    switch (outcome) {
    case Outcome::success: return QStringLiteral("success");
    case Outcome::sent: return QStringLiteral("sent");
    case Outcome::failure: return QStringLiteral("failure");
    case Outcome::cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

std::optional<std::filesystem::path> defaultLogURL(const std::optional<QString>& testDataRoot) {
    const QString desktop = testDataRoot ? QDir(*testDataRoot).filePath(QStringLiteral("Desktop"))
                                         : QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Checked before the file name is added; an empty folder would otherwise give a relative path
    // in the working directory.
    if (desktop.isEmpty()) return std::nullopt;
    return std::filesystem::path(QFile::encodeName(desktop).toStdString()) / QFile::encodeName(logFileName).toStdString();
}

bool isBenchmarkBuild() { return switches().enabled; }
bool isEnabled() { return isBenchmarkBuild(); }
std::optional<std::filesystem::path> logURL() { return switches().url; }

void overrideForTesting(std::optional<bool> enabled, std::optional<std::filesystem::path> logURL) {
    std::lock_guard guard(switchesLock);
    if (!enabled && !logURL) {
        overridden.reset();
        return;
    }
    // One argument alone still replaces both switches: true without a URL enables logging but
    // leaves write nowhere to go, and a URL without a flag leaves logging off.
    overridden = Switches{enabled.value_or(false), std::move(logURL)};
}

// Keeps free text out of the version fields: "2024.10.1" passes, while "2024.10b" and "1.2.3.4.5"
// become "unknown".
QString acceptableVersion(const std::optional<QString>& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+(?:\\.[0-9]+){0,3}$"));
    if (text && pattern.match(*text).hasMatch()) return *text;
    return QStringLiteral("unknown");
}

QString safeFailureMessage(const QString& text) {
    // The order matters. URLs go first, or the path rule would take their slashes and leave
    // "https:" behind; quoted text goes after paths, so it also swallows their placeholder. For
    // example, Cannot open "/Vol/A/kick.wav" turns into "/Vol/A/<media>", then "<path>", and ends
    // as Cannot open <name>. The media rule accepts spaces, so an unquoted Could not read kick.wav
    // shrinks to <media> alone.
    static const std::pair<QRegularExpression, QString> rules[] = {
        {QRegularExpression(QStringLiteral("https?://\\S+")), QStringLiteral("<url>")},
        {QRegularExpression(QStringLiteral("[A-Za-z0-9_ .'-]+\\.(?:wav|wave|bwf|aif|aiff|flac|caf|mp3|mxf)")),
         QStringLiteral("<media>")},
        {QRegularExpression(QStringLiteral("/[^\"\\n]+")), QStringLiteral("<path>")},
        {QRegularExpression(QStringLiteral("\\{[^}]*\\}")), QStringLiteral("<id>")},
        {QRegularExpression(QStringLiteral("\"[^\"]*\"")), QStringLiteral("<name>")},
        {QRegularExpression(QStringLiteral("[^ -~]")), QStringLiteral(" ")},
    };
    QString result = text;
    for (const auto& [pattern, replacement] : rules) result.replace(pattern, replacement);
    // Cut only after the replacements: cutting first could take the extension off a media name or
    // the closing quote off a session name, and the rules would no longer match it.
    return result.left(400).trimmed();
}

QString safeFailureMessage(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const DiagnosticFailure& failure) {
        // The wrapper is opened one level deep: the underlying error is described as it is, even
        // if it wraps another. A failure without one falls through to the description of the error
        // itself.
        if (failure.underlying) return safeFailureMessage(describeError(failure.underlying));
    } catch (...) {
    }
    return safeFailureMessage(describeError(error));
}

OperationLog::OperationLog(Operation operation, const std::optional<QString>& proToolsVersion,
                           EventObserver eventObserver)
    : id_(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()),
      operation_(operation),
      startedUptime_(DiagnosticClock::uptimeNanoseconds()),
      eventObserver_(std::move(eventObserver)) {
    // Gathered once and merged into each later line, so bundle lookups do not add to the steps
    // being timed. An operation created while logging is off has no metadata, even if logging is
    // enabled later.
    if (isEnabled()) metadata_ = gatherMetadata(proToolsVersion);
    append(QStringLiteral("start"));
}

void OperationLog::setDurationObserverForSelfCheck(DurationObserver observer) {
    std::lock_guard guard(lock_);
    // Takes the lock because record may be copying the observer on another thread.
    durationObserver_ = std::move(observer);
}

double OperationLog::millisecondsSinceStart() const {
    return double(DiagnosticClock::uptimeNanoseconds() - startedUptime_) / 1'000'000.0;
}

void OperationLog::append(const QString& event, std::optional<Phase> phase, std::optional<double> durationMs,
                          std::optional<Outcome> outcome, const nlohmann::json& fields) {
    // Runs before the enabled check, so observers also work in ordinary builds. For the "start"
    // event this happens inside the constructor.
    if (eventObserver_) eventObserver_(event, phase);
    if (!isEnabled()) return;
    // A duration JSON cannot carry (NaN, infinity) loses the line, as a serialisation error does.
    if (durationMs && !std::isfinite(*durationMs)) return;

    nlohmann::json line = nlohmann::json::object();
    line["schema"] = 1;
    line["timestamp"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    line["event"] = event.toStdString();
    line["operation_id"] = id_.toStdString();
    line["operation"] = rawValue(operation_).toStdString();
    if (metadata_) line.update(*metadata_);
    if (phase) line["phase"] = rawValue(*phase).toStdString();
    if (durationMs) line["duration_ms"] = number(roundedToHundredths(*durationMs));
    if (outcome) line["outcome"] = rawValue(*outcome).toStdString();
    // Merged last, so an event's own field would replace a common one of the same name; new field
    // names must not collide with those above.
    line.update(fields);
    std::string text;
    try {
        text = JsonWriter::write(line);
    } catch (...) {
        return;
    }
    text.push_back('\n');
    write(text);
}

void OperationLog::record(Phase phase, double durationMs) {
    if (!std::isfinite(durationMs) || durationMs < 0) return;
    DurationObserver observer;
    {
        std::lock_guard guard(lock_);
        // Copied under the lock and called after its release, so an observer may itself call back
        // into this log without deadlock.
        observer = durationObserver_;
        // Kept for recordClickToSend. A second context duration replaces the first.
        if (phase == Phase::context) capturedContextMs_ = durationMs;
    }
    if (observer) observer(phase, durationMs);
    append(QStringLiteral("phase"), phase, durationMs);
}

void OperationLog::finish(Outcome outcome) {
    {
        std::lock_guard guard(lock_);
        if (ended_) return;
        // Set under the lock, so of two threads finishing at once just one writes the closing
        // lines. The flag stops nothing else: other events are still logged after the finish.
        ended_ = true;
    }
    // Measured once, so the spot_total line and the finish line carry the same duration. Both go
    // straight to append, and the duration observer is not told of them.
    const double total = millisecondsSinceStart();
    append(QStringLiteral("phase"), Phase::spotTotal, total);
    append(QStringLiteral("finish"), std::nullopt, total, outcome);
}

void OperationLog::recordMetadata(bool preserved, bool conformed, bool fallback) {
    append(QStringLiteral("metadata"), std::nullopt, std::nullopt, std::nullopt,
           {{"metadata_preserved", preserved}, {"conformed", conformed}, {"fallback", fallback}});
}

// Sorts the error into a domain and code by rethrowing it. A null error or an unrecognised type
// stays at "other" with code 1; a NativeError from a domain not listed here is "other" too, but
// keeps its own code.
void OperationLog::recordFailure(const std::exception_ptr& error, bool verification) {
    QString domain = QStringLiteral("other");
    int64_t code = 1;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const NativeError& native) {
        code = native.code();
        if (native.domain() == NativeError::fileDomain) domain = QStringLiteral("cocoa");
        else if (native.domain() == NativeError::posixDomain) domain = QStringLiteral("posix");
        else if (native.domain() == NativeError::statusDomain) domain = QStringLiteral("osstatus");
    } catch (const PTSLError& ptsl) {
        domain = QStringLiteral("ptsl");
        code = int64_t(ptsl.value());
    } catch (...) {
    }
    nlohmann::json fields = {{"error_domain", domain.toStdString()},
                             {"error_code", code},
                             {"failure_message", safeFailureMessage(error).toStdString()}};
    if (verification) fields["verification"] = "spot_placement";
    append(QStringLiteral("failure_detail"), std::nullopt, std::nullopt, std::nullopt, fields);
}

void OperationLog::recordComplete(const QString& emitter) {
    // Only these fixed names are accepted. Another emitter drops the event before append, so
    // observers do not see it either; a new call site has to be added here.
    if (!isOneOf(emitter, {"proceedWithSpot", "runPlannedSpots", "renderForDrag", "spotSequentially",
                           "sendPackageToNewTracks"}))
        return;
    append(QStringLiteral("complete"), Phase::complete, std::nullopt, std::nullopt, {{"emitter", emitter.toStdString()}});
}

void OperationLog::recordSessionDirectory(const QString& source, double durationMs) {
    if (!isOneOf(source, {"hit", "query", "invalidated"})) return;
    // Uses append rather than record, so this duration reaches the log but not the duration
    // observer.
    append(QStringLiteral("session_dir"), Phase::sessionDirectory, durationMs, std::nullopt,
           {{"source", source.toStdString()}});
}

void OperationLog::recordSessionDirectoryVerification(const QString& source, double durationMs) {
    if (!isOneOf(source, {"hit_verified", "hit_changed"})) return;
    append(QStringLiteral("session_dir_verify"), Phase::sessionDirectoryVerify, durationMs, std::nullopt,
           {{"source", source.toStdString()}});
}

void OperationLog::recordPreflightCheckpoint(const QString& checkpoint) {
    // A checkpoint outside this list is dropped without a sign to the caller.
    if (!isOneOf(checkpoint, {"preflight_started", "track_selected", "baseline_read", "host_active", "state_verified"}))
        return;
    append(QStringLiteral("preflight_checkpoint"), std::nullopt, std::nullopt, std::nullopt,
           {{"checkpoint", checkpoint.toStdString()}});
}

void OperationLog::recordClickToSend() {
    std::optional<double> context;
    {
        std::lock_guard guard(lock_);
        // Copied in its own scope because record takes the same lock, which is not recursive;
        // holding it across that call would deadlock.
        context = capturedContextMs_;
    }
    if (!context) return;
    // The context is measured apart from this operation's clock and added to it: a context of 120
    // ms and a call 300 ms after creation give 420 ms.
    record(Phase::clickToSend, *context + millisecondsSinceStart());
}

void OperationLog::recordGroupVerification(const QStringList& states, bool mediaVerified, int attempt) {
    if (states.size() > 64 || attempt < 1 || attempt > 3) return;
    nlohmann::json list = nlohmann::json::array();
    for (const QString& state : states) {
        // One unknown state discards the whole event, so a logged list is complete and in the
        // caller's order. An empty list is accepted.
        if (!isOneOf(state, {"verified", "absent", "ambiguous"})) return;
        list.push_back(state.toStdString());
    }
    append(QStringLiteral("group_verification"), std::nullopt, std::nullopt, std::nullopt,
           {{"group_states", list}, {"media_verified", mediaVerified}, {"attempt", attempt}});
}

void OperationLog::recordCollapseObservation(int attempt, int startMatches, int endMatches) {
    if (attempt != 1 && attempt != 2) return;
    append(QStringLiteral("collapse_observation"), std::nullopt, std::nullopt, std::nullopt,
           {{"attempt", attempt}, {"start_matches", startMatches}, {"end_matches", endMatches}});
}

void OperationLog::recordTrackMismatch(std::optional<int> expected, int actual) {
    // Nothing is logged for an unknown actual count (zero or less) or for a match. Expected 1 and
    // actual 2 is logged with both numbers; with no expectation, just the actual one is.
    if (actual <= 0 || (expected && *expected == actual)) return;
    nlohmann::json fields = {{"track_mismatch", true}, {"actual_channels", actual}};
    if (expected) fields["expected_channels"] = *expected;
    append(QStringLiteral("track_mismatch"), std::nullopt, std::nullopt, std::nullopt, fields);
}

void OperationLog::recordClipIDCount(int expected, int actual) {
    // The counts are not compared here: the caller must call this only when they differ.
    append(QStringLiteral("clip_count_mismatch"), std::nullopt, std::nullopt, std::nullopt,
           {{"clip_count_mismatch", true}, {"expected_clips", expected}, {"actual_clips", actual}});
}

}  // namespace lumeret::SpotBenchmarkLog
