/*
 * Runs the fixture encoders, which need ffmpeg, and checks what they leave behind: the container's
 * opening bytes, the sample count an MP3's Info frame accounts for, and the text of a failed run's
 * error. Each test skips itself if ffmpeg is not installed and works in a temporary folder of its
 * own.
 */
#include "fixtures/ByteWriter.h"
#include "fixtures/EncodedFixtures.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <functional>

using namespace lumeret::fixtures;

namespace {

TEST(EncodedFixtures, EachEncoderProducesItsContainer) {
    if (!ffmpegAvailable()) GTEST_SKIP() << "ffmpeg not installed";
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> make;
        // An M4A file opens with the four-byte size of its ftyp box, so the magic there starts at
        // 4.
        std::size_t magicOffset;
        std::vector<uint8_t> magic;
    };
    const std::vector<Case> cases = {
        {"a.mp3", [](const auto& p) { makeMp3(p, 2, 44100, 0.5); }, 0, {0xFF, 0xFB}},  // MPEG-1 layer III
        {"a.m4a", [](const auto& p) { makeM4a(p, 2, 48000, 0.5); }, 4, bytesOf("ftypM4A ")},
        {"a.flac", [](const auto& p) { makeFlac(p, 1, 96000, 0.5); }, 0, bytesOf("fLaC")},
    };
    TempDir dir("lumeret-fixtures-encoded");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(dir / c.name);
        const auto bytes = readFileBytes(dir / c.name);
        ASSERT_GT(bytes.size(), 1000u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + c.magicOffset, bytes.begin() + c.magicOffset + c.magic.size()),
                  c.magic);
    }
}

// The Info frame's frame count, less the LAME tag's encoder delay and padding, is the source length.
TEST(EncodedFixtures, Mp3LameTagAccountsForEveryPaddingSample) {
    if (!ffmpegAvailable()) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir("lumeret-fixtures-encoded");
    makeMp3(dir / "gapless.mp3", 1, 44100, 1.0);
    const auto bytes = readFileBytes(dir / "gapless.mp3", 4096);
    std::size_t info = 0;
    for (std::size_t i = 0; i + 4 <= 200 && info == 0; ++i) {
        const std::string id = readFourcc(bytes, i);
        if (id == "Info" || id == "Xing") info = i;
    }
    ASSERT_NE(info, 0u);
    const uint32_t flags = readU32be(bytes, info + 4);
    ASSERT_EQ(flags & 1u, 1u) << "frame count missing";
    const uint32_t mpegFrames = readU32be(bytes, info + 8);
    // After the id and the flags, four bytes each, come the fields the flags announce: frames 4,
    // bytes 4, table 100, quality 4. With all of them present the LAME tag starts at info + 120.
    std::size_t lame = info + 8 + 4 * ((flags & 1) + ((flags >> 1) & 1)) + ((flags & 4) ? 100 : 0) +
                       ((flags & 8) ? 4 : 0);
    // Delay and padding share three bytes, twelve bits each: 0x240450 would mean 576 and 1104.
    const uint32_t packed = (uint32_t{bytes.at(lame + 21)} << 16) | (uint32_t{bytes.at(lame + 22)} << 8) |
                            bytes.at(lame + 23);
    const uint32_t delay = packed >> 12;
    const uint32_t padding = packed & 0xFFF;
    EXPECT_GT(delay, 0u);
    // An MPEG-1 layer III frame holds 1152 samples. With 40 frames, 46080 samples, delay and
    // padding would have to add up to 1980.
    EXPECT_EQ(uint64_t{mpegFrames} * 1152 - delay - padding, 44100u);
}

TEST(EncodedFixtures, FfmpegFailureCarriesItsMessage) {
    if (!ffmpegAvailable()) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir("lumeret-fixtures-encoded");
    try {
        encodeWithFfmpeg(dir / "missing.wav", dir / "out.mp3", {"-c:a", "libmp3lame"});
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing.wav"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
}

}  // namespace
