/*
 * Appends lines to one open file per stream, holding them in memory until a write is due. The
 * calls for a line go in the order closeIfFull(), open(), add(): the first retires a segment that
 * is too big or too old, the second makes a new one if none is left, and add() itself checks no
 * segment limit. Writes go through writeBuffer(), and a failed one costs the segment with its
 * unwritten lines. segments_ owns the descriptors.
 */
#include "diagnostics/store/DiagnosticSegmentWriter.h"

#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace lumeret {
namespace {

constexpr size_t immediateWriteBytes = 65535;

void closeHandle(int handle) {
    if (handle >= 0) {
        ::close(handle);  // a close error changes nothing for us
    }
}

}  // namespace

DiagnosticSegmentWriter::DiagnosticSegmentWriter(std::filesystem::path root, QString launchID, Write write)
    : root_(std::move(root)), launchID_(std::move(launchID)), write_(std::move(write)) {}

DiagnosticSegmentWriter::~DiagnosticSegmentWriter() {
    for (auto& [stream, segment] : segments_) {
        closeHandle(segment.handle);
    }
}

DiagnosticSegmentWriter::Result DiagnosticSegmentWriter::closeIfFull(const QString& stream, int64_t bytes, double now,
                                                                     int64_t segmentBytes, double segmentSeconds) {
    const auto open = segments_.find(stream);
    // The segment's bytes cover written and buffered data together. With a limit of 1000 and 900
    // held, a line of 100 still fits and one of 101 closes the segment.
    if (open == segments_.end() ||
        (open->second.bytes + bytes <= segmentBytes && now - open->second.start <= segmentSeconds)) {
        return Result::unchanged;
    }
    if (!writeBuffer(open->second)) {
        close(stream);
        return Result::failed;
    }
    close(stream);
    return Result::closed;
}

DiagnosticSegmentWriter::Result DiagnosticSegmentWriter::open(const QString& stream, double now) {
    if (segments_.count(stream) > 0) {
        return Result::unchanged;
    }
    const std::filesystem::path folder = root_ / stream.toStdString();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    Segment segment;
    segment.url = folder / (launchID_ + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                            QStringLiteral(".jsonl"))
                               .toStdString();
    if (!error) {
        // O_EXCL makes the open fail rather than continue an existing file, so written can start
        // at 0.
        segment.handle = ::open(segment.url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
    }
    if (error || segment.handle < 0) {
        return Result::failed;
    }
    segment.start = now;
    segments_.emplace(stream, std::move(segment));
    return Result::opened;
}

DiagnosticSegmentWriter::Result DiagnosticSegmentWriter::add(const QString& stream, const std::string& bytes,
                                                             bool urgent, QString& segmentName) {
    const auto open = segments_.find(stream);
    if (open == segments_.end()) {
        return Result::unchanged;
    }
    Segment& segment = open->second;
    // The line is stored as given, so the caller supplies its line feed. A failed write below
    // loses it along with the lines buffered before it.
    segment.buffer += bytes;
    segment.bytes += static_cast<int64_t>(bytes.size());
    if ((urgent || segment.buffer.size() > immediateWriteBytes) && !writeBuffer(segment)) {
        close(stream);
        return Result::failed;
    }
    segmentName = QString::fromStdString(segment.url.filename().string());
    return Result::buffered;
}

std::vector<double> DiagnosticSegmentWriter::writeAll() {
    std::vector<double> failedStarts;
    for (auto it = segments_.begin(); it != segments_.end();) {
        Segment& segment = it->second;
        if (segment.buffer.empty() || writeBuffer(segment)) {
            ++it;
            continue;
        }
        // The start is copied out before erase destroys the segment; erase returns the next entry,
        // which keeps the loop valid.
        failedStarts.push_back(segment.start);
        closeHandle(segment.handle);
        it = segments_.erase(it);
    }
    return failedStarts;
}

// Covers only bytes already handed to the system, so lines still buffered need writeAll() first.
void DiagnosticSegmentWriter::sync() {
    for (auto& [stream, segment] : segments_) {
        ::fsync(segment.handle);
    }
}

bool DiagnosticSegmentWriter::hasBuffered() const {
    return std::any_of(segments_.begin(), segments_.end(), [](const auto& entry) { return !entry.second.buffer.empty(); });
}

bool DiagnosticSegmentWriter::isOpen(const std::filesystem::path& file) const {
    for (const auto& [stream, segment] : segments_) {
        // Paths are compared as paths, not as files on disk, so the caller must build them on the
        // same root as this writer.
        if (segment.url == file) {
            return true;
        }
    }
    return false;
}

bool DiagnosticSegmentWriter::writeBuffer(Segment& segment) {
    size_t offset = 0;
    while (offset < segment.buffer.size()) {
        const ssize_t count = write_(segment.handle, segment.buffer.data() + offset, segment.buffer.size() - offset);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 counts as a failure too, since repeating the call might never end.
        if (count <= 0) {
            // Keep the file to whole lines: take back what this attempt wrote.
            if (offset > 0) {
                // With 5000 bytes written earlier and 120 of a 300-byte buffer accepted before the
                // error, the file is cut from 5120 back to 5000. The buffer is kept, but every
                // caller gives up the segment after a false.
                [[maybe_unused]] const int ignored = ::ftruncate(segment.handle, static_cast<off_t>(segment.written));
            }
            return false;
        }
        offset += static_cast<size_t>(count);
    }
    segment.written += static_cast<int64_t>(segment.buffer.size());
    segment.buffer.clear();
    return true;
}

void DiagnosticSegmentWriter::close(const QString& stream) {
    const auto open = segments_.find(stream);
    if (open != segments_.end()) {
        closeHandle(open->second.handle);
        segments_.erase(open);
    }
}

}  // namespace lumeret
