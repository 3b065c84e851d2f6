/*
 * Checks how WAV files are read, from the walk over their chunks to the summary made of their
 * metadata. Each test assembles a file from raw chunks or with WavBuilder, writes it to the
 * fixture's temporary directory and hands the path to DialogueWAV::parse or inspect; the XML
 * helpers get strings directly. Failures are compared as text, a kind such as "invalid" followed
 * by the full message, so rewording a message breaks these tests. Sizes and offsets are chosen to
 * sit just inside or just outside a limit.
 */
#include "../WavTestSupport.h"

#include "transfer/wav/DialogueWAV.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace testsupport;
using fixtures::SampleFormat;
using fixtures::WavBuilder;

class DialogueWAVReader : public ::testing::Test {
protected:
    fixtures::TempDir dir{"dialogue-reader"};
    // Calls without a name share f.wav, so a test that needs two files at once must name one of
    // them.
    std::filesystem::path write(const Bytes& b, const std::string& name = "f.wav") { return writeFile(dir, name, b); }
    QString parseFailure(const Bytes& b) {
        const auto path = write(b);
        return failureOf([&] { DialogueWAV::parse(path); });
    }
};

// A frame is 4 bytes, two channels of 2 bytes each, so the default makes a 16-byte payload.
Bytes stereo16(uint32_t frames = 4) { return Bytes(frames * 4, 0x11); }

TEST_F(DialogueWAVReader, RefusesDamagedOrForeignFilesWithTheirMessages) {
    const Bytes fmt = chunkBytes("fmt ", pcmFmt(2, 16));
    const Bytes data = chunkBytes("data", stereo16());
    const Bytes good = wavFile(concat({fmt, data}));
    Bytes rifx = good;
    rifx[3] = 'X';
    Bytes form = good;
    std::copy_n("FORM", 4, form.begin());

    // The fixed fields of ds64 take 28 bytes, three 64-bit numbers and a 32-bit table count, so 20
    // is too short.
    Bytes ds64Short = chunkBytes("ds64", Bytes(20, 0));
    fixtures::ByteWriter ds64Table;
    // A table entry takes 12 bytes, a 4-byte id and a 64-bit size. Two entries need 24 bytes, but
    // only 12 follow the count.
    ds64Table.u64le(0).u64le(16).u64le(4).u32le(2).bytes(Bytes(12, 0));  // claims 2 entries, holds 1
    fixtures::ByteWriter extFloat;
    // The sizes agree with each other: 2 channels of 32 bits are 8 bytes a frame, and 48000 * 8 =
    // 384000. That leaves the subformat as the reason for the refusal.
    extFloat.u16le(0xFFFE).u16le(2).u32le(48000).u32le(384000).u16le(8).u16le(32).u16le(22).u16le(32).u32le(3)
        .bytes({3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});

    // Several rows miss a limit by little. 11 bytes is one less than the RIFF header, 7 stray
    // bytes are one less than a chunk header, and 18 data bytes leave 2 over after four 4-byte
    // frames. "INFOabc" has 7 bytes, so its chunk needs a pad byte even at the end of the file.
    const struct {
        const char* name;
        Bytes file;
        const char* failure;
    } cases[] = {
        {"11 bytes", Bytes(good.begin(), good.begin() + 11), "invalid: El archivo no contiene una cabecera WAV completa."},
        {"RIFX", rifx, "unsupported: Se requiere un contenedor WAV little-endian RIFF o RF64."},
        {"FORM", form, "unsupported: Se requiere un contenedor WAV little-endian RIFF o RF64."},
        {"3 stray bytes", concat({good, Bytes(3, 0)}), "invalid: La lista de chunks WAV está truncada o carece de fmt/data."},
        {"7 stray bytes", concat({good, Bytes(7, 0)}), "invalid: La lista de chunks WAV está truncada o carece de fmt/data."},
        {"no data", wavFile(fmt), "invalid: La lista de chunks WAV está truncada o carece de fmt/data."},
        {"no fmt", wavFile(data), "invalid: La lista de chunks WAV está truncada o carece de fmt/data."},
        {"LIST odd without pad at end", wavFile(concat({fmt, data, chunkBytes("LIST", text("INFOabc"), false)})),
         "invalid: Falta el byte de padding del chunk LIST."},
        {"chunk past end", concat({wavFile(concat({fmt, data})), text("LIST"), Bytes{0xFF, 0, 0, 0}, text("INFO")}),
         "invalid: El chunk LIST se extiende fuera del archivo."},
        {"huge chunk size", concat({wavFile(concat({fmt, data})), text("junk"), Bytes{0xFF, 0xFF, 0xFF, 0xFF}}),
         "invalid: El chunk junk se extiende fuera del archivo."},
        {"fmt of 14 bytes", wavFile(concat({chunkBytes("fmt ", Bytes(14, 0)), data})), "invalid: El chunk fmt es inválido."},
        {"float tag", wavFile(concat({chunkBytes("fmt ", pcmFmt(2, 32, 48000, 3)), data})),
         "unsupported: Solo se admite PCM entero little-endian de 8, 16, 24 o 32 bits."},
        {"extensible float", wavFile(concat({chunkBytes("fmt ", extFloat.take()), data})),
         "unsupported: WAVE_FORMAT_EXTENSIBLE debe declarar subformato PCM válido."},
        {"zero channels", wavFile(concat({chunkBytes("fmt ", pcmFmt(0, 16)), data})),
         "unsupported: Solo se admite PCM entero little-endian de 8, 16, 24 o 32 bits."},
        {"zero rate", wavFile(concat({chunkBytes("fmt ", pcmFmt(2, 16, 0)), data})),
         "unsupported: Solo se admite PCM entero little-endian de 8, 16, 24 o 32 bits."},
        {"20 bits", wavFile(concat({chunkBytes("fmt ", pcmFmt(2, 20)), data})),
         "unsupported: Solo se admite PCM entero little-endian de 8, 16, 24 o 32 bits."},
        {"data not a multiple of block align", wavFile(concat({fmt, chunkBytes("data", Bytes(18, 0))})),
         "invalid: El blockAlign o el tamaño del chunk data no coincide con PCM interleaved."},
        {"two data chunks", wavFile(concat({fmt, data, data})), "unsupported: WAV con múltiples chunks data no soportado."},
        {"ds64 too short", wavFile(concat({ds64Short, fmt, data}), "RF64"), "invalid: RF64 ds64 chunk is malformed or oversized."},
        {"ds64 table truncated", wavFile(concat({chunkBytes("ds64", ds64Table.take()), fmt, data}), "RF64"),
         "invalid: RF64 ds64 table is truncated."},
        {"RF64 without ds64", wavFile(concat({fmt, data}), "RF64"), "invalid: RF64 requiere un chunk ds64 válido antes de data."},
    };
    for (const auto& c : cases) EXPECT_EQ(parseFailure(c.file), QString::fromUtf8(c.failure)) << c.name;
}

TEST_F(DialogueWAVReader, AcceptsEdgeLayoutsTheFormatAllows) {
    const Bytes fmt = chunkBytes("fmt ", pcmFmt(2, 16));
    const Bytes data = chunkBytes("data", stereo16(3));
    // Eight stray zero bytes form an empty chunk; fmt may follow data; a non-ASCII id reads "????".
    const auto parsed = DialogueWAV::parse(write(wavFile(concat({data, chunkBytes("\xC3\xA9xy", text("ab")), fmt, Bytes(8, 0)}))));
    // The eight zero bytes count as a chunk of their own, with four NULs as id and a size of 0.
    ASSERT_EQ(parsed.chunks.size(), 4u);
    EXPECT_EQ(parsed.chunks[1].id, QStringLiteral("????"));
    // The readable id loses the non-ASCII bytes, so rawID is the field that still has the chunk's
    // exact id.
    EXPECT_EQ(parsed.chunks[1].rawID, QByteArray("\xC3\xA9xy"));
    EXPECT_EQ(parsed.chunks[3].id, QString(QByteArray(4, '\0')));
    EXPECT_EQ(parsed.frames, 3u);
    // Here data is the first chunk: 12 bytes of RIFF header plus 8 of chunk header.
    EXPECT_EQ(parsed.data.payloadOffset, 20u);
    EXPECT_EQ(parsed.channelMask, 0u);

    // 24-bit samples in an extensible format whose valid bits say 20 count as 24-bit.
    const auto extensible = DialogueWAV::parse(write(WavBuilder().format(SampleFormat::int20, 6, 48000).extensible(0x3F)
                                                         .rawData(Bytes(18 * 5, 0)).build(), "ext.wav"));
    // The 20 valid bits sit in 3-byte containers, and the container size is what counts. Six
    // channels make 18 bytes a frame, so 90 bytes hold 5 frames.
    EXPECT_EQ(extensible.bits, 24);
    EXPECT_EQ(extensible.channelMask, 0x3Fu);
    EXPECT_EQ(extensible.frames, 5u);
}

TEST_F(DialogueWAVReader, RF64TakesTheDataSizeFromAPrecedingDs64Only) {
    const Bytes payload(4 * 10, 0x22);
    const auto rf64 = DialogueWAV::parse(
        write(WavBuilder().container(fixtures::Container::rf64).rawData(payload).chunk("LIST", text("INFOxx")).dataHere().build()));
    EXPECT_TRUE(rf64.rf64);
    EXPECT_EQ(rf64.data.size, 40u);
    EXPECT_EQ(rf64.frames, 10u);
    // The optional must be asserted before the next line dereferences it.
    ASSERT_TRUE(rf64.ds64DataSize.has_value());
    EXPECT_EQ(*rf64.ds64DataSize, 40u);

    // ds64 after a data chunk whose size field is 0xFFFFFFFF: the data chunk runs past the file.
    fixtures::ByteWriter ds64;
    ds64.u64le(0).u64le(40).u64le(10).u32le(0);
    fixtures::ByteWriter late;
    // The ds64 behind the payload holds the true size of 40, but chunks are judged in file order.
    // When data is reached, that size is still unknown and 0xFFFFFFFF is taken literally.
    late.bytes(chunkBytes("fmt ", pcmFmt(2, 16))).fourcc("data").u32le(0xFFFFFFFF).bytes(payload)
        .bytes(chunkBytes("ds64", ds64.take()));
    EXPECT_EQ(parseFailure(wavFile(late.take(), "RF64")), QString::fromUtf8("invalid: El chunk data se extiende fuera del archivo."));
}

TEST_F(DialogueWAVReader, ReadExactlyRefusesNegativeCountsAndShortFiles) {
    const auto path = write(text("0123456789"));
    WAVFileHandle handle(path, WAVFileHandle::Mode::read);
    EXPECT_EQ(failureOf([&] { DialogueWAV::readExactly(handle, -1); }), QString::fromUtf8("invalid: Tamaño de lectura inválido."));
    EXPECT_TRUE(DialogueWAV::readExactly(handle, 0).isEmpty());
    handle.seek(4);
    // Six bytes from offset 4 end exactly at the end of the file, which is still a full read.
    EXPECT_EQ(DialogueWAV::readExactly(handle, 6), QByteArray("456789"));
    handle.seek(8);
    EXPECT_EQ(failureOf([&] { DialogueWAV::readExactly(handle, 3); }), QString::fromUtf8("invalid: Fin inesperado del archivo WAV."));
    // A huge count never allocates more than the file holds.
    handle.seek(0);
    // The cast makes the shift 64-bit; the count asks for 2^60 bytes from a file of ten.
    EXPECT_EQ(failureOf([&] { DialogueWAV::readExactly(handle, int64_t(1) << 60); }),
              QString::fromUtf8("invalid: Fin inesperado del archivo WAV."));
    // Only the kind at the front is compared, so the test does not depend on the rest of the error
    // text.
    EXPECT_EQ(failureOf([&] { DialogueWAV::parse(dir / "missing.wav"); }).left(6), QStringLiteral("native"));
}

TEST_F(DialogueWAVReader, TrackNamesFollowInterleaveIndexWithPlaceholders) {
    const QString xml = QStringLiteral(
        "<BWFXML><TRACK_LIST><TRACK_COUNT>5</TRACK_COUNT>"
        "<TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>Boom</NAME></TRACK>"
        "<track><interleave_index>2</interleave_index><function>Lav</function></track>"
        "<TRACK><INTERLEAVE_INDEX>4</INTERLEAVE_INDEX><NAME> Plant </NAME></TRACK>"
        "<TRACK><INTERLEAVE_INDEX>0</INTERLEAVE_INDEX><NAME>Zero</NAME></TRACK>"
        "<TRACK><INTERLEAVE_INDEX>1025</INTERLEAVE_INDEX><NAME>Far</NAME></TRACK>"
        "<TRACK><CHANNEL_INDEX>+5</CHANNEL_INDEX><NAME></NAME></TRACK>"
        "</TRACK_LIST></BWFXML>");
    // Tag names match in any case, FUNCTION stands in when there is no NAME, and " Plant " is
    // trimmed. Index 3 has no track and becomes "Ch 3". The track without INTERLEAVE_INDEX falls
    // back to CHANNEL_INDEX, where "+5" reads as 5, and its empty name gives "Ch 5". Indexes 0 and
    // 1025 are out of range and dropped.
    EXPECT_EQ(DialogueWAV::trackNames(xml), (QStringList{"Boom", "Lav", "Ch 3", "Plant", "Ch 5"}));
    // A nameless track outside a TRACK_LIST gives an empty list, not a "Ch 1" placeholder.
    EXPECT_TRUE(DialogueWAV::trackNames(QStringLiteral("<TRACK><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX></TRACK>")).isEmpty());
    EXPECT_EQ(DialogueWAV::xmlTag(QStringLiteral("scene"), QStringLiteral("<SCENE> 12A </Scene>")), QStringLiteral("12A"));
    // An opening tag with an attribute does not match, and below, content of spaces alone counts
    // as no value.
    EXPECT_FALSE(DialogueWAV::xmlTag(QStringLiteral("SCENE"), QStringLiteral("<SCENE a=\"1\">x</SCENE>")).has_value());
    EXPECT_FALSE(DialogueWAV::xmlTag(QStringLiteral("SCENE"), QStringLiteral("<SCENE>  </SCENE>")).has_value());
}

TEST_F(DialogueWAVReader, InspectSummarisesMetadataInSortedLines) {
    const std::string ixml = "<BWFXML><SCENE>12A</SCENE><TAKE>3</TAKE><NOTE>  </NOTE><TRACK_LIST>"
                             "<TRACK><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX><NAME>Lav</NAME></TRACK></TRACK_LIST></BWFXML>";
    const Bytes file = WavBuilder()
                           .format(SampleFormat::int24, 2, 48000)
                           .rawData(Bytes(6 * 4800, 0))
                           .chunk("bext", fixtures::bextChunk("Scene 12A\r\nsTRK1=Boom", "rec", "ref", "2024-01-01",
                                                              "10:00:00", 172800000))
                           .chunk("LIST", fixtures::listInfoChunk({{"ICMT", "comment"}}))
                           .chunk("iXML", fixtures::ixmlChunk(ixml))
                           .build();
    const WAVInfo info = DialogueWAV::inspect(write(file));
    EXPECT_EQ(info.sampleRate, 48000.0);
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(info.frameCount, 4800);
    // 4800 frames at 48000 per second; the payload has 6 bytes a frame, two channels of 3 bytes.
    EXPECT_DOUBLE_EQ(info.duration, 0.1);
    EXPECT_EQ(info.channelNames, (QStringList{"Ch 1", "Lav"}));
    // Names are listed in file order; the builder puts data last even though rawData is called
    // first.
    EXPECT_EQ(info.chunks, (QStringList{"fmt ", "bext", "LIST", "iXML", "data"}));
    // Capitals sort before lower case, so iXML comes after LIST. The line break inside the
    // description does not split its entry, LIST shows its type but not the comment, and the blank
    // NOTE gets no line.
    EXPECT_EQ(info.metadataSummary, QStringLiteral("BEXT Description: Scene 12A\r\nsTRK1=Boom\n"
                                                   "BEXT TimeReference: 172800000\n"
                                                   "LIST: INFO\n"
                                                   "iXML SCENE: 12A\n"
                                                   "iXML TAKE: 3"));

    // 300 bytes cover the 256-byte description but end before TimeReference at 338, so that line
    // is left out. With no NUL in the field, all 256 characters are used.
    const Bytes shortBext = WavBuilder().rawData(Bytes(8, 0)).chunk("bext", Bytes(300, 'a')).build();
    EXPECT_EQ(DialogueWAV::inspect(write(shortBext, "short.wav")).metadataSummary,
              QStringLiteral("BEXT Description: ") + QString(256, QLatin1Char('a')));
}

TEST_F(DialogueWAVReader, InspectLeavesOutChunksAboveTwoMebibytes) {
    std::string big = "<BWFXML><SCENE>huge</SCENE><TRACK_LIST><TRACK><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX>"
                      "<NAME>X</NAME></TRACK></TRACK_LIST></BWFXML>";
    // Trailing spaces keep the XML well-formed, so its scene and track name would show up if size
    // did not rule the chunk out.
    big.resize(3 * 1024 * 1024, ' ');
    Bytes bigBext = fixtures::bextChunk("big", "", "", "", "", 1);
    bigBext.resize(3 * 1024 * 1024, 0);
    const Bytes file = WavBuilder().rawData(Bytes(8, 0)).chunk("iXML", fixtures::ixmlChunk(big)).chunk("bext", bigBext).build();
    const WAVInfo info = DialogueWAV::inspect(write(file));
    EXPECT_TRUE(info.metadataSummary.isEmpty());
    EXPECT_TRUE(info.channelNames.isEmpty());
    // The large chunks are skipped only for their content; their ids still appear in the list.
    EXPECT_EQ(info.chunks, (QStringList{"fmt ", "iXML", "bext", "data"}));
}

}  // namespace
}  // namespace lumeret
