/*
 * Builds a snapshot of the diagnostic history around a moment by copying matching events into one
 * events.jsonl and recording what is missing. exportHistory() creates the folder, then feeds
 * entries to SnapshotWork::handle() in a fixed order: pinned incident context, essential segments,
 * activity segments, legacy files and, in some cases, lines from memory. handle() checks,
 * deduplicates, filters and writes an entry while updating the snapshot's counters, so the source
 * read first wins. Afterwards notes are added from the store's state, and notes and counters
 * together decide coverage.complete.
 */
#include "diagnostics/store/DiagnosticSnapshotExporter.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/JsonReader.h"

#include "diagnostics/internal/DiagnosticCatalog.h"
#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/store/DiagnosticFiles.h"
#include "diagnostics/store/DiagnosticSnapshot.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/CancellationError.h"
#include "platform/FileOps.h"
#include "platform/JsonWriter.h"
#include "platform/NativeError.h"

#include <QDir>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace lumeret {
namespace {

constexpr double windowBefore = 3600.0;
constexpr double windowAfter = 2.0;
constexpr int64_t incidentReadLimit = 524288;
constexpr size_t recentLimit = 128;
constexpr size_t errorLimit = 64;
constexpr qsizetype exportedKeyLimit = 1024;
// Held back from exportBytes when events are written: with a limit of 10485760, events stop at
// 9437184 bytes.
constexpr int64_t exportReserve = 1048576;

// The completeness test in exportHistory() searches the notes for the word "unreadable", so
// rewording this text changes its result.
const QString unreadableNote = QStringLiteral("A diagnostic segment was unreadable.");

void checkCancelled(const std::function<bool()>& cancelled) {
    if (cancelled()) {
        throw CancellationError();
    }
}

std::string exportLine(const DiagnosticDetails& entry) {
    return JsonWriter::write(detailsToJson(entry), JsonWriter::Style::compact) + '\n';
}

std::optional<double> modificationTime(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

// A fresh owner-only folder "lumeret-support-<UUID>" in the temporary folder. What a run that ended
// with a snapshot still open left behind, the next launch sweeps.
std::filesystem::path makeSnapshotFolder(const std::filesystem::path& parent) {
    const std::filesystem::path base = parent.empty() ? std::filesystem::path(QDir::tempPath().toStdString()) : parent;
    std::error_code ignored;
    std::filesystem::create_directories(base, ignored);
    for (int attempt = 0; attempt < 10; ++attempt) {
        const std::filesystem::path candidate =
            base / ("lumeret-support-" + DiagnosticStore::newLaunchID().toStdString());
        // mkdir fails on an existing name, so success means the folder is new. Only EEXIST leads
        // to another name; other errors are thrown at once.
        if (::mkdir(candidate.c_str(), S_IRWXU) == 0) {
            // mkdir's mode passes through the umask; the folder must be exactly owner-only.
            ::chmod(candidate.c_str(), S_IRWXU);
            return candidate;
        }
        if (errno != EEXIST) {
            throw NativeError::fileWrite(errno, QStringLiteral("Could not create the snapshot folder."));
        }
    }
    throw NativeError::fileWrite(EEXIST);
}

// The write end of "events.jsonl"; closing errors are ignored.
class ExportFile {
public:
    explicit ExportFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR)) {
        if (fd_ < 0) {
            throw NativeError(NativeError::fileDomain, NativeError::fileWriteUnknown);
        }
    }
    ~ExportFile() { close(); }
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    void write(const std::string& bytes) {
        size_t offset = 0;
        while (offset < bytes.size()) {
            const ssize_t count = ::write(fd_, bytes.data() + offset, bytes.size() - offset);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            // A return of 0 sets no errno, so EIO is reported for it.
            if (count <= 0) {
                throw NativeError::fileWrite(count < 0 ? errno : EIO);
            }
            offset += static_cast<size_t>(count);
        }
    }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            // Marks the file as closed, so the destructor's call after an explicit close() cannot
            // hit a reused descriptor number.
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// The working state of one snapshot, discarded when it returns.
struct SnapshotWork {
    DiagnosticSnapshot& snapshot;
    ExportFile& file;
    const DiagnosticStoreLimits& limits;
    double start = 0.0;
    double end = 0.0;
    QSet<QString> essentialKeys;
    QSet<QString> exportedKeys;
    QSet<QString> launches;
    int64_t written = 0;
    std::optional<double> earliest;
    std::optional<double> latest;
    std::optional<double> launchBoundary;

    void handle(const DiagnosticDetails& candidate, bool essential, bool pinned);
};

// The order of the steps matters: essential keys and launch facts are also taken from entries
// outside the window, so both come before the window test.
void SnapshotWork::handle(const DiagnosticDetails& candidate, bool essential, bool pinned) {
    DiagnosticCoverage& coverage = snapshot.coverage;
    const auto timeText = candidate.constFind(QStringLiteral("time"));
    const std::optional<double> time =
        timeText == candidate.constEnd() ? std::nullopt : DiagnosticClock::date(timeText.value());
    if (!time) {
        coverage.invalidLines += 1;
        return;
    }
    const std::optional<DiagnosticDetails> exported = DiagnosticCatalog::exportEntry(candidate);
    if (!exported) {
        coverage.invalidLines += 1;
        return;
    }

    // An event is identified by session and sequence: sequence 12 gives the session followed by
    // ":12", or "legacy:12" without a session_id.
    const QString session = exported->contains(QStringLiteral("session_id")) ? exported->value(QStringLiteral("session_id"))
                                                                             : QStringLiteral("legacy");
    const QString key = session + QLatin1Char(':') + exported->value(QStringLiteral("sequence"));
    // Essential sources are read before activity, so their keys are known when the activity copy
    // of an event arrives, and that copy is dropped.
    if (essential) {
        if (essentialKeys.contains(key)) {
            return;
        }
        essentialKeys.insert(key);
    } else if (essentialKeys.contains(key)) {
        return;
    }

    const QString event = exported->value(QStringLiteral("event"), QStringLiteral("unknown"));
    // The earliest launch is kept, even one before the window: with start at 6400 and launches at
    // 5000 and 8000 the boundary is 5000, which shows that the history reaches back past the
    // start. Pinned entries do not count here.
    if (!pinned && event == QLatin1String("app_launch") && *time <= end) {
        launchBoundary = launchBoundary ? std::min(*launchBoundary, *time) : *time;
        QStringList keys = DiagnosticCatalog::versionKeys().values();
        keys << QStringLiteral("architecture") << QStringLiteral("translated") << QStringLiteral("transfer_mode");
        for (const QString& name : keys) {
            const auto found = exported->constFind(name);
            if (found != exported->constEnd()) {
                // insert replaces, so of several launches the one handled last sets the value.
                snapshot.environment.insert(name, found.value());
            }
        }
    }

    // Pinned entries may be older than the window but not later than its end.
    const bool inWindow = (*time >= start && *time <= end) || (pinned && *time <= end);
    if (!inWindow || exportedKeys.contains(key)) {
        return;
    }
    // Recorded before the limits are tested, so a discarded event that turns up again is not
    // counted twice while its key is held.
    exportedKeys.insert(key);

    const std::string line = exportLine(*exported);
    const auto size = static_cast<int64_t>(line.size());
    if (size > limits.eventBytes || coverage.events >= limits.exportEvents ||
        written + size > limits.exportBytes - exportReserve) {
        coverage.discarded += 1;
        return;
    }
    file.write(line);
    written += size;
    coverage.events += 1;
    // Bounds the set by emptying it once it holds more than 1024 keys. Repeats of activity events
    // are then found only among keys added since; essential ones are still caught by
    // essentialKeys.
    if (exportedKeys.size() > exportedKeyLimit) {
        exportedKeys.clear();
    }
    earliest = earliest ? std::min(*earliest, *time) : *time;
    latest = latest ? std::max(*latest, *time) : *time;
    if (exported->contains(QStringLiteral("session_id"))) {
        launches.insert(exported->value(QStringLiteral("session_id")));
    }
    snapshot.counts[event] += 1;
    coverage.grouped += DiagnosticCatalog::parseInteger(exported->value(QStringLiteral("grouped"))).value_or(0);

    snapshot.recent.push_back(*exported);
    // Sources are read file by file, so events need not arrive in time order; sorting first makes
    // the 129th entry push out the earliest instead of the first to arrive. Times are compared as
    // text, which is right only while the stamps share one fixed-width format.
    std::stable_sort(snapshot.recent.begin(), snapshot.recent.end(), [](const DiagnosticDetails& a, const DiagnosticDetails& b) {
        return a.value(QStringLiteral("time")) < b.value(QStringLiteral("time"));
    });
    if (snapshot.recent.size() > recentLimit) {
        snapshot.recent.erase(snapshot.recent.begin());
    }

    const QString outcome = exported->value(QStringLiteral("outcome"));
    if (event.contains(QLatin1String("failed")) || event.contains(QLatin1String("failure")) ||
        outcome == QLatin1String("failure") || outcome == QLatin1String("partial")) {
        snapshot.errors.push_back(*exported);
        if (snapshot.errors.size() > errorLimit) {
            snapshot.errors.erase(snapshot.errors.begin());
        }
    }
}

QString gapReason(const QString& reason) {
    if (reason == QLatin1String("retention_evicted") || reason == QLatin1String("write_failure") ||
        reason == QLatin1String("queue_or_catalog_loss")) {
        return reason;
    }
    // Other reasons are replaced, so no free text from a gap record gets into a note.
    return QStringLiteral("unknown_gap");
}

}  // namespace

DiagnosticSnapshotExporter::DiagnosticSnapshotExporter(std::filesystem::path root, const DiagnosticStoreLimits& limits,
                                                       std::filesystem::path temporaryDirectory)
    : root_(std::move(root)), limits_(limits), temporaryDirectory_(std::move(temporaryDirectory)) {}

std::shared_ptr<DiagnosticSnapshot> DiagnosticSnapshotExporter::exportHistory(
    double before, const std::optional<QUuid>& incidentID, const std::optional<std::filesystem::path>& legacyDirectory,
    const std::function<bool()>& cancelled, const StoreState& state) const {

    // With before at 10000, the window runs from 6400 to 10002.
    const double start = before - windowBefore;
    const double end = before + windowAfter;
    DiagnosticCoverage initial;
    initial.requestedStart = DiagnosticClock::stamp(start);
    initial.requestedEnd = DiagnosticClock::stamp(end);
    const std::filesystem::path folder = makeSnapshotFolder(temporaryDirectory_);
    // From here the snapshot owns the folder, so an exception further down, a cancellation
    // included, removes it.
    auto snapshot = std::make_shared<DiagnosticSnapshot>(folder, initial, FileOps::holdFolder(folder));
    DiagnosticCoverage& coverage = snapshot->coverage;
    // Declared after snapshot, so on an exception the file is closed before the folder is removed.
    ExportFile file(snapshot->eventsURL);
    // Initialized by position, so the values must follow the field order of SnapshotWork.
    SnapshotWork work {*snapshot, file, limits_, start, end, {}, {}, {}, 0, {}, {}, {}};

    const auto essentialFiles = DiagnosticFiles::files(root_ / "essential");
    const auto activityFiles = DiagnosticFiles::files(root_ / "activity");
    std::vector<std::filesystem::path> legacyFiles;
    if (legacyDirectory) {
        for (const char* name : {"lumeret-activity.previous.jsonl", "lumeret-activity.jsonl"}) {
            std::error_code error;
            const auto candidate = *legacyDirectory / name;
            // symlink_status does not follow links, so a link counts as present; readLines() then
            // refuses it, and the export gets the unreadable note instead of silence.
            if (std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) {
                legacyFiles.push_back(candidate);
            }
        }
    }

    if (incidentID) {
        std::optional<nlohmann::json> context;
        // A missing, oversized or broken incident file only means that there is no pinned context;
        // the export goes on.
        try {
            const QByteArray data = DiagnosticFiles::readData(
                root_ / "incidents" / (incidentID->toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json")).toStdString(),
                incidentReadLimit);
            const auto parsed = JsonReader::parse(std::string_view(data.constData(), size_t(data.size())));
            if (parsed.is_object()) {
                const auto found = parsed.find("context");
                if (found != parsed.end() && found->is_array()) {
                    context = *found;
                }
            }
        } catch (...) {
        }
        std::vector<DiagnosticDetails> pinned;
        if (context) {
            for (const auto& entry : *context) {
                // One entry that does not convert discards the whole context, so the note below
                // does not stand for a partial set.
                auto map = detailsFromJson(entry);
                if (!map) {
                    pinned.clear();
                    context.reset();
                    break;
                }
                pinned.push_back(std::move(*map));
            }
        }
        if (context) {
            coverage.notes.append(QStringLiteral(
                "Includes bounded context pinned at the incident; older context is labeled by timestamp."));
            for (const auto& event : pinned) {
                // Handled as essential, so later copies from disk are skipped, and as pinned, so
                // entries from before the window are kept.
                work.handle(event, true, true);
            }
        }
    }

    struct Source {
        std::filesystem::path path;
        bool essential;
        bool legacy;
    };
    std::vector<Source> sources;
    for (const auto& path : essentialFiles) {
        sources.push_back({path, true, false});
    }
    for (const auto& path : activityFiles) {
        sources.push_back({path, false, false});
    }
    for (const auto& path : legacyFiles) {
        sources.push_back({path, false, true});
    }
    for (const Source& source : sources) {
        checkCancelled(cancelled);
        // If the time cannot be read, before is used: it lies in the window, so the file is still
        // tried and a failure ends up as a note.
        const double modified = modificationTime(source.path).value_or(before);
        if (modified < start && !source.legacy) {
            continue;
        }
        try {
            // Cancellation is checked at each line, so a long segment can be stopped midway. An
            // exception from parse abandons the rest of the segment, but entries already written
            // stay in the export.
            DiagnosticFiles::readLines(source.path, [&](const QByteArray& bytes) {
                checkCancelled(cancelled);
                const auto parsed = JsonReader::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
                const auto map = detailsFromJson(parsed);
                if (!map) {
                    coverage.invalidLines += 1;
                    return;
                }
                work.handle(*map, source.essential, false);
            });
            coverage.segments += 1;
        } catch (const CancellationError&) {
            // Caught ahead of the general handler, which would otherwise turn a stop request into
            // a note and go on.
            throw CancellationError();
        } catch (...) {
            coverage.notes.append(unreadableNote);
        }
    }

    // The word "incomplete" in this note makes coverage.complete false. Lines also found on disk
    // are matched by their keys in handle().
    if (state.writeFailures > 0 || activityFiles.empty()) {
        coverage.notes.append(QStringLiteral("Emergency in-memory context included; disk history may be incomplete."));
        for (const auto& line : state.memory) {
            work.handle(line, true, false);
        }
    }

    for (auto it = state.environment.constBegin(); it != state.environment.constEnd(); ++it) {
        // Facts from launch events in the history win; the store's environment only fills in what
        // is absent.
        if (!snapshot->environment.contains(it.key())) {
            snapshot->environment.insert(it.key(), it.value());
        }
    }
    if (work.earliest && work.latest) {
        coverage.availableStart = DiagnosticClock::stamp(*work.earliest);
        coverage.availableEnd = DiagnosticClock::stamp(*work.latest);
    }

    const int64_t lost = state.lost ? state.lost() : 0;
    // Losses count as discarded, so a single one is enough to make coverage.complete false.
    coverage.discarded += lost;
    if (lost >= 1) {
        coverage.notes.append(QStringLiteral("Logger dropped or did not recognize ") + QString::number(lost) +
                              QStringLiteral(" events in this launch."));
    }
    if (state.writeFailures > 0) {
        coverage.notes.append(QStringLiteral("Logger observed ") + QString::number(state.writeFailures) +
                              QStringLiteral(" write failures in this launch."));
    }
    if (state.clockChanges > 0) {
        coverage.notes.append(QStringLiteral("Clock discontinuity detected; cross-launch timing is uncertain."));
    }
    for (const auto& gap : state.gaps) {
        // A missing value reads as empty text, which parses as nothing.
        const std::optional<double> gapStart = DiagnosticClock::date(gap.value(QStringLiteral("start")));
        const std::optional<double> gapEnd = DiagnosticClock::date(gap.value(QStringLiteral("end")));
        // Keeps gaps that touch the window: for 6400 to 10002, a gap from 6000 to 6500 is noted
        // and one from 5000 to 6300 is not.
        if (!gapStart || !gapEnd || *gapStart > end || *gapEnd < start) {
            continue;
        }
        coverage.notes.append(QStringLiteral("History gap: ") + gapReason(gap.value(QStringLiteral("reason"))) +
                              QLatin1Char(' ') + DiagnosticClock::stamp(*gapStart) + QStringLiteral(" \u2014 ") +
                              DiagnosticClock::stamp(*gapEnd) + QLatin1Char('.'));
    }
    if (work.launches.size() > 1) {
        coverage.notes.append(QStringLiteral("Multiple app launches included; resource hashes are launch-local."));
    }
    if (!work.launchBoundary || *work.launchBoundary > start) {
        coverage.notes.append(
            QStringLiteral("Available history begins after the requested hour or lacks a launch boundary."));
    }
    if (!legacyFiles.empty()) {
        coverage.notes.append(QStringLiteral("Legacy records filtered using the current field policy."));
    }

    // The note texts double as state: these three phrases mark lost data, while notes on several
    // launches or legacy records leave completeness alone. A new note about missing data must
    // contain one of them to count.
    bool damagedNote = false;
    for (const QString& note : coverage.notes) {
        damagedNote = damagedNote || note.contains(QLatin1String("unreadable")) ||
                      note.contains(QLatin1String("incomplete")) || note.contains(QLatin1String("History gap:"));
    }
    coverage.complete = work.launchBoundary && *work.launchBoundary <= start && coverage.discarded == 0 &&
                        coverage.invalidLines == 0 && state.writeFailures == 0 && state.clockChanges == 0 && !damagedNote;
    file.close();
    return snapshot;
}

}  // namespace lumeret
