/*
 * Checks the layer of the WAV conformer that reads and writes containers: listing chunks, reading
 * the sample format, choosing a target format, querying bext chunks and moving raw bytes. Most
 * tests assemble a file from hand-made chunks, write it to the fixture's directory and pass the
 * path to the conformer. Damaged input must end in one particular message, so the tables fix which
 * check fires first as well as the fact that one does.
 */
#include "../WavTestSupport.h"

#include "transfer/wav/MetadataWAVConformer.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace testsupport;
using fixtures::SampleFormat;
using fixtures::WavBuilder;
namespace MWC = MetadataWAVConformer;

// Prefix and message are compared as one string with the result of failureOf, so both have to
// match to the letter.
QString conformer(const char* message) { return QStringLiteral("conformer: ") + QString::fromUtf8(message); }

class MetadataWAVConformerBase : public ::testing::Test {
protected:
    fixtures::TempDir dir{"conformer-base"};
    // Calls without a name share f.wav, so a path from an earlier call then points at the latest
    // content. Tests that need several files at once pass distinct names.
    std::filesystem::path write(const Bytes& b, const std::string& name = "f.wav") { return writeFile(dir, name, b); }
};

TEST_F(MetadataWAVConformerBase, ParseListsEveryChunkAndRefusesDamage) {
    const Bytes fmt = chunkBytes("fmt ", pcmFmt(2, 16));
    const Bytes data = chunkBytes("data", Bytes(8, 0));
    const Bytes oddList = chunkBytes("LIST", text("INFOx"), false);
    const Bytes good = wavFile(concat({fmt, data, oddList}));  // odd last chunk without its pad byte

    const auto chunks = MWC::parse(write(good));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[2].id, QStringLiteral("LIST"));
    // The offset points at the payload, not the chunk header: 12 for the file header, 24 for fmt,
    // 16 for data and 8 for the LIST header give 60.
    EXPECT_EQ(chunks[2].offset, 12u + 24 + 16 + 8);
    // The declared size is reported, without the pad byte that an odd chunk calls for.
    EXPECT_EQ(chunks[2].size, 5u);

    Bytes other = good;
    other[0] = 'X';
    // The rows sit next to the limits. 11 bytes cannot fill the 12-byte header, while 12 bytes can
    // but hold no chunks. Of the two zeros added to the good file, the first serves as the missing
    // pad byte and the second is left over. Seven bytes are one short of a chunk header. The
    // cut-off LIST chunk declares 16 bytes but has 4, and the ds64 declares 28 but has 10.
    const struct {
        const char* name;
        Bytes file;
        const char* failure;
    } cases[] = {
        {"11 bytes", Bytes(good.begin(), good.begin() + 11), "Lectura WAV truncada."},
        {"header only", Bytes(good.begin(), good.begin() + 12), "WAV incompleto."},
        {"stray byte after the pad", concat({good, Bytes(2, 0)}), "WAV incompleto."},
        {"7 stray bytes", concat({wavFile(concat({fmt, data})), Bytes(7, 0)}), "WAV incompleto."},
        {"no data", wavFile(fmt), "WAV incompleto."},
        {"not RIFF", other, "Se requiere WAV RIFF/RF64."},
        {"chunk past the end", wavFile(concat({fmt, data, text("LIST"), Bytes{0x10, 0, 0, 0}, text("INFO")})), "Chunk WAV truncado: LIST."},
        {"huge chunk", wavFile(concat({fmt, data, text("LIST"), Bytes{0xFF, 0xFF, 0xFF, 0xFF}})), "Chunk WAV truncado: LIST."},
        {"short ds64 payload", wavFile(concat({text("ds64"), Bytes{28, 0, 0, 0}, Bytes(10, 0)}), "RF64"), "Lectura WAV truncada."},
    };
    for (const auto& c : cases) {
        const auto path = write(c.file);
        EXPECT_EQ(failureOf([&] { MWC::parse(path); }), conformer(c.failure)) << c.name;
    }
    // A file that cannot be opened fails with a different kind of error, of which only the prefix
    // is checked.
    EXPECT_EQ(failureOf([&] { MWC::parse(dir / "missing.wav"); }).left(6), QStringLiteral("native"));
}

TEST_F(MetadataWAVConformerBase, RF64DataSizeComesFromAPrecedingDs64) {
    const auto chunks = MWC::parse(write(WavBuilder().container(fixtures::Container::rf64).rawData(Bytes(40, 1)).build()));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[2].id, QStringLiteral("data"));
    EXPECT_EQ(chunks[2].size, 40u);

    // No ds64 comes before this data chunk, so 0xFFFFFFFF is taken at face value and runs far past
    // the 40 bytes present.
    fixtures::ByteWriter late;
    late.bytes(chunkBytes("fmt ", pcmFmt(2, 16))).fourcc("data").u32le(0xFFFFFFFF).bytes(Bytes(40, 0));
    EXPECT_EQ(failureOf([&] { MWC::parse(write(wavFile(late.take(), "RF64"))); }), conformer("Chunk WAV truncado: data."));

    // A ds64 shorter than 28 bytes is listed and contributes nothing; odd ids decode with replacement.
    const auto listed = MWC::parse(write(wavFile(concat({chunkBytes("ds64", Bytes(20, 0)), chunkBytes("fmt ", pcmFmt(1, 16)),
                                                         chunkBytes("\xFFxyz", Bytes(2, 0)), chunkBytes("data", Bytes(2, 0))}),
                                                 "RF64")));
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].id, QStringLiteral("ds64"));
    // 0xFF is not valid UTF-8 and turns into the replacement character, so the original four bytes
    // can be recovered only from rawID.
    EXPECT_EQ(listed[2].id, QString::fromUtf8("\xEF\xBF\xBDxyz"));
    EXPECT_EQ(listed[2].rawID, QByteArray("\xFFxyz"));
}

// Writes the first 26 bytes of an extensible fmt payload, then pads or cuts to the requested size;
// at 40 bytes the last 14 are zero. Byte rate and block size are zero as well, so the rows that
// succeed show that reading the format does not depend on them.
Bytes extensibleFmt(uint16_t bits, uint16_t subformat, size_t size = 40, uint16_t extension = 22) {
    fixtures::ByteWriter w;
    w.u16le(0xFFFE).u16le(2).u32le(48000).u32le(0).u16le(0).u16le(bits).u16le(extension).u16le(bits).u32le(3).u16le(subformat);
    Bytes b = w.take();
    b.resize(size, 0);
    return b;
}

TEST_F(MetadataWAVConformerBase, SampleFormatReadsTheFirstFmtChunk) {
    const Bytes data = chunkBytes("data", Bytes(8, 0));
    // A row holds either an expected format or a failure message, never both. 39 bytes and an
    // extension size of 21 each fall one short of the accepted 40 and 22, so the two limits are
    // tested separately.
    const struct {
        const char* name;
        Bytes fmtPayload;
        std::optional<WAVSampleFormat> format;
        const char* failure;
    } cases[] = {
        {"PCM 24", pcmFmt(2, 24), WAVSampleFormat{24, false, false}, nullptr},
        {"float 64", pcmFmt(2, 64, 48000, 3), WAVSampleFormat{64, true, false}, nullptr},
        {"extensible float", extensibleFmt(32, 3), WAVSampleFormat{32, true, true}, nullptr},
        {"extensible PCM", extensibleFmt(24, 1), WAVSampleFormat{24, false, true}, nullptr},
        {"extensible 39 bytes", extensibleFmt(32, 3, 39), std::nullopt, "El WAVE_FORMAT_EXTENSIBLE está truncado."},
        {"extension size 21", extensibleFmt(32, 3, 40, 21), std::nullopt, "El WAVE_FORMAT_EXTENSIBLE está truncado."},
        {"extensible ADPCM", extensibleFmt(4, 2), std::nullopt, "El subformato WAVE_FORMAT_EXTENSIBLE no es PCM ni IEEE float."},
        {"ADPCM tag", pcmFmt(2, 4, 48000, 2), std::nullopt, "El WAV no declara PCM ni IEEE float."},
        {"fmt of 14 bytes", Bytes(14, 1), std::nullopt, "El WAV no contiene un chunk fmt válido."},
    };
    for (const auto& c : cases) {
        // The trailing 8-bit fmt chunk is a decoy: reading the last chunk, or falling back to it
        // when the first is invalid, would return 8 bits.
        const auto path = write(wavFile(concat({chunkBytes("fmt ", c.fmtPayload), data, chunkBytes("fmt ", pcmFmt(2, 8))})));
        if (c.format) {
            EXPECT_EQ(MWC::sampleFormat(path), *c.format) << c.name;
        } else {
            EXPECT_EQ(failureOf([&] { MWC::sampleFormat(path); }), conformer(c.failure)) << c.name;
        }
    }
}

TEST_F(MetadataWAVConformerBase, TargetFormatKeepsWhatAConformCanWrite) {
    // 64-bit float is reduced to 32-bit float, while the 32-bit float and the 8 and 24-bit integer
    // rows keep their depth. 16-bit float and 20 or 64-bit integer have no target. The extensible
    // flag is carried over in each row that has one.
    const struct {
        WAVSampleFormat source;
        std::optional<WAVSampleFormat> target;
    } cases[] = {
        {{64, true, true}, WAVSampleFormat{32, true, true}},
        {{32, true, false}, WAVSampleFormat{32, true, false}},
        {{16, true, false}, std::nullopt},
        {{8, false, false}, WAVSampleFormat{8, false, false}},
        {{24, false, true}, WAVSampleFormat{24, false, true}},
        {{20, false, false}, std::nullopt},
        {{64, false, false}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MWC::targetFormat(c.source), c.target) << c.source.bitDepth;
}

TEST_F(MetadataWAVConformerBase, BextQueriesAndChunkWriting) {
    const Bytes base = concat({chunkBytes("fmt ", pcmFmt(1, 16)), chunkBytes("data", Bytes(2, 0))});
    const auto none = write(wavFile(base), "none.wav");
    const auto bext = write(wavFile(concat({base, chunkBytes("bext", Bytes(602, 0))})), "bext.wav");
    // An mvBX chunk beside bext turns needsBextArchive off, although hasBext still holds.
    const auto both = write(wavFile(concat({base, chunkBytes("bext", Bytes(602, 0)), chunkBytes("mvBX", Bytes(602, 0))})), "both.wav");
    EXPECT_FALSE(MWC::hasBext(none));
    EXPECT_FALSE(MWC::needsBextArchive(none));
    EXPECT_TRUE(MWC::hasBext(bext));
    EXPECT_TRUE(MWC::needsBextArchive(bext));
    EXPECT_TRUE(MWC::hasBext(both));
    EXPECT_FALSE(MWC::needsBextArchive(both));

    auto out = WAVFileHandle::createNew(dir / "chunk.bin");
    ASSERT_TRUE(out.has_value());
    MWC::writeChunk("abcd", "xyz", *out);
    // Closed before the file is read back, so that the comparison sees everything written.
    out->close();
    // The size field says 3, the true payload length, though a zero pad byte follows and brings
    // the file to 12 bytes.
    EXPECT_EQ(fixtures::readFileBytes(dir / "chunk.bin"), (Bytes{'a', 'b', 'c', 'd', 3, 0, 0, 0, 'x', 'y', 'z', 0}));

    WAVFileHandle in(dir / "chunk.bin", WAVFileHandle::Mode::read);
    auto sink = WAVFileHandle::createNew(dir / "sink.bin");
    // Five bytes from offset 8 would end at 13 in a 12-byte file. The sink is compared further
    // down and holds only the later copy, so the failed call must leave nothing in it.
    EXPECT_EQ(failureOf([&] { MWC::copy(in, *sink, 8, 5); }), conformer("Lectura WAV truncada."));
    EXPECT_EQ(failureOf([&] { MWC::readChunk(MWC::Chunk{"x", "x", 10, 4}, in); }), conformer("Lectura WAV truncada."));
    // Copying zero bytes is allowed and adds nothing to the sink.
    MWC::copy(in, *sink, 8, 0);
    MWC::copy(in, *sink, 8, 4);
    sink->close();
    EXPECT_EQ(fixtures::readFileBytes(dir / "sink.bin"), (Bytes{'x', 'y', 'z', 0}));

    // Both writers store the low byte first. The 32-bit value at offset 0 puts B0 and A0 into
    // bytes 2 and 3, over the 08 and 07 written before, so reading from offset 2 ends in A0B0 in
    // place of 0708.
    QByteArray buffer(12, '\0');
    MWC::putU64(0x0102030405060708ULL, buffer, 2);
    MWC::putU32(0xA0B0C0D0u, buffer, 0);
    EXPECT_EQ(MWC::u64(buffer, 2), 0x010203040506A0B0ULL);
}

}  // namespace
}  // namespace lumeret
