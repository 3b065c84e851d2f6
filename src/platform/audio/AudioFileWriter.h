#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace lumeret {

// Writes little-endian PCM WAV files: a RIFF header, a 28-byte "JUNK" chunk that keeps room for a
// "ds64" chunk, "fmt " and "data". When the finished file would pass the classic RIFF limit it becomes
// RF64 in place (the JUNK chunk turns into ds64). Integer samples are rounded to the nearest code and
// clipped; floats are stored as given. Failures throw NativeError (file-system domain).
class AudioFileWriter {
public:
    enum class SampleFormat { int16, int24, int32, float32, float64 };

    struct Settings {
        double sampleRate = 48000;  // stored rounded to a whole number of hertz
        int channels = 2;
        SampleFormat format = SampleFormat::int24;
        // Written as the WAVE_FORMAT_EXTENSIBLE channel mask when the layout has one. Files of more than
        // two channels are always extensible (mask 0 without a layout); others use the plain format.
        std::optional<uint32_t> channelLayoutTag;
        // Largest RIFF size field written before the file switches to RF64; tests lower it.
        uint64_t riffLimit = 0xFFFFFFFFull;
    };

    // Creates the file, replacing an existing one. Throws std::invalid_argument for settings that a
    // "fmt " chunk cannot describe.
    AudioFileWriter(const std::filesystem::path& path, const Settings& settings);
    // Finishes the file when close() was not called; errors are then lost.
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    void write(const float* const* channels, int64_t frames);
    void writeInterleaved(const float* samples, int64_t frames);
    void writeInterleaved(const double* samples, int64_t frames);

    // Writes the final sizes and closes the file. Calling it again does nothing.
    void close();

    int64_t framesWritten() const { return frames_; }
    static int bytesPerSample(SampleFormat format);

private:
    template <typename T>
    void append(const T* samples, size_t count);
    void flush();
    void writeAll(const uint8_t* bytes, size_t size, int64_t offset);

    std::filesystem::path path_;
    Settings settings_;
    int fd_ = -1;
    bool failed_ = false;
    int64_t frames_ = 0;
    uint64_t dataBytes_ = 0;
    int64_t dataOffset_ = 0;
    int64_t writeOffset_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace lumeret
