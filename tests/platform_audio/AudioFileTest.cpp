/*
 * Checks the reader that opens an audio file of several container and codec kinds and hands out
 * its frames as float or double. Uncompressed files are built in memory and must decode to exactly
 * the expected samples; compressed ones are made with ffmpeg and checked for length, alignment
 * with the source and seeking. A read moves the frame position that the next read starts from, and
 * seek() sets it. The last part feeds in damaged, foreign and truncated input, where failures must
 * arrive as NativeError.
 */
#include "AudioTestSupport.h"

#include "fixtures/EncodedFixtures.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/TempDir.h"
#include "platform/NativeError.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/ChannelLayout.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumeret {
namespace {

using namespace fixtures;
using namespace testing_audio;

// Each channel has its own seed (17, 18, ...), so swapped channels would not compare equal. The
// same arguments must give the same noise again, because tests call this once to write a file and
// once more to work out what to expect.
std::vector<std::vector<double>> testSignal(size_t channels, size_t frames) {
    return multichannel(channels, frames, [](size_t c, size_t n) {
        return noise(n, 0.9, static_cast<uint32_t>(17 + c));
    });
}

// Gives each test a temporary directory of its own and a helper that writes bytes into it.
class AudioFileTest : public testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto path = dir_ / name;
        writeFileBytes(path, bytes);
        return path;
    }

    TempDir dir_{"audio-file"};
};

// One stored file with what the reader must report about it. The name is a borrowed pointer and
// has to be a string literal or something that lives as long.
struct PcmCase {
    const char* name;
    std::vector<uint8_t> bytes;
    AudioFileType type;
    SampleFormat format;
    int channels;
};

TEST_F(AudioFileTest, UncompressedFilesDecodeExactly) {
    const size_t frames = 1000;
    std::vector<PcmCase> cases;
    for (SampleFormat f : {SampleFormat::int8, SampleFormat::int16, SampleFormat::int20, SampleFormat::int24,
                           SampleFormat::int32, SampleFormat::float32, SampleFormat::float64}) {
        const std::string n(sampleFormatName(f));
        cases.push_back({"riff", WavBuilder().format(f, 2, 48000).samples(testSignal(2, frames)).build(), AudioFileType::wave, f, 2});
        cases.push_back({"rf64", WavBuilder().container(Container::rf64).format(f, 2, 48000).samples(testSignal(2, frames)).build(),
                         AudioFileType::rf64, f, 2});
        // Mask 0x7 has three bits for the three channels, and the odd channel count gives frame
        // sizes that are no power of two, such as 9 bytes for 24-bit samples.
        cases.push_back({"bw64 extensible", WavBuilder().container(Container::bw64).format(f, 3, 48000).extensible(0x7)
                                                .samples(testSignal(3, frames)).build(), AudioFileType::bw64, f, 3});
    }
    // Plain AIFF is covered with integer samples; the floating-point ones follow as AIFC, whose
    // compression type names them.
    for (SampleFormat f : {SampleFormat::int8, SampleFormat::int16, SampleFormat::int24, SampleFormat::int32}) {
        cases.push_back({"aiff", AiffBuilder().format(f, 2, 48000).samples(testSignal(2, frames)).build(), AudioFileType::aiff, f, 2});
    }
    cases.push_back({"aifc sowt", AiffBuilder().format(SampleFormat::int16, 1, 48000).aifc(AiffCompression::sowt)
                                      .samples(testSignal(1, frames)).build(), AudioFileType::aifc, SampleFormat::int16, 1});
    cases.push_back({"aifc fl32", AiffBuilder().format(SampleFormat::float32, 2, 48000).aifc(AiffCompression::fl32)
                                      .samples(testSignal(2, frames)).build(), AudioFileType::aifc, SampleFormat::float32, 2});
    cases.push_back({"aifc fl64", AiffBuilder().format(SampleFormat::float64, 2, 48000).aifc(AiffCompression::fl64)
                                      .samples(testSignal(2, frames)).build(), AudioFileType::aifc, SampleFormat::float64, 2});

    for (const PcmCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::string(sampleFormatName(c.format)));
        // AIFF data is written under a .wav name as well, so the type must come from the content
        // and not from the extension.
        AudioFile file(write("pcm.wav", c.bytes));
        EXPECT_EQ(file.fileType(), c.type);
        EXPECT_EQ(file.sampleRate(), 48000.0);
        EXPECT_EQ(file.channelCount(), c.channels);
        EXPECT_EQ(file.frameLength(), static_cast<int64_t>(frames));
        EXPECT_EQ(file.bitsPerChannel(), static_cast<int>(validBits(c.format)));
        EXPECT_EQ(file.fileFormat().isFloat, isFloat(c.format));
        EXPECT_EQ(file.fileFormat().encoding, AudioEncoding::linearPCM);
        // The expected samples are the source passed through the stored format's precision, which
        // allows an exact comparison without any tolerance.
        const auto expected = interleave(expectedDecodedFloat(testSignal(static_cast<size_t>(c.channels), frames), c.format));
        EXPECT_EQ(readAll(file), expected);
        // Reading to the end leaves the position one past the last frame.
        EXPECT_EQ(file.framePosition(), static_cast<int64_t>(frames));
    }
}

TEST_F(AudioFileTest, DoubleReadsKeepFullPrecision) {
    const auto signal = testSignal(2, 300);
    // A float has 24 significant bits, so 32-bit integers and doubles would lose their low bits if
    // the reader went through float on the way.
    for (SampleFormat f : {SampleFormat::int32, SampleFormat::float64}) {
        AudioFile file(write("wide.wav", WavBuilder().format(f, 2, 96000).samples(signal).build()));
        // 300 frames of two channels make 600 values, with left at 2 * i and right at 2 * i + 1.
        std::vector<double> read(600);
        ASSERT_EQ(file.readInterleaved(read.data(), 300), 300);
        for (size_t i = 0; i < 300; ++i) {
            ASSERT_EQ(read[2 * i], quantize(signal[0][i], f));
            ASSERT_EQ(read[2 * i + 1], quantize(signal[1][i], f));
        }
    }
}

TEST_F(AudioFileTest, SeeksAndReadsFromAnyPosition) {
    const size_t frames = 5000;
    const auto signal = testSignal(3, frames);
    AudioFile file(write("seek.wav", WavBuilder().format(SampleFormat::int24, 3, 44100).samples(signal).build()));
    const auto all = readAll(file);
    // The first frame, its neighbour, a position in the middle and the last frame. From 4999 a
    // request for 100 frames returns 5000 - 4999 = 1.
    for (int64_t at : {int64_t{0}, int64_t{1}, int64_t{2047}, int64_t{4999}}) {
        SCOPED_TRACE(at);
        file.seek(at);
        std::vector<float> a(300), b(300), c(300);
        // This form of read fills one buffer per channel. Frame 2047 of the first channel must
        // then equal interleaved value 2047 * 3 = 6141, and the third channel lies two values
        // further on.
        float* planes[] = {a.data(), b.data(), c.data()};
        const int64_t n = file.read(planes, 100);
        EXPECT_EQ(n, std::min<int64_t>(100, static_cast<int64_t>(frames) - at));
        for (int64_t i = 0; i < n; ++i) {
            ASSERT_EQ(a[static_cast<size_t>(i)], all[static_cast<size_t>((at + i) * 3)]);
            ASSERT_EQ(c[static_cast<size_t>(i)], all[static_cast<size_t>((at + i) * 3 + 2)]);
        }
        EXPECT_EQ(file.framePosition(), at + n);
    }
    // The end itself is a valid position, where a read returns 0 frames. One frame beyond it, or a
    // negative position, throws and leaves the position as it was.
    file.seek(static_cast<int64_t>(frames));
    float sink[3];
    EXPECT_EQ(file.readInterleaved(sink, 1), 0);
    EXPECT_THROW(file.seek(static_cast<int64_t>(frames) + 1), std::out_of_range);
    EXPECT_THROW(file.seek(-1), std::out_of_range);
    EXPECT_EQ(file.framePosition(), static_cast<int64_t>(frames));
}

TEST_F(AudioFileTest, ChannelLayoutsOfStoredFiles) {
    const auto six = testSignal(6, 10);
    const auto two = testSignal(2, 10);
    // A channel layout chunk starts with three big-endian 32-bit fields: layout tag, channel
    // bitmap and number of descriptions.
    ByteWriter chan51C;
    chan51C.u32be(ChannelLayout::mpeg51C).u32be(0).u32be(0);
    ByteWriter chanLabels;
    // With tag 0 the descriptions decide. Two follow, each a label, flags and three coordinates,
    // 20 bytes apiece.
    chanLabels.u32be(0).u32be(0).u32be(2);
    for (uint32_t label : {ChannelLayout::Label::left, ChannelLayout::Label::right}) {
        chanLabels.u32be(label).u32be(0).u32be(0).u32be(0).u32be(0);
    }
    ByteWriter chanHuge;  // claims four billion descriptions
    // None of the claimed descriptions is present, so the count must be checked against the
    // chunk's size before it is used.
    chanHuge.u32be(0).u32be(0).u32be(0xFFFFFFFF);
    // Ten frames of six channels.
    const std::vector<int16_t> sixFrames(60, 100);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // Empty when the file's layout can't be told.
        std::optional<uint32_t> tag;
    };
    // A mask or tag for another channel count leaves the layout unknown, even for two channels. A
    // mask of 0 or an unusable list of descriptions counts as no statement, and the default
    // applies: mono for one channel, stereo for two, none for six.
    const std::vector<Case> cases = {
        {"wav 5.1 mask", WavBuilder().format(SampleFormat::int16, 6, 48000).extensible(0x3F).samples(six).build(), ChannelLayout::mpeg51A},
        {"wav mask of other count", WavBuilder().format(SampleFormat::int16, 2, 48000).extensible(0x3F).samples(two).build(), std::nullopt},
        {"wav mask 0", WavBuilder().format(SampleFormat::int16, 2, 48000).extensible(0).samples(two).build(), ChannelLayout::stereo},
        {"wav stereo plain", WavBuilder().format(SampleFormat::int16, 2, 48000).samples(two).build(), ChannelLayout::stereo},
        {"wav mono plain", WavBuilder().format(SampleFormat::int16, 1, 48000).samples({silence(3)}).build(), ChannelLayout::mono},
        {"wav six plain", WavBuilder().format(SampleFormat::int16, 6, 48000).samples(six).build(), std::nullopt},
        {"aiff CHAN tag", AiffBuilder().format(SampleFormat::int16, 6, 48000).chunk("CHAN", chan51C.data()).samples(six).build(), ChannelLayout::mpeg51C},
        {"aiff CHAN labels", AiffBuilder().format(SampleFormat::int16, 2, 48000).chunk("CHAN", chanLabels.data()).samples(two).build(), ChannelLayout::stereo},
        {"aiff CHAN tag of other count", AiffBuilder().format(SampleFormat::int16, 2, 48000).chunk("CHAN", chan51C.data()).samples(two).build(), std::nullopt},
        {"aiff CHAN huge", AiffBuilder().format(SampleFormat::int16, 2, 48000).chunk("CHAN", chanHuge.data()).samples(two).build(), ChannelLayout::stereo},
        {"caf chan tag", cafFile(6, 48000, sixFrames, chan51C.data()), ChannelLayout::mpeg51C},
        {"caf plain stereo", cafFile(2, 48000, std::vector<int16_t>(20, 5)), ChannelLayout::stereo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFile file(write("layout", c.bytes));
        EXPECT_EQ(file.channelLayoutTag(), c.tag);
    }
}

TEST_F(AudioFileTest, CafPcmDecodes) {
    // Three stereo frames. Values are divided by 32768, so 16384 becomes 0.5 and -32768 becomes
    // -1, while 32767 stays just below 1.
    const std::vector<int16_t> samples{0, 16384, -16384, -32768, 32767, 1};
    AudioFile file(write("x.caf", cafFile(2, 44100, samples)));
    EXPECT_EQ(file.fileType(), AudioFileType::caf);
    EXPECT_EQ(file.frameLength(), 3);
    EXPECT_EQ(file.bitsPerChannel(), 16);
    EXPECT_EQ(readAll(file), (std::vector<float>{0.0f, 0.5f, -0.5f, -1.0f, 32767.0f / 32768.0f, 1.0f / 32768.0f}));
}

// Tests that need ffmpeg to make their input derive from this fixture. A skip in SetUp() keeps the
// test body from running, so tests that work without ffmpeg belong in the base fixture.
class EncodedFileTest : public AudioFileTest {
protected:
    void SetUp() override {
        if (!ffmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    }
};

TEST_F(EncodedFileTest, FlacIsLossless) {
    const auto signal = testSignal(6, 12345);
    const auto path = dir_ / "six.flac";
    makeFlac(path, signal, 48000);
    AudioFile file(path);
    EXPECT_EQ(file.fileType(), AudioFileType::flac);
    EXPECT_EQ(file.fileFormat().encoding, AudioEncoding::flac);
    // Compressed formats report 0 bits per channel, lossless ones included.
    EXPECT_EQ(file.bitsPerChannel(), 0);
    EXPECT_EQ(file.frameLength(), 12345);
    EXPECT_EQ(file.channelLayoutTag(), ChannelLayout::mpeg51A);
    // The signal is compared at 16-bit precision, and exactly, because the codec itself loses
    // nothing.
    EXPECT_EQ(readAll(file), interleave(expectedDecodedFloat(signal, SampleFormat::int16)));
    file.seek(10000);
    std::vector<float> six(6);
    ASSERT_EQ(file.readInterleaved(six.data(), 1), 1);
    // A single six-channel frame was read, so index 5 is the last channel of frame 10000.
    EXPECT_EQ(six[5], expectedDecodedFloat(signal[5][10000], SampleFormat::int16));
}

TEST_F(EncodedFileTest, Mp3HasExactLengthWithoutDelayOrPadding) {
    // None of these lengths is a whole number of 1152-sample MP3 frames, and 1000 is shorter than
    // one, so the exact length comes out only if the delay and padding are cut away.
    for (auto [channels, rate, frames] : {std::tuple{2, 44100, 57331}, std::tuple{1, 48000, 48000}, std::tuple{2, 32000, 1000}}) {
        SCOPED_TRACE(testing::Message() << channels << " ch " << rate << " Hz " << frames);
        const auto signal = multichannel(static_cast<size_t>(channels), static_cast<size_t>(frames),
                                         [](size_t c, size_t n) { return noise(n, 0.4, static_cast<uint32_t>(3 + c)); });
        const auto path = dir_ / "noise.mp3";
        makeMp3(path, signal, static_cast<uint32_t>(rate));
        AudioFile file(path);
        EXPECT_EQ(file.fileType(), AudioFileType::mp3);
        EXPECT_EQ(file.fileFormat().encoding, AudioEncoding::mpeg);
        EXPECT_EQ(file.bitsPerChannel(), 0);
        EXPECT_EQ(file.sampleRate(), rate);
        EXPECT_EQ(file.channelCount(), channels);
        EXPECT_EQ(file.channelLayoutTag(), ChannelLayout::defaultTag(channels));
        EXPECT_EQ(file.frameLength(), frames);
        const auto decoded = readAll(file);
        EXPECT_EQ(decoded.size(), static_cast<size_t>(frames * channels));
        // Delay removed: the decoded noise lines up with the source at lag 0.
        EXPECT_EQ(bestLag(channel(decoded, channels, 0), signal[0], 1200), 0);
    }
}

TEST_F(EncodedFileTest, Mp3WithTagsOrWithoutInfoFrame) {
    const auto signal = testSignal(2, 20000);
    const auto wav = dir_ / "src.wav";
    WavBuilder().format(SampleFormat::int16, 2, 44100).samples(signal).write(wav);
    const auto plain = dir_ / "plain.mp3";
    // Turning off the Xing header leaves out the frame that records delay and padding, and ID3v2
    // is switched off so that the stream has no tag of its own.
    encodeWithFfmpeg(wav, plain, {"-c:a", "libmp3lame", "-b:a", "96k", "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3"});
    // Without the encoder's delay and padding the length is every decoded frame.
    AudioFile untagged(plain);
    // 20000 samples need at least 18 frames of 1152, which is 20736.
    EXPECT_GE(untagged.frameLength(), 20000);
    EXPECT_EQ(untagged.frameLength() % 1152, 0);
    EXPECT_EQ(readAll(untagged).size(), static_cast<size_t>(untagged.frameLength()) * 2);

    // An ID3v2 tag (with a footer flag) in front of the stream changes nothing.
    ByteWriter tag;
    // The size field of 100 counts neither the 10-byte header nor the 10-byte footer that flag
    // 0x10 announces, so the audio starts after 120 bytes. Skipping 110 would land on the footer.
    tag.text("ID3").u8(4).u8(0).u8(0x10).bytes({0, 0, 0, 100}).zeros(100).text("3DI").u8(4).u8(0).u8(0x10).bytes({0, 0, 0, 100});
    auto tagged = tag.take();
    const auto stream = readFileBytes(plain);
    tagged.insert(tagged.end(), stream.begin(), stream.end());
    AudioFile withTag(write("tagged.mp3", tagged));
    EXPECT_EQ(withTag.frameLength(), untagged.frameLength());
}

TEST_F(EncodedFileTest, Mp3SeeksToTheSameSamples) {
    const auto signal = testSignal(2, 3 * 44100);
    const auto path = dir_ / "seek.mp3";
    makeMp3(path, signal, 44100);
    AudioFile file(path);
    const auto all = readAll(file);
    // The order matters: a seek back from the end, one to near the start and one forward again,
    // all on the same open file.
    for (int64_t at : {int64_t{100000}, int64_t{5}, int64_t{70000}}) {
        SCOPED_TRACE(at);
        file.seek(at);
        std::vector<float> part(2 * 2000);
        ASSERT_EQ(file.readInterleaved(part.data(), 2000), 2000);
        for (size_t i = 0; i < part.size(); ++i) {
            // An MP3 frame is decoded with the help of data from the frames before it, so a
            // decoder that starts right at the target would give different first samples. The
            // small tolerance leaves room for rounding only.
            ASSERT_NEAR(part[i], all[static_cast<size_t>(at) * 2 + i], 1e-4);
        }
    }
}

TEST_F(EncodedFileTest, M4aDecodesWithoutPrimingAndSeeks) {
    // 768333 frames, about 16 seconds, leave room for distant seeks, and the extra 333 keep the
    // length off a multiple of the 1024-sample AAC frame.
    const size_t frames = 16 * 48000 + 333;
    const auto signal = testSignal(2, frames);
    const auto path = dir_ / "long.m4a";
    makeM4a(path, signal, 48000);
    AudioFile file(path);
    EXPECT_EQ(file.fileType(), AudioFileType::mp4);
    EXPECT_EQ(file.fileFormat().encoding, AudioEncoding::aac);
    EXPECT_EQ(file.bitsPerChannel(), 0);
    EXPECT_EQ(file.channelLayoutTag(), ChannelLayout::stereo);
    // The container's edit list decides the length; it is within one AAC frame of the source.
    EXPECT_NEAR(static_cast<double>(file.frameLength()), static_cast<double>(frames), 1024);
    const auto all = readAll(file);
    EXPECT_EQ(all.size(), static_cast<size_t>(file.frameLength()) * 2);
    // One second from the start is enough to find an offset; the encoder's priming samples, if
    // left in, would show as a lag other than 0.
    std::vector<double> head(signal[0].begin(), signal[0].begin() + 48000);
    EXPECT_EQ(bestLag(channel(all, 2, 0), head, 2100), 0);
    // Near (decoded forward), far (timestamp seek) and backward positions give the same samples.
    for (int64_t at : {int64_t{700000}, int64_t{1000}, int64_t{12 * 48000 + 17}, int64_t{0}}) {
        SCOPED_TRACE(at);
        file.seek(at);
        // The highest start, 700000, plus 3000 frames still lies inside the file, so each read
        // must be complete.
        std::vector<float> part(2 * 3000);
        ASSERT_EQ(file.readInterleaved(part.data(), 3000), 3000);
        for (size_t i = 0; i < part.size(); ++i) {
            ASSERT_NEAR(part[i], all[static_cast<size_t>(at) * 2 + i], 1e-5);
        }
    }
}

TEST_F(EncodedFileTest, AdtsLengthIsCountedFromPackets) {
    const auto signal = testSignal(1, 30000);
    const auto wav = dir_ / "src.wav";
    WavBuilder().format(SampleFormat::int16, 1, 44100).samples(signal).write(wav);
    const auto path = dir_ / "x.aac";
    encodeWithFfmpeg(wav, path, {"-c:a", "aac", "-f", "adts"});
    AudioFile file(path);
    EXPECT_EQ(file.fileType(), AudioFileType::adts);
    EXPECT_EQ(file.sampleRate(), 44100.0);
    // An ADTS stream stores no total length, and each packet here holds 1024 samples. 30000
    // samples therefore need at least 30 packets, or 30720 frames.
    EXPECT_EQ(file.frameLength() % 1024, 0);
    EXPECT_GE(file.frameLength(), 30000);
    // With one channel, the number of samples equals the number of frames.
    EXPECT_EQ(readAll(file).size(), static_cast<size_t>(file.frameLength()));
}

// Opens a file and reads it to the end: either it works, or the error is the layer's NativeError.
std::optional<NativeError> openAndReadAll(const std::filesystem::path& path) {
    // Just NativeError is caught, so an exception of another type escapes and fails the test that
    // called this.
    try {
        AudioFile file(path);
        (void)file.channelLayoutTag();
        readAll(file);
        // A second pass from the middle puts seeking to the test on damaged files too. The frame
        // count may be smaller than the header suggests, so the target is taken from the reader's
        // own length.
        if (file.frameLength() > 1) {
            file.seek(file.frameLength() / 2);
            readAll(file);
        }
        return std::nullopt;
    } catch (const NativeError& e) {
        return e;
    }
}

TEST_F(AudioFileTest, BadInputGivesClearErrors) {
    const auto good = WavBuilder().format(SampleFormat::int16, 2, 48000).samples(testSignal(2, 100)).build();
    // Builds a valid WAV whose format chunk has some bytes replaced: offset 2 is the channel count
    // and offset 4 the sample rate. The value must fit inside the payload, since the copy does not
    // check.
    auto fmtWith = [&](size_t offset, std::vector<uint8_t> value) {
        auto fmt = WavBuilder().format(SampleFormat::int16, 2, 48000).fmtPayload();
        std::copy(value.begin(), value.end(), fmt.begin() + static_cast<std::ptrdiff_t>(offset));
        return WavBuilder().omitFmt().chunk("fmt ", fmt).fmtHere().samples(testSignal(2, 100)).build();
    };
    ByteWriter mp3InWav;
    // The fields are codec tag, channels, sample rate, bytes per second, block size and bits per
    // sample; 0x55 is the tag for MP3.
    mp3InWav.u16le(0x55).u16le(2).u32le(48000).u32le(16000).u16le(1).u16le(0);
    ByteWriter unknownTag;
    // The other fields agree with each other (48000 * 4 = 192000), so the codec tag is the sole
    // reason to refuse the file.
    unknownTag.u16le(0x1234).u16le(2).u32le(48000).u32le(192000).u16le(4).u16le(16);
    ByteWriter ftypOnly;
    // The box is complete at 20 bytes, five fields of four, so the file is well-formed as far as
    // it goes but has no movie box to describe any track.
    ftypOnly.u32be(20).fourcc("ftyp").fourcc("M4A ").u32be(0).fourcc("isom");
    std::vector<uint8_t> noise8(4096);
    // The product is formed before the shift, and the cast keeps the low byte. This gives
    // scrambled bytes that are the same on each run.
    for (size_t i = 0; i < noise8.size(); ++i) noise8[i] = static_cast<uint8_t>(i * 2654435761u >> 13);

    const std::vector<std::pair<const char*, std::vector<uint8_t>>> unsupported = {
        {"empty", {}},
        {"text named .wav", bytesOf("Take 3, scene 12: the door slams.\nNothing else here.\n")},
        {"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
        {"zero channels", fmtWith(2, {0, 0})},
        {"sample rate zero", fmtWith(4, {0, 0, 0, 0})},
        {"65535 channels", fmtWith(2, {0xFF, 0xFF})},
        {"mp3 codec in wav", WavBuilder().omitFmt().chunk("fmt ", mp3InWav.take()).fmtHere().rawData(std::vector<uint8_t>(64, 0)).build()},
        {"unknown codec tag", WavBuilder().omitFmt().chunk("fmt ", unknownTag.take()).fmtHere().rawData(std::vector<uint8_t>(64, 0)).build()},
        {"mp4 without movie", ftypOnly.take()},
        {"random bytes", noise8},
        {"caf without chunks", bytesOf("caff\0\1\0\0")},
    };
    // Whatever is wrong with the content, callers see a single audio error code and a message that
    // isn't empty.
    for (const auto& [name, bytes] : unsupported) {
        SCOPED_TRACE(name);
        const auto error = openAndReadAll(write("bad.wav", bytes));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->domain(), NativeError::audioDomain);
        EXPECT_EQ(error->code(), NativeError::audioUnsupportedFormat);
        EXPECT_FALSE(error->message().isEmpty());
    }

    // A data chunk that claims more than the file holds: the frames present are read.
    const auto pastEnd = WavBuilder().format(SampleFormat::int16, 2, 48000).samples(testSignal(2, 100)).dataSizeOverride(0x7FFFFFF0).build();
    // The 400 bytes present, at 4 bytes per frame, make 100 frames.
    AudioFile cut(write("past-end.wav", pastEnd));
    EXPECT_EQ(cut.frameLength(), 100);
    EXPECT_EQ(readAll(cut).size(), 200u);

    const auto missing = openAndReadAll(dir_ / "does-not-exist.wav");
    ASSERT_TRUE(missing);
    // A path that can't be read as a file reports in the file domain, which lets callers tell it
    // from a file with unusable audio.
    EXPECT_EQ(missing->domain(), NativeError::fileDomain);
    EXPECT_EQ(missing->code(), NativeError::fileReadNoSuchFile);
    std::filesystem::create_directory(dir_ / "folder.wav");
    const auto folder = openAndReadAll(dir_ / "folder.wav");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->domain(), NativeError::fileDomain);
}

TEST_F(EncodedFileTest, TruncatedEncodedFilesNeverCrash) {
    const auto signal = testSignal(2, 44100);
    const auto mp3 = dir_ / "a.mp3";
    const auto m4a = dir_ / "a.m4a";
    const auto flac = dir_ / "a.flac";
    makeMp3(mp3, signal, 44100);
    makeM4a(m4a, signal, 44100);
    makeFlac(flac, signal, 44100);
    for (const auto& path : {mp3, m4a, flac}) {
        const auto bytes = readFileBytes(path);
        // The cuts fall close to the start, in the middle and shortly before the end, so headers,
        // audio data and trailing structures are each hit in some format.
        for (double keep : {0.02, 0.5, 0.97}) {
            SCOPED_TRACE(path.filename().string() + " " + std::to_string(keep));
            const auto cut = write("cut" + path.extension().string(),
                                   std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * keep)));
            const auto error = openAndReadAll(cut);
            // Both outcomes are accepted, a shortened read or an error, as long as an error
            // explains itself.
            if (error) {
                EXPECT_FALSE(error->message().isEmpty());
            }
        }
    }
    // A truncated MP3 still opens and reports the frames it has.
    const auto bytes = readFileBytes(mp3);
    // Half the bytes of 44100 frames hold roughly 22000; the bounds are wide because the bytes are
    // not spread evenly over the frames.
    AudioFile half(write("half.mp3", std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2))));
    EXPECT_GT(half.frameLength(), 15000);
    EXPECT_LT(half.frameLength(), 30000);
    // The reported length must match what can really be read, at two values per frame.
    EXPECT_EQ(readAll(half).size(), static_cast<size_t>(half.frameLength()) * 2);
}

}  // namespace
}  // namespace lumeret
