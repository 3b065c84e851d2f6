/*
 * Tests DialogueWAV::prepare, which writes a new WAV with chosen channels and a chosen range and
 * carries the metadata along. The first suite builds sources with known signals and chunks, cuts
 * them, and compares the output chunk by chunk with what the same helpers produce for the cut. The
 * second covers byte copies, frame rounding, refusals, size limits and chunk order, and checks
 * that failures leave neither output nor temporary files. The last covers files whose header sizes
 * are placeholders. Expected status and error texts are compared literally, in Spanish, so
 * rewording one in the program fails here.
 */
#include "../WavTestSupport.h"

#include "fixtures/SignalGenerator.h"
#include "fixtures/SparseFile.h"
#include "transfer/wav/DialogueWAV.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace testsupport;
using fixtures::SampleFormat;
using fixtures::WavBuilder;

// At this rate the 2400 source frames last 50 ms.
constexpr uint32_t rate = 48000;
constexpr size_t sourceFrames = 2400;
// Exact in binary: frames 600 to 1500.
constexpr double rangeStart = 0.0125;
constexpr double rangeEnd = 0.03125;
// Follows from the range: 0.0125 s times 48000 is 600 and 0.03125 s times 48000 is 1500, so a cut
// holds 900 frames. Change these together with the seconds above.
constexpr uint64_t startFrame = 600;
constexpr uint64_t endFrame = 1500;
// One hour at 48 kHz: 3600 times 48000. After the cut, the output must say 172,800,600.
constexpr uint64_t sourceTimeReference = 172'800'000;

// The 600 in this text is startFrame written out; it does not follow the constant if the range is
// changed.
const char* const cutStatus =
    "BEXT TimeReference +600 frames y BEXT original respaldado en mvBX; iXML TRACK_LIST filtrado/reindexado si "
    "describe todos los canales; referencias de muestra avanzadas por el trim; TIMECODE_START se conserva por "
    "ambigüedad de tasa/drop-frame; LIST y chunks privados preservados.";

// One source file and the cuts made from it. names has one entry per channel, and each group lists
// channel indexes from 0 in the order the output must have, so {1, 0} is a swap. A layout with
// groups of more than two channels needs a mask with one set bit per channel, because the expected
// output mask is worked out from those bits.
struct Layout {
    const char* name;
    std::optional<uint32_t> mask;
    std::vector<std::string> names;
    std::vector<std::vector<int>> groups;
};

// Each channel differs in frequency, level and phase, so a swapped or repeated channel cannot pass
// unnoticed. With eight channels the level falls from 0.95 to 0.6 and stays below full scale.
std::vector<std::vector<double>> channelSignals(size_t channels) {
    return fixtures::multichannel(channels, sourceFrames, [](size_t c, size_t frames) {
        return fixtures::sine(frames, rate, 110.0 * double(c + 1), 0.95 - 0.05 * double(c), 0.3 * double(c));
    });
}

// Serves both source and expected output. Names are looked up by source index while the numbering
// starts again at 1: channels {2, 4, 5} of the 5.1 layout give tracks 1 to 3 named C, Ls and Rs.
std::string trackList(const std::vector<std::string>& names, const std::vector<int>& channels) {
    std::string xml = "<TRACK_LIST><TRACK_COUNT>" + std::to_string(channels.size()) + "</TRACK_COUNT>";
    for (size_t k = 0; k < channels.size(); ++k) {
        const std::string index = std::to_string(k + 1);
        xml += "<TRACK><CHANNEL_INDEX>" + index + "</CHANNEL_INDEX><INTERLEAVE_INDEX>" + index +
               "</INTERLEAVE_INDEX><NAME>" + names[size_t(channels[k])] + "</NAME></TRACK>";
    }
    return xml + "</TRACK_LIST>";
}

// The selection that changes nothing; with it the helpers below produce the text of the source.
std::vector<int> allChannels(size_t n) {
    std::vector<int> all;
    for (size_t c = 0; c < n; ++c) all.push_back(int(c));
    return all;
}

// Only the track list and the time reference vary. The project name stays the same, so a cut that
// dropped other iXML elements would show.
std::string ixmlText(const std::vector<std::string>& names, const std::vector<int>& channels, uint64_t reference) {
    return "<BWFXML><PROJECT>Lumeret</PROJECT>" + trackList(names, channels) + "<BWF_TIME_REFERENCE>" +
           std::to_string(reference) + "</BWF_TIME_REFERENCE></BWFXML>";
}

// Writes one sTRK line per selected channel, numbered by its new place. For the group {1, 0} of
// Boom and Lav the result is sTRK1=Lav and sTRK2=Boom, and the scene line stays in front.
std::string description(const std::vector<std::string>& names, const std::vector<int>& channels) {
    std::string text = "Scene 12";
    for (size_t k = 0; k < channels.size(); ++k) {
        text += "\r\nsTRK" + std::to_string(k + 1) + "=" + names[size_t(channels[k])];
    }
    return text;
}

// Everything but the description and the time reference is fixed. Since the same function builds
// the expected chunk, the other fields, including the coding history, must come through a cut
// unchanged, even M=poly in a one-channel output.
Bytes bextPayload(const std::string& descriptionText, uint64_t timeReference) {
    return fixtures::bextChunk(descriptionText, "Recorder", "REF123", "2024-05-01", "10:11:12", timeReference, 1,
                               {}, "A=PCM,F=48000,W=24,M=poly,T=Recorder\r\n");
}

class PolyWAVExtraction : public ::testing::TestWithParam<SampleFormat> {
protected:
    fixtures::TempDir dir{"poly-extraction"};
};

TEST_P(PolyWAVExtraction, EveryChannelGroupIsBitExactWithItsMetadata) {
    const SampleFormat format = GetParam();
    // The groups mix single channels, neighbours, gaps and reversed orders. Mask 0x3F has six set
    // bits and 0x63F has eight, one for each name.
    const std::vector<Layout> layouts = {
        {"mono", std::nullopt, {"Boom"}, {{0}}},
        {"stereo", std::nullopt, {"Boom", "Lav"}, {{0}, {1}, {1, 0}}},
        {"5.1", 0x3F, {"L", "R", "C", "LFE", "Ls", "Rs"}, {{0, 1}, {2}, {3}, {4, 5}, {2, 4, 5}, {5, 4, 3, 2, 1, 0}}},
        {"7.1", 0x63F, {"L", "R", "C", "LFE", "Ls", "Rs", "Lss", "Rss"}, {{0, 1}, {2}, {6, 7}, {0, 1, 2, 3, 4, 5}, {7, 0}}},
    };
    for (const Layout& layout : layouts) {
        const size_t n = layout.names.size();
        const auto perChannel = channelSignals(n);
        const Bytes sourceBext = bextPayload(description(layout.names, allChannels(n)), sourceTimeReference);
        Bytes sourceIXML = fixtures::ixmlChunk(ixmlText(layout.names, allChannels(n), 1000));
        sourceIXML.resize(sourceIXML.size() + 7, 0);  // NUL padding of odd length
        const Bytes list = fixtures::listInfoChunk({{"ICMT", "poly take"}});
        // Five bytes, so the chunk needs a pad byte on disk that must not become part of the
        // payload.
        const Bytes priv{1, 2, 3, 4, 5};
        WavBuilder builder;
        builder.format(format, uint16_t(n), rate).samples(perChannel);
        if (layout.mask) builder.extensible(*layout.mask);
        // The order is chosen on purpose: JUNK and fact have to disappear, while LIST and priv
        // stand after the audio and have to move in front of it.
        builder.chunk("bext", sourceBext).chunk("iXML", sourceIXML).chunk("JUNK", Bytes(30, 0)).chunk("fact", Bytes(4, 0))
            .dataHere().chunk("LIST", list).chunk("priv", priv);
        const auto source = writeFile(dir, std::string(layout.name) + ".wav", builder.build());
        const Bytes sourceBytes = fixtures::readFileBytes(source);

        for (const auto& group : layout.groups) {
            SCOPED_TRACE(std::string(layout.name) + " group of " + std::to_string(group.size()) + " from " +
                         std::to_string(group.front()));
            const auto destination = dir / "out" / "copy.wav";
            // prepare does not replace an existing file, so the output of the group before has to
            // go first. The folder out is not created here; prepare has to do that.
            std::filesystem::remove(destination);
            const PreparationReport report =
                DialogueWAV::prepare(source, std::pair{rangeStart, rangeEnd}, group, 0, true, destination);
            EXPECT_EQ(report.outputURL, destination);
            EXPECT_EQ(report.frameCount, int64_t(endFrame - startFrame));
            EXPECT_EQ(report.metadataStatus, QString::fromUtf8(cutStatus));
            EXPECT_GE(report.elapsedMs, 0.0);

            const auto chunks = riffChunks(fixtures::readFileBytes(destination));
            // data comes last and mvBX, the archive of the original bext, is new.
            EXPECT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "bext", "iXML", "LIST", "priv", "mvBX", "data"}));

            // Samples: the same signals, cut and selected, written by the builder.
            std::vector<std::vector<double>> expectedSignals;
            // The cut and the channel order are applied to the signals before the builder turns
            // them into samples. Both files use the same sample format, so the audio can be
            // compared byte for byte, with no tolerance.
            for (int c : group) {
                const auto& s = perChannel[size_t(c)];
                expectedSignals.emplace_back(s.begin() + long(startFrame), s.begin() + long(endFrame));
            }
            WavBuilder expected;
            expected.format(format, uint16_t(group.size()), rate).samples(expectedSignals);
            const auto expectedChunks = riffChunks(expected.build());
            EXPECT_EQ(payloadOf(chunks, "data"), payloadOf(expectedChunks, "data"));

            const Bytes& fmt = payloadOf(chunks, "fmt ");
            const uint16_t bits = uint16_t(fixtures::bytesPerSample(format) * 8);
            // Bytes per frame: three channels of 24 bits make 9, and the byte rate checked below
            // is then 48000 times 9, or 432000.
            const uint16_t align = uint16_t(group.size() * bits / 8);
            if (group.size() == 1) {
                // One channel needs no speaker mask, so the format chunk is the plain one, even
                // when the source was extensible.
                EXPECT_EQ(fmt, payloadOf(expectedChunks, "fmt "));
            } else {
                // Several channels get the extensible format: 16 basic bytes, a 2-byte extension
                // size of 22, and those 22 bytes, 40 in all.
                ASSERT_EQ(fmt.size(), 40u);
                EXPECT_EQ(fixtures::readU16le(fmt, 0), 0xFFFE);
                EXPECT_EQ(fixtures::readU16le(fmt, 2), group.size());
                EXPECT_EQ(fixtures::readU32le(fmt, 4), rate);
                EXPECT_EQ(fixtures::readU32le(fmt, 8), rate * align);
                EXPECT_EQ(fixtures::readU16le(fmt, 12), align);
                EXPECT_EQ(fixtures::readU16le(fmt, 14), bits);
                EXPECT_EQ(fixtures::readU16le(fmt, 16), 22);
                EXPECT_EQ(fixtures::readU16le(fmt, 18), bits);
                // Two channels are labelled as front left and right wherever they came from, so
                // {4, 5} of the 5.1 layout gives 3 and not 0x30.
                uint32_t mask = 3;
                if (group.size() > 2) {
                    mask = 0;
                    std::vector<int> positions;
                    // Lists the set bits from low to high, since the nth channel of a file belongs
                    // to the nth set bit. In 0x63F channel 6 therefore belongs to bit 9, not bit
                    // 6.
                    for (int bit = 0; bit < 32; ++bit) {
                        if (layout.mask.value_or(0) & (1u << bit)) positions.push_back(bit);
                    }
                    // For {2, 4, 5} of mask 0x3F this gives 4 + 16 + 32, or 0x34. A mask cannot
                    // express order, so the reversed 5.1 group has the same mask as the source.
                    for (int c : group) mask |= 1u << positions[size_t(c)];
                }
                EXPECT_EQ(fixtures::readU32le(fmt, 20), mask);
                EXPECT_EQ(Bytes(fmt.begin() + 24, fmt.end()),
                          (Bytes{1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}));
            }

            // bext: stamped with the cut, description remapped, original archived unchanged.
            const Bytes& bext = payloadOf(chunks, "bext");
            // The archive must hold the source chunk as it was, with the old track names and the
            // old time reference, because the new bext has overwritten both.
            EXPECT_EQ(payloadOf(chunks, "mvBX"), sourceBext);
            EXPECT_EQ(bext, bextPayload(description(layout.names, group), sourceTimeReference + startFrame));

            // iXML: track list filtered and reindexed, time reference moved, NUL padding now spaces.
            std::string expectedIXML = ixmlText(layout.names, group, 1000 + startFrame) + std::string(7, ' ');
            // The reference moves from 1000 to 1600, and the seven padding bytes keep their number
            // and only change their value.
            EXPECT_EQ(payloadOf(chunks, "iXML"), text(expectedIXML));
            EXPECT_EQ(payloadOf(chunks, "LIST"), list);
            EXPECT_EQ(payloadOf(chunks, "priv"), priv);

            QStringList names;
            for (int c : group) names.append(QString::fromStdString(layout.names[size_t(c)]));
            // Reads the names back through the program's own reader, which ties the rewritten
            // metadata to what a later request would see.
            EXPECT_EQ(DialogueWAV::inspect(destination).channelNames, names);
            EXPECT_EQ(MetadataWAVConformer::parse(destination).size(), chunks.size());
        }
        EXPECT_EQ(fixtures::readFileBytes(source), sourceBytes);  // the source is never written
    }
}

// Runs the test once per integer format and names each run after it. Float is left out because
// prepare refuses it, as a later test shows.
INSTANTIATE_TEST_SUITE_P(IntegerFormats, PolyWAVExtraction,
                         ::testing::Values(SampleFormat::int16, SampleFormat::int24, SampleFormat::int32),
                         [](const auto& info) { return std::string(fixtures::sampleFormatName(info.param)); });

class DialogueWAVPrepare : public ::testing::Test {
protected:
    fixtures::TempDir dir{"dialogue-prepare"};
    // The default 0.05 s gives 2400 frames. The two ramps run in opposite directions, so the
    // channels differ.
    std::filesystem::path stereoSource(const std::string& name = "src.wav", double seconds = 0.05) {
        const size_t frames = size_t(seconds * rate);
        return writeFile(dir, name,
                         WavBuilder().format(SampleFormat::int16, 2, rate)
                             .samples(fixtures::multichannel(2, frames, [](size_t c, size_t n) {
                                 return fixtures::ramp(n, c ? -0.5 : 0.5, c ? 0.5 : -0.5);
                             }))
                             .chunk("bext", bextPayload("sTRK1=Boom\r\nsTRK2=Lav", 10))
                             .build());
    }
    // Runs a prepare that should fail and returns its message with the kind of error in front. It
    // also checks that no output appeared, so a call that succeeds by mistake is caught here as
    // well.
    QString prepareFailure(const std::filesystem::path& source, std::optional<std::pair<double, double>> range,
                           std::vector<int> channels, double handles = 0) {
        const auto destination = dir / "failed.wav";
        const QString failure =
            failureOf([&] { DialogueWAV::prepare(source, range, channels, handles, true, destination); });
        EXPECT_FALSE(std::filesystem::exists(destination));
        return failure;
    }
    // A file ending in .partial is temporary output that was not renamed or removed. Tests call
    // this last, after both successes and failures.
    bool onlyExpectedFiles() {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().extension() == ".partial") return false;
        }
        return true;
    }
};

TEST_F(DialogueWAVPrepare, WholeFileWithAllChannelsIsAByteCopy) {
    Bytes rf64 = WavBuilder().container(fixtures::Container::rf64).rawData(Bytes(400, 7)).chunk("JUNK", Bytes(10, 0))
                     .chunk("bext", bextPayload("x", 5)).build();
    const auto source = writeFile(dir, "rf64.wav", rf64);
    // An empty selection and a full one in source order mean the same, so both must take the
    // copying path. That path keeps JUNK and the RF64 container, which a rewrite would not.
    for (const std::vector<int>& channels : {std::vector<int>{}, std::vector<int>{0, 1}}) {
        const auto destination = dir / "nested" / "folder" / "copy.wav";
        std::filesystem::remove(destination);
        const auto report = DialogueWAV::prepare(source, std::nullopt, channels, 0, true, destination);
        EXPECT_EQ(fixtures::readFileBytes(destination), rf64);
        // 400 data bytes at 4 bytes per frame are 100 frames.
        EXPECT_EQ(report.frameCount, 100);
        EXPECT_EQ(report.metadataStatus, QString::fromUtf8("Copia byte a byte completa; todos los chunks conservados."));
    }
    EXPECT_TRUE(onlyExpectedFiles());
}

TEST_F(DialogueWAVPrepare, RangeAndHandlesChooseTheFrames) {
    // One byte per frame, so 480000 bytes last exactly 10 seconds; 0x80 is silence in unsigned
    // 8-bit audio.
    const auto source = writeFile(dir, "ten.wav", WavBuilder().format(SampleFormat::int8, 1, rate).rawData(Bytes(480000, 0x80)).build());
    // The handle widens the range on both sides, from 0.5 to 2.5 seconds, which makes 96000
    // frames. The time shift counts from the widened start: 0.5 s is 24000 frames, not 48000.
    const auto report = DialogueWAV::prepare(source, std::pair{1.0, 2.0}, {}, 0.5, true, dir / "cut.wav");
    EXPECT_EQ(report.frameCount, 96000);
    EXPECT_TRUE(report.metadataStatus.startsWith(QStringLiteral("BEXT TimeReference +24000 frames")));

    // Handles are clamped to the file; 8-bit mono with an odd frame count gets a pad byte.
    const auto odd = DialogueWAV::prepare(source, std::pair{9.9999, 10.0}, {}, 1.0, false, dir / "odd.wav");
    const Bytes out = fixtures::readFileBytes(dir / "odd.wav");
    const auto chunks = riffChunks(out);
    // With the metadata flag off, the format and the audio are all that is written.
    EXPECT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "data"}));
    EXPECT_EQ(odd.frameCount, 480000 - 431995);  // floor(8.9999 s * 48 kHz) to the end
    EXPECT_EQ(odd.metadataStatus, QStringLiteral("Metadata no-audio omitida."));
    // RIFF header, format chunk header and body, data chunk header, audio, and one pad byte
    // because 48005 is odd.
    EXPECT_EQ(out.size(), 12 + 8 + 16 + 8 + 48005u + 1);

    const auto three = DialogueWAV::prepare(source, std::pair{0.0, 3.0 / rate}, {}, 0, false, dir / "three.wav");
    EXPECT_EQ(three.frameCount, 3);
    const Bytes threeBytes = fixtures::readFileBytes(dir / "three.wav");
    EXPECT_EQ(threeBytes.size(), 12 + 8 + 16 + 8 + 3 + 1u);
    // Offset 40 holds the data size: 12 bytes of RIFF header, 24 of format chunk and the 4 of the
    // data identifier come before it. It says 3, while the file has a fourth byte as padding.
    EXPECT_EQ(fixtures::readU32le(threeBytes, 40), 3u);
    EXPECT_EQ(payloadOf(riffChunks(threeBytes), "data").size(), 3u);
}

TEST_F(DialogueWAVPrepare, EveryRefusalHasItsMessageAndLeavesNothing) {
    const auto stereo = stereoSource();
    const auto floatSource = writeFile(dir, "float.wav", WavBuilder().format(SampleFormat::float32, 2, rate).rawData(Bytes(64, 0)).build());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each row breaks one rule and leaves the rest valid, so the message can be tied to its cause.
    // The source has 2400 frames: a start of 0.05 s lies exactly at its end and finds no audio,
    // while 0.02 to 0.0200001 s runs from frame 960 to 960.0048 and comes out empty, because the
    // end is not rounded up to the next frame.
    const struct {
        const char* name;
        std::filesystem::path source;
        std::optional<std::pair<double, double>> range;
        std::vector<int> channels;
        double handles;
        const char* failure;
    } cases[] = {
        {"negative handles", stereo, std::nullopt, {0}, -0.1, "invalid: Los handles deben ser finitos y no negativos."},
        {"NaN handles", stereo, std::nullopt, {0}, nan, "invalid: Los handles deben ser finitos y no negativos."},
        {"negative start", stereo, std::pair{-1.0, 0.01}, {0}, 0, "invalid: El rango debe ser finito, no negativo y tener duración positiva."},
        {"empty range", stereo, std::pair{0.01, 0.01}, {0}, 0, "invalid: El rango debe ser finito, no negativo y tener duración positiva."},
        {"infinite end", stereo, std::pair{0.0, inf}, {0}, 0, "invalid: El rango debe ser finito, no negativo y tener duración positiva."},
        {"repeated channel", stereo, std::nullopt, {0, 0}, 0, "invalid: La selección de canales contiene índices repetidos o fuera de rango."},
        {"channel out of range", stereo, std::nullopt, {2}, 0, "invalid: La selección de canales contiene índices repetidos o fuera de rango."},
        {"negative channel", stereo, std::nullopt, {-1}, 0, "invalid: La selección de canales contiene índices repetidos o fuera de rango."},
        {"range past the end", stereo, std::pair{0.05, 1.0}, {0}, 0, "invalid: El rango y sus handles no contienen audio."},
        {"range inside one frame", stereo, std::pair{0.02, 0.0200001}, {0}, 0, "invalid: El rango seleccionado no contiene frames."},
        {"float samples", floatSource, std::nullopt, {0}, 0, "unsupported: Solo se admite PCM entero little-endian de 8, 16, 24 o 32 bits."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prepareFailure(c.source, c.range, c.channels, c.handles), QString::fromUtf8(c.failure)) << c.name;
    }
    // The same rule far from the start of a longer file: 1.00001 s is frame 48000.48, so start and
    // end both fall on frame 48000.
    EXPECT_EQ(prepareFailure(stereoSource("long.wav", 2.0), std::pair{1.0, 1.00001}, {0}),
              QString::fromUtf8("invalid: El rango seleccionado no contiene frames."));
    EXPECT_TRUE(onlyExpectedFiles());
}

TEST_F(DialogueWAVPrepare, MetadataChunksAreCappedOrStreamed) {
    // Above the 16 MiB limit for metadata that has to be edited in memory. Selecting one channel
    // rules out the plain byte copy, so the chunk has to be processed.
    Bytes bigIXML(20 * 1024 * 1024, ' ');
    const auto withIXML = writeFile(dir, "ixml.wav", WavBuilder().rawData(Bytes(40, 1)).chunk("iXML", bigIXML).build());
    EXPECT_EQ(prepareFailure(withIXML, std::nullopt, {1}),
              QString::fromUtf8("unsupported: El chunk iXML supera el límite seguro de metadata (16 MiB)."));

    // Larger than the iXML limit, yet accepted, since a private chunk is passed on unread. The
    // extra byte makes its length odd, so it needs padding as well.
    Bytes bigPrivate(20 * 1024 * 1024 + 1, 0x5A);
    const auto withPrivate = writeFile(dir, "priv.wav", WavBuilder().rawData(Bytes(40, 1)).chunk("priv", bigPrivate).build());
    DialogueWAV::prepare(withPrivate, std::nullopt, {1}, 0, true, dir / "priv-out.wav");
    EXPECT_EQ(payloadOf(riffChunks(fixtures::readFileBytes(dir / "priv-out.wav")), "priv"), bigPrivate);

    // An ID3 chunk loses its artwork; one the filter refuses ends the extraction with the filter's reason.
    const Bytes tag = text(std::string("ID3\x03\x00\x00\x00\x00\x00\x15", 10) + "TIT2" + std::string("\x00\x00\x00\x01\x00\x00", 6) +
                           "x" + "APIC" + std::string("\x00\x00\x00\x00\x00\x00", 6));
    const auto withID3 = writeFile(dir, "id3.wav", WavBuilder().rawData(Bytes(40, 1)).chunk("id3 ", tag).build());
    // The header's size byte counts the frames after the 10-byte header: TIT2 takes 10 + 1 bytes
    // and APIC 10 + 0, together 21 or 0x15. Without APIC 11 remain, and the size must be rewritten
    // to 0x0B. The strings carry explicit lengths because they contain NUL bytes.
    DialogueWAV::prepare(withID3, std::nullopt, {0}, 0, true, dir / "id3-out.wav");
    EXPECT_EQ(payloadOf(riffChunks(fixtures::readFileBytes(dir / "id3-out.wav")), "id3 "),
              text(std::string("ID3\x03\x00\x00\x00\x00\x00\x0B", 10) + "TIT2" + std::string("\x00\x00\x00\x01\x00\x00", 6) + "x"));
    // The identifier is in capitals here and has to reach the same filter. Its four bytes are too
    // few for the 10-byte header.
    const auto badID3 = writeFile(dir, "bad-id3.wav", WavBuilder().rawData(Bytes(40, 1)).chunk("ID3 ", text("ID3\x05")).build());
    EXPECT_EQ(prepareFailure(badID3, std::nullopt, {0}), QStringLiteral("id3: Missing or truncated ID3 header"));
    EXPECT_TRUE(onlyExpectedFiles());
}

TEST_F(DialogueWAVPrepare, ChunkOrderArchivesAndUnknownIdentifiers) {
    // LIST after data moves before it; fact and JUNK go; an existing mvBX stays and is not doubled;
    // an identifier that is not ASCII keeps its four bytes.
    const Bytes archived = bextPayload("original", 1);
    const auto source = writeFile(dir, "order.wav",
                                  WavBuilder().rawData(Bytes(40, 1)).chunk("fact", Bytes(4, 0)).chunk("JUNK", Bytes(3, 0))
                                      .chunk("mvBX", archived).chunk("bext", bextPayload("now", 2))
                                      .chunk("\xC3\xA9xy", Bytes{9, 9, 9}).dataHere().chunk("LIST", text("INFO"))
                                      .build());
    // Swapping the channels keeps both but still forces a rewrite; in source order the file would
    // simply be copied.
    DialogueWAV::prepare(source, std::nullopt, {1, 0}, 0, true, dir / "out.wav");
    const auto chunks = riffChunks(fixtures::readFileBytes(dir / "out.wav"));
    EXPECT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "mvBX", "bext", "\xC3\xA9xy", "LIST", "data"}));
    // An archive that is already there holds the first original. Overwriting it with the present
    // bext would lose that.
    EXPECT_EQ(payloadOf(chunks, "mvBX"), archived);
    EXPECT_EQ(payloadOf(chunks, "\xC3\xA9xy"), (Bytes{9, 9, 9}));

    // A 4-channel extensible source cut to one channel gets a plain 16-byte format.
    const auto quad = writeFile(dir, "quad.wav", WavBuilder().format(SampleFormat::int24, 4, rate).extensible(0x33).rawData(Bytes(120, 3)).build());
    DialogueWAV::prepare(quad, std::nullopt, {3}, 0, true, dir / "one.wav");
    const Bytes fmt = payloadOf(riffChunks(fixtures::readFileBytes(dir / "one.wav")), "fmt ");
    // The extensible header and its mask are dropped with the other three channels.
    EXPECT_EQ(fmt, pcmFmt(1, 24));

    // A destination that exists already is never replaced.
    const Bytes existing = text("keep me");
    writeFile(dir, "taken.wav", existing);
    // Compares the first six characters, the kind of error, because the rest of the message comes
    // from the system.
    EXPECT_EQ(failureOf([&] { DialogueWAV::prepare(source, std::nullopt, {0}, 0, true, dir / "taken.wav"); }).left(6),
              QStringLiteral("native"));
    EXPECT_EQ(fixtures::readFileBytes(dir / "taken.wav"), existing);
    EXPECT_TRUE(onlyExpectedFiles());
}

TEST_F(DialogueWAVPrepare, TemporaryFileThatCannotBeCreatedIsReported) {
    // The hidden temporary name adds 46 characters, which this name cannot take.
    const std::string name = std::string(220, 'n') + ".wav";
    // The final name has 224 characters and would fit the usual limit of 255; with 46 more the
    // temporary name has 270 and does not.
    EXPECT_EQ(failureOf([&] { DialogueWAV::prepare(stereoSource(), std::nullopt, {1}, 0, true, dir / name); }),
              QString::fromUtf8("invalid: No se pudo crear el archivo temporal de salida."));
}

TEST_F(DialogueWAVPrepare, HugeRF64SourcesAreCutButNeverWrittenPastFourGiB) {
    // 5 GiB of stereo 16-bit audio as a hole: reading a short range touches only that range.
    const uint64_t frames = (uint64_t(5) << 30) / 4;
    const auto source = dir / "huge.wav";
    // 5 GiB at 4 bytes per frame are 1,342,177,280 frames. The byte count no longer fits in 32
    // bits, hence the RF64 container.
    fixtures::makeSparseWav(source, WavBuilder().container(fixtures::Container::rf64).chunk("bext", bextPayload("big", 0)), frames);

    const auto info = DialogueWAV::inspect(source);
    EXPECT_EQ(info.frameCount, int64_t(frames));
    const auto report = DialogueWAV::prepare(source, std::pair{10.0, 10.5}, {1}, 0, true, dir / "short.wav");
    // Half a second is 24000 frames, so a small plain RIFF file comes out of a source far above
    // the 4 GiB limit.
    EXPECT_EQ(report.frameCount, 24000);
    const auto chunks = riffChunks(fixtures::readFileBytes(dir / "short.wav"));
    EXPECT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "bext", "mvBX", "data"}));

    // The swap keeps both channels and so all 5 GiB, but rules out the byte copy. The refusal must
    // come without leaving a partial file.
    EXPECT_EQ(prepareFailure(source, std::nullopt, {1, 0}),
              QString::fromUtf8("tooLarge: La salida superaría el límite RIFF de 4 GiB; la escritura RF64 aún no está implementada."));
    EXPECT_TRUE(onlyExpectedFiles());
}

}  // namespace
}  // namespace lumeret

namespace lumeret {
namespace {

// A WAV written to a pipe keeps the size placeholders its writer could not come back to fill in; its
// data runs to the end of the file and its metadata travels with a range. A copy cut short keeps
// its true sizes and is still refused.
TEST(DialogueWAVStreamed, PlaceholderSizesRunToTheEndOfTheFile) {
    fixtures::TempDir dir{"dialogue-streamed"};
    // The length of 5 is given so that the closing NUL belongs to the payload; it also makes the
    // inner chunk odd.
    const Bytes info = concat({text("INFO"), chunkBytes("INAM", text(std::string_view("Door\0", 5)))});
    // An empty size means that the builder writes the true one. cut shortens the finished file
    // without touching its header, which is what tells a broken copy from a streamed file.
    struct Case {
        const char* name;
        std::optional<uint32_t> riffSize;
        std::optional<uint32_t> dataSize;
        SampleFormat format;
        size_t frames;
        size_t cut;  // bytes removed from the end
        bool readable;
    };
    const Case cases[] = {
        {"written to a pipe", 0xFFFFFFFFu, 0xFFFFFFFFu, SampleFormat::int16, 2400, 0, true},
        {"only the RIFF size is a placeholder", 0xFFFFFFFFu, 0x7FFFFFF0u, SampleFormat::int16, 2400, 0, true},
        {"only the data size is a placeholder", std::nullopt, 0xFFFFFFFFu, SampleFormat::int16, 2400, 0, true},
        {"odd data without its pad byte", 0xFFFFFFFFu, 0xFFFFFFFFu, SampleFormat::int8, 2401, 0, true},
        {"a copy cut short", std::nullopt, std::nullopt, SampleFormat::int16, 2400, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavBuilder builder;
        // Padding is turned off for the 8-bit case: its 2401 data bytes end the file without a pad
        // byte, and the reader must not count on one.
        builder.format(c.format, 1, rate).samples({fixtures::ramp(c.frames, -0.5, 0.5)}).chunk("LIST", info).padOddChunks(false);
        if (c.riffSize) builder.riffSizeOverride(*c.riffSize);
        if (c.dataSize) builder.dataSizeOverride(*c.dataSize);
        Bytes bytes = builder.build();
        bytes.resize(bytes.size() - c.cut);
        const auto source = writeFile(dir, "streamed.wav", bytes);
        const auto ranged = dir / "ranged.wav";
        const auto whole = dir / "whole.wav";
        // Both names are used again for each case, and prepare refuses a destination that exists.
        std::filesystem::remove(ranged);
        std::filesystem::remove(whole);
        if (!c.readable) {
            // The range needs frames up to 1500, and the shortened file still holds 2350, but the
            // file is refused all the same: its header promises more than there is and contains no
            // placeholder to explain that.
            EXPECT_EQ(failureOf([&] { DialogueWAV::prepare(source, std::pair{rangeStart, rangeEnd}, {}, 0, true, ranged); }),
                      QStringLiteral("invalid: El chunk data se extiende fuera del archivo."));
            EXPECT_FALSE(failureOf([&] { MetadataWAVConformer::sampleFormat(source); }).isEmpty());
            continue;
        }
        EXPECT_NO_THROW(MetadataWAVConformer::sampleFormat(source));
        const auto report = DialogueWAV::prepare(source, std::pair{rangeStart, rangeEnd}, {}, 0, true, ranged);
        EXPECT_EQ(report.frameCount, int64_t(endFrame - startFrame));
        // The whole file is rewritten with true sizes rather than copied with its placeholders.
        const auto full = DialogueWAV::prepare(source, std::nullopt, {}, 0, true, whole);
        // The frame count comes from the real length of the file, 2400 or 2401 frames, not from
        // the placeholder.
        EXPECT_EQ(full.frameCount, int64_t(c.frames));
        for (const auto& output : {ranged, whole}) {
            const Bytes written = fixtures::readFileBytes(output);
            // The RIFF size at offset 4 leaves out its own 8-byte header, so it must be the file
            // length minus 8.
            EXPECT_EQ(fixtures::readU32le(written, 4), written.size() - 8);
            const auto chunks = riffChunks(written);
            EXPECT_EQ(payloadOf(chunks, "LIST"), info);
            // One byte per frame for 8-bit and two for 16-bit: the ranged copy holds 900 or 1800
            // bytes, the whole one 2401 or 4800.
            EXPECT_EQ(payloadOf(chunks, "data").size(),
                      (output == whole ? c.frames : endFrame - startFrame) * (c.format == SampleFormat::int8 ? 1 : 2));
        }
    }
}

}  // namespace
}  // namespace lumeret
