/*
 * Measures how long four ways of publishing a finished WAV take and prints their medians. For each
 * size, run writes one source with makeWAV and then puts the methods through the same cycle: time
 * the body, delete its output, keep the duration unless it belongs to the first round. Sources
 * stay in the temporary folder until the end, while outputs go one by one. System call failures
 * are thrown as NativeError, and the descriptor and folder owners clean up as the error passes
 * through them.
 */
#include "selfcheck/bench/TransferBenchmark.h"

#include "platform/FileOps.h"
#include "platform/NativeError.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/ConsoleLines.h"
#include "selfcheck/kit/NumberText.h"
#include "selfcheck/kit/RiffBytes.h"
#include "selfcheck/kit/Timing.h"
#include "transfer/destination/SpotDeliveryMedia.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace lumeret::TransferBenchmark {

namespace {

namespace fs = std::filesystem;

// The sum of what makeWAV writes before the samples: 12 bytes of RIFF and WAVE, 24 of fmt chunk,
// 610 of bext chunk and 8 of data chunk header make 654. A chunk that changes its length there
// must change this number too.
constexpr int64_t headerBytes = 654;
constexpr size_t pieceBytes = 1'048'576;

struct Size {
    int64_t totalBytes;
    int runs;
};

// The first run of each size is not counted, so 8 runs give 7 durations and 3 runs give 2.
constexpr std::array sizes {Size {700'000, 8}, Size {50'000'000, 8}, Size {250'000'000, 3}};

// Peak disk use: the three sources plus one output of the largest size.
constexpr int64_t peakBytes = 700'000 + 50'000'000 + 2 * int64_t(250'000'000);

QString nameOf(const fs::path& url) { return QFile::decodeName(url.filename().c_str()); }

// Only the file's name, never its folder, in the text.
[[noreturn]] void failWriting(const fs::path& url, int error) {
    throw NativeError::fileWrite(error, nameOf(url) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

[[noreturn]] void failReading(const fs::path& url, int error) {
    throw NativeError::fileRead(error, nameOf(url) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

// Owns one file descriptor and closes it on every way out, thrown errors included. Copying is
// deleted because two owners would close the same number twice. The negative result of a failed
// open is held but not closed.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);  // close errors are ignored
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int createEmpty(const fs::path& url) {
    const int fd = ::open(url.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw NativeError(NativeError::fileDomain, NativeError::fileWriteUnknown, nameOf(url));
    }
    return fd;
}

// One write may take fewer bytes than asked, so the loop moves on by what was taken: if 1,000 of
// 4,096 bytes go out, the next call offers the remaining 3,096. An interrupted call is repeated.
void writeAll(const Descriptor& file, const fs::path& url, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(file.get(), bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            failWriting(url, errno);
        }
        bytes += written;
        count -= size_t(written);
    }
}

void synchronize(const Descriptor& file, const fs::path& url) {
    if (::fsync(file.get()) != 0) failWriting(url, errno);
}

// Copies through 1 MiB reads and writes, then synchronises the copy.
void byteCopy(const fs::path& source, const fs::path& destination) {
    Descriptor output(createEmpty(destination));
    Descriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (input.get() < 0) failReading(source, errno);
    std::string piece(pieceBytes, '\0');
    for (;;) {
        const ssize_t count = ::read(input.get(), piece.data(), piece.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            failReading(source, errno);
        }
        // Zero means the end of the file; a short read before that is written at its own length.
        if (count == 0) break;
        writeAll(output, destination, piece.data(), size_t(count));
    }
    synchronize(output, destination);
}

void removeOutput(const fs::path& url) {
    if (::unlink(url.c_str()) != 0) failWriting(url, errno);
}

// Runs the timed operations and answers their duration in milliseconds.
template <typename Body>
double timed(Body body) {
    const uint64_t before = uptime();
    body();
    return milliseconds(before, uptime());
}

fs::path pathOf(const TemporaryFolder& folder, const QString& name) {
    return fs::path(QFile::encodeName(folder.filePath(name)).toStdString());
}

}  // namespace

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Seven values give index 3, the true middle; two values give index 1, the larger of the two.
    return values[values.size() / 2];
}

void makeWAV(const fs::path& url, int64_t totalBytes) {
    int64_t dataBytes = totalBytes - headerBytes;
    // RIFF chunks are padded to even length, so an even size needs no pad byte. A total of 655
    // leaves 1 byte of data, which is cut to 0.
    if (dataBytes % 2 != 0) dataBytes -= 1;
    // The RIFF size field holds dataBytes + 646, the file without its first 8 bytes, and must fit
    // in 32 bits. A total below 654 arrives here negative and is refused before any file is
    // created.
    if (dataBytes < 0 || dataBytes > int64_t(UINT32_MAX) - 646) {
        throw NativeError(NativeError::fileDomain, NativeError::fileWriteUnknown,
                          nameOf(url) + QStringLiteral(": no WAV header fits ") + QString::number(totalBytes) +
                              QStringLiteral(" bytes"));
    }
    QByteArray bext(602, '\0');
    // Each replacement is as long as the bytes it covers, 7 and 16, so the chunk keeps its 602
    // bytes and the later offset still holds.
    bext.replace(256, 7, "Lumeret");
    bext.replace(288, 16, "BENCHMARK0000001");
    bext[346] = 1;  // version 1: the UMID field is there to be stamped
    QByteArray fmt;
    // PCM with 2 channels at 48,000 Hz: 24-bit samples make 2 * 3 = 6 bytes a frame, and 48,000 *
    // 6 = 288,000 bytes a second.
    fmt += riff::u16(1);
    fmt += riff::u16(2);
    fmt += riff::u32(48'000);
    fmt += riff::u32(288'000);
    fmt += riff::u16(6);
    fmt += riff::u16(24);
    QByteArray header = QByteArrayLiteral("RIFF") + riff::u32(uint32_t(dataBytes + 646)) + QByteArrayLiteral("WAVE");
    header += QByteArrayLiteral("fmt ") + riff::u32(16) + fmt;
    header += QByteArrayLiteral("bext") + riff::u32(602) + bext;
    header += QByteArrayLiteral("data") + riff::u32(uint32_t(dataBytes));

    Descriptor file(createEmpty(url));
    writeAll(file, url, header.constData(), size_t(header.size()));
    const std::string zeros(pieceBytes, '\0');
    for (int64_t remaining = dataBytes; remaining > 0;) {
        const size_t piece = size_t(std::min<int64_t>(remaining, int64_t(pieceBytes)));
        writeAll(file, url, zeros.data(), piece);
        remaining -= int64_t(piece);
    }
    synchronize(file, url);
}

void run() {
    PrivateDiagnostics diagnostics;
    TemporaryFolder folder(QStringLiteral("lumeret-publish-"));
    printNote(QStringLiteral("Publish benchmark writes up to ") + QString::number(peakBytes / 1'000'000) +
              QStringLiteral(" MB into ") + folder.path() + QStringLiteral(" (TMPDIR chooses the disk)"));
    for (const Size& size : sizes) {
        const QString bytes = QString::number(size.totalBytes);
        const fs::path source = pathOf(folder, QStringLiteral("source-%1.wav").arg(bytes));
        makeWAV(source, size.totalBytes);

        std::array<std::vector<double>, 4> durations;
        for (int run = 0; run < size.runs; ++run) {
            // Each method's output goes as soon as it is timed, so the disk holds one at a time.
            const auto measure = [&](const char* method, const auto& body) {
                const fs::path output =
                    pathOf(folder, QStringLiteral("%1-%2-%3.wav").arg(QLatin1String(method), bytes).arg(run));
                const double ms = timed([&] { body(output); });
                // Deleting stays outside the timed part. For the linked method it takes away only
                // the second name, and the source remains.
                removeOutput(output);
                return ms;
            };
            // Braced initialisers are evaluated left to right, so the methods run in this order,
            // which must match the indexes 0 to 3 in the printed line.
            const std::array<double, 4> times {
                measure("linked", [&](const fs::path& output) {
                    const fs::path temporary =
                        pathOf(folder, QStringLiteral(".linked-") + newUUIDText() + QStringLiteral(".wav"));
                    // A hard link gives the source's data a second name without copying it. It
                    // works only within one file system, which the shared folder provides.
                    if (::link(source.c_str(), temporary.c_str()) != 0) failWriting(temporary, errno);
                    FileOps::renameNoReplace(temporary, output);
                }),
                measure("published", [&](const fs::path& output) {
                    std::error_code error;
                    if (!fs::copy_file(source, output, error)) failWriting(output, error.value());
                    SpotDeliveryMedia::stamp(output);
                }),
                measure("cloned", [&](const fs::path& output) {
                    SpotDeliveryMedia::cloneOrCopy(source, output);
                    SpotDeliveryMedia::stamp(output);
                }),
                measure("bytecopied", [&](const fs::path& output) {
                    byteCopy(source, output);
                    SpotDeliveryMedia::stamp(output);
                }),
            };
            if (run > 0) {
                for (size_t method = 0; method < times.size(); ++method) durations[method].push_back(times[method]);
            }
        }
        printLine(QStringLiteral("publish ") + fixed(double(size.totalBytes) / 1'000'000.0, 1) +
                  QStringLiteral(" MB: link median ") + fixed(median(durations[0]), 2) +
                  QStringLiteral(" ms; copy+umid median ") + fixed(median(durations[1]), 2) +
                  QStringLiteral(" ms; clone+umid median ") + fixed(median(durations[2]), 2) +
                  QStringLiteral(" ms; bytecopy+umid median ") + fixed(median(durations[3]), 2) +
                  QStringLiteral(" ms"));
    }
}

}  // namespace lumeret::TransferBenchmark
