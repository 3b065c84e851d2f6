/*
 * Turns an audio file into a peak pyramid, a quick approximate preview or raw samples for deep
 * zoom. Pyramids and samples are read straight from the file's bytes when its PCM layout can be
 * parsed, and through the AudioFile decoder otherwise; the preview uses the decoder except for
 * 8-byte samples. Pyramid work goes block by block, and before each block it checks for
 * cancellation and then lets the caller hold it up. Cancellation and failures leave as exceptions,
 * while a file that ends early can still give a shorter result.
 */
#include "audition/waveform/WaveformReader.h"

#include "audition/waveform/PeakPyramidBuilder.h"
#include "audition/internal/PosixFile.h"
#include "platform/CancellationError.h"
#include "platform/NativeError.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/PCMLayout.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>

namespace lumeret::WaveformReader {

namespace {

// Upper target for one direct read; computeDirect() rounds it down to whole bins, and exceeds it
// only when a single bin is larger.
constexpr int64_t directBlockBytes = 4'194'304;
constexpr int64_t decodeBufferFrames = 65'536;
// The preview reads at most this many frames per bin, so its cost follows the number of bins and
// not the length of the file.
constexpr int64_t previewProbeFrames = 128;
constexpr int64_t exactPreviewSamplesPerBin = 256;
constexpr auto progressInterval = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

// An empty function means that the work cannot be cancelled.
void checkCancelled(const ShouldCancel& shouldCancel) {
    if (shouldCancel && shouldCancel()) {
        throw CancellationError();
    }
}

// Cancellation is tested before the pause, so a request that arrives during the pause takes effect
// at the next block.
void beforeBlock(const ShouldCancel& shouldCancel, const Pause& pause) {
    checkCancelled(shouldCancel);
    if (pause) {
        pause();
    }
}

// A value of 0 would divide by zero in computeDirect() and keep the bin loop of computeDecoded()
// from advancing.
void requireSamplesPerBin(int64_t samplesPerBin) {
    if (samplesPerBin < 1) {
        throw std::invalid_argument("samplesPerBin must be at least 1");
    }
}

// Calls progress with a snapshot when at least 50 ms have passed since the start or the last call.
class ProgressClock {
public:
    explicit ProgressClock(const Progress& progress) : progress_(progress), last_(Clock::now()) {}

    // The last block passes unfinished as false, because the caller is about to return that final
    // snapshot itself.
    void tick(const PeakPyramidBuilder& builder, bool unfinished) {
        if (!progress_ || !unfinished) {
            return;
        }
        const auto now = Clock::now();
        if (now - last_ >= progressInterval) {
            progress_(builder.snapshot());
            last_ = now;
        }
    }

private:
    // Held by reference, so the callback must outlive the clock; both users pass their own
    // parameter.
    const Progress& progress_;
    Clock::time_point last_;
};

// Minimum, maximum and root mean square of one bin in a single pass: samples 0.5 and -0.5 give
// -0.5, 0.5 and 0.5. n must be at least 1, since the mean divides by it and the extremes start at
// their opposite limits.
PeakPyramidBuilder::BinStats floatStats(const float* samples, int64_t n) {
    float minimum = FLT_MAX;
    float maximum = -FLT_MAX;
    float squares = 0;
#pragma omp simd reduction(min : minimum) reduction(max : maximum) reduction(+ : squares)
    for (int64_t i = 0; i < n; ++i) {
        const float x = samples[i];
        minimum = std::min(minimum, x);
        maximum = std::max(maximum, x);
        squares += x * x;
    }
    return {minimum, maximum, std::sqrt(squares / static_cast<float>(n))};
}

// One sample of a directly read block as a float, as the deep-zoom segment shows it.
float sampleValue(const uint8_t* s, const PCMLayout& layout) {
    const bool be = layout.isBigEndian;
    switch (layout.bytesPerSample) {
    case 2: {
        uint16_t raw;
        // The bytes are copied because a sample inside the block need not be aligned for its type.
        std::memcpy(&raw, s, 2);
        if (be) {
            raw = __builtin_bswap16(raw);
        }
        // Dividing by 2 to the power 15 maps -32,768 to -1 and 16,384 to 0.5; the other integer
        // sizes scale by their own full range in the same way.
        return static_cast<float>(static_cast<int16_t>(raw)) * 0x1p-15f;
    }
    case 3: {
        const uint32_t raw = be ? (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | uint32_t{s[2]}
                                : uint32_t{s[0]} | (uint32_t{s[1]} << 8) | (uint32_t{s[2]} << 16);
        // Shifting up by 8 puts the 24-bit sign in the top bit, and the signed shift back extends
        // it: 0x800000 becomes -8,388,608, which scales to -1.
        return static_cast<float>(static_cast<int32_t>(raw << 8) >> 8) * 0x1p-23f;
    }
    case 4: {
        uint32_t raw;
        std::memcpy(&raw, s, 4);
        if (be) {
            raw = __builtin_bswap32(raw);
        }
        if (layout.isFloat) {
            float x;
            std::memcpy(&x, &raw, 4);
            // NaN and infinity become silence. Finite 4-byte floats keep their value even beyond
            // 1, whereas the 8-byte ones below are clamped to the range -1 to 1.
            return std::isfinite(x) ? x : 0.0f;
        }
        return static_cast<float>(static_cast<int32_t>(raw)) * 0x1p-31f;
    }
    case 8: {
        uint64_t raw;
        std::memcpy(&raw, s, 8);
        if (be) {
            raw = __builtin_bswap64(raw);
        }
        if (layout.isFloat) {
            double x;
            std::memcpy(&x, &raw, 8);
            return std::isfinite(x) ? static_cast<float>(std::clamp(x, -1.0, 1.0)) : 0.0f;
        }
        return static_cast<float>(static_cast<double>(static_cast<int64_t>(raw)) * 0x1p-63);
    }
    default: return 0;
    }
}

}  // namespace

// Stands for content that cannot be used, such as an empty or impossible layout;
// unknownReadError() stands for a read that itself failed.
NativeError corruptFileError() {
    return NativeError(NativeError::fileDomain, NativeError::fileReadCorruptFile);
}

NativeError unknownReadError() {
    return NativeError(NativeError::fileDomain, NativeError::fileReadUnknown);
}

// Chooses between the two ways of building a pyramid. The direct way needs a parsed layout with at
// least one frame; anything else goes to the decoder, apart from the 64-bit WAVE case.
SharedPeakPyramid computePyramid(const std::filesystem::path& path, int64_t samplesPerBin,
                                 const ShouldCancel& shouldCancel, const Pause& pause, const Progress& progress) {
    requireSamplesPerBin(samplesPerBin);
    checkCancelled(shouldCancel);
    {
        ReadOnlyFile file(path);
        if (file.isOpen()) {
            const std::optional<PCMLayout> layout = PCMLayout::parse(file.fd());
            if (layout && layout->frameCount > 0) {
                return computeDirect(file.fd(), *layout, samplesPerBin, shouldCancel, pause, progress);
            }
            // Never hand a 64-bit WAVE file to the decoder: it would misread it.
            if (PCMLayout::has64BitWAVHeader(file.fd())) {
                throw corruptFileError();
            }
        }
    }
    return computeDecoded(path, samplesPerBin, shouldCancel, pause, progress);
}

// Builds the pyramid from raw interleaved bytes. The caller keeps ownership of fd, and reads use
// absolute offsets counted from the layout's data offset.
SharedPeakPyramid computeDirect(int fd, const PCMLayout& layout, int64_t samplesPerBin,
                                const ShouldCancel& shouldCancel, const Pause& pause, const Progress& progress) {
    requireSamplesPerBin(samplesPerBin);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    PeakPyramidBuilder builder(layout.channels, layout.sampleRate, layout.frameCount, samplesPerBin);
    const int64_t frameBytes = layout.channels * layout.bytesPerSample;
    int64_t framesPerBlock = samplesPerBin;
    if (frameBytes > 0) {
        // Rounds the block down to whole bins. With 6-byte frames and 256 samples per bin,
        // 4,194,304 / 6 = 699,050 frames, or 2,730 whole bins, which makes 698,880 frames. The
        // outer maximum keeps at least one bin when a bin is larger than the block.
        framesPerBlock = std::max(directBlockBytes / frameBytes / samplesPerBin * samplesPerBin, samplesPerBin);
    }
    // Never larger than the data itself, whatever the header's channel count.
    const int64_t bufferFrames = std::max<int64_t>(std::min(framesPerBlock, layout.frameCount), 1);
    // The memory starts uninitialised, so only the frames that a read delivered may be consumed.
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(std::max<int64_t>(frameBytes, 1) * bufferFrames));
    ProgressClock clock(progress);

    int64_t framesDone = 0;
    while (framesDone < layout.frameCount) {
        beforeBlock(shouldCancel, pause);
        const int64_t want = std::min(layout.frameCount - framesDone, framesPerBlock);
        // Also catches a frame size of 0, which would otherwise divide by zero below.
        if (want * frameBytes < 1) {
            throw corruptFileError();
        }
        const int64_t bytes = readFullyAt(fd, buffer.get(), want * frameBytes, layout.dataOffset + framesDone * frameBytes);
        if (bytes < 0) {
            throw unknownReadError();
        }
        // The division drops a trailing partial frame: 1,003 bytes of 4-byte frames count as 250.
        const int64_t got = bytes / frameBytes;
        if (got == 0) {
            throw corruptFileError();
        }
        builder.consume(buffer.get(), got, layout);
        framesDone += got;
        if (got < want) {
            break;  // the file ended before its header said
        }
        clock.tick(builder, framesDone < layout.frameCount);
    }
    return builder.snapshot();
}

// Builds the pyramid from decoded floats, one plane per channel. The builder is sized from the
// length the decoder reports, and the loop ends at whichever comes first: no more data, a short
// buffer or that length.
SharedPeakPyramid computeDecoded(const std::filesystem::path& path, int64_t samplesPerBin,
                                 const ShouldCancel& shouldCancel, const Pause& pause, const Progress& progress) {
    requireSamplesPerBin(samplesPerBin);
    AudioFile file(path);
    const int64_t length = file.frameLength();
    const double rate = file.sampleRate();
    const int channels = file.channelCount();
    // Written as a negation so that a NaN sample rate is rejected too.
    if (length <= 0 || !(rate > 0) || channels <= 0) {
        throw corruptFileError();
    }
    PeakPyramidBuilder builder(channels, rate, length, samplesPerBin);
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels), std::vector<float>(decodeBufferFrames));
    // These point into the planes, which must therefore not be resized while the loop runs.
    std::vector<float*> pointers;
    for (auto& plane : planes) {
        pointers.push_back(plane.data());
    }
    std::vector<PeakPyramidBuilder::BinStats> stats(static_cast<size_t>(channels));
    ProgressClock clock(progress);

    int64_t framesDone = 0;
    while (true) {
        beforeBlock(shouldCancel, pause);
        const int64_t n = file.read(pointers.data(), decodeBufferFrames);
        if (n <= 0) {
            break;
        }
        // Bins restart at each buffer; full buffers are whole multiples of every power-of-two base.
        for (int64_t offset = 0; offset < n && builder.completeBins() < builder.capacity(); offset += samplesPerBin) {
            // The last bin of a buffer may be short: 1,000 frames at 256 per bin give three full
            // bins and one of 232, whose mean uses its own count.
            const int64_t m = std::min(samplesPerBin, n - offset);
            for (size_t c = 0; c < planes.size(); ++c) {
                stats[c] = floatStats(planes[c].data() + offset, m);
            }
            builder.appendBin(stats.data());
        }
        framesDone += n;
        // A partly filled buffer is taken as the end of the stream, whatever length was reported.
        if (n < decodeBufferFrames) {
            break;
        }
        clock.tick(builder, framesDone < length);
        if (framesDone >= length) {
            break;
        }
    }
    return builder.snapshot();
}

// Estimates the peaks by probing the middle of each bin, so a peak outside the probes is missed
// and the result is marked approximate. The 8-byte branch reads the whole file and reduces it to
// the target instead.
WaveformData sampledPreview(const std::filesystem::path& path, int64_t targetBins, const ShouldCancel& shouldCancel) {
    checkCancelled(shouldCancel);
    {
        ReadOnlyFile file(path);
        if (file.isOpen()) {
            const std::optional<PCMLayout> layout = PCMLayout::parse(file.fd());
            if (layout && layout->bytesPerSample == 8) {
                // Decoders cannot be trusted with 8-byte samples; read them exactly instead.
                const SharedPeakPyramid pyramid =
                    computeDirect(file.fd(), *layout, exactPreviewSamplesPerBin, shouldCancel, {}, {});
                return pyramid->flattened(targetBins);
            }
            if (!layout && PCMLayout::has64BitWAVHeader(file.fd())) {
                throw corruptFileError();
            }
        }
    }

    AudioFile file(path);
    const int64_t channels = file.channelCount();
    const int64_t length = file.frameLength();
    const int64_t available = std::max<int64_t>(length, 1);
    // There are no more bins than frames, and at least one even for an empty file or a target of 0
    // or less.
    const int64_t bins = targetBins <= 0 ? 1 : std::min(targetBins, available);
    // Rounding up lets the bins cover the whole file but can leave some at the end unused: 1,000
    // frames in 300 bins gives 4 frames each, so bins 250 to 299 start past the end and are
    // skipped below.
    const auto framesPerBin = static_cast<int64_t>(
        std::max(std::ceil(static_cast<double>(available) / static_cast<double>(bins)), 1.0));

    // The extremes start at opposite limits, so the first sample replaces both, and a bin that got
    // no sample can be recognised afterwards.
    std::vector<std::vector<float>> minima(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(bins), FLT_MAX));
    std::vector<std::vector<float>> maxima(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(bins), -FLT_MAX));
    std::vector<float> probe(static_cast<size_t>(std::max<int64_t>(channels, 1) * previewProbeFrames));

    for (int64_t i = 0; i < bins; ++i) {
        checkCancelled(shouldCancel);
        const int64_t start = i * framesPerBin;
        const int64_t remaining = available - start;
        if (remaining <= 0) {
            continue;
        }
        const int64_t span = std::min(remaining, framesPerBin);
        const int64_t n = std::min(span, previewProbeFrames);
        // Centres the probe in its bin: with a span of 1,000 frames and a probe of 128, reading
        // starts 436 frames in.
        const int64_t position = std::min(start + (span - n) / 2, std::max<int64_t>(length, 0));
        file.seek(position);
        const int64_t got = file.readInterleaved(probe.data(), n);
        const auto bin = static_cast<size_t>(i);
        for (int64_t f = 0; f < got; ++f) {
            for (int64_t c = 0; c < channels; ++c) {
                const float x = probe[static_cast<size_t>(f * channels + c)];
                const auto ch = static_cast<size_t>(c);
                minima[ch][bin] = std::min(minima[ch][bin], x);
                maxima[ch][bin] = std::max(maxima[ch][bin], x);
            }
        }
    }
    for (size_t c = 0; c < minima.size(); ++c) {
        for (size_t b = 0; b < minima[c].size(); ++b) {
            // Bins without samples, or with an infinite extreme, become a flat zero line, so the
            // start values do not reach the caller.
            if (minima[c][b] == FLT_MAX || !std::isfinite(minima[c][b]) || !std::isfinite(maxima[c][b])) {
                minima[c][b] = 0;
                maxima[c][b] = 0;
            }
        }
    }

    WaveformData data;
    const double rate = file.sampleRate();
    data.duration = rate > 0 ? static_cast<double>(length) / rate : 0;
    data.channels = channels;
    data.bins = bins;
    data.minima = std::move(minima);
    data.maxima = std::move(maxima);
    data.isApproximate = true;
    return data;
}

// Returns the samples of a frame range, one vector per channel. The range is cut to the file, so
// the caller must take the real start from startFrame and the real length from the vectors.
WaveformSegment readSamples(const std::filesystem::path& path, int64_t startFrame, int64_t frameCount,
                            const ShouldCancel& shouldCancel) {
    checkCancelled(shouldCancel);
    {
        ReadOnlyFile file(path);
        if (file.isOpen()) {
            const std::optional<PCMLayout> layout = PCMLayout::parse(file.fd());
            if (layout && layout->frameCount > 0) {
                const int64_t start = std::clamp<int64_t>(startFrame, 0, layout->frameCount);
                // A negative count becomes 0, and the end is cut off: asking for 200 frames from
                // 900 in a file of 1,000 gives 100.
                const int64_t n = std::max<int64_t>(0, std::min(layout->frameCount - start, frameCount));
                const int64_t frameBytes = layout->channels * layout->bytesPerSample;
                std::vector<uint8_t> buffer(static_cast<size_t>(std::max<int64_t>(n * frameBytes, 1)));
                const int64_t bytes =
                    readFullyAt(file.fd(), buffer.data(), n * frameBytes, layout->dataOffset + start * frameBytes);
                if (bytes < 0) {
                    throw unknownReadError();
                }
                // Fewer bytes than requested shorten the segment without an error, and a partial
                // last frame is dropped.
                const int64_t got = frameBytes > 0 ? bytes / frameBytes : 0;
                WaveformSegment segment;
                segment.startFrame = start;
                segment.samples.assign(static_cast<size_t>(layout->channels), std::vector<float>(static_cast<size_t>(got)));
                for (int64_t c = 0; c < layout->channels; ++c) {
                    auto& channel = segment.samples[static_cast<size_t>(c)];
                    // Channels are interleaved: in 16-bit stereo the second channel starts at byte
                    // 2 and its next sample lies 4 bytes further on.
                    const uint8_t* first = buffer.data() + c * layout->bytesPerSample;
                    for (int64_t f = 0; f < got; ++f) {
                        channel[static_cast<size_t>(f)] = sampleValue(first + f * frameBytes, *layout);
                    }
                }
                return segment;
            }
            if (!layout && PCMLayout::has64BitWAVHeader(file.fd())) {
                throw corruptFileError();
            }
        }
    }

    AudioFile file(path);
    const int64_t length = file.frameLength();
    const int64_t start = std::clamp<int64_t>(startFrame, 0, std::max<int64_t>(length, 0));
    file.seek(start);
    const int channels = file.channelCount();
    WaveformSegment segment;
    segment.startFrame = start;
    // Each channel gets its empty vector before the early return, so an empty range still shows
    // the channel count.
    segment.samples.assign(static_cast<size_t>(std::max(channels, 0)), {});
    int64_t remaining = std::min(length - start, frameCount);
    if (remaining < 1 || channels <= 0) {
        return segment;
    }
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels), std::vector<float>(decodeBufferFrames));
    std::vector<float*> pointers;
    for (auto& plane : planes) {
        pointers.push_back(plane.data());
    }
    while (true) {
        checkCancelled(shouldCancel);
        const int64_t got = file.read(pointers.data(), std::min(remaining, decodeBufferFrames));
        if (got <= 0) {
            break;
        }
        for (size_t c = 0; c < planes.size(); ++c) {
            segment.samples[c].insert(segment.samples[c].end(), planes[c].begin(), planes[c].begin() + got);
        }
        // Unlike in computeDecoded(), a short read does not end the loop: 100,000 frames may
        // arrive as 65,536 and then 34,464, and only an empty read or a full count stops it.
        if (got < remaining) {
            remaining -= got;
        } else {
            break;
        }
    }
    return segment;
}

}  // namespace lumeret::WaveformReader
