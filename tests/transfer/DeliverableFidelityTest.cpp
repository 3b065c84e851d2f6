// Deliverables say the same thing in every chunk: after a cut or a conform, the bext and iXML time
// references agree, iXML states the written depth, float copies carry fact, and other tools read them.
#include "RenderTestSupport.h"

#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "platform/ChildProcess.h"
#include "transfer/wav/DialogueWAV.h"
#include "transfer/destination/LegacySpotMedia.h"
#include "transfer/wav/MetadataWAVConformer.h"
#include "transfer/render/TransferPreparation.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace testsupport;
using fixtures::SampleFormat;
using fixtures::WavBuilder;
namespace fs = std::filesystem;

// Channel c runs from -0.5 + 0.1c to 0.5 - 0.1c: channel 0 spans -0.5 to 0.5 and channel 3 spans
// -0.2 to 0.2. The differing slopes make swapped channels visible. The span shrinks to nothing at
// c = 5, so use fewer channels than that.
std::vector<std::vector<double>> ramps(int channels, size_t frames) {
    std::vector<std::vector<double>> signal;
    for (int c = 0; c < channels; ++c) signal.push_back(fixtures::ramp(frames, -0.5 + 0.1 * c, 0.5 - 0.1 * c));
    return signal;
}

// Writes the same reference into SPEED and BEXT, split into 32-bit words: 5,000,000,000 becomes
// high 1 and low 705032704. The sample rate stays at 48000 whatever file the text goes into.
std::string ixmlDocument(uint64_t reference, int bitDepth) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><IXML_VERSION>1.6</IXML_VERSION>"
           "<SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE><AUDIO_BIT_DEPTH>" + std::to_string(bitDepth) +
           "</AUDIO_BIT_DEPTH><TIMESTAMP_SAMPLE_RATE>48000</TIMESTAMP_SAMPLE_RATE>"
           "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>" + std::to_string(reference >> 32) +
           "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>" +
           std::to_string(reference & 0xFFFFFFFFu) + "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED>"
           "<BEXT><BWF_TIME_REFERENCE_LOW>" + std::to_string(reference & 0xFFFFFFFFu) +
           "</BWF_TIME_REFERENCE_LOW><BWF_TIME_REFERENCE_HIGH>" + std::to_string(reference >> 32) +
           "</BWF_TIME_REFERENCE_HIGH></BEXT></BWFXML>";
}

// Everything but the reference is constant, so whole payloads can be compared.
Bytes bextAt(uint64_t reference) {
    return fixtures::bextChunk("Scene 4", "Recorder", "REF", "2026-01-02", "10:00:00", reference);
}

// In a bext chunk the time reference follows 256 + 32 + 32 + 10 + 8 = 338 bytes of text fields.
uint64_t timeReference(const Bytes& bext) { return fixtures::readU64le(bext, 338); }

// A copy of `bext` with another time reference.
Bytes withTimeReference(Bytes bext, uint64_t reference) {
    // Low byte first, as timeReference reads it back. The payload must hold at least 346 bytes.
    for (int i = 0; i < 8; ++i) bext[338 + size_t(i)] = uint8_t(reference >> (8 * i));
    return bext;
}

Bytes ixmlBytes(const std::string& xml) { return fixtures::ixmlChunk(xml); }

// Both numbers are bytes, not frames, and nothing is clamped: from + count must stay within
// `data`.
Bytes slice(const Bytes& data, size_t from, size_t count) {
    return Bytes(data.begin() + long(from), data.begin() + long(from + count));
}

TEST(DeliverableFidelity, ACutRepeatsTheBextTimeReferenceInEveryChunk) {
    fixtures::TempDir dir;
    const uint64_t reference = 5'000'000'000;  // beyond 32 bits, so both words count
    // The mask 0x33 has four bits set, one for each of the four channels.
    const WavBuilder builder = WavBuilder()
                                   .format(SampleFormat::int24, 4, 48000)
                                   .extensible(0x33)
                                   .samples(ramps(4, 96000))
                                   .chunk("bext", bextAt(reference))
                                   .chunk("iXML", ixmlBytes(ixmlDocument(reference, 24)));
    builder.write(dir / "poly.wav");
    // The empty channel list keeps all four channels, as the data comparison at the end shows.
    DialogueWAV::prepare(dir / "poly.wav", std::pair{1.0, 1.5}, {}, 0, true, dir / "cut.wav");

    const Bytes source = fixtures::readFileBytes(dir / "poly.wav");
    const auto sourceChunks = riffChunks(source);
    const auto chunks = riffChunks(fixtures::readFileBytes(dir / "cut.wav"));
    ASSERT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "bext", "iXML", "mvBX", "data"}));
    // The cut starts at 1.0 s, which is 48000 frames at 48 kHz, so the new reference is
    // 5,000,048,000.
    const uint64_t moved = reference + 48000;
    EXPECT_EQ(chunks[0].payload, builder.fmtPayload());
    EXPECT_EQ(chunks[1].payload, withTimeReference(bextAt(reference), moved));
    EXPECT_EQ(chunks[2].payload, ixmlBytes(ixmlDocument(moved, 24)));
    // bext carries the moved reference, while mvBX keeps the source's bext payload byte for byte.
    EXPECT_EQ(chunks[3].payload, bextAt(reference));
    // A frame is 4 channels of 3 bytes, hence 12. The half second from 1.0 s is 24000 frames, or
    // 288000 bytes starting at byte 576000, and must come through bit for bit.
    EXPECT_EQ(chunks[4].payload, slice(payloadOf(sourceChunks, "data"), 48000 * 12, 24000 * 12));
}

TEST(DeliverableFidelity, AConformStatesItsDepthAndOneStartTime) {
    fixtures::TempDir dir;
    const uint64_t reference = 96000;
    WavBuilder()
        .format(SampleFormat::int16, 2, 48000)
        .samples(ramps(2, 4800))
        .chunk("bext", bextAt(reference))
        .chunk("iXML", ixmlBytes(ixmlDocument(reference, 16)))
        .write(dir / "take.wav");
    // The final true yields 24-bit integer output from the 16-bit source, as the fmt check below
    // shows.
    MetadataWAVConformer::convert(dir / "take.wav", dir / "conformed.wav", 44100, true);

    const auto chunks = riffChunks(fixtures::readFileBytes(dir / "conformed.wav"));
    ASSERT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "mvBX", "bext", "iXML", "data"}));
    // Little-endian fields: tag 1, 2 channels, 44100 Hz (0xAC44), 264600 bytes per second
    // (0x00040998), 6 bytes per frame, 24 bits.
    EXPECT_EQ(chunks[0].payload,
              concat({Bytes{1, 0, 2, 0}, Bytes{0x44, 0xAC, 0, 0}, Bytes{0x98, 0x09, 0x04, 0}, Bytes{6, 0, 24, 0}}));
    EXPECT_EQ(chunks[1].payload, bextAt(reference));
    // The start time must stay the same in seconds: 96000 samples at 48 kHz are 2 s, which is
    // 88200 samples at 44.1 kHz.
    EXPECT_EQ(timeReference(chunks[2].payload), 88200u);
    const auto ixml = MetadataWAVConformer::parseIXML(qbytes(chunks[3].payload));
    // Stops the test here, because the lambda below dereferences the result.
    ASSERT_TRUE(ixml);
    const auto value = [&](const char* tag) { return MetadataWAVConformer::tagValue(QString::fromLatin1(tag), ixml->xml); };
    EXPECT_EQ(value("AUDIO_BIT_DEPTH"), QStringLiteral("24"));
    EXPECT_EQ(value("BWF_TIME_REFERENCE_LOW"), QStringLiteral("88200"));
    EXPECT_EQ(value("BWF_TIME_REFERENCE_HIGH"), QStringLiteral("0"));
    EXPECT_EQ(value("TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO"), QStringLiteral("88200"));
    EXPECT_EQ(value("FILE_SAMPLE_RATE"), QStringLiteral("44100"));
    // Checks for whole 6-byte frames without fixing how many frames the conversion yields.
    EXPECT_EQ(chunks[4].payload.size() % 6, 0u);
}

TEST(DeliverableFidelity, AFloatConformCarriesACorrectFact) {
    fixtures::TempDir dir;
    WavBuilder()
        .format(SampleFormat::float32, 2, 48000)
        .chunk("fact", fixtures::ByteWriter().u32le(4800).take())
        .samples(ramps(2, 4800))
        .write(dir / "float.wav");
    MetadataWAVConformer::convert(dir / "float.wav", dir / "float-44k.wav", 44100, false);

    const auto chunks = riffChunks(fixtures::readFileBytes(dir / "float-44k.wav"));
    ASSERT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "fact", "data"}));
    // Format tag 3 is IEEE float.
    EXPECT_EQ(fixtures::readU16le(chunks[0].payload, 0), 3);
    EXPECT_EQ(fixtures::readU16le(chunks[0].payload, 14), 32);
    ASSERT_EQ(chunks[1].payload.size(), 4u);
    // A stereo float frame takes 8 bytes. The expected count comes from the written data, so a
    // fact value carried over from the source would fail once the frame count changes.
    EXPECT_EQ(fixtures::readU32le(chunks[1].payload, 0), chunks[2].payload.size() / 8);
    // Without this, an empty data chunk with a fact of 0 would pass the check above.
    EXPECT_GT(chunks[2].payload.size(), 0u);
}

TEST(DeliverableFidelity, RF64MetadataIsCheckedLikeRIFF) {
    fixtures::TempDir dir;
    // dataHere places the audio before iXML, so the chunk is found only by a scan that goes on
    // past the data.
    WavBuilder().container(fixtures::Container::rf64).samples(ramps(2, 4800)).dataHere()
        .chunk("iXML", ixmlBytes(ixmlDocument(0, 16))).write(dir / "ixml-after-data.wav");
    WavBuilder().container(fixtures::Container::rf64).samples(ramps(2, 4800)).write(dir / "plain-rf64.wav");

    EXPECT_TRUE(LegacySpotMedia::hasMetadataChunks(dir / "ixml-after-data.wav"));
    EXPECT_FALSE(LegacySpotMedia::hasMetadataChunks(dir / "plain-rf64.wav"));

    // An edit keeps the metadata (the poly-WAV reader takes RF64) and records no warning.
    rendertest::EventLog log;
    TransferPreparation::validate(TransferRequest(dir / "ixml-after-data.wav", TransferRequest::Range{0.01, 0.05}));
    TransferPreparation::validate(TransferRequest(dir / "plain-rf64.wav", std::nullopt, {}, 24, 3, true));
    // The log records only while it is alive, so it has to be created before the validate calls it
    // judges.
    EXPECT_EQ(log.count(QStringLiteral("metadata_partial")), 0);
    // The plain file passed with these same trailing arguments, so the iXML chunk is what makes
    // this request fail.
    EXPECT_THROW(TransferPreparation::validate(TransferRequest(dir / "ixml-after-data.wav", std::nullopt, {}, 24, 3, true)),
                 TransferPreparationError);
}

// What another tool says when it reads a file, minus what it says of every file.
struct ToolReading {
    // Tells a tool that is not installed from one that ran and had nothing to say, since
    // complaints are empty in both cases.
    bool ran = false;
    QString complaints;
};

// Remarks the formats allow: our private archive chunk is a chunk readers need not know, and integer
// PCM in an extensible format chunk is not compressed, so it needs no fact chunk.
bool allowedRemark(const QString& line, bool extensiblePCM) {
    // Both phrases must be on the line, so other remarks about mvBX, or about other unknown
    // markers, still count as complaints.
    if (line.contains(QStringLiteral("mvBX")) && line.contains(QStringLiteral("unknown marker"))) return true;
    return extensiblePCM && line.contains(QStringLiteral("non-PCM format files should have a 'fact' chunk"));
}

ToolReading readWith(const QString& tool, const QStringList& arguments, bool extensiblePCM) {
    // A missing tool gives no complaints, so the caller's comparison passes for it.
    if (QStandardPaths::findExecutable(tool).isEmpty()) return {};
    const auto result = ChildProcess::run(QStringList{tool} + arguments, {}, std::chrono::seconds(60));
    QString complaints;
    // A run without an exit code counts as a failure too, so a tool that never finished cannot
    // pass by being silent.
    if (!result.exitCode || *result.exitCode != 0) complaints += QStringLiteral("exit status not 0\n");
    // Both streams are searched, so it does not matter which one a tool uses for its remarks.
    const QString output = QString::fromUtf8(result.standardOutput + result.standardError);
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QString lower = line.toLower();
        if (lower.contains(QStringLiteral("warn")) || lower.contains(QStringLiteral("error")) ||
            lower.contains(QStringLiteral("***")) || lower.contains(QStringLiteral("invalid")) ||
            lower.contains(QStringLiteral("unknown")) || lower.contains(QStringLiteral("should"))) {
            // Takes the original line, not the lowered one, because the allowed phrases are
            // matched with their capitals.
            if (allowedRemark(line, extensiblePCM)) continue;
            complaints += line + QLatin1Char('\n');
        }
    }
    return {true, complaints};
}

TEST(DeliverableFidelity, OtherToolsReadOurDeliverablesWithoutComplaint) {
    fixtures::TempDir dir;
    WavBuilder()
        .format(SampleFormat::int24, 4, 48000)
        .extensible(0x33)
        .samples(ramps(4, 9600))
        .chunk("bext", bextAt(96000))
        .chunk("iXML", ixmlBytes(ixmlDocument(96000, 24)))
        .write(dir / "poly.wav");
    WavBuilder().format(SampleFormat::int16, 2, 48000).samples(ramps(2, 4800)).chunk("bext", bextAt(96000))
        .chunk("iXML", ixmlBytes(ixmlDocument(96000, 16))).write(dir / "take.wav");
    WavBuilder().format(SampleFormat::float32, 2, 48000).chunk("fact", fixtures::ByteWriter().u32le(4800).take())
        .samples(ramps(2, 4800)).write(dir / "float.wav");

    // Picks three of the four channels out of order. The source lasts 9600 / 48000 = 0.2 s, so the
    // range lies inside it.
    DialogueWAV::prepare(dir / "poly.wav", std::pair{0.05, 0.15}, {2, 0, 1}, 0, true, dir / "cut-3ch.wav");
    DialogueWAV::prepare(dir / "poly.wav", std::pair{0.05, 0.15}, {1}, 0, true, dir / "cut-mono.wav");
    MetadataWAVConformer::convert(dir / "take.wav", dir / "take-44k-24.wav", 44100, true);
    MetadataWAVConformer::convert(dir / "float.wav", dir / "float-96k.wav", 96000, false);

    bool anyTool = false;
    for (const char* name : {"cut-3ch.wav", "cut-mono.wav", "take-44k-24.wav", "float-96k.wav"}) {
        const QString path = QString::fromStdString((dir / name).string());
        const Bytes fmt = payloadOf(riffChunks(fixtures::readFileBytes(dir / name)), "fmt ");
        // Tag 0xFFFE marks an extensible format, whose real format code starts at byte 24, where 1
        // means PCM. The tag is tested first, so a 16-byte fmt payload is never read that far.
        const bool extensiblePCM = fixtures::readU16le(fmt, 0) == 0xFFFE && fixtures::readU16le(fmt, 24) == 1;
        const struct {
            QString tool;
            QStringList arguments;
        } readers[] = {
            {QStringLiteral("ffmpeg"), {"-nostdin", "-v", "warning", "-i", path, "-f", "null", "-"}},
            {QStringLiteral("sox"), {"-V2", path, "-n"}},
            {QStringLiteral("sndfile-info"), {path}},
        };
        // ffmpeg decodes to its null output and sox to -n, so both read the audio without writing
        // a file.
        for (const auto& reader : readers) {
            SCOPED_TRACE(reader.tool.toStdString() + " " + name);
            const ToolReading reading = readWith(reader.tool, reader.arguments, extensiblePCM);
            anyTool |= reading.ran;
            EXPECT_EQ(reading.complaints, QString());
        }
    }
    // One installed tool is enough for a verdict; the test is skipped only when none of the three
    // ran.
    if (!anyTool) GTEST_SKIP() << "none of ffmpeg, sox and sndfile-info is installed";
}

}  // namespace
}  // namespace lumeret
