/*
 * Checks how WAV metadata is rewritten when a cut keeps some channels and starts later than its
 * source. The tests build bext or iXML bytes in memory, pass them to DialogueWAV and compare what
 * comes back, mostly byte for byte. The fixture's updateBext wrapper also writes a small source
 * file, because the bext code takes an open handle and the place of an iXML chunk in it. Selected
 * channels are zero-based, while track numbers in both formats start at one.
 */
#include "../WavTestSupport.h"

#include "transfer/wav/DialogueWAV.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumeret {
namespace {

using namespace testsupport;

// The description overwrites the front of a zeroed block, so the length stays at size as long as
// the text fits. TimeReference is little-endian in bytes 338 to 345; a block under 346 bytes gets
// none and the argument is ignored.
QByteArray bextWith(const QByteArray& description, uint64_t timeReference, int size = 602) {
    QByteArray bext(size, '\0');
    bext.replace(0, description.size(), description);
    if (size >= 346) {
        for (int i = 0; i < 8; ++i) bext[338 + i] = char((timeReference >> (8 * i)) & 0xFF);
    }
    return bext;
}

uint64_t timeReferenceOf(const QByteArray& bext) { return wavbytes::u64(bext, 338); }

QByteArray descriptionOf(const QByteArray& bext) {
    const QByteArray field = bext.left(256);
    const qsizetype nul = field.indexOf('\0');
    return nul < 0 ? field : field.left(nul);
}

class DialogueWAVMetadata : public ::testing::Test {
protected:
    fixtures::TempDir dir{"dialogue-metadata"};
    // A source handle and iXML chunk for updateBext; without xml, no chunk.
    QByteArray updateBext(QByteArray bext, uint64_t offset, std::vector<int> channels, int sourceChannels,
                          const std::string& xml = {}) {
        // iXML is the first chunk, so its payload starts at byte 20: 12 bytes of RIFF header and 8
        // of chunk header. The Chunk below hard-codes that offset, so nothing may be placed before
        // iXML here.
        const auto path = writeFile(dir, "source.wav", wavFile(chunkBytes("iXML", text(xml))));
        WAVFileHandle input(path, WAVFileHandle::Mode::read);
        std::optional<DialogueWAV::Chunk> chunk;
        if (!xml.empty()) chunk = DialogueWAV::Chunk{QStringLiteral("iXML"), "iXML", 20, xml.size()};
        DialogueWAV::updateBext(bext, offset, channels, sourceChannels, chunk, input);
        return bext;
    }
};

TEST_F(DialogueWAVMetadata, BextTimeReferenceMovesByTheCut) {
    // With 345 bytes the last byte of TimeReference is absent, so the block must come back
    // untouched.
    const QByteArray tooShort = bextWith("desc", 0, 345);
    EXPECT_EQ(updateBext(tooShort, 48000, {1}, 2), tooShort);
    EXPECT_EQ(timeReferenceOf(updateBext(bextWith("d", 172'800'000), 48'000, {0, 1}, 2)), 172'848'000u);
    EXPECT_EQ(timeReferenceOf(updateBext(bextWith("d", 5), 0, {0}, 2)), 5u);
    // Adding 1 to the largest 64-bit value would wrap to 0, so the call has to fail instead.
    EXPECT_EQ(failureOf([&] { updateBext(bextWith("d", std::numeric_limits<uint64_t>::max()), 1, {0, 1}, 2); }),
              QString::fromUtf8("invalid: BEXT TimeReference desborda al aplicar el fragmento."));
}

TEST_F(DialogueWAVMetadata, DescriptionTrackLinesFollowTheSelectedChannels) {
    // A channel takes its name from iXML if there is one, then from the line with its track
    // number, then from the line of its rank, which needs as many lines as source channels. In
    // "track number beats position", channel 0 finds no sTRK1 and takes the smallest, sTRK3=C;
    // channel 2 looks for number 3 and gets sTRK3=C as well.
    const struct {
        const char* name;
        QByteArray description;
        std::vector<int> channels;
        int sourceChannels;
        std::string ixml;
        // New lines stand where the first line of their prefix stood: dTRK2=y becomes dTRK1=y, and
        // the later dTRK1=x is dropped.
        QByteArray expected;
    } cases[] = {
        {"by track number", "sTRK1=Boom\r\nsTRK2=Lav", {1}, 2, {}, "sTRK1=Lav"},
        {"c-th smallest when counts match", "sTRK11=A\r\nsTRK12=B\r\nsTRK13=C\r\nsTRK14=D", {0, 2}, 4, {}, "sTRK1=A\r\nsTRK2=C"},
        {"counts differ: unchanged", "sTRK11=A\r\nsTRK12=B\r\nsTRK13=C", {0, 2}, 4, {}, "sTRK11=A\r\nsTRK12=B\r\nsTRK13=C"},
        {"track number beats position", "sTRK3=C\r\nsTRK4=D\r\nsTRK5=E\r\nsTRK6=F", {0, 2}, 4, {}, "sTRK1=C\r\nsTRK2=C"},
        {"other lines kept, later track lines dropped", "Scene 4\r\nsTRK1=A\r\nnote\r\nsTRK2=B\r\ndTRK2=y\r\ndTRK1=x", {1}, 2,
         {}, "Scene 4\r\nsTRK1=B\r\nnote\r\ndTRK1=y"},
        {"iXML name wins in every prefix", "sTRK1=a\r\nsTRK2=b\r\ndTRK1=x\r\ndTRK2=y", {1}, 2,
         "<X><TRACK_LIST><TRACK><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX><NAME>Lav</NAME></TRACK></TRACK_LIST></X>",
         "sTRK1=Lav\r\ndTRK1=Lav"},
        {"iXML channel index names the track line", "sTRK7=seven\r\nsTRK8=eight", {1}, 3,
         "<X><TRACK_LIST><TRACK><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX><CHANNEL_INDEX>8</CHANNEL_INDEX></TRACK></TRACK_LIST></X>",
         "sTRK1=eight"},
        {"no track lines", "just words", {1}, 2, {}, "just words"},
        {"zero track number is not a track line", "sTRK0=z\r\nsTRK2=b", {1}, 2, {}, "sTRK0=z\r\nsTRK1=b"},
    };
    for (const auto& c : cases) {
        const QByteArray result = updateBext(bextWith(c.description, 100), 10, c.channels, c.sourceChannels, c.ixml);
        EXPECT_EQ(descriptionOf(result), c.expected) << c.name;
        // 100 plus the cut of 10; the time moves even in rows whose description stays unchanged.
        EXPECT_EQ(timeReferenceOf(result), 110u) << c.name;
        EXPECT_EQ(result.size(), 602) << c.name;
    }
}

TEST_F(DialogueWAVMetadata, DescriptionThatCannotBeRebuiltStaysAsItWas) {
    // The iXML name makes the rebuilt text longer than the 256-byte field.
    const std::string longName(250, 'n');
    const QByteArray original = bextWith("sTRK1=a\r\nsTRK2=b", 0);
    // Output track 1 is source channel 1, named through INTERLEAVE_INDEX 2. Its line alone takes 6
    // + 250 = 256 bytes, and a line break plus "sTRK2=a" make 265.
    const QByteArray result =
        updateBext(original, 7, {1, 0}, 2,
                   "<X><TRACK_LIST><TRACK><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX><NAME>" + longName + "</NAME></TRACK></TRACK_LIST></X>");
    EXPECT_EQ(descriptionOf(result), QByteArray("sTRK1=a\r\nsTRK2=b"));
    EXPECT_EQ(timeReferenceOf(result), 7u);

    // Latin-1 text stays Latin-1; a name it cannot hold leaves it unchanged.
    const QByteArray latin = bextWith("sTRK1=ni\xF1o\r\nsTRK2=b", 0);
    EXPECT_EQ(descriptionOf(updateBext(latin, 0, {0}, 2)), QByteArray("sTRK1=ni\xF1o"));
    const std::string greek = "<X><TRACK_LIST><TRACK><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>\xCE\xB1</NAME></TRACK></TRACK_LIST></X>";
    // CE B1 is UTF-8 for U+03B1, above Latin-1's last code point U+00FF. The whole description is
    // kept, so even the line of the unselected channel 1 remains.
    EXPECT_EQ(descriptionOf(updateBext(latin, 0, {0}, 2, greek)), descriptionOf(latin));
}

// Each index also goes into the name, so T3 in a result shows which source track it came from. The
// count is written as given, not checked against indexes, so a caller can state a wrong one; null
// leaves TRACK_COUNT out.
QByteArray trackList(std::initializer_list<int> indexes, const char* count) {
    QByteArray xml = "<BWFXML><SCENE>1</SCENE><TRACK_LIST>";
    if (count) xml += QByteArray("<TRACK_COUNT>") + count + "</TRACK_COUNT>";
    for (int i : indexes) {
        const QByteArray n = QByteArray::number(i);
        xml += "<TRACK><CHANNEL_INDEX>" + n + "</CHANNEL_INDEX><INTERLEAVE_INDEX>" + n + "</INTERLEAVE_INDEX><NAME>T" + n +
               "</NAME></TRACK>";
    }
    return xml + "</TRACK_LIST></BWFXML>";
}

TEST_F(DialogueWAVMetadata, TrackListIsFilteredAndReindexedOrRemoved) {
    // Channels 3 and 1 match INTERLEAVE_INDEX 4 and 2. Tracks follow the order of the selection,
    // both indexes restart at 1 and the count drops from 4 to 2.
    const QByteArray rewritten = DialogueWAV::updateIXML(trackList({1, 2, 3, 4}, "4"), {3, 1}, 0);
    EXPECT_EQ(rewritten,
              QByteArray("<BWFXML><SCENE>1</SCENE><TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT>"
                         "<TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>T4</NAME></TRACK>"
                         "<TRACK><CHANNEL_INDEX>2</CHANNEL_INDEX><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX><NAME>T2</NAME></TRACK>"
                         "</TRACK_LIST></BWFXML>"));
    const QByteArray removed = "<BWFXML><SCENE>1</SCENE></BWFXML>";
    // Three tracks under a count of 4 are an incomplete list, which goes even though channel 0 has
    // its track.
    EXPECT_EQ(DialogueWAV::updateIXML(trackList({1, 2, 3}, "4"), {0}, 0), removed);
    EXPECT_EQ(DialogueWAV::updateIXML(trackList({1, 2}, nullptr), {2}, 0), removed);  // a selected channel is missing
    // Channel 2 is found under index 3, so the gap at 2 does not matter, and a TRACK_COUNT is
    // added where there was none.
    EXPECT_EQ(DialogueWAV::updateIXML(trackList({1, 3}, nullptr), {2}, 0),
              QByteArray("<BWFXML><SCENE>1</SCENE><TRACK_LIST><TRACK_COUNT>1</TRACK_COUNT><TRACK><CHANNEL_INDEX>1"
                         "</CHANNEL_INDEX><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>T3</NAME></TRACK></TRACK_LIST></BWFXML>"));
}

TEST_F(DialogueWAVMetadata, IXMLPaddingBecomesSpacesAndBadDocumentsPassThrough) {
    const QByteArray xml = "<BWFXML><NOTE>n</NOTE></BWFXML>";
    EXPECT_EQ(DialogueWAV::updateIXML(xml + QByteArray(100, '\0'), {0}, 0), xml + QByteArray(100, ' '));
    // The explicit length of 25 carries the literal past its inner NUL, where a C string would
    // end.
    const QByteArray innerNul = QByteArray("<BWFXML>\0<NOTE/></BWFXML>", 25) + QByteArray(4, '\0');
    const QByteArray malformed = "<BWFXML><NOTE></BWFXML>";
    const QByteArray notUtf8 = "<BWFXML>\xFF</BWFXML>";
    const QByteArray entities = "<!DOCTYPE x [<!ENTITY a \"b\">]><BWFXML>&a;</BWFXML>";
    // These come back byte for byte, trailing NULs included: eight NULs alone do not turn into
    // spaces.
    for (const QByteArray& bad : {innerNul, malformed, notUtf8, entities, QByteArray(8, '\0')}) {
        EXPECT_EQ(DialogueWAV::updateIXML(bad, {0}, 480), bad);
    }
}

TEST_F(DialogueWAVMetadata, SampleTimeStampsAdvanceByTheCut) {
    const QByteArray xml = "<BWFXML><BWF_TIME_REFERENCE>1000</BWF_TIME_REFERENCE>"
                           "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
                           "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>4294967295</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>"
                           "<TIMECODE_START>01:00:00:00</TIMECODE_START></BWFXML>";
    // HI and LO are halves of one 64-bit count. LO holds 2^32 - 1, so adding 1 leaves 0 there and
    // carries 1 into HI.
    const QByteArray moved = DialogueWAV::updateIXML(xml, {0}, 1);
    EXPECT_TRUE(moved.contains("<BWF_TIME_REFERENCE>1001</BWF_TIME_REFERENCE>"));
    EXPECT_TRUE(moved.contains("<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>1</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"));
    EXPECT_TRUE(moved.contains("<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>"));
    EXPECT_TRUE(moved.contains("<TIMECODE_START>01:00:00:00</TIMECODE_START>"));
    EXPECT_TRUE(DialogueWAV::updateIXML(xml, {0}, 480).contains("<BWF_TIME_REFERENCE>1480</BWF_TIME_REFERENCE>"));
    EXPECT_EQ(DialogueWAV::updateIXML(xml, {0}, 0), xml);

    EXPECT_EQ(failureOf([] {
                  DialogueWAV::updateIXML("<X><BWF_TIME_REFERENCE>18446744073709551615</BWF_TIME_REFERENCE></X>", {0}, 1);
              }),
              QString::fromUtf8("invalid: iXML BWF_TIME_REFERENCE desborda al aplicar el fragmento."));
    // Both halves are at their maximum, so the carry out of LO has nowhere to go. LO comes before
    // HI here, the reverse of the document above.
    EXPECT_EQ(failureOf([] {
                  DialogueWAV::updateIXML("<X><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>4294967295</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>"
                                          "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>4294967295</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI></X>",
                                          {0}, 1);
              }),
              QString::fromUtf8("invalid: iXML TIMESTAMP_SAMPLES_SINCE_MIDNIGHT desborda al aplicar el fragmento."));
}

TEST_F(DialogueWAVMetadata, StatusJudgesTheSourceTrackList) {
    const struct {
        const char* name;
        QByteArray payload;
        const char* status;
    } cases[] = {
        {"complete", trackList({1, 2}, "2"), ""},
        {"no track list", "<BWFXML/>", ""},
        {"count missing", trackList({1, 2}, nullptr), " TRACK_LIST incompleto eliminado; otros campos iXML preservados."},
        {"count short", trackList({1, 2}, "3"), " TRACK_LIST incompleto eliminado; otros campos iXML preservados."},
        {"malformed", "<BWFXML>", " iXML malformado preservado byte a byte; campos iXML no transformados."},
    };
    for (const auto& c : cases) {
        const auto path = writeFile(dir, "s.wav",
                                    wavFile(concat({chunkBytes("fmt ", pcmFmt(2, 16)), chunkBytes("iXML", bytesFrom(c.payload)),
                                                    chunkBytes("data", Bytes(8, 0))})));
        WAVFileHandle input(path, WAVFileHandle::Mode::read);
        EXPECT_EQ(DialogueWAV::ixmlStatus(DialogueWAV::parse(path), input), QString::fromUtf8(c.status)) << c.name;
    }
}

TEST_F(DialogueWAVMetadata, ChunkHeaderRefusesBadIdsAndSizes) {
    auto created = WAVFileHandle::createNew(dir / "out.bin");
    ASSERT_TRUE(created.has_value());
    // The size field has 32 bits, so 2^32 is one too large. The cast must come before the shift,
    // since a 32-bit int cannot hold the result.
    EXPECT_EQ(failureOf([&] { DialogueWAV::writeChunkHeader("data", uint64_t(1) << 32, *created); }),
              QString::fromUtf8("tooLarge: Chunk WAV inválido o mayor de 4 GiB: data."));
    EXPECT_EQ(failureOf([&] { DialogueWAV::writeChunkHeader("abc", 1, *created); }),
              QString::fromUtf8("tooLarge: Chunk WAV inválido o mayor de 4 GiB: abc."));
    DialogueWAV::writeChunkHeader("LIST", 0xFFFFFFFF, *created);
    // Four id bytes and four size bytes, so the two refused calls have not moved the position.
    EXPECT_EQ(created->position(), 8u);
}

}  // namespace
}  // namespace lumeret
