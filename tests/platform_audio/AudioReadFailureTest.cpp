// A system call that fails on a file is the file system's answer, not the file's: the audio layer throws
// it as it came, and never passes it off as a file without usable audio, which the catalogue would store.
#include "fixtures/ByteWriter.h"
#include "fixtures/EncodedFixtures.h"
#include "fixtures/FaultyShare.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"
#include "platform/NativeError.h"
#include "platform/audio/AudioDescription.h"
#include "platform/audio/AudioFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

// The errno of a file read failure, or what was thrown instead.
std::string thrown(const std::function<void()>& action) {
    try {
        action();
        return "nothing";
    } catch (const std::exception& error) {
        const auto* native = dynamic_cast<const NativeError*>(&error);
        if (isFileReadFailure(error) && native->underlying()) {
            return "errno " + std::to_string(native->underlying()->code());
        }
        return std::string("another error: ") + error.what();
    }
}

std::string errnoText(int value) { return "errno " + std::to_string(value); }

TEST(AudioReadFailure, AFailingSystemCallIsThrownAsAFileReadFailureNeverAsAFileWithoutAudio) {
    fixtures::TempDir dir("audio-read-failure");
    fixtures::writeFileBytes(dir / "refused.wav",
                             fixtures::WavBuilder().samples({fixtures::silence(480), fixtures::silence(480)}).build());
    fs::permissions(dir / "refused.wav", fs::perms::none);
    struct Case {
        const char* name;
        fs::path path;
        bool unprivileged;  // else as the tests run (root here and in CI)
        int error;
    };
    const Case cases[] = {
        {"gone since it was listed", dir / "gone.wav", false, ENOENT},
        {"open refused", dir / "refused.wav", true, EACCES},
        // A regular file whose reads the kernel answers with EIO from the first byte on.
        {"read answered with EIO", "/proc/self/mem", false, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<fixtures::UnprivilegedFileAccess> user;
        if (c.unprivileged) user.emplace(std::vector<fs::path>{dir.path()});
        EXPECT_EQ(thrown([&] { AudioFile file(c.path); }), errnoText(c.error));
        int rejections = 0;
        EXPECT_EQ(thrown([&] { AudioDescription::audioMetadata(c.path, [&](const std::exception&) { ++rejections; }); }),
                  errnoText(c.error));
        EXPECT_EQ(rejections, 0) << "not a file the audio reader rejected";
        EXPECT_FALSE(AudioDescription::describe(c.path)) << "no description without its facts";
    }
    // A file that opens and holds no usable audio is the file's answer: described without its facts.
    std::ofstream(dir / "notes.wav") << "Scene 12, take 3. Door slam, no audio here.";
    EXPECT_NE(thrown([&] { AudioFile file(dir / "notes.wav"); }).find("another error"), std::string::npos);
    int rejections = 0;
    EXPECT_EQ(AudioDescription::audioMetadata(dir / "notes.wav", [&](const std::exception&) { ++rejections; }),
              AudioTechnicalDescription{});
    EXPECT_EQ(rejections, 1);
}

// A file's bytes from `from` on fail; where that is, for a file in the backing folder.
using Where = std::function<uint64_t(const fs::path& file)>;
Where atByte(uint64_t byte) {
    return [byte](const fs::path&) { return byte; };
}
Where atPart(double part) {
    return [part](const fs::path& file) { return uint64_t(double(fs::file_size(file)) * part); };
}
// `past` bytes into the last chunk of a WAV file with the given id, counting its 8-byte header.
Where inLastChunk(const char* id, uint64_t past) {
    return [id = std::string(id), past](const fs::path& file) {
        std::ifstream stream(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        uint64_t found = 0;
        for (size_t offset = 12; offset + 8 <= bytes.size();) {
            uint32_t size = 0;
            std::memcpy(&size, bytes.data() + offset + 4, 4);
            if (std::string(bytes.data() + offset, 4) == id) found = offset + past;
            offset += 8 + size + (size & 1);
        }
        return found;
    };
}

// Files on a share that fails on demand, made in its backing folder.
class AudioShareTest : public ::testing::Test {
protected:
    fixtures::TempDir dir{"audio-read-failure"};
    const fs::path backing = dir / "backing";
    const fs::path point = dir / "share";
    using Make = std::function<void(const fs::path&)>;

    void SetUp() override {
        fs::create_directories(backing);
        fs::create_directories(point);
    }
    static std::vector<std::vector<double>> tones(uint16_t channels, size_t frames) {
        return fixtures::multichannel(channels, frames, [](size_t c, size_t n) { return fixtures::sine(n, 48000, 220.0 * double(c + 1), 0.5); });
    }
    static Make wav(fixtures::SampleFormat format) {
        return [format](const fs::path& path) { fixtures::WavBuilder().format(format, 2, 48000).samples(tones(2, 48000)).write(path); };
    }
    // libsndfile stops at the data chunk inside the LIST and finds a few frames; the layer's own walk
    // finds the real sound after it and reads that directly.
    static Make wavWithListHoldingData() {
        return [](const fs::path& path) {
            fixtures::ByteWriter list;
            list.fourcc("INFO").fourcc("ISFT").u32le(9).text("wavefile").u8(0).u8(0);
            list.fourcc("data").u32le(4).text("abcd");
            fixtures::WavBuilder().format(fixtures::SampleFormat::int16, 2, 48000).chunk("LIST", list.take()).samples(tones(2, 48000)).write(path);
        };
    }
    Make encoded(std::vector<std::string> arguments) const {
        return [this, arguments](const fs::path& path) {
            const fs::path source = dir / (path.filename().string() + ".source.wav");
            fixtures::WavBuilder().format(fixtures::SampleFormat::int16, 2, 44100).samples(tones(2, 441000)).write(source);
            fixtures::encodeWithFfmpeg(source, path, arguments);
        };
    }
    // A CAF file whose packet table comes before its sound, which runs to the end of the file with its size
    // unstated: opening it reads everything but the sound, which only counting its frames reads.
    Make cafWithSoundLast(std::vector<std::string> arguments) const {
        arguments.insert(arguments.end(), {"-f", "caf"});
        return [encode = encoded(arguments)](const fs::path& path) {
            encode(path);
            std::ifstream in(path, std::ios::binary);
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::vector<char> ordered(bytes.begin(), bytes.begin() + 8);
            std::vector<char> sound;
            for (size_t offset = 8; offset + 12 <= bytes.size();) {
                uint64_t size = 0;
                for (int i = 0; i < 8; ++i) size = size << 8 | uint8_t(bytes[offset + 4 + size_t(i)]);
                const size_t end = std::min(bytes.size(), offset + 12 + size_t(size));
                std::vector<char>& into = std::string(bytes.data() + offset, 4) == "data" ? sound : ordered;
                into.insert(into.end(), bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(end));
                offset = end;
            }
            std::fill(sound.begin() + 4, sound.begin() + 12, char(0xFF));
            ordered.insert(ordered.end(), sound.begin(), sound.end());
            std::ofstream(path, std::ios::binary | std::ios::trunc).write(ordered.data(), std::streamsize(ordered.size()));
        };
    }
    // Makes the file unless it needs ffmpeg, which is missing; false then.
    bool make(const std::string& name, const Make& make, bool needsFfmpeg) const {
        if (needsFfmpeg && !fixtures::ffmpegAvailable()) {
            std::cout << "[ skipped ] " << name << ": ffmpeg is not installed\n";
            return false;
        }
        make(backing / name);
        return true;
    }
    // The cases whose files could be made.
    template <typename Case>
    std::vector<const Case*> makeAll(const std::vector<Case>& cases) const {
        std::vector<const Case*> made;
        for (const Case& c : cases) {
            if (make(c.file, c.make, c.needsFfmpeg)) made.push_back(&c);
        }
        return made;
    }
};

#define LUMERET_SHARE_OR_SKIP()                                                                              \
    LUMERET_IN_OWN_MOUNTS();                                                                                 \
    if (const std::string why = fixtures::FaultyShare::refusal(); !why.empty()) GTEST_SKIP() << why

// Each route through the audio layer, on a share that fails: whichever library reads the file, and
// wherever the failing read lies (the first bytes, the header, the sound data a length is counted
// from), opening and measuring the file throws the share's error as it is.
TEST_F(AudioShareTest, OpeningAFileTheShareFailsThrowsItsFailureAsItIs) {
    LUMERET_SHARE_OR_SKIP();
    using Step = fixtures::FaultyShare::Step;
    struct Case {
        const char* name;
        std::string file;
        Make make;
        bool needsFfmpeg;
        Step step;
        Where from;  // of a read fault
        int error;
    };
    const std::vector<Case> cases = {
        {"WAV, open", "open.wav", wav(fixtures::SampleFormat::int24), false, Step::open, atByte(0), EIO},
        {"WAV, the header after the first bytes", "header.wav", wav(fixtures::SampleFormat::int24), false, Step::read, atByte(12), EIO},
        {"8-bit WAV, the header", "eight.wav", wav(fixtures::SampleFormat::int8), false, Step::read, atByte(12), ESTALE},
        {"AIFF, the header", "tone.aiff",
         [](const fs::path& path) { fixtures::AiffBuilder().format(fixtures::SampleFormat::int16, 2, 48000).samples(tones(2, 4800)).write(path); },
         false, Step::read, atByte(12), EIO},
        {"WAV read directly, the chunk of its sound", "list.wav", wavWithListHoldingData(), false, Step::read, inLastChunk("data", 0), EIO},
        {"WAV holding AAC, its sound", "aac.wav", encoded({"-c:a", "aac", "-f", "wav"}), true, Step::read, inLastChunk("data", 8), EIO},
        {"FLAC, the header", "tone.flac", encoded({"-c:a", "flac"}), true, Step::read, atByte(12), EIO},
        {"MP3, counted part way", "tone.mp3", encoded({"-c:a", "libmp3lame", "-b:a", "128k"}), true, Step::read, atPart(0.5), EIO},
        {"M4A, its index at the end", "tone.m4a", encoded({"-c:a", "aac", "-b:a", "128k"}), true, Step::read, atPart(0.5), EIO},
        {"ADTS, counted part way", "tone.aac", encoded({"-c:a", "aac", "-f", "adts"}), true, Step::read, atPart(0.5), ENXIO},
        {"CAF with ALAC, its packet table at the end", "alac.caf", encoded({"-c:a", "alac", "-f", "caf"}), true, Step::read, atPart(0.5), EIO},
        {"CAF with MP3, counted part way", "mp3.caf", cafWithSoundLast({"-c:a", "libmp3lame"}), true, Step::read, atPart(0.5), EIO},
        {"share gone", "gone.wav", wav(fixtures::SampleFormat::int16), false, Step::open, atByte(0), ENOTCONN},
    };
    const std::vector<const Case*> made = makeAll(cases);
    fixtures::FaultyShare share(backing, point);
    ASSERT_EQ(share.error(), "");
    for (const Case* c : made) {
        SCOPED_TRACE(c->name);
        const fs::path path = point / c->file;
        ASSERT_EQ(thrown([&] { AudioFile file(path); }), "nothing") << "the file itself is readable";
        share.fail(c->step, c->file, c->error, c->from(backing / c->file));
        EXPECT_EQ(thrown([&] { AudioFile file(path); }), errnoText(c->error));
        int rejections = 0;
        EXPECT_EQ(thrown([&] { AudioDescription::audioMetadata(path, [&](const std::exception&) { ++rejections; }); }),
                  errnoText(c->error));
        EXPECT_EQ(rejections, 0);
        share.heal(c->step, c->file);
    }
}

// A read that fails while the sound is decoded (played, drawn, converted) is the share's error too, never
// the end of the sound or a damaged file.
TEST_F(AudioShareTest, DecodingAFileTheShareFailsThrowsItsFailureAsItIs) {
    LUMERET_SHARE_OR_SKIP();
    struct Case {
        const char* name;
        std::string file;
        Make make;
        bool needsFfmpeg;
    };
    const std::vector<Case> cases = {
        {"WAV", "tone.wav", wav(fixtures::SampleFormat::int24), false},
        {"WAV read directly", "list.wav", wavWithListHoldingData(), false},
        {"MP3", "tone.mp3", encoded({"-c:a", "libmp3lame", "-b:a", "128k"}), true},
        {"M4A", "tone.m4a", encoded({"-c:a", "aac", "-b:a", "128k"}), true},
    };
    const std::vector<const Case*> made = makeAll(cases);
    fixtures::FaultyShare share(backing, point);
    ASSERT_EQ(share.error(), "");
    for (const Case* c : made) {
        SCOPED_TRACE(c->name);
        AudioFile file(point / c->file);
        share.fail(fixtures::FaultyShare::Step::read, c->file, EIO, fs::file_size(backing / c->file) / 2);
        EXPECT_EQ(thrown([&] {
                      std::vector<float> block(4096 * size_t(file.channelCount()));
                      while (file.readInterleaved(block.data(), 4096) == 4096) {
                      }
                  }),
                  errnoText(EIO));
        share.heal(fixtures::FaultyShare::Step::read, c->file);
    }
}

}  // namespace
}  // namespace lumeret
