/*
 * Writes synthetic WAV files whose samples follow a fixed formula and checks that the waveform
 * readers report what the formula predicts. sampleValue defines the signal, waveBytes and writeWAV
 * turn it into files, and the checks recompute clicks and samples from the same functions. run
 * fixes the order: the format checks write the 24-bit click file that the later steps read. Its
 * directly read pyramid is first compared with the decoded one and then serves as reference for
 * the level, zoom and cache checks.
 */
#include "selfcheck/media/WaveformSelfCheck.h"

#include "audition/AudioPlaybackController.h"
#include "audition/waveform/PeakData.h"
#include "audition/waveform/PeakPyramidBuilder.h"
#include "audition/waveform/WaveformCache.h"
#include "audition/waveform/WaveformReader.h"
#include "platform/audio/PCMLayout.h"
#include "selfcheck/kit/CheckFailure.h"
#include "selfcheck/kit/CheckFolders.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>

namespace lumeret::WaveformSelfCheck {

namespace {

// Clicks start at multiples of this: 2,880,000 frames hold 44 of them, the last at 2,827,680.
constexpr int64_t clickPeriod = 65'760;
constexpr int64_t clickFileFrames = 2'880'000;
// Gives 4800 frames per bin, far less than the click period, so no two clicks share a bin.
constexpr int64_t displayBins = 600;
constexpr int64_t wideFrames = 48'000;

struct SampleFormat {
    const char* name;
    int bits;
    bool isFloat;
};

// The names become part of the file names, and "24" also selects the preview check. Renaming it
// would leave later steps without clicks24.wav.
constexpr SampleFormat clickFormats[] = {{"24", 24, false}, {"16", 16, false}, {"32", 32, false}, {"f32", 32, true}};
constexpr SampleFormat wideFormats[] = {{"pcm64", 64, false}, {"float64", 64, true}};
// Spans both sides of the 256-frame base, from columns much narrower than a bin to columns
// covering many bins.
constexpr double zoomFramesPerColumn[] = {3, 40, 256, 1000, 4000, 30000, 120000};

QString text(const char* latin1) { return QString::fromLatin1(latin1); }

std::filesystem::path filePath(const TemporaryFolder& folder, const QString& name) {
    return std::filesystem::path(QFile::encodeName(folder.filePath(name)).toStdString());
}

// Writes the low byte first and drops whatever lies above count bytes: 48000 is 0xBB80 and becomes
// 80 BB 00 00.
void appendLE(QByteArray& bytes, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes.append(char((value >> (8 * i)) & 0xFF));
    }
}

// Integer samples are stored as the fixture table says: scaled, then truncated toward zero.
void appendSample(QByteArray& bytes, float v, int bits, bool isFloat) {
    if (isFloat) {
        if (bits == 32) {
            // memcpy takes over the bit pattern of the float; a cast would convert the number
            // instead.
            uint32_t raw;
            std::memcpy(&raw, &v, 4);
            appendLE(bytes, raw, 4);
        } else {
            // Widening float to double is exact, so the 64-bit file holds the same value as the
            // 32-bit one.
            const double wide = v;
            uint64_t raw;
            std::memcpy(&raw, &wide, 8);
            appendLE(bytes, raw, 8);
        }
        return;
    }
    switch (bits) {
    // Truncation turns 0.9 into 29490, since 0.9 * 32767 is about 29490.3.
    case 16: appendLE(bytes, uint16_t(int16_t(v * 32767.0f)), 2); break;
    // The low three bytes of a negative int32_t are its 24-bit two's complement form, so dropping
    // the top byte keeps the sign.
    case 24: appendLE(bytes, uint32_t(int32_t(v * 8388607.0f)), 3); break;
    // This scale and the 64-bit one below are full powers of two, so an input of +1.0 would not
    // fit the integer. The samples from sampleValue reach no further than 0.9.
    case 32: appendLE(bytes, uint32_t(int32_t(v * 2147483648.0f)), 4); break;
    default: appendLE(bytes, uint64_t(int64_t(double(v) * 9223372036854775808.0)), 8); break;
    }
}

// A file that cannot be opened throws, which keeps that case apart from the empty optional for a
// file the parser does not accept. The descriptor is needed only during the parse.
std::optional<PCMLayout> parseLayout(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("could not open " + path.filename().string());
    }
    auto layout = PCMLayout::parse(fd);
    ::close(fd);
    return layout;
}

// Multiplies before dividing so that the integer division loses only the final fraction: frame
// 65,760 gives 13.7 and lands in bin 13. The clamp keeps a frame at or past the end in bin 599.
int64_t binOf(int64_t frame) { return std::min(frame * displayBins / clickFileFrames, displayBins - 1); }

// Step 3: one click file per sample format, its layout, display bins and (24-bit only) the preview.
void clickFormatChecks(const TemporaryFolder& folder, const std::vector<int64_t>& clicks) {
    for (const SampleFormat& format : clickFormats) {
        const QString name = text(format.name);
        const auto path = filePath(folder, QStringLiteral("clicks%1.wav").arg(name));
        writeWAV(path, format.bits, format.isFloat, 2, clickFileFrames);

        const auto layout = parseLayout(path);
        // Has to come before the next check, which reads through the optional.
        check(layout.has_value(), QStringLiteral("waveform: %1-bit WAV not parsed by the direct reader").arg(name));
        check(layout->frameCount == clickFileFrames && layout->channels == 2 && layout->sampleRate == 48'000,
              QStringLiteral("waveform: %1-bit layout").arg(name));

        const WaveformData peaks = WaveformCache::generate(path, displayBins);
        std::set<int64_t> expected;
        for (int64_t k : clicks) {
            // A click opens with +0.9, so the bin of its start frame shows the peak even if the
            // click runs on into the next bin.
            expected.insert(binOf(k));
        }
        int64_t visible = 0;
        for (int64_t b : expected) {
            // A click counts only if both channels show it. Missing channels or bins make it
            // unseen instead of causing an out-of-range read.
            bool both = peaks.maxima.size() >= 2;
            for (size_t c = 0; both && c < 2; ++c) {
                both = size_t(b) < peaks.maxima[c].size() && peaks.maxima[c][size_t(b)] > 0.5f;
            }
            visible += both ? 1 : 0;
        }
        check(visible >= int64_t(expected.size()),
              QStringLiteral("waveform: %1-bit: all %2 clicks visible at 600 bins (saw %3)")
                  .arg(name)
                  .arg(expected.size())
                  .arg(visible));

        // The preview samples the file, so it is expected to pass over short clicks. More than
        // half of the 44 must be missed, that is at least 23; a preview that showed them all would
        // fail here.
        if (name == QLatin1String("24")) {
            const WaveformData preview = WaveformReader::sampledPreview(path, displayBins);
            int64_t missed = 0;
            for (int64_t k : clicks) {
                const size_t b = size_t(binOf(k));
                const bool seen = !preview.maxima.empty() && b < preview.maxima[0].size() && preview.maxima[0][b] > 0.5f;
                missed += seen ? 0 : 1;
            }
            check(missed > int64_t(clicks.size()) / 2,
                  QStringLiteral("waveform: the sampled preview is expected to miss most clicks (missed %1 of %2)")
                      .arg(missed)
                      .arg(clicks.size()));
        }
    }
}

// Step 4: 64-bit files are read exactly by the waveform readers; playback refuses only the integer one.
void wideSampleChecks(const TemporaryFolder& folder) {
    for (const SampleFormat& format : wideFormats) {
        const QString name = text(format.name);
        const auto path = filePath(folder, name + QStringLiteral(".wav"));
        writeWAV(path, 64, format.isFloat, 2, wideFrames);

        // Base 256 matches the 256 frames read below, so one list of expected values serves both
        // the raw samples and the first bin.
        const SharedPeakPyramid pyramid = WaveformReader::computePyramid(path, 256);
        check(pyramid->channels() == 2 && pyramid->sampleRate() == 48'000 && pyramid->totalFrames() == wideFrames &&
                  pyramid->validFrames() >= wideFrames,
              QStringLiteral("waveform: %1 channels, rate and frame count").arg(name));

        const WaveformSegment segment = WaveformReader::readSamples(path, 0, 256);
        check(segment.samples.size() == 2 && segment.samples[0].size() == 256,
              QStringLiteral("waveform: %1 sample count").arg(name));

        for (int64_t c = 0; c < 2; ++c) {
            const auto& got = segment.samples[size_t(c)];
            std::vector<float> expected(256);
            // The size is tested first and carried along in exact, so got is not indexed when it
            // is too short.
            bool exact = got.size() >= 256;
            for (int64_t i = 0; i < 256; ++i) {
                expected[size_t(i)] = sampleValue(i, c);
                exact = exact && std::fabs(got[size_t(i)] - expected[size_t(i)]) < 0.00001f;
            }
            check(exact, QStringLiteral("waveform: %1 decoded samples").arg(name));

            double squares = 0;
            for (float x : expected) {
                squares += double(x) * double(x);
            }
            // The 256 frames hold one click of 96 samples at 0.9 in magnitude and faint noise
            // after it, so the extremes are 0.9 and -0.9 and the RMS is about 0.551.
            const auto [low, high] = std::minmax_element(expected.begin(), expected.end());
            const bool hasBin = !pyramid->levels().empty() && pyramid->levels()[0].count >= 1 &&
                                size_t(c) < pyramid->levels()[0].maxima.size();
            // Without a first bin for this channel the check fails, and the indexing below is
            // skipped.
            bool close = hasBin;
            if (hasBin) {
                const PeakLevel& level = pyramid->levels()[0];
                // Levels store integers scaled by 32767. The tolerance of 0.0001 is a little over
                // three such steps, which leaves room for rounding.
                close = std::fabs(level.minima[size_t(c)][0] / 32767.0 - *low) < 0.0001 &&
                        std::fabs(level.maxima[size_t(c)][0] / 32767.0 - *high) < 0.0001 &&
                        std::fabs(level.rms[size_t(c)][0] / 32767.0 - std::sqrt(squares / 256)) < 0.0001;
            }
            check(close, QStringLiteral("waveform: %1 min/max/RMS").arg(name));
        }

        const bool refused = AudioPlaybackController::previewOpenError(path) != nullptr;
        // A non-null error means playback refuses the file: expected for pcm64, not for float64.
        check(refused == !format.isFloat,
              QStringLiteral("waveform: 64-bit integer playback is rejected before opening; float is unchanged"));
    }
}

// Step 5, after the direct/decoded comparison: every level, the zooms and the raw samples.
void levelAndZoomChecks(const std::filesystem::path& clicksFile, const PeakPyramid& direct,
                        const std::vector<int64_t>& clicks) {
    check(direct.levels().size() >= 6, QStringLiteral("waveform: pyramid has several levels"));
    for (size_t L = 0; L < direct.levels().size(); ++L) {
        const PeakLevel& level = direct.levels()[L];
        for (int64_t k : clicks) {
            // Clicks start at multiples of 32 frames, so even at the 256-frame level at least 32
            // samples of a click fall into the bin of its start. That bin therefore sees both
            // signs.
            const int64_t b = k / level.samplesPerBin;
            const bool visible = !level.maxima.empty() && b < int64_t(level.maxima[0].size()) &&
                                 level.maxima[0][size_t(b)] >= 29'001 && level.minima[0][size_t(b)] <= -29'001;
            check(visible, QStringLiteral("waveform: click at frame %1 visible at level %2 (%3 frames per bin)")
                               .arg(k)
                               .arg(L)
                               .arg(level.samplesPerBin));
        }
    }

    for (double f : zoomFramesPerColumn) {
        // The 41 columns start 20 columns ahead of click 10, which puts it in the middle. At
        // 120,000 frames per column the range begins at frame -1,742,400 and ends past the file,
        // so columns must cope with both edges.
        const auto columns = direct.columns(1, double(clicks.at(10)) - 20 * f, f, 41);
        const bool visible = std::any_of(columns.begin(), columns.end(), [](const WaveColumn& column) {
            return column.maximum > 0.85f && column.minimum < -0.85f;
        });
        // The frames per column are whole numbers printed with their fraction: "3.0".
        check(visible, QStringLiteral("waveform: click visible with %1.0 frames per column").arg(int64_t(f)));
    }

    // Starts 100 frames early, so the click occupies samples 100 to 195 of the 400.
    const int64_t segmentStart = clicks.at(3) - 100;
    const WaveformSegment segment = WaveformReader::readSamples(clicksFile, segmentStart, 400);
    check(!segment.samples.empty() && segment.samples[0].size() == 400 && segment.startFrame == segmentStart,
          QStringLiteral("waveform: segment bounds"));
    // 80 columns of a quarter frame cover 20 frames: 10 before the click and 10 of its samples.
    const auto columns = segment.columns(0, double(clicks.at(3) - 10), 0.25, 80);
    // High and low are searched separately because at this zoom neighbouring samples of opposite
    // sign can fall into different columns.
    const bool high = std::any_of(columns.begin(), columns.end(), [](const WaveColumn& c) { return c.maximum > 0.85f; });
    const bool low = std::any_of(columns.begin(), columns.end(), [](const WaveColumn& c) { return c.minimum < -0.85f; });
    check(high && low, QStringLiteral("waveform: click visible in raw samples"));
}

// Step 6: a builder fed the first half of the 24-bit samples shows exact columns there and none after.
void partialPyramidChecks(const std::filesystem::path& clicksFile, const std::vector<int64_t>& clicks) {
    // The builder is told the full length although it receives half, so the snapshot has a
    // computed and an uncomputed part.
    PeakPyramidBuilder builder(2, 48'000, clickFileFrames, 256);
    QFile file(QString::fromStdString(clicksFile.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("could not read " + clicksFile.filename().string());
    }
    const QByteArray whole = file.readAll();
    // Two channels of 3 bytes each make 17,280,000 bytes. The samples are the last thing in the
    // file, so this length also locates their start from the end.
    constexpr int64_t dataBytes = clickFileFrames * 2 * 3;
    if (whole.size() < dataBytes) {
        throw std::runtime_error("short read of " + clicksFile.filename().string());
    }
    PCMLayout layout;
    layout.channels = 2;
    layout.bytesPerSample = 3;
    layout.isFloat = false;
    layout.isBigEndian = false;
    // Zero because the pointer handed to consume already stands on the first sample, past the
    // header.
    layout.dataOffset = 0;
    layout.frameCount = clickFileFrames;
    layout.sampleRate = 48'000;
    builder.consume(whole.constData() + (whole.size() - dataBytes), clickFileFrames / 2, layout);

    const SharedPeakPyramid partial = builder.snapshot();
    check(partial->validFrames() == clickFileFrames / 2 && partial->totalFrames() > clickFileFrames / 2,
          QStringLiteral("waveform: partial pyramid valid range"));

    // Frame 2,160,000 lies well past the 1,440,000 frames consumed. The size is checked too, since
    // all_of is true for an empty list.
    const auto beyond = partial->columns(0, 2'160'000, 1000, 4);
    check(beyond.size() == 4 && std::all_of(beyond.begin(), beyond.end(), [](const WaveColumn& c) {
              return c.minimum == 0 && c.maximum == 0;
          }),
          QStringLiteral("waveform: columns beyond the computed part are empty"));

    // Click 2 is at frame 131,520 and the range starts 500 frames earlier, so it falls into the
    // first column, inside the computed half.
    const auto inside = partial->columns(0, double(clicks.at(2) - 500), 1000, 4);
    check(std::any_of(inside.begin(), inside.end(), [](const WaveColumn& c) { return c.maximum > 0.85f; }),
          QStringLiteral("waveform: columns inside the computed part are exact"));
}

}  // namespace

// Start frames from 0 up to but not including total; a total of zero or less gives an empty list.
std::vector<int64_t> clickFrames(int64_t total) {
    std::vector<int64_t> frames;
    for (int64_t k = 0; k < total; k += clickPeriod) {
        frames.push_back(k);
    }
    return frames;
}

// The signal behind the files and the expected values alike: 96 frames of alternating +0.9 and
// -0.9 at the start of a period, the same on each channel, then noise that differs by channel. It
// depends on its arguments alone, so a check can recompute a sample without reading the file.
float sampleValue(int64_t frame, int64_t channel) {
    const int64_t offset = frame % clickPeriod;
    if (offset <= 95) {
        return offset % 2 == 0 ? 0.9f : -0.9f;
    }
    // The mixing relies on 32-bit unsigned wraparound, which is well defined; signed or wider
    // types would change the samples.
    const uint32_t s = uint32_t(channel) * 97u + uint32_t(frame) * 2'654'435'761u;
    const uint32_t t = (s ^ (s >> 15)) * 2'246'822'519u;
    const uint32_t u = t ^ (t >> 13);
    // The remainder runs from 0 to 999, which gives -0.005 to just under 0.005, far below the
    // click thresholds.
    return (float(u % 1000) / 1000.0f - 0.5f) * 0.01f;
}

QByteArray waveBytes(int bits, bool isFloat, int channels, int64_t frames) {
    const int bytesPerSample = bits / 8;
    // Widened before multiplying, so the product is not limited to the range of int. The header
    // still stores it in 4 bytes, so the sizes must fit there.
    const uint64_t dataBytes = uint64_t(frames) * uint64_t(channels) * uint64_t(bytesPerSample);
    QByteArray bytes;
    // The header takes 68 bytes: 12 for RIFF and WAVE, 24 for fmt, 24 for LIST and 8 for the data
    // chunk's tag and size.
    bytes.reserve(qsizetype(68 + dataBytes));
    bytes.append("RIFF");
    // The RIFF size leaves out its own tag and size field, hence 60 and not 68.
    appendLE(bytes, 60 + dataBytes, 4);
    bytes.append("WAVEfmt ");
    appendLE(bytes, 16, 4);
    // Format code 3 is IEEE float, 1 is integer PCM.
    appendLE(bytes, isFloat ? 3 : 1, 2);
    appendLE(bytes, uint64_t(channels), 2);
    appendLE(bytes, 48'000, 4);
    appendLE(bytes, uint64_t(48'000 * channels * bytesPerSample), 4);
    appendLE(bytes, uint64_t(channels * bytesPerSample), 2);
    appendLE(bytes, uint64_t(bits), 2);
    // A chunk between fmt and data moves the samples from the usual offset 44 to 68, so a reader
    // has to walk the chunks to find them.
    bytes.append("LIST");
    appendLE(bytes, 16, 4);
    bytes.append("INFOISFT");
    appendLE(bytes, 4, 4);
    // Two things in one: "test" is the 4-byte ISFT text that ends the LIST chunk, and "data" is
    // the tag of the next chunk, whose size follows.
    bytes.append("testdata");
    appendLE(bytes, dataBytes, 4);
    // Channels are interleaved within each frame.
    for (int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            appendSample(bytes, sampleValue(i, c), bits, isFloat);
        }
    }
    return bytes;
}

// Replaces an existing file of that name. A failed open and a short write both throw with Qt's
// error text.
void writeWAV(const std::filesystem::path& url, int bits, bool isFloat, int channels, int64_t frames) {
    const QByteArray bytes = waveBytes(bits, isFloat, channels, frames);
    QFile file(QString::fromStdString(url.string()));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("could not write " + url.filename().string() + ": " + file.errorString().toStdString());
    }
}

// Finds the largest difference between the two level 0 tables over minima, maxima and RMS of both
// channels, and allows 2 steps.
void compareDirectAndDecoded(const PeakPyramid& direct, const PeakPyramid& decoded) {
    const bool sameSize = direct.totalFrames() == decoded.totalFrames() && !direct.levels().empty() &&
                          !decoded.levels().empty() && direct.levels()[0].count == decoded.levels()[0].count;
    // Guards the indexing of levels below and ensures that a.count describes both sides.
    check(sameSize, QStringLiteral("waveform: direct and decoded frame counts match"));

    const PeakLevel& a = direct.levels()[0];
    const PeakLevel& b = decoded.levels()[0];
    // A channel the decoded side lacks counts as the largest possible difference.
    int m = 0;
    // Pointers to members let the same loop run over the three tables.
    for (const auto member : {&PeakLevel::minima, &PeakLevel::maxima, &PeakLevel::rms}) {
        for (size_t c = 0; c < 2; ++c) {
            const bool present = c < (a.*member).size() && c < (b.*member).size() &&
                                 int64_t((a.*member)[c].size()) >= a.count && int64_t((b.*member)[c].size()) >= a.count;
            if (!present) {
                // 65535 is the widest gap between two 16-bit values, so a missing or short channel
                // is certain to fail the limit.
                m = std::max(m, 65535);
                continue;
            }
            for (int64_t i = 0; i < a.count; ++i) {
                m = std::max(m, std::abs(int((a.*member)[c][size_t(i)]) - int((b.*member)[c][size_t(i)])));
            }
        }
    }
    check(m <= 2, QStringLiteral("waveform: direct PCM and AVAudioFile peaks differ by %1 steps").arg(m));
}

void run() {
    // What the readers record goes to a store of the check's own.
    PrivateDiagnostics diagnostics;
    TemporaryFolder folder(QStringLiteral("mervane-waveform-check-"));
    const std::vector<int64_t> clicks = clickFrames(clickFileFrames);

    clickFormatChecks(folder, clicks);
    wideSampleChecks(folder);

    // Written by clickFormatChecks, which therefore has to run first.
    const auto clicksFile = filePath(folder, QStringLiteral("clicks24.wav"));
    const SharedPeakPyramid direct = WaveformReader::computePyramid(clicksFile, 256);
    const SharedPeakPyramid decoded =
        WaveformReader::computeDecoded(clicksFile, 256, [] { return false; }, [] {});
    // Comes before the checks that use direct as their reference.
    compareDirectAndDecoded(*direct, *decoded);
    levelAndZoomChecks(clicksFile, *direct, clicks);
    partialPyramidChecks(clicksFile, clicks);

    // Comes last because it changes the click file's modification time. Its caches are drained
    // before it returns, while folder still exists.
    cacheAndPreferenceChecks(folder, clicksFile, *direct);
}

}  // namespace lumeret::WaveformSelfCheck
