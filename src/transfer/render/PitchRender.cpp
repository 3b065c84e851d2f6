/*
 * Streams a source file through the pitch processor into a new file with the same sample rate,
 * channel count and channel layout. The source, the pitch and the bit depth are checked before the
 * writer is made, so a refused request does not reach the output path.
 */
#include "transfer/internal/PitchRender.h"

#include "platform/NativeError.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/TimePitch.h"
#include "transfer/TransferErrors.h"
#include "transfer/internal/RenderSupport.h"

#include <cmath>
#include <stdexcept>

namespace lumeret {

namespace {

NativeError pitchError() {
    return NativeError(transferPitchErrorDomain, 1, QStringLiteral("Could not process the pitch."));
}

}  // namespace

void PitchRender::render(const std::filesystem::path& sourceURL, const std::filesystem::path& outputURL,
                         float semitones, bool preservesDuration, int bitDepth) {
    AudioFile source(sourceURL);
    // Writing the test as not greater than zero also catches a NaN rate.
    if (!(source.sampleRate() > 0) || !std::isfinite(source.sampleRate()) || source.channelCount() < 1) {
        throw NativeError(NativeError::fileDomain, NativeError::fileReadCorruptFile);
    }
    // Requests clamp their pitch; a value that escaped that is refused rather than rendered.
    if (!std::isfinite(semitones) || std::fabs(semitones) > 12.0f) throw pitchError();

    AudioFileWriter::Settings settings;
    settings.sampleRate = source.sampleRate();
    settings.channels = source.channelCount();
    settings.format = RenderSupport::sampleFormatFor(bitDepth);
    settings.channelLayoutTag = source.channelLayoutTag();
    AudioFileWriter writer(outputURL, settings);

    const int64_t expected = TimePitch::outputFrameCount(source.frameLength(), semitones, preservesDuration);
    int64_t written = 0;
    try {
        TimePitch::renderFile(source, semitones, preservesDuration, [&](const float* interleaved, int64_t frames) {
            writer.writeInterleaved(interleaved, frames);
            written += frames;
        });
    } catch (const std::invalid_argument&) {
        throw pitchError();
    }
    // An empty source may give an empty file. Only a complete lack of frames where some were
    // expected counts as corrupt; a differing count is accepted.
    if (expected > 0 && written == 0) {
        throw NativeError(NativeError::fileDomain, NativeError::fileReadCorruptFile);
    }
    writer.close();
}

}  // namespace lumeret
