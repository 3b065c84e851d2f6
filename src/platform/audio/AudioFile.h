#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace lumeret {

// Containers the audio layer reads, told from the file's content (never from its name).
enum class AudioFileType { wave, rf64, bw64, aiff, aifc, caf, flac, mp3, mp4, adts };

// How samples are stored in the file.
enum class AudioEncoding { linearPCM, ulaw, alaw, adpcm, flac, alac, mpeg, aac };

// The stored stream of an audio file.
struct AudioStreamFormat {
    AudioEncoding encoding = AudioEncoding::linearPCM;
    double sampleRate = 0;
    int channelCount = 0;
    // Bits per channel of the stored samples; 0 for compressed formats (FLAC, ALAC, ADPCM, MPEG, AAC).
    int bitsPerChannel = 0;
    bool isFloat = false;
};

// An audio file opened for reading. Decodes to 32-bit float at the file's own rate and channel count,
// from any frame position. Formats: WAV (RIFF, RF64, BW64, WAVE_FORMAT_EXTENSIBLE), AIFF/AIFC, CAF and
// FLAC through libsndfile; MP3 through libmpg123 (exact length, encoder delay and padding removed);
// M4A/MP4 and ADTS AAC through FFmpeg.
//
// Errors are NativeError: NativeError::fileRead with its errno when a system call on the file fails
// (open, stat, a read: isFileReadFailure), the audio domain with code NativeError::audioUnsupportedFormat
// when its content is not a readable audio file, and fileReadCorruptFile when decoding fails part way.
// One object is used by one thread at a time; threads that share one take accessMutex() around each
// seek and read, and seek first, since another may have moved the position.
class AudioFile {
public:
    explicit AudioFile(const std::filesystem::path& path);
    ~AudioFile();
    AudioFile(AudioFile&&) noexcept;
    AudioFile& operator=(AudioFile&&) noexcept;
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    const std::filesystem::path& path() const;
    AudioFileType fileType() const;
    const AudioStreamFormat& fileFormat() const;
    double sampleRate() const { return fileFormat().sampleRate; }
    int channelCount() const { return fileFormat().channelCount; }
    int bitsPerChannel() const { return fileFormat().bitsPerChannel; }
    // Frames in the file, without encoder delay or padding: as many as reads deliver. Where a
    // compressed container's stated length cannot be trusted (CAF's packet table), it is counted.
    int64_t frameLength() const;

    // The channel layout tag (layout × 65536 + channel count): the one the file states, else Mono for
    // 1 channel and Stereo for 2; nothing when the file states a layout that does not fit its channel
    // count, or states none for more than 2 channels.
    std::optional<uint32_t> channelLayoutTag() const;
    // The speaker mask the layout comes from, when the file or its decoder gives one (a WAV channel
    // mask, a CAF/AIFF channel bitmap, FLAC's channel assignment); ChannelLayout::namesForMask names it.
    std::optional<uint32_t> channelMask() const;

    // The next frame that a read returns.
    int64_t framePosition() const;
    // Moves to a frame in [0, frameLength]; anything else throws std::out_of_range and keeps the position.
    void seek(int64_t frame);

    // Reads up to `frames` frames from the position; fewer only at the end of the file (0 there).
    // Deinterleaved: one buffer per channel, each with room for `frames` samples.
    int64_t read(float* const* channels, int64_t frames);
    int64_t readInterleaved(float* destination, int64_t frames);
    // Full precision for 32-bit integer and 64-bit float files.
    int64_t readInterleaved(double* destination, int64_t frames);

    std::mutex& accessMutex() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

QString audioFileTypeName(AudioFileType type);

// True for the error of a system call that failed on the file (it vanished, the drive answered EIO, the
// share went away, access was refused), as opposed to bytes that hold no usable audio: what the file
// system did not give says nothing of the file.
bool isFileReadFailure(const std::exception& error);

}  // namespace lumeret
