/*
 * Runs MetadataWAVConformer::convert on generated WAV files and checks both the resampled audio
 * and the metadata that travels with it. Each test takes tones from the fixture's sine(), adds the
 * chunks it needs, writes the file, converts it and parses the output again. Values that depend on
 * the sample rate must be rescaled, the source bext must survive as mvBX, and the other chunks are
 * kept, trimmed or dropped. Since convert does not replace an existing file, each run needs a
 * destination that is free. Failed runs must leave neither the destination nor temporary files
 * behind.
 */
#include "../WavTestSupport.h"

#include "fixtures/SignalGenerator.h"
#include "platform/audio/AudioFile.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumeret {
namespace {

using namespace testsupport;
using fixtures::SampleFormat;
using fixtures::WavBuilder;
namespace MWC = MetadataWAVConformer;

QString conformer(const char* message) { return QStringLiteral("conformer: ") + QString::fromUtf8(message); }

// Only the time reference varies between tests; the text fields are fixed so that they can be
// compared before and after.
Bytes bext602(uint64_t timeReference) { return fixtures::bextChunk("Conform me", "Rec", "R1", "2024-01-02", "03:04:05", timeReference); }

// The coding history starts after the 602 fixed bytes, so a shorter bext must not be passed in.
// The text is cut at the first zero byte; without one, all of it is returned.
std::string history(const Bytes& bext) {
    std::string h(bext.begin() + 602, bext.end());
    return h.substr(0, h.find('\0'));
}

class MetadataConversion : public ::testing::Test {
protected:
    fixtures::TempDir dir{"conformer-convert"};

    // Each channel has its own pitch, 1000 Hz for the first and 250 Hz more for each further one,
    // so swapped channels would not go unnoticed. The builder is returned unfinished so that tests
    // can still add chunks.
    WavBuilder sine(SampleFormat format, uint16_t channels, uint32_t rate, double seconds = 0.25) {
        const size_t frames = size_t(seconds * rate);
        WavBuilder b;
        b.format(format, channels, rate).samples(fixtures::multichannel(channels, frames, [&](size_t c, size_t n) {
            return fixtures::sine(n, rate, 1000.0 + 250.0 * double(c), 0.5);
        }));
        return b;
    }
    // Only the expected files: no partial or temporary audio files left beside the outputs.
    bool clean() {
        // Subfolders are included, because some destinations lie below the temporary folder.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with(".partial") || name.ends_with(".audio.wav")) return false;
        }
        return true;
    }
};

TEST_F(MetadataConversion, KeepsAndAdjustsMetadataChunkByChunk) {
    // The time reference of 96000 samples at 48000 Hz is two seconds, which has to become 88200 at
    // 44100 Hz. The track list names channels 1 and 2 of a stereo file, so it fits and must be
    // kept.
    const std::string ixml = "<BWFXML><SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE>"
                             "<TIMESTAMP_SAMPLE_RATE>48000</TIMESTAMP_SAMPLE_RATE></SPEED>"
                             "<BWF_TIME_REFERENCE>96000</BWF_TIME_REFERENCE><TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT>"
                             "<TRACK><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX></TRACK><TRACK><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX>"
                             "</TRACK></TRACK_LIST></BWFXML>";
    Bytes ixmlPadded = text(ixml);
    // Five zero bytes follow the closing tag. They are expected again after the edited text, so
    // the XML has to be changed without losing them.
    ixmlPadded.resize(ixmlPadded.size() + 5, 0);
    // The size 0x15 covers eleven bytes of TIT2 and ten of an empty APIC, so 0x0B must remain once
    // the picture frame is gone.
    const Bytes id3 = text(std::string("ID3\x03\x00\x00\x00\x00\x00\x15", 10) + "TIT2" + std::string("\x00\x00\x00\x01\x00\x00", 6) +
                           "x" + "APIC" + std::string("\x00\x00\x00\x00\x00\x00", 6));
    const Bytes sourceBext = bext602(48000);
    // LIST is placed after the audio on purpose: the output is expected to have it before data.
    const Bytes source = sine(SampleFormat::int24, 2, 48000)
                             .chunk("JUNK", Bytes(6, 0)).chunk("APIC", Bytes(9, 1)).chunk("bext", sourceBext)
                             .chunk("iXML", ixmlPadded).chunk("ID3 ", id3).chunk("fact", Bytes(4, 0))
                             .dataHere().chunk("LIST", fixtures::listInfoChunk({{"ICMT", "kept"}}))
                             .build();
    const auto sourcePath = writeFile(dir, "source.wav", source);
    const auto destination = dir / "made" / "conformed.wav";
    EXPECT_EQ(MWC::convert(sourcePath, destination, 44100, false), destination);
    EXPECT_EQ(fixtures::readFileBytes(sourcePath), source);

    const auto chunks = riffChunks(fixtures::readFileBytes(destination));
    // JUNK, the APIC chunk and fact are missing here, and data has moved to the end, behind all
    // metadata.
    EXPECT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "mvBX", "bext", "iXML", "ID3 ", "LIST", "data"}));
    EXPECT_EQ(payloadOf(chunks, "fmt "), pcmFmt(2, 24, 44100));
    EXPECT_EQ(payloadOf(chunks, "mvBX"), sourceBext);
    const Bytes& bext = payloadOf(chunks, "bext");
    // The time reference sits at 338. One second is 48000 samples in the source and 44100 in the
    // output.
    EXPECT_EQ(fixtures::readU64le(bext, 338), 44100u);
    EXPECT_EQ(history(bext), "A=PCM,F=44100,W=24,M=stereo,T=Lumeret resample\r\n");
    // Only what precedes the time reference has to match the source; the reference and the history
    // after it are meant to change.
    EXPECT_EQ(Bytes(bext.begin(), bext.begin() + 338), Bytes(sourceBext.begin(), sourceBext.begin() + 338));
    Bytes expectedIXML = text("<BWFXML><SPEED><FILE_SAMPLE_RATE>44100</FILE_SAMPLE_RATE>"
                              "<TIMESTAMP_SAMPLE_RATE>44100</TIMESTAMP_SAMPLE_RATE></SPEED>"
                              "<BWF_TIME_REFERENCE>88200</BWF_TIME_REFERENCE>" +
                              ixml.substr(ixml.find("<TRACK_LIST>")));
    expectedIXML.resize(expectedIXML.size() + 5, 0);
    EXPECT_EQ(payloadOf(chunks, "iXML"), expectedIXML);
    EXPECT_EQ(payloadOf(chunks, "ID3 "),
              text(std::string("ID3\x03\x00\x00\x00\x00\x00\x0B", 10) + "TIT2" + std::string("\x00\x00\x00\x01\x00\x00", 6) + "x"));
    EXPECT_EQ(payloadOf(chunks, "LIST"), fixtures::listInfoChunk({{"ICMT", "kept"}}));

    // The audio is the same tones at the new rate.
    AudioFile converted(destination);
    EXPECT_EQ(converted.sampleRate(), 44100.0);
    // A quarter of a second is 11025 frames at the new rate. Two frames either way are allowed for
    // the resampler's rounding.
    EXPECT_NEAR(double(converted.frameLength()), 0.25 * 44100, 2);
    std::vector<float> samples(size_t(converted.frameLength()) * 2);
    converted.readInterleaved(samples.data(), converted.frameLength());
    double worst = 0;
    // Leaves out both ends of the roughly 11025 frames, where a resampling filter has no full set
    // of neighbours to work with.
    for (int64_t n = 2000; n < 9000; ++n) {
        for (int c = 0; c < 2; ++c) {
            // The phase is not adjusted, so a delay added by the resampler fails too: a shift of
            // one sample at 1000 Hz is already an error of about 0.07, against the 0.001 allowed
            // below.
            const double expected = 0.5 * std::sin(2 * M_PI * (1000.0 + 250.0 * c) * double(n) / 44100.0);
            worst = std::max(worst, std::abs(double(samples[size_t(n * 2 + c)]) - expected));
        }
    }
    EXPECT_LT(worst, 1e-3);
    EXPECT_TRUE(clean());
}

TEST_F(MetadataConversion, ConformingTwiceKeepsTheFirstArchive) {
    const Bytes sourceBext = bext602(0);
    const auto first = dir / "first.wav";
    const auto second = dir / "second.wav";
    // The first pass goes up to 96000 Hz, and the second takes that output down to 44100 Hz. The
    // second source therefore already carries an mvBX next to an altered bext.
    MWC::convert(writeFile(dir, "s.wav", sine(SampleFormat::int16, 1, 48000).chunk("bext", sourceBext).build()), first, 96000, false);
    MWC::convert(first, second, 44100, false);
    const auto chunks = riffChunks(fixtures::readFileBytes(second));
    EXPECT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "mvBX", "bext", "data"}));
    EXPECT_EQ(payloadOf(chunks, "mvBX"), sourceBext);
    // The history gains one line per pass, oldest first.
    EXPECT_EQ(history(payloadOf(chunks, "bext")),
              "A=PCM,F=96000,W=16,M=mono,T=Lumeret resample\r\nA=PCM,F=44100,W=16,M=mono,T=Lumeret resample\r\n");
}

TEST_F(MetadataConversion, SampleFormatsFollowTheTargetRule) {
    // Without forcing, 64-bit float becomes 32-bit float, while 8-bit PCM stays at 8 bits. Forcing
    // gives 24-bit PCM, with a plain 16-byte fmt for stereo and the 40-byte extensible form for
    // six channels. The history names a mode only for mono and stereo, so the six-channel line has
    // no M field.
    const struct {
        const char* name;
        WavBuilder source;
        bool forcePCM24;
        Bytes expectedFmtPrefix;  // the first 16 bytes
        size_t fmtSize;
        const char* historyLine;
    } cases[] = {
        {"float 64 to float 32", sine(SampleFormat::float64, 2, 48000), false, pcmFmt(2, 32, 96000, 3), 18,
         "A=IEEE_FLOAT,F=96000,W=32,M=stereo,T=Lumeret resample\r\n"},
        {"16-bit stereo extensible forced to plain 24", sine(SampleFormat::int16, 2, 48000).extensible(3), true,
         pcmFmt(2, 24, 96000), 16, "A=PCM,F=96000,W=24,M=stereo,T=Lumeret resample\r\n"},
        {"6-channel extensible forced stays extensible", sine(SampleFormat::int16, 6, 48000).extensible(0x3F), true,
         Bytes{}, 40, "A=PCM,F=96000,W=24,T=Lumeret resample\r\n"},
        {"8-bit mono", sine(SampleFormat::int8, 1, 48000), false, pcmFmt(1, 8, 96000), 16,
         "A=PCM,F=96000,W=8,M=mono,T=Lumeret resample\r\n"},
    };
    for (const auto& c : cases) {
        // The table is const, so the bext is added to a copy of the builder.
        WavBuilder builder = c.source;
        builder.chunk("bext", bext602(0));
        const auto out = dir / (std::string(c.name) + ".wav");
        MWC::convert(writeFile(dir, "in.wav", builder.build()), out, 96000, c.forcePCM24);
        const auto chunks = riffChunks(fixtures::readFileBytes(out));
        const Bytes& fmt = payloadOf(chunks, "fmt ");
        EXPECT_EQ(fmt.size(), c.fmtSize) << c.name;
        // An empty prefix marks the six-channel row, whose fmt is checked field by field below.
        if (!c.expectedFmtPrefix.empty()) {
            EXPECT_EQ(Bytes(fmt.begin(), fmt.begin() + 16), c.expectedFmtPrefix) << c.name;
        }
        // In the extensible layout, offset 14 holds the container bits, 18 the valid bits and 20
        // the speaker mask. Offset 24 starts the subformat, whose first two bytes are the format
        // code, 1 for PCM.
        if (c.fmtSize == 40) {
            EXPECT_EQ(fixtures::readU16le(fmt, 0), 0xFFFE) << c.name;
            EXPECT_EQ(fixtures::readU16le(fmt, 14), 24) << c.name;
            EXPECT_EQ(fixtures::readU16le(fmt, 18), 24) << c.name;
            EXPECT_EQ(fixtures::readU32le(fmt, 20), 0x3Fu) << c.name;
            EXPECT_EQ(fixtures::readU16le(fmt, 24), 1) << c.name;
        }
        EXPECT_EQ(history(payloadOf(chunks, "bext")), c.historyLine) << c.name;
        AudioFile reread(out);
        EXPECT_NEAR(double(reread.frameLength()), 0.25 * 96000, 2) << c.name;
        // Offset 12 of fmt is the size of one frame in bytes, so the audio must end on a whole
        // frame.
        EXPECT_EQ(payloadOf(chunks, "data").size() % fixtures::readU16le(fmt, 12), 0u) << c.name;
    }
    EXPECT_TRUE(clean());
}

TEST_F(MetadataConversion, TrackListsThatDoNotCoverTheChannelsAreRemoved) {
    // The first list claims two tracks but points to channels 1 and 3 of a stereo file, so it is
    // cut out. The second has a single track and no TRACK_COUNT and stays as it is. The third has
    // no closing tag and comes through unchanged.
    const struct {
        std::string ixml;
        std::string expected;
    } cases[] = {
        {"<X><TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT><TRACK><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX></TRACK>"
         "<TRACK><INTERLEAVE_INDEX>3</INTERLEAVE_INDEX></TRACK></TRACK_LIST></X>",
         "<X></X>"},
        {"<X><TRACK_LIST><TRACK><INTERLEAVE_INDEX>3</INTERLEAVE_INDEX></TRACK></TRACK_LIST></X>",
         "<X><TRACK_LIST><TRACK><INTERLEAVE_INDEX>3</INTERLEAVE_INDEX></TRACK></TRACK_LIST></X>"},
        {"<X><SAMPLE_RATE>48000</SAMPLE_RATE>", "<X><SAMPLE_RATE>48000</SAMPLE_RATE>"},
    };
    for (const auto& c : cases) {
        const auto out = dir / "tracks.wav";
        // The output name is the same in each round, and convert would refuse a file that is still
        // there.
        std::filesystem::remove(out);
        // Source and target rate are both 48000, so a difference in the iXML can only come from
        // the handling of tracks.
        MWC::convert(writeFile(dir, "in.wav", sine(SampleFormat::int16, 2, 48000, 0.05).chunk("iXML", text(c.ixml)).build()), out,
                     48000, false);
        EXPECT_EQ(payloadOf(riffChunks(fixtures::readFileBytes(out)), "iXML"), text(c.expected)) << c.ixml;
    }
}

TEST_F(MetadataConversion, RefusalsLeaveNothingBehind) {
    const auto plain = writeFile(dir, "plain.wav", sine(SampleFormat::int16, 2, 48000, 0.05).build());
    const auto int20 = writeFile(dir, "int20.wav", sine(SampleFormat::int20, 2, 48000, 0.05).build());
    // Going from 1000 to 384000 Hz is a ratio of 384, which the converter rejects. The 32-channel
    // file below has a ratio of 256 and fails later, on the size of its buffers.
    const auto lowRate = writeFile(dir, "low.wav", sine(SampleFormat::int16, 1, 1000, 0.05).build());
    const auto manyChannels = writeFile(dir, "many.wav", sine(SampleFormat::int16, 32, 1500, 0.05).build());
    const auto bigIXML = writeFile(dir, "bigixml.wav", sine(SampleFormat::int16, 1, 48000, 0.01).chunk("iXML", Bytes(16 * 1024 * 1024 + 1, ' ')).build());
    const auto bigBext = writeFile(dir, "bigbext.wav", sine(SampleFormat::int16, 1, 48000, 0.01).chunk("bext", Bytes(16 * 1024 * 1024 + 2, 0)).build());
    const auto bigID3 = writeFile(dir, "bigid3.wav", sine(SampleFormat::int16, 1, 48000, 0.01).chunk("id3 ", Bytes(16 * 1024 * 1024 + 2, 0)).build());
    const auto badID3 = writeFile(dir, "badid3.wav", sine(SampleFormat::int16, 1, 48000, 0.01).chunk("ID3 ", text("ID3\x02\x01")).build());
    const auto notWAV = writeFile(dir, "notwav.wav", text("FORM....AIFF"));
    // The rates 7999 and 384001 are refused outright, while 384000 gets past that check and fails
    // for other reasons further on. Rows that use the "new" folder must be refused before it is
    // created.
    const struct {
        const char* name;
        std::filesystem::path source;
        double rate;
        bool force;
        std::filesystem::path destination;
        QString failure;
    } cases[] = {
        {"rate 7999", plain, 7999, false, dir / "new" / "a.wav", conformer("La frecuencia de destino no es válida.")},
        {"rate 384001", plain, 384001, false, dir / "new" / "a.wav", conformer("La frecuencia de destino no es válida.")},
        {"rate NaN", plain, std::nan(""), false, dir / "new" / "a.wav", conformer("La frecuencia de destino no es válida.")},
        {"not a WAV", notWAV, 48000, false, dir / "new" / "a.wav", conformer("Se requiere WAV RIFF/RF64.")},
        {"20-bit", int20, 44100, false, dir / "b.wav", conformer("El formato WAV de origen no se puede conservar al remuestrear.")},
        {"ratio beyond the converter", lowRate, 384000, false, dir / "c.wav", conformer("No se pudo crear el conversor de audio.")},
        {"buffers too large", manyChannels, 384000, false, dir / "d.wav",
         conformer("La frecuencia de origen es demasiado baja para convertir esta fuente.")},
        {"iXML over 16 MiB", bigIXML, 44100, false, dir / "e.wav", conformer("El chunk de metadata iXML excede 16 MiB.")},
        {"bext over 16 MiB", bigBext, 44100, false, dir / "f.wav", conformer("El chunk de metadata bext excede 16 MiB.")},
        {"ID3 over 16 MiB", bigID3, 44100, false, dir / "g.wav",
         conformer("El bloque ID3 supera 16 MiB; no se puede excluir la carátula de forma segura.")},
        {"ID3 refused", badID3, 44100, false, dir / "h.wav", QStringLiteral("id3: Missing or truncated ID3 header")},
        {"partial name too long", plain, 44100, false, dir / (std::string(220, 'p') + ".wav"), conformer("No se pudo crear el WAV temporal.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { MWC::convert(c.source, c.destination, c.rate, c.force); }), c.failure) << c.name;
        EXPECT_FALSE(std::filesystem::exists(c.destination)) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));  // refused before anything was created

    // A format without channels is refused by the audio layer, whose error passes through.
    const auto noChannels = writeFile(dir, "zero.wav", wavFile(concat({chunkBytes("fmt ", pcmFmt(0, 16)), chunkBytes("data", Bytes(4, 0))})));
    EXPECT_EQ(failureOf([&] { MWC::convert(noChannels, dir / "z.wav", 44100, false); }).left(6), QStringLiteral("native"));
    EXPECT_FALSE(std::filesystem::exists(dir / "z.wav"));

    const Bytes existing = text("already here");
    const auto taken = writeFile(dir, "taken.wav", existing);
    EXPECT_EQ(failureOf([&] { MWC::convert(plain, taken, 44100, false); }).left(6), QStringLiteral("native"));
    // The occupied destination has to keep its old content, so the finished audio may not be moved
    // over it.
    EXPECT_EQ(fixtures::readFileBytes(taken), existing);
    EXPECT_TRUE(clean());
}

}  // namespace
}  // namespace lumeret
