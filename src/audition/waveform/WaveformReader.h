#pragma once

#include "audition/waveform/PeakData.h"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace lumeret {

class NativeError;
struct PCMLayout;

// Waveform peaks from audio files. Uncompressed WAVE and AIFF files are read straight from disk with
// positional reads; everything else through the audio file decoder. All functions run on the calling
// thread and call their hooks there, before every block: the cancel test (CancellationError), then the
// pause, which may block. Progress receives a provisional pyramid at most once every 50 ms.
//
// Errors: CancellationError; NativeError file-domain fileReadCorruptFile (a 64-bit WAVE file that
// cannot be read directly, a block without a whole frame, an empty or formatless decoded file) and
// fileReadUnknown (a failed positional read); the decoder's errors unchanged.
namespace WaveformReader {

using ShouldCancel = std::function<bool()>;
using Pause = std::function<void()>;
using Progress = std::function<void(const SharedPeakPyramid&)>;

// Exact peaks from every sample; samplesPerBin ≥ 1 (std::invalid_argument otherwise).
SharedPeakPyramid computePyramid(const std::filesystem::path& path, int64_t samplesPerBin,
                                 const ShouldCancel& shouldCancel = {}, const Pause& pause = {},
                                 const Progress& progress = {});
// The direct strategy on a descriptor the caller owns and closes.
SharedPeakPyramid computeDirect(int fd, const PCMLayout& layout, int64_t samplesPerBin,
                                const ShouldCancel& shouldCancel = {}, const Pause& pause = {},
                                const Progress& progress = {});
// The decoding strategy.
SharedPeakPyramid computeDecoded(const std::filesystem::path& path, int64_t samplesPerBin,
                                 const ShouldCancel& shouldCancel = {}, const Pause& pause = {},
                                 const Progress& progress = {});

// A fast approximate overview: at most 128 frames read from the middle of each bin (exact for files
// with 8-byte samples, which are read directly).
WaveformData sampledPreview(const std::filesystem::path& path, int64_t targetBins,
                            const ShouldCancel& shouldCancel = {});

// Raw samples of a frame range as floats, clamped to the file; shorter or empty near the end.
WaveformSegment readSamples(const std::filesystem::path& path, int64_t startFrame, int64_t frameCount,
                            const ShouldCancel& shouldCancel = {});

NativeError corruptFileError();
NativeError unknownReadError();

}  // namespace WaveformReader

}  // namespace lumeret
