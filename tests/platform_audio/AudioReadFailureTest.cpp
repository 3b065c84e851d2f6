// A system call that fails on a file is the file system's answer, not the file's: the audio layer throws
// it as it came, and never passes it off as a file without usable audio, which the catalogue would store.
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

// Each route through the audio layer, on a share that fails: whichever library reads the file, and
// wherever the failing read lies (the first bytes, the header, the middle of the sound data it counts),
// the share's error comes out as it is.
TEST(AudioReadFailure, EveryRouteThrowsTheShareFailureAsItIs) {
    LUMERET_IN_OWN_MOUNTS();
    if (const std::string why = fixtures::FaultyShare::refusal(); !why.empty()) GTEST_SKIP() << why;
    using Step = fixtures::FaultyShare::Step;
    fixtures::TempDir dir("audio-read-failure");
    const fs::path backing = dir / "backing";
    const fs::path point = dir / "share";
    fs::create_directories(backing);
    fs::create_directories(point);
    const auto noise = [](uint16_t channels, size_t frames) {
        return fixtures::multichannel(channels, frames, [](size_t c, size_t n) { return fixtures::sine(n, 48000, 220.0 * double(c + 1), 0.5); });
    };
    const auto wav = [&](fixtures::SampleFormat format) {
        return [&, format](const fs::path& path) { fixtures::WavBuilder().format(format, 2, 48000).samples(noise(2, 4800)).write(path); };
    };
    const auto encoded = [&](std::vector<std::string> arguments) {
        return [&, arguments](const fs::path& path) {
            const fs::path source = dir / (path.filename().string() + ".source.wav");
            fixtures::WavBuilder().format(fixtures::SampleFormat::int16, 2, 44100).samples(noise(2, 441000)).write(source);
            fixtures::encodeWithFfmpeg(source, path, arguments);
        };
    };
    struct Case {
        const char* name;
        std::string file;
        std::function<void(const fs::path&)> make;
        bool needsFfmpeg;
        Step step;
        double from;  // of a read fault: where it begins, as a part of the file (1.0: only the first 12 bytes read)
        int error;
    };
    const std::vector<Case> cases = {
        {"WAV, open", "open.wav", wav(fixtures::SampleFormat::int24), false, Step::open, 0, EIO},
        {"WAV, the header after the first bytes", "header.wav", wav(fixtures::SampleFormat::int24), false, Step::read, 1.0, EIO},
        {"8-bit WAV, the header", "eight.wav", wav(fixtures::SampleFormat::int8), false, Step::read, 1.0, ESTALE},
        {"AIFF, the header", "tone.aiff",
         [&](const fs::path& path) { fixtures::AiffBuilder().format(fixtures::SampleFormat::int16, 2, 48000).samples(noise(2, 4800)).write(path); },
         false, Step::read, 1.0, EIO},
        {"FLAC, the header", "tone.flac", encoded({"-c:a", "flac"}), true, Step::read, 1.0, EIO},
        {"MP3, counted part way", "tone.mp3", encoded({"-c:a", "libmp3lame", "-b:a", "128k"}), true, Step::read, 0.5, EIO},
        {"M4A, its index at the end", "tone.m4a", encoded({"-c:a", "aac", "-b:a", "128k"}), true, Step::read, 0.5, EIO},
        {"ADTS, counted part way", "tone.aac", encoded({"-c:a", "aac", "-f", "adts"}), true, Step::read, 0.5, ENXIO},
        {"CAF with ALAC, counted part way", "tone.caf", encoded({"-c:a", "alac", "-f", "caf"}), true, Step::read, 0.5, EIO},
        {"share gone", "gone.wav", wav(fixtures::SampleFormat::int16), false, Step::open, 0, ENOTCONN},
    };
    for (const Case& c : cases) {
        if (c.needsFfmpeg && !fixtures::ffmpegAvailable()) {
            std::cout << "[ skipped ] " << c.name << ": ffmpeg is not installed\n";
            continue;
        }
        c.make(backing / c.file);
    }
    fixtures::FaultyShare share(backing, point);
    ASSERT_EQ(share.error(), "");
    for (const Case& c : cases) {
        if (!fs::exists(backing / c.file)) continue;
        SCOPED_TRACE(c.name);
        const fs::path path = point / c.file;
        const auto size = fs::file_size(backing / c.file);
        ASSERT_NO_THROW(AudioFile file(path)) << "the file itself is readable";
        share.fail(c.step, c.file, c.error, c.from >= 1.0 ? 12 : uint64_t(double(size) * c.from));
        EXPECT_EQ(thrown([&] { AudioFile file(path); }), errnoText(c.error));
        int rejections = 0;
        EXPECT_EQ(thrown([&] { AudioDescription::audioMetadata(path, [&](const std::exception&) { ++rejections; }); }),
                  errnoText(c.error));
        EXPECT_EQ(rejections, 0);
        share.heal(c.step, c.file);
    }
}

}  // namespace
}  // namespace lumeret
