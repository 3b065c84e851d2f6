// Files made by other tools: the audio layer reads every frame they hold, names their channels from
// the speaker-bit table, and the catalogue's own readers say the same.
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/metadata/WAVMetadataReader.h"
#include "platform/audio/AudioDescription.h"
#include "platform/audio/AudioFile.h"

#include "fixtures/ByteWriter.h"
#include "fixtures/EncodedFixtures.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumeret {
namespace {

using namespace fixtures;
namespace fs = std::filesystem;

// Gives channels different slopes so that swapped channels show: channel 0 runs from -0.5 to 0.5,
// channel 2 from -0.3 to 0.3. Channel 5 is flat at about zero, and from channel 6 on the ramp
// falls.
std::vector<std::vector<double>> ramps(int channels, size_t frames) {
    std::vector<std::vector<double>> signal;
    for (int c = 0; c < channels; ++c) signal.push_back(ramp(frames, -0.5 + 0.1 * c, 0.5 - 0.1 * c));
    return signal;
}

// A LIST/INFO list whose last sub-chunk is named "data", as the npm wavefile package writes it.
std::vector<uint8_t> listWithDataSubChunk() {
    // ISFT states 9 bytes: the 8 letters and one zero. The second zero is the pad byte that RIFF
    // needs after an odd size and is not counted. A reader that looks for "data" without skipping
    // the list by its size would take "abcd" for the samples.
    ByteWriter w;
    w.fourcc("INFO").fourcc("ISFT").u32le(9).text("wavefile").u8(0).u8(0);
    w.fourcc("data").u32le(4).text("abcd");
    return w.take();
}

// The body is placed inside the root element as it stands, so it must be well-formed XML elements.
std::vector<uint8_t> ixmlText(const std::string& body) {
    return ixmlChunk("<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><IXML_VERSION>1.6</IXML_VERSION>" + body +
                     "</BWFXML>");
}

// An ALAC CAF whose packet table states every packet full: more valid frames than the packets decode to.
void makeOverstatedAlacCaf(const fs::path& path, const fs::path& work, size_t frames) {
    const fs::path wav = work / "alac-source.wav";
    WavBuilder().format(SampleFormat::int16, 1, 48000).samples(ramps(1, frames)).write(wav);
    encodeWithFfmpeg(wav, path, {"-c:a", "alac"});
    std::vector<uint8_t> bytes = readFileBytes(path);
    // A CAF file starts with an 8-byte header; after it come chunks with a 4-byte type and an
    // 8-byte big-endian size, hence the 12 in the loop.
    size_t offset = 8;
    bool patched = false;
    while (offset + 12 <= bytes.size()) {
        const std::string id = readFourcc(bytes, offset);
        uint64_t size = 0;
        for (int i = 0; i < 8; ++i) size = (size << 8) | bytes[offset + 4 + size_t(i)];
        if (id == "pakt") {
            // The packet table begins with the packet count at offset + 12, followed by the valid
            // frames at + 20 and two 4-byte fields, priming and remainder, at + 28.
            uint64_t packets = 0;
            for (int i = 0; i < 8; ++i) packets = (packets << 8) | bytes[offset + 12 + size_t(i)];
            // At 4096 frames a packet, 144000 frames need 36 packets, the last holding 640. The
            // table then states 36 * 4096 = 147456 valid frames, 3456 more than there are. Priming
            // and remainder are zeroed below so the table adds up and does not give the short
            // packet away.
            const uint64_t stated = packets * 4096;
            for (int i = 0; i < 8; ++i) bytes[offset + 20 + size_t(i)] = uint8_t(stated >> (56 - 8 * i));
            std::fill(bytes.begin() + long(offset) + 28, bytes.begin() + long(offset) + 36, 0);  // priming, remainder
            patched = true;
            break;
        }
        // A data chunk of size -1 runs to the end of the file, so no chunk can follow it; adding
        // that size to the offset would also wrap around.
        if (id == "data" && size == ~uint64_t(0)) break;
        offset += 12 + size;
    }
    // ASSERT_TRUE returns from this helper alone, not from the test that called it.
    ASSERT_TRUE(patched) << "no pakt chunk in ffmpeg's CAF";
    writeFileBytes(path, bytes);
}

struct Case {
    std::string name;
    // Cases marked here are passed over where ffmpeg is not installed.
    bool needsFfmpeg;
    std::function<void(const fs::path&, const fs::path& work)> make;
    // Frames per channel, not samples across channels.
    int64_t frames;
    double rate;
    QStringList names;  // the channel names both layers give
};

std::vector<Case> cases() {
    return {
        {"list-holding-data.wav", false,
         [](const fs::path& p, const fs::path&) {
             WavBuilder().samples(ramps(2, 4800)).chunk("LIST", listWithDataSubChunk()).write(p);
         },
         4800, 48000, {"L", "R"}},
        {"overstated-pakt.caf", true,
         [](const fs::path& p, const fs::path& work) { makeOverstatedAlacCaf(p, work, 144000); }, 144000, 48000,
         {"C"}},
        {"mask-63f.wav", false,
         [](const fs::path& p, const fs::path&) {
             // 0x63F sets bits 0 to 5, 9 and 10, eight bits for eight channels. Names follow the
             // bits upwards: 4 and 5 give Ls and Rs, 9 and 10 give Lss and Rss.
             WavBuilder().format(SampleFormat::int24, 8, 48000).extensible(0x63F).samples(ramps(8, 480)).write(p);
         },
         480, 48000, {"L", "R", "C", "LFE", "Ls", "Rs", "Lss", "Rss"}},
        {"mask-60f.wav", false,
         [](const fs::path& p, const fs::path&) {
             // 0x60F lacks bits 4 and 5, so the side pair comes right after LFE. It must still be
             // named Lss and Rss: names depend on the bit, not on the channel's position.
             WavBuilder().format(SampleFormat::int24, 6, 48000).extensible(0x60F).samples(ramps(6, 480)).write(p);
         },
         480, 48000, {"L", "R", "C", "LFE", "Lss", "Rss"}},
        {"eight-channels.flac", true,
         [](const fs::path& p, const fs::path&) { makeFlac(p, ramps(8, 4800), 48000); }, 4800, 48000,
         {"L", "R", "C", "LFE", "Ls", "Rs", "Lss", "Rss"}},
        {"poly-ixml-bext.wav", false,
         [](const fs::path& p, const fs::path&) {
             // Mask 0x33 sets bits 0, 1, 4 and 5, giving L, R, Ls, Rs without a centre. The time
             // reference counts samples: 1728000000 / 48000 is 36000 seconds, the 10:00:00 written
             // beside it. It fits in 32 bits, so the iXML high word is 0.
             WavBuilder()
                 .format(SampleFormat::int24, 4, 48000)
                 .extensible(0x33)
                 .samples(ramps(4, 960))
                 .chunk("bext", bextChunk("Scene 4", "Recorder", "REF", "2026-01-02", "10:00:00", 1728000000))
                 .chunk("iXML", ixmlText("<BEXT><BWF_TIME_REFERENCE_LOW>1728000000</BWF_TIME_REFERENCE_LOW>"
                                         "<BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH></BEXT>"))
                 .write(p);
         },
         960, 48000, {"L", "R", "Ls", "Rs"}},
        {"float-with-fact.wav", false,
         [](const fs::path& p, const fs::path&) {
             // The fact chunk states the true length, 441 frames, which is 0.01 seconds at 44100.
             WavBuilder().format(SampleFormat::float32, 2, 44100).chunk("fact", ByteWriter().u32le(441).take())
                 .samples(ramps(2, 441)).write(p);
         },
         441, 44100, {"L", "R"}},
        {"rf64-ixml-after-data.wav", false,
         [](const fs::path& p, const fs::path&) {
             // Puts the iXML chunk behind the samples, so a reader reaches it by stepping over the
             // data chunk.
             WavBuilder().container(Container::rf64).samples(ramps(2, 2400)).dataHere()
                 .chunk("iXML", ixmlText("<SCENE>7</SCENE>")).write(p);
         },
         2400, 48000, {"L", "R"}},
    };
}

TEST(MediaFidelity, TheAudioLayerAndTheCatalogueAgreeOnEveryFile) {
    TempDir dir("media-fidelity");
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Uses continue because GTEST_SKIP would leave the whole test and drop the cases that need
        // no ffmpeg.
        if (c.needsFfmpeg && !ffmpegAvailable()) {
            std::cout << "[ skipped ] " << c.name << ": ffmpeg is not installed\n";
            continue;
        }
        const fs::path path = dir / c.name;
        c.make(path, dir.path());

        AudioFile file(path);
        EXPECT_EQ(file.frameLength(), c.frames);
        EXPECT_EQ(file.sampleRate(), c.rate);
        // Reads deliver exactly the frames the layer states, then nothing.
        std::vector<float> buffer(size_t(c.frames + 1024) * size_t(file.channelCount()));
        // Asks for 1024 frames more than expected, with room for them, so a layer that delivers
        // too many shows up as a wrong count and not as a buffer overrun.
        EXPECT_EQ(file.readInterleaved(buffer.data(), c.frames + 1024), c.frames);
        EXPECT_EQ(file.readInterleaved(buffer.data(), 1), 0);

        const AudioTechnicalDescription technical = AudioDescription::audioMetadata(path);
        EXPECT_EQ(technical.layoutNames, c.names);
        const auto described = LibraryIndexer::describe(path, 1);
        // A failed ASSERT ends the test here, before the empty value is dereferenced; the
        // remaining cases do not run.
        ASSERT_TRUE(described);
        ASSERT_TRUE(described->duration);
        // For the overstated CAF this is 144000 / 48000 = 3 seconds; trusting its packet table
        // would give 3.072.
        EXPECT_DOUBLE_EQ(*described->duration, double(c.frames) / c.rate);
        EXPECT_EQ(described->channelNames, c.names);
        // Where the file states a speaker mask, the WAV reader's names are the audio layer's.
        const EmbeddedWAVMetadata embedded = WAVMetadataReader::read(path);
        // An empty layout is accepted, as for a file without a mask or one that is not a WAV.
        if (!embedded.speakerLayout.isEmpty()) {
            EXPECT_EQ(embedded.speakerLayout, technical.layoutNames);
        }
    }
}

TEST(MediaFidelity, ALongListHoldingDataStillReadsItsSamples) {
    TempDir dir("media-fidelity");
    const fs::path path = dir / "list.wav";
    const auto signal = ramps(2, 1000);
    WavBuilder().format(SampleFormat::int24, 2, 48000).samples(signal).chunk("LIST", listWithDataSubChunk()).write(path);
    AudioFile file(path);
    ASSERT_EQ(file.frameLength(), 1000);
    EXPECT_EQ(file.bitsPerChannel(), 24);
    // Starts halfway, so the check covers seeking as well as the position of the first sample: an
    // offset wrong by a few bytes would shift what is read.
    file.seek(500);
    std::vector<float> frames(2 * 500);
    ASSERT_EQ(file.readInterleaved(frames.data(), 500), 500);
    // Expected values come from the 24-bit form of the signal, since storing it rounds the
    // original doubles.
    const auto expected = expectedDecodedFloat(signal, SampleFormat::int24);
    for (size_t i = 0; i < 500; ++i) {
        // Frames are interleaved: index 2 * i is the left sample and 2 * i + 1 the right. The 500
        // accounts for the seek.
        ASSERT_FLOAT_EQ(frames[2 * i], expected[0][500 + i]) << i;
        ASSERT_FLOAT_EQ(frames[2 * i + 1], expected[1][500 + i]) << i;
    }
}

}  // namespace
}  // namespace lumeret
