// Grouping of repeats, the coverage index and its gaps, the trim by size and age, the reconciliation of
// batches left unfinished by earlier launches, and pinned incidents.
#include "diagnostics/DiagnosticStore.h"
#include "platform/JsonReader.h"

#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/DiagnosticText.h"
#include "platform/JsonWriter.h"

#include <QSet>

#include <cmath>
#include <system_error>

namespace lumeret {
namespace {

constexpr int64_t indexReadLimit = 262144;
constexpr int64_t incidentReadLimit = 524288;
constexpr size_t maximumGaps = 128;
// Gaps with the same reason that lie closer together than this become one entry.
constexpr double gapMergeSeconds = 60.0;
constexpr int keptIncidents = 5;

const char* const indexFileName = "coverage-index.json";

// What the essential segments tell about one batch. The set of children makes completed count
// distinct children, failed ones included; expected stays text because it is only copied into the
// closing event.
struct PendingBatch {
    QString expected;
    int64_t completed = 0;
    int64_t failed = 0;
    QSet<QString> children;
};

}  // namespace

// Restores ranges and gaps independently of each other, each as a whole or not at all: one entry
// that does not convert discards its own section but leaves the other usable. A missing or
// unreadable index leaves both as they were.
void DiagnosticStore::loadIndex() {
    nlohmann::json index;
    try {
        const QByteArray data = readData(root_ / indexFileName, indexReadLimit);
        index = JsonReader::parse(std::string_view(data.constData(), size_t(data.size())));
    } catch (...) {
        return;
    }
    if (!index.is_object()) {
        return;
    }
    if (const auto ranges = index.find("ranges"); ranges != index.end() && ranges->is_object()) {
        QMap<QString, DiagnosticDetails> loaded;
        bool valid = true;
        for (auto it = ranges->begin(); it != ranges->end() && valid; ++it) {
            const auto range = detailsFromJson(*it);
            valid = range.has_value();
            if (valid) {
                loaded.insert(QString::fromStdString(it.key()), *range);
            }
        }
        if (valid) {
            for (auto it = loaded.begin(); it != loaded.end();) {
                // Keys have to be plain file names, since trim looks segments up by name. Two
                // identifiers of 36 characters, a hyphen and ".jsonl" make 79, well within 99.
                // Unlike a malformed range, a bad key removes only its own entry.
                if (DiagnosticText::graphemeCountExceeds(it.key(), 99) || it.key().contains(QLatin1Char('/'))) {
                    it = loaded.erase(it);
                } else {
                    ++it;
                }
            }
            ranges_ = loaded;
        }
    }
    if (const auto gaps = index.find("gaps"); gaps != index.end() && gaps->is_array()) {
        std::deque<DiagnosticDetails> loaded;
        bool valid = true;
        for (const auto& entry : *gaps) {
            const auto gap = detailsFromJson(entry);
            if (!gap) {
                valid = false;
                break;
            }
            loaded.push_back(*gap);
        }
        if (valid) {
            // Drops from the front, which holds the oldest gaps because noteGap adds at the back.
            while (loaded.size() > maximumGaps) {
                loaded.pop_front();
            }
            gaps_ = std::move(loaded);
        }
    }
}

// Writes a summary for the named group, or for all groups when name is empty, and passes over
// groups without counted repeats. grouped gives the swallowed repeats, not the event that was
// written in full. The line goes to the activity stream but not into memory_.
void DiagnosticStore::flushSuppression(const std::optional<QString>& name) {
    for (auto it = suppression_.begin(); it != suppression_.end(); ++it) {
        if ((name && it.key() != *name) || it->count < 1) {
            continue;
        }
        sequence_ += 1;
        const DiagnosticDetails line {
            {QStringLiteral("event"), it.key()},
            {QStringLiteral("category"), QStringLiteral("diagnostic")},
            {QStringLiteral("time"), DiagnosticClock::stamp(it->time)},
            {QStringLiteral("session_id"), launchID_},
            {QStringLiteral("sequence"), QString::number(sequence_)},
            {QStringLiteral("grouped"), QString::number(it->count)},
            {QStringLiteral("schema_version"), QStringLiteral("3")},
        };
        const double current = now();
        append(line, QStringLiteral("activity"), current);
        // The group stays open from the moment of the flush, so a repeat less than a second later
        // is again counted and not written. When processEvent closes a group it replaces this
        // entry straight afterwards.
        it->time = current;
        it->count = 0;
    }
}

// Records a stretch of lost or removed lines, extending the latest gap where it can. A
// write_failure gap ending at 12:00:00 and another starting at 12:00:40 are 40 s apart and become
// one. Only the last entry is compared, so a gap with a different reason in between prevents
// merging.
void DiagnosticStore::noteGap(const QString& reason, double start, double end) {
    indexDirty_ = true;
    const QString endStamp = DiagnosticClock::stamp(end);
    if (!gaps_.empty()) {
        DiagnosticDetails& last = gaps_.back();
        if (last.value(QStringLiteral("reason")) == reason) {
            // An end that cannot be read as a date is not merged into; a new entry is added
            // instead.
            if (const auto lastEnd = DiagnosticClock::date(last.value(QStringLiteral("end")));
                lastEnd && std::fabs(start - *lastEnd) < gapMergeSeconds) {
                last.insert(QStringLiteral("end"), endStamp);
                return;
            }
        }
    }
    gaps_.push_back(DiagnosticDetails {
        {QStringLiteral("reason"), reason},
        {QStringLiteral("start"), DiagnosticClock::stamp(start)},
        {QStringLiteral("end"), endStamp},
    });
    while (gaps_.size() > maximumGaps) {
        gaps_.pop_front();
    }
}

void DiagnosticStore::writeIndex() {
    int64_t loss = 0;
    {
        std::lock_guard guard(backlogLock_);
        loss = dropped_ + unknown_;
    }
    // Compares the running total of losses with the one last noted: with 3 noted, 4 dropped and 1
    // unknown give 5, so a gap is added and 5 remembered. This must come before the dirty test,
    // because noteGap is what marks the index as changed.
    if (lastRecordedLoss_ < loss) {
        const double current = now();
        noteGap(QStringLiteral("queue_or_catalog_loss"), current, current);
        lastRecordedLoss_ = loss;
    }
    if (!indexDirty_) {
        return;
    }
    try {
        std::error_code error;
        std::filesystem::create_directories(root_, error);
        if (error) {
            writeFailures_ += 1;
            return;
        }
        nlohmann::json gaps = nlohmann::json::array();
        for (const auto& gap : gaps_) {
            gaps.push_back(detailsToJson(gap));
        }
        nlohmann::json ranges = nlohmann::json::object();
        for (auto it = ranges_.constBegin(); it != ranges_.constEnd(); ++it) {
            ranges[it.key().toStdString()] = detailsToJson(it.value());
        }
        nlohmann::json index = nlohmann::json::object();
        index["gaps"] = std::move(gaps);
        index["ranges"] = std::move(ranges);
        hooks_.atomicWrite(root_ / indexFileName, JsonWriter::write(index, JsonWriter::Style::compact));
        // Cleared only after the write has returned. After a failure the flag stays set, so the
        // next tick tries again even if no new event arrives.
        indexDirty_ = false;
    } catch (...) {
        writeFailures_ += 1;
    }
}

// Deletes closed files, in the order they are listed, while a stream is over its budget, and any
// that are past the retention age. With files of 40, 40 and 40 against a budget of 100, the first
// goes, the total falls to 80, and the others stay unless they are too old.
void DiagnosticStore::trim(double now) {
    // Also set for trims caused by a new segment or a pinned incident, so the interval in
    // processEvent counts from the latest trim of any kind.
    lastTrim_ = now;
    struct Pass {
        const char* stream;
        int64_t budget;
    };
    for (const Pass& pass : {Pass {"activity", limits_.activityBytes}, Pass {"essential", limits_.essentialBytes}}) {
        std::vector<Listed> candidates = list(root_ / pass.stream);
        if (std::string_view(pass.stream) == "essential") {
            // Incidents count against the essential budget and go after every essential segment.
            std::vector<Listed> incidents = list(root_ / "incidents");
            candidates.insert(candidates.end(), incidents.begin(), incidents.end());
        }
        int64_t total = 0;
        // Open segments count towards the total although they are spared below, so a large open
        // file can push out closed ones.
        for (const Listed& candidate : candidates) {
            total += candidate.size;
        }
        for (const Listed& candidate : candidates) {
            bool open = false;
            for (const auto& [stream, segment] : writers_) {
                open = open || segment.url == candidate.url;
            }
            if (open) {
                continue;
            }
            if (total <= pass.budget && now - candidate.modified <= limits_.retentionSeconds) {
                continue;
            }
            std::error_code error;
            std::filesystem::remove(candidate.url, error);
            // The size stays in the total when removal fails, so the loop goes on to the next
            // candidate to meet the budget.
            if (error) {
                writeFailures_ += 1;
                continue;
            }
            total -= candidate.size;
            const QString name = QString::fromStdString(candidate.url.filename().string());
            const auto range = ranges_.find(name);
            if (range != ranges_.end()) {
                // Copied first because erase invalidates the iterator. The removed range becomes a
                // retention_evicted gap, which lets a reader of the index tell deleted history
                // from lines that were never written.
                const DiagnosticDetails removed = range.value();
                ranges_.erase(range);
                indexDirty_ = true;
                const auto start = DiagnosticClock::date(removed.value(QStringLiteral("start")));
                const auto end = DiagnosticClock::date(removed.value(QStringLiteral("end")));
                if (start && end) {
                    noteGap(QStringLiteral("retention_evicted"), *start, *end);
                }
            }
        }
    }
}

// Closes batches that have an intent but no terminal event in the essential segments. A batch
// expecting 10 with 4 distinct children, 1 of them failed, gets completed_count 4, failed_count 1
// and outcome partial; with no children the outcome is unknown. The new batch_terminal is itself
// an essential event, so it goes to the stream that a later start reads.
void DiagnosticStore::reconcileUnfinishedBatches() {
    QMap<QString, PendingBatch> batches;
    // Compared with batches only after all files are read, so the terminal event may lie in a
    // different segment from the intent, whatever the reading order.
    QSet<QString> finished;
    for (const auto& segment : files(root_ / "essential")) {
        try {
            readLines(segment, [&](const QByteArray& bytes) {
                const auto parsed = JsonReader::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
                const auto line = detailsFromJson(parsed);
                if (!line) {
                    return;
                }
                const QString operation = line->value(QStringLiteral("operation_id"));
                if (!DiagnosticText::isUUID(operation)) {
                    return;
                }
                const QString event = line->value(QStringLiteral("event"));
                if (event == QLatin1String("batch_intent")) {
                    const auto expected = line->constFind(QStringLiteral("expected_count"));
                    if (expected != line->constEnd()) {
                        batches[operation].expected = expected.value();
                    }
                } else if (event == QLatin1String("batch_child")) {
                    const QString child = line->value(QStringLiteral("child_id"));
                    if (!DiagnosticText::isUUID(child)) {
                        return;
                    }
                    PendingBatch& batch = batches[operation];
                    // A child reported twice counts once, and its first line decides whether it
                    // failed.
                    if (!batch.children.contains(child)) {
                        batch.children.insert(child);
                        batch.completed += 1;
                        if (line->value(QStringLiteral("outcome")) == QLatin1String("failure")) {
                            batch.failed += 1;
                        }
                    }
                } else if (event == QLatin1String("batch_terminal")) {
                    finished.insert(operation);
                }
            });
        } catch (...) {
            // An unreadable segment is skipped; what only it could finish shows as unfinished.
        }
    }
    for (auto it = batches.constBegin(); it != batches.constEnd(); ++it) {
        // Children whose intent was not found leave expected empty; without that count the batch
        // is not reported.
        if (finished.contains(it.key()) || it->expected.isEmpty()) {
            continue;
        }
        record(QStringLiteral("batch_terminal"), QStringLiteral("transfer"),
               DiagnosticDetails {
                   {QStringLiteral("operation_id"), it.key()},
                   {QStringLiteral("expected_count"), it->expected},
                   {QStringLiteral("completed_count"), QString::number(it->completed)},
                   {QStringLiteral("failed_count"), QString::number(it->failed)},
                   {QStringLiteral("outcome"), it->completed == 0 ? QStringLiteral("unknown") : QStringLiteral("partial")},
               },
               now(), uptimeNow());
    }
}

// Returns without waiting. The block holds its own copy of the report and runs on the queue
// because memory_ may only be read there.
void DiagnosticStore::pin(const SupportReport& report) {
    try {
        queue_->async([this, report] {
            if (released_) {
                return;
            }
            try {
                pinNow(report);
            } catch (...) {
            }
        });
    } catch (...) {
    }
}

// Saves the report together with the recent lines, then thins out the stored incidents and trims.
// Runs on the queue.
void DiagnosticStore::pinNow(const SupportReport& report) {
    const std::filesystem::path folder = root_ / "incidents";
    try {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            writeFailures_ += 1;
            return;
        }
        nlohmann::json context = nlohmann::json::array();
        for (const auto& line : memory_) {
            context.push_back(detailsToJson(line));
        }
        nlohmann::json incident = nlohmann::json::object();
        incident["context"] = std::move(context);
        incident["report"] = report.toJson();
        incident["schema_version"] = 3;
        hooks_.atomicWrite(folder / (report.incidentText() + QStringLiteral(".json")).toStdString(),
                           JsonWriter::write(incident, JsonWriter::Style::compact));
    } catch (...) {
        // Leaves before the pruning, so a failed save does not cost any older incident.
        writeFailures_ += 1;
        return;
    }

    QSet<QString> signatures;
    int kept = 0;
    const auto incidents = files(folder);
    // Walks the list from its end and keeps the first incident of each signature, five at most.
    // Signatures A, B, A, C, D, E, F in that order keep A, B, C, D and E; the second A goes as a
    // repeat and F as the sixth.
    for (auto it = incidents.rbegin(); it != incidents.rend(); ++it) {
        QString signature;
        // Incidents that cannot be loaded all share one signature, so at most one of them is kept,
        // and it takes up one of the five places.
        if (const auto pinned = loadPinned(*it)) {
            signature = rawValue(pinned->error.area) + QLatin1Char(':') + rawValue(pinned->error.stage) +
                        QLatin1Char(':') + rawValue(pinned->error.reason) + QLatin1Char(':') + pinned->context;
        }
        if (signatures.contains(signature) || kept >= keptIncidents) {
            std::error_code ignored;
            std::filesystem::remove(*it, ignored);
            continue;
        }
        signatures.insert(signature);
        kept += 1;
    }
    // The new incident counts against the essential budget, so the budget is applied at once.
    trim(now());
}

// Gives no value for any failure, whether in reading, parsing or structure, so one damaged file
// cannot stop the pruning in pinNow.
std::optional<SupportReport> DiagnosticStore::loadPinned(const std::filesystem::path& url) const {
    try {
        const QByteArray data = readData(url, incidentReadLimit);
        const auto incident = JsonReader::parse(std::string_view(data.constData(), size_t(data.size())));
        if (!incident.is_object()) {
            return std::nullopt;
        }
        const auto report = incident.find("report");
        if (report == incident.end()) {
            return std::nullopt;
        }
        return SupportReport::fromJson(*report);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace lumeret
