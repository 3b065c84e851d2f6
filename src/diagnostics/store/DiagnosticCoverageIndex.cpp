/*
 * Holds the time range of each segment and a list of gaps in memory, and moves both to and from
 * one JSON file. load() fills them, noteLine(), noteGap() and removeRange() change them and raise
 * a dirty flag, and write() touches the disk only while that flag is set. A failed write leaves
 * the flag up, so the next call tries again. Nothing here locks, so calls must not overlap.
 */
#include "diagnostics/store/DiagnosticCoverageIndex.h"
#include "platform/JsonReader.h"

#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/internal/DiagnosticText.h"
#include "diagnostics/store/DiagnosticFiles.h"
#include "platform/JsonWriter.h"

#include <cmath>
#include <system_error>

namespace lumeret {
namespace {

constexpr int64_t indexReadLimit = 262144;
constexpr size_t maximumGaps = 128;
constexpr double gapMergeSeconds = 60.0;

const char* const indexFileName = "coverage-index.json";

}  // namespace

void DiagnosticCoverageIndex::load(const std::filesystem::path& root) {
    nlohmann::json index;
    try {
        const QByteArray data = DiagnosticFiles::readData(root / indexFileName, indexReadLimit);
        index = JsonReader::parse(std::string_view(data.constData(), size_t(data.size())));
    } catch (...) {
        return;
    }
    if (!index.is_object()) {
        return;
    }
    if (const auto ranges = index.find("ranges"); ranges != index.end() && ranges->is_object()) {
        QMap<QString, DiagnosticDetails> loaded;
        // One malformed entry rejects the whole set of ranges, while the gaps below are judged
        // separately.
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
                // Unlike a malformed entry, a key that is too long or contains a slash costs just
                // its own range.
                if (DiagnosticText::graphemeCountExceeds(it.key(), 99) || it.key().contains(QLatin1Char('/'))) {
                    it = loaded.erase(it);
                } else {
                    ++it;
                }
            }
            // Replaces what was in memory instead of merging. dirty_ stays as it was, so entries
            // dropped here remain in the file until a later change causes a write.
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
            // New gaps are appended at the back, so the oldest go first: of 130 loaded gaps the
            // first two are dropped.
            while (loaded.size() > maximumGaps) {
                loaded.pop_front();
            }
            gaps_ = std::move(loaded);
        }
    }
}

void DiagnosticCoverageIndex::noteGap(const QString& reason, double start, double end) {
    dirty_ = true;
    const QString endStamp = DiagnosticClock::stamp(end);
    if (!gaps_.empty()) {
        DiagnosticDetails& last = gaps_.back();
        if (last.value(QStringLiteral("reason")) == reason) {
            // An end stamp that cannot be parsed rules out merging, and the gap gets its own
            // entry.
            if (const auto lastEnd = DiagnosticClock::date(last.value(QStringLiteral("end")));
                lastEnd && std::fabs(start - *lastEnd) < gapMergeSeconds) {
                // The earlier start is kept. With a last end at 100 s, a gap from 130 to 140 moves
                // that end to 140, while one starting at 160 is exactly 60 seconds away and
                // becomes a new entry. Just the last entry is compared, so gaps of alternating
                // reasons do not merge.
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

void DiagnosticCoverageIndex::noteLine(const QString& segmentName, const QString& stream, const QString& time) {
    auto range = ranges_.find(segmentName);
    if (range == ranges_.end()) {
        range = ranges_.insert(segmentName,
                               DiagnosticDetails {{QStringLiteral("start"), time}, {QStringLiteral("stream"), stream}});
    }
    // Start and stream are fixed by the first line of a segment; each further line moves only the
    // end, without checking that the time is later.
    range->insert(QStringLiteral("end"), time);
    dirty_ = true;
}

std::optional<DiagnosticDetails> DiagnosticCoverageIndex::removeRange(const QString& segmentName) {
    const auto range = ranges_.find(segmentName);
    if (range == ranges_.end()) {
        return std::nullopt;
    }
    // Copied first, because erasing invalidates the iterator.
    DiagnosticDetails removed = range.value();
    ranges_.erase(range);
    dirty_ = true;
    return removed;
}

bool DiagnosticCoverageIndex::write(const std::filesystem::path& root, const AtomicWrite& atomicWrite) {
    // Nothing to save counts as success, without creating the folder.
    if (!dirty_) {
        return true;
    }
    try {
        std::error_code error;
        std::filesystem::create_directories(root, error);
        if (error) {
            return false;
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
        atomicWrite(root / indexFileName, JsonWriter::write(index, JsonWriter::Style::compact));
        // Reached only if atomicWrite did not throw.
        dirty_ = false;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace lumeret
