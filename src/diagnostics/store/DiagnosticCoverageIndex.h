#pragma once

#include "diagnostics/DiagnosticDetails.h"

#include <QMap>
#include <QString>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace lumeret {

// What the history of a store folder covers: the time range of every segment by file name, and the
// gaps where events were lost, kept in "coverage-index.json". Store queue only.
class DiagnosticCoverageIndex {
public:
    using AtomicWrite = std::function<void(const std::filesystem::path& destination, std::string_view bytes)>;

    // Reads the index of the folder; an unreadable or malformed part leaves that part as it was.
    void load(const std::filesystem::path& root);
    // A gap merges into the last one of the same reason that ended less than a minute before it.
    void noteGap(const QString& reason, double start, double end);
    // A line with this time stamp went into the named segment of the stream.
    void noteLine(const QString& segmentName, const QString& stream, const QString& time);
    // Forgets the range of a removed segment and returns it, if it had one.
    std::optional<DiagnosticDetails> removeRange(const QString& segmentName);
    // Writes the index when it changed since the last write; false when writing failed.
    bool write(const std::filesystem::path& root, const AtomicWrite& atomicWrite);
    // Changed since it was last written.
    bool isDirty() const { return dirty_; }

    const QMap<QString, DiagnosticDetails>& ranges() const { return ranges_; }
    const std::deque<DiagnosticDetails>& gaps() const { return gaps_; }

private:
    QMap<QString, DiagnosticDetails> ranges_;
    std::deque<DiagnosticDetails> gaps_;
    bool dirty_ = false;
};

}  // namespace lumeret
