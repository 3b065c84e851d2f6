#pragma once

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lumeret {

// The open segment of each stream: an append-only JSON-lines file "<launch>-<UUID>.jsonl" in the
// stream's folder, with the lines not yet written. Files only ever hold whole lines. Store queue only.
class DiagnosticSegmentWriter {
public:
    using Write = std::function<ssize_t(int fd, const void* data, size_t size)>;
    enum class Result { unchanged, opened, closed, buffered, failed };

    DiagnosticSegmentWriter(std::filesystem::path root, QString launchID, Write write);
    // Closes the segments; buffered bytes are not written.
    ~DiagnosticSegmentWriter();
    DiagnosticSegmentWriter(const DiagnosticSegmentWriter&) = delete;
    DiagnosticSegmentWriter& operator=(const DiagnosticSegmentWriter&) = delete;

    // Closes the stream's segment, its buffer written first, when `bytes` more would pass its size or
    // its age passed the limit: closed; failed when that write failed (the segment is given up).
    Result closeIfFull(const QString& stream, int64_t bytes, double now, int64_t segmentBytes, double segmentSeconds);
    // Opens a new segment unless the stream has one: opened, unchanged or failed (none is open).
    Result open(const QString& stream, double now);
    // Buffers one line in the stream's segment and writes it at once when `urgent` or the buffer is
    // large: buffered (segmentName set), unchanged when no segment is open, failed when the write
    // failed (the segment is given up).
    Result add(const QString& stream, const std::string& bytes, bool urgent, QString& segmentName);
    // Writes every buffer; the segments whose write failed are closed and their start times returned.
    std::vector<double> writeAll();
    // Asks the system to put the open segments on disk.
    void sync();
    bool isOpen(const std::filesystem::path& file) const;
    // Some segment holds lines not yet written.
    bool hasBuffered() const;

private:
    struct Segment {
        std::filesystem::path url;
        int handle = -1;
        int64_t bytes = 0;
        int64_t written = 0;
        double start = 0.0;
        std::string buffer;
    };

    bool writeBuffer(Segment& segment);
    void close(const QString& stream);

    const std::filesystem::path root_;
    const QString launchID_;
    const Write write_;
    std::map<QString, Segment> segments_;
};

}  // namespace lumeret
