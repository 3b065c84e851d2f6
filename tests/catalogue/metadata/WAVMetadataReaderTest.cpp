/*
 * Writes small WAV files byte by byte and checks the metadata read back from them: descriptions,
 * channel names, scene and take, and the user fields of iXML. The helpers build single chunks,
 * file() puts them behind a form header in the order given, and the fixture's read() saves the
 * result and runs the reader on it. Several tests damage one size, tag or chunk and then check
 * that what came before, or after, is still reported. Track names and list comments are also
 * tested directly on text or bytes, and the last test covers the limits an XML document must meet
 * before it is parsed.
 */
#include "catalogue/metadata/WAVMetadataReader.h"

#include "catalogue/metadata/IXMLParser.h"

#include "fixtures/ByteWriter.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>


namespace lumeret {
namespace {

using fixtures::ByteWriter;
using fixtures::bytesOf;
using fixtures::WavBuilder;
using Bytes = std::vector<uint8_t>;

// The size field states the body alone, without the pad byte. A 23-byte body takes 8 + 23 + 1 = 32
// bytes while its header says 23. Passing false for pad leaves that last byte out, to imitate
// writers that forget it.
Bytes chunk(std::string_view id, const Bytes& body, bool pad = true) {
    ByteWriter w;
    w.fourcc(id).u32le(uint32_t(body.size())).bytes(body);
    if (pad && body.size() % 2) w.u8(0);
    return w.take();
}

// The overall size is written as 0 in every file, so the tests also require the reader to go by
// the real length of the file and not by this field.
Bytes file(std::initializer_list<Bytes> chunks, const char* form = "RIFF") {
    ByteWriter w;
    w.fourcc(form).u32le(0).fourcc("WAVE");
    for (const Bytes& c : chunks) w.bytes(c);
    return w.take();
}

// Plain 16-bit PCM at 48000. Stereo gives 4 bytes a frame and 192000 bytes a second. This form has
// no room for a speaker mask.
Bytes fmt(uint16_t channels = 2) {
    ByteWriter w;
    w.u16le(1).u16le(channels).u32le(48000).u32le(48000u * channels * 2).u16le(uint16_t(channels * 2)).u16le(16);
    return chunk("fmt ", w.take());
}

// The mask need not have as many bits as there are channels; the layout test relies on such
// mismatches.
Bytes extensibleFmt(uint16_t channels, uint32_t mask) {
    return chunk("fmt ", WavBuilder().format(fixtures::SampleFormat::int24, channels, 48000).extensible(mask).fmtPayload());
}

// 602 bytes is the fixed part of a bext chunk, which begins with a 256-byte description. The text
// has to fit that field, as it is copied without a check; the zeros after it end it.
Bytes bext(std::string_view description) {
    Bytes body(602, 0);
    std::copy(description.begin(), description.end(), body.begin());
    return chunk("bext", body);
}

// The text is the whole chunk body, root element included, so that tests can also pass documents
// that are broken or not XML at all.
Bytes ixml(std::string_view text) { return chunk("iXML", bytesOf(text)); }

// The list body begins with its four-letter type, which is overwritten here to make lists of
// another kind with the same entries. The type must have at least four characters.
Bytes info(std::initializer_list<std::pair<std::string, std::string>> entries, const char* type = "INFO") {
    Bytes body = fixtures::listInfoChunk(entries);
    std::copy_n(type, 4, body.begin());
    return chunk("LIST", body);
}

class WAVMetadataReaderTest : public ::testing::Test {
protected:
    fixtures::TempDir dir{"wav-metadata-reader"};
    // Calls with the same name overwrite the file in the test's directory. The name matters beyond
    // that, since the reader goes by its extension.
    EmbeddedWAVMetadata read(const Bytes& bytes, const std::string& name = "sound.wav") {
        const auto path = dir / name;
        fixtures::writeFileBytes(path, bytes);
        return WAVMetadataReader::read(path);
    }
};

// A file must pass two tests, a WAV extension in either letter case and a RIFF-type header naming
// WAVE. Failing one gives empty metadata, not an error.
TEST_F(WAVMetadataReaderTest, ReadsOnlyWaveFilesByExtensionAndHeader) {
    const Bytes good = file({fmt(), bext("Door slam"), chunk("data", Bytes(8, 0))});
    EXPECT_EQ(read(good, "a.WAV").description, QStringLiteral("Door slam"));
    EXPECT_EQ(read(good, "a.bwf").description, QStringLiteral("Door slam"));
    EXPECT_EQ(read(good, "a.wave").description, QStringLiteral("Door slam"));
    EXPECT_EQ(read(good, "a.aiff"), EmbeddedWAVMetadata{});
    EXPECT_EQ(read(file({bext("x")}, "RIFX"), "b.wav"), EmbeddedWAVMetadata{});
    Bytes notWave = good;
    // The form type stands at byte 8, after the four-letter id and the 32-bit size. Everything
    // else in the file stays valid.
    std::copy_n("AVI ", 4, notWave.begin() + 8);
    EXPECT_EQ(read(notWave, "c.wav"), EmbeddedWAVMetadata{});
    // Seven bytes are fewer than the 12 of the file header.
    EXPECT_EQ(read(Bytes(7, 'R'), "d.wav"), EmbeddedWAVMetadata{});
    EXPECT_EQ(WAVMetadataReader::read(dir / "missing.wav"), EmbeddedWAVMetadata{});
    // A directory with a matching name passes the extension test but has no bytes to read.
    std::filesystem::create_directory(dir / "folder.wav");
    EXPECT_EQ(WAVMetadataReader::read(dir / "folder.wav"), EmbeddedWAVMetadata{});
    // The overload that takes a QString must find the same file, written at the start of this
    // test.
    EXPECT_EQ(WAVMetadataReader::read(QString::fromStdString((dir / "a.WAV").string())).description, QStringLiteral("Door slam"));
}

TEST_F(WAVMetadataReaderTest, RF64WalksPastTheAudioOnlyWithADs64Size) {
    const Bytes scene = ixml("<BWFXML><SCENE>42</SCENE></BWFXML>");
    for (const char* form : {"RF64", "BW64"}) {
        ByteWriter ds64;
        // Four fields: the RIFF size, the data size, the sample count and the table length. Only
        // the 16 matters to this test: it is the true length of the sound below.
        ds64.u64le(0).u64le(16).u64le(4).u32le(0);
        ByteWriter data;
        // The 32-bit size is set to all ones, which in RF64 means that the real size is in ds64.
        // The scene comes after this chunk, so it can be found only by a walk that steps over
        // exactly 16 bytes.
        data.fourcc("data").u32le(0xFFFFFFFF).bytes(Bytes(16, 0));
        const auto withDs64 = read(file({chunk("ds64", ds64.take()), fmt(), bext("before"), data.data(), scene}, form));
        EXPECT_EQ(withDs64.scene, QStringLiteral("42")) << form;
        EXPECT_EQ(withDs64.description, QStringLiteral("before")) << form;
        // Without ds64 (or with one too short to hold a size) the data chunk runs past the file.
        const auto without = read(file({fmt(), bext("before"), data.data(), scene}, form));
        EXPECT_FALSE(without.scene.has_value()) << form;
        EXPECT_EQ(without.description, QStringLiteral("before")) << form;
        // Twelve bytes hold the RIFF size and only half of the data size, so the chunk counts as
        // absent.
        const auto broken = read(file({chunk("ds64", Bytes(12, 0)), bext("kept"), data.data(), scene}, form));
        EXPECT_FALSE(broken.scene.has_value()) << form;
        EXPECT_EQ(broken.description, QStringLiteral("kept")) << form;
        ByteWriter huge;
        // The largest 64-bit data size. Added to a file position without a check it would wrap
        // round to just before that position, so the walk has to compare it with what is left in
        // the file and stop.
        huge.u64le(0).u64le(~uint64_t(0)).u64le(0).u32le(0);
        const auto hugeSize = read(file({chunk("ds64", huge.take()), bext("kept"), data.data(), scene}, form));
        EXPECT_FALSE(hugeSize.scene.has_value()) << form;
        EXPECT_EQ(hugeSize.description, QStringLiteral("kept")) << form;
    }
}

TEST_F(WAVMetadataReaderTest, DamagedChunksEndTheWalkAndKeepWhatCameBefore) {
    // A chunk size past the end, a 3 MiB iXML that is passed over, a last odd chunk without its pad byte.
    ByteWriter pastEnd;
    // States a million bytes and supplies four. The walk ends here, and the description read
    // earlier stays.
    pastEnd.fourcc("LIST").u32le(1'000'000).text("INFO");
    EXPECT_EQ(read(file({bext("early"), pastEnd.data()})).description, QStringLiteral("early"));
    ByteWriter hugeSize;
    hugeSize.fourcc("iXML").u32le(0xFFFFFFFF).text("<BWFXML/>");
    EXPECT_EQ(read(file({bext("early"), hugeSize.data()})).description, QStringLiteral("early"));

    std::string big = "<BWFXML><SCENE>big</SCENE></BWFXML>";
    // Trailing spaces keep the document valid XML, so its size is the only reason for the missing
    // scene. Its chunk size is honest, and the walk must go on to the bext behind it.
    big.resize(3 * 1024 * 1024, ' ');
    const auto afterBig = read(file({fmt(), ixml(big), bext("after the big one")}));
    EXPECT_FALSE(afterBig.scene.has_value());
    EXPECT_EQ(afterBig.description, QStringLiteral("after the big one"));

    // This document is 23 bytes long, so its chunk needs a pad byte. At the end of a file without
    // one, the chunk reaches past the end once the pad is counted, and is not read.
    const auto unpadded = read(file({bext("first"), chunk("iXML", bytesOf("<X><SCENE>9</SCENE></X>"), false)}));
    EXPECT_FALSE(unpadded.scene.has_value());
    EXPECT_EQ(unpadded.description, QStringLiteral("first"));
    // The same bytes with the pad byte are read, which shows that the pad alone made the
    // difference.
    EXPECT_EQ(read(file({bext("first"), chunk("iXML", bytesOf("<X><SCENE>9</SCENE></X>"))})).scene, QStringLiteral("9"));
}

TEST_F(WAVMetadataReaderTest, BextDescriptionIsCleanedFixedText) {
    // White space alone counts as no description, and the text ends at the first zero, so "cd" is
    // lost in the third case. A lone 0xE9 is not valid UTF-8 and is read as Latin-1, while 0xC3
    // 0xA9 is the UTF-8 form of the same letter.
    const struct {
        Bytes body;
        std::optional<QString> expected;
    } cases[] = {
        {bytesOf("Rain on tin roof"), QStringLiteral("Rain on tin roof")},
        {bytesOf("   \r\n  "), std::nullopt},
        {Bytes{'a', 'b', 0, 'c', 'd'}, QStringLiteral("ab")},
        {Bytes{'c', 'a', 'f', 0xE9}, QStringLiteral("caf\u00e9")},                // Latin-1 fallback
        {Bytes{'c', 'a', 'f', 0xC3, 0xA9}, QStringLiteral("caf\u00e9")},          // UTF-8
    };
    for (const auto& c : cases) {
        Bytes body = c.body;
        body.resize(602, 0);
        EXPECT_EQ(read(file({chunk("bext", body)})).description, c.expected);
    }
    // A body of five bytes, far below the fixed size, still gives its text.
    EXPECT_EQ(read(file({chunk("bext", bytesOf("short"))})).description, QStringLiteral("short"));
}

TEST_F(WAVMetadataReaderTest, DescriptionPrefersUserThenBwfThenBextThenComment) {
    const Bytes list = info({{"INAM", "name"}, {"ICMT", "comment"}});
    const Bytes all = ixml("<BWFXML><BWF_DESCRIPTION>bwf</BWF_DESCRIPTION><USER><DESCRIPTION>user</DESCRIPTION></USER></BWFXML>");
    // The chunks stand in the reverse order of preference, so a reader that kept the first
    // description it met would return the comment. The lines below take the sources away one by
    // one.
    EXPECT_EQ(read(file({list, bext("bext"), all})).description, QStringLiteral("user"));
    EXPECT_EQ(read(file({list, bext("bext"), ixml("<BWFXML><BWF_DESCRIPTION>bwf</BWF_DESCRIPTION></BWFXML>")})).description,
              QStringLiteral("bwf"));
    EXPECT_EQ(read(file({list, bext("bext"), ixml("<BWFXML/>")})).description, QStringLiteral("bext"));
    // INAM is present as well but does not serve as a description.
    EXPECT_EQ(read(file({list})).description, QStringLiteral("comment"));
}

TEST_F(WAVMetadataReaderTest, ListCommentComesFromTheFirstInfoListWithOne) {
    // An ICMT entry counts only in a list of type INFO.
    EXPECT_EQ(read(file({info({{"ICMT", "adtl"}}, "adtl"), info({{"ICMT", "real"}})})).description, QStringLiteral("real"));
    // A list without a comment does not end the search, but the first comment found does.
    EXPECT_EQ(read(file({info({{"INAM", "n"}}), info({{"ICMT", "one"}}), info({{"ICMT", "two"}})})).description,
              QStringLiteral("one"));

    // A nested LIST sub-chunk is passed over like any other; an odd sub-chunk is followed by its pad.
    ByteWriter nested;
    // The inner list's size of 12 covers its type, the IART id and IART's size field of zero. The
    // whole is stepped over by that size.
    nested.text("INFO").fourcc("LIST").u32le(12).text("INFO").fourcc("IART").u32le(0);
    // INAM has three bytes and a pad. ICMT has five and is the last entry, so its missing pad does
    // no harm here.
    nested.fourcc("INAM").u32le(3).text("abc").u8(0).fourcc("ICMT").u32le(5).text("found");
    EXPECT_EQ(WAVMetadataReader::listInfoComment(QByteArray(reinterpret_cast<const char*>(nested.data().data()),
                                                            qsizetype(nested.size()))),
              QStringLiteral("found"));
    // Lengths are given explicitly because the bodies contain zero bytes. In the odd case the
    // reader skips a pad that is not there, so the next id starts one byte late and no longer
    // reads ICMT. The literal with "abc" is split because a hex escape would otherwise take in
    // those letters as further digits.
    const struct {
        const char* name;
        QByteArray body;
    } absent[] = {
        {"too short", QByteArray("INF")},
        {"other type", QByteArray("adtlICMT\x01\x00\x00\x00x", 13)},
        {"sub-chunk past end", QByteArray("INFOICMT\x09\x00\x00\x00" "abc", 15)},
        {"odd without pad", QByteArray("INFOINAM\x01\x00\x00\x00xICMT\x02\x00\x00\x00ok", 23)},
        {"no comment", QByteArray("INFOINAM\x02\x00\x00\x00ok", 14)},
    };
    for (const auto& c : absent) EXPECT_FALSE(WAVMetadataReader::listInfoComment(c.body).has_value()) << c.name;
}

TEST_F(WAVMetadataReaderTest, ChannelMaskAndSpeakerLayout) {
    // A layout is named only if the mask has one known position per channel. 0x3 has two bits for
    // six channels. 0x40003 has three bits for three channels, but bit 18 is not a defined
    // speaker. 0x63F is 0x3F plus the two side speakers. A mask of 0 is still reported as 0,
    // unlike a plain format, which has none.
    const struct {
        Bytes fmtChunk;
        std::optional<uint32_t> mask;
        QStringList layout;
    } cases[] = {
        {fmt(6), std::nullopt, {}},
        {extensibleFmt(6, 0x3F), 0x3F, {"L", "R", "C", "LFE", "Ls", "Rs"}},
        {extensibleFmt(6, 0x3), 0x3, {}},
        {extensibleFmt(3, 0x40003), 0x40003, {}},
        {extensibleFmt(2, 0), 0, {}},
        {extensibleFmt(8, 0x63F), 0x63F, {"L", "R", "C", "LFE", "Ls", "Rs", "Lss", "Rss"}},
    };
    for (const auto& c : cases) {
        const auto result = read(file({c.fmtChunk, chunk("data", Bytes(4, 0))}));
        EXPECT_EQ(result.speakerMask, c.mask);
        EXPECT_EQ(result.speakerLayout, c.layout);
        // With no track names in iXML, the channel names are the speaker layout, empty where that
        // is empty.
        EXPECT_EQ(result.channelNames, c.layout);  // no iXML names
    }
}

// These fields are found by a plain text search. It ignores letter case and trims spaces but
// leaves entities as written, so the &amp; stays.
TEST_F(WAVMetadataReaderTest, IXMLTextFieldsAreFoundByTagWithoutDecoding) {
    const auto result = read(file({ixml("<bwfxml><scene>Car &amp; Bike</scene><TAKE> 7 </TAKE><NOTE>noisy</NOTE></bwfxml>")}));
    EXPECT_EQ(result.scene, QStringLiteral("Car &amp; Bike"));
    EXPECT_EQ(result.take, QStringLiteral("7"));
    EXPECT_EQ(result.metadata.notes, QStringLiteral("noisy"));
    // The search wants the bare tag, so an element with an attribute is not matched.
    EXPECT_FALSE(read(file({ixml("<X><SCENE id=\"1\">a</SCENE></X>")})).scene.has_value());
}

TEST_F(WAVMetadataReaderTest, TrackNamesByInterleaveIndex) {
    const auto names = [](const char* tracks) {
        return WAVMetadataReader::trackNames(QStringLiteral("<BWFXML><TRACK_LIST>") + QString::fromUtf8(tracks) +
                                             QStringLiteral("</TRACK_LIST></BWFXML>"));
    };
    // Indexes count from 1, and the list ends at the highest one that has a name. Index 3 makes it
    // three long, and the nameless second track is filled in as "Ch 2". Indexes 0 and 65 are out
    // of range and are dropped without lengthening the list.
    EXPECT_EQ(names("<TRACK><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>Boom</NAME></TRACK>"
                    "<TRACK><INTERLEAVE_INDEX>3</INTERLEAVE_INDEX><NAME>Lav</NAME></TRACK>"
                    "<TRACK><INTERLEAVE_INDEX>0</INTERLEAVE_INDEX><NAME>Zero</NAME></TRACK>"
                    "<TRACK><INTERLEAVE_INDEX>65</INTERLEAVE_INDEX><NAME>Far</NAME></TRACK>"
                    "<TRACK><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX></TRACK>"),
              (QStringList{"Boom", "Ch 2", "Lav"}));
    // The interleave index decides where both are given: the second track says channel 7 but lands
    // in place 3. The last shows FUNCTION standing in for a missing NAME.
    EXPECT_EQ(names("<TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>A</NAME></TRACK>"
                    "<TRACK><CHANNEL_INDEX>7</CHANNEL_INDEX><INTERLEAVE_INDEX>3</INTERLEAVE_INDEX><NAME>C</NAME></TRACK>"
                    "<TRACK><CHANNEL_INDEX>4</CHANNEL_INDEX><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX><FUNCTION>B</FUNCTION></TRACK>"),
              (QStringList{"A", "B", "C"}));
    // Without an interleave index the channel index is used. Tags match in lower case too, and
    // "+2" is read as the number 2.
    EXPECT_EQ(names("<track><channel_index>+2</channel_index><name>Only</name></track>"), (QStringList{"Ch 1", "Only"}));
    // An index that is not wholly a number drops its track, and with no named track left the list
    // is empty.
    EXPECT_EQ(names("<TRACK><INTERLEAVE_INDEX>x1</INTERLEAVE_INDEX><NAME>bad</NAME></TRACK>"), QStringList{});
    EXPECT_EQ(WAVMetadataReader::trackNames(QStringLiteral("<TRACK_LIST><TRACK>")), QStringList{});

    // iXML names win over the speaker layout.
    const auto result = read(file({extensibleFmt(2, 3), ixml("<BWFXML><TRACK_LIST><TRACK><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX>"
                                                             "<NAME>Lav</NAME></TRACK></TRACK_LIST></BWFXML>")}));
    // The unnamed first channel becomes "Ch 1" and not "L": the two sources are not mixed within
    // one list.
    EXPECT_EQ(result.channelNames, (QStringList{"Ch 1", "Lav"}));
    EXPECT_EQ(result.speakerLayout, (QStringList{"L", "R"}));
}

TEST_F(WAVMetadataReaderTest, UserFieldsFillTheSoundMetadata) {
    const auto result = read(file({ixml(
        "<BWFXML><USER>"
        "<CATID>DOORWood</CATID><CATEGORY>DOORS</CATEGORY><SUBCATEGORY>WOOD</SUBCATEGORY><SHORTID>door</SHORTID>"
        "<FXNAME>Slam &amp; rattle</FXNAME><INT_EXT>INT</INT_EXT><NOTES>first</NOTES><NOTES>  second </NOTES>"
        "<KEYWORDS>door, slam</KEYWORDS><DESIGNER>AB</DESIGNER><LOCATION>Studio</LOCATION><MICROPHONE>MKH 416</MICROPHONE>"
        "<EMPTY>   </EMPTY><DEEP><INNER>text</INNER> more</DEEP><![CDATA[ignored]]>"
        "</USER><NOTE>fallback</NOTE></BWFXML>")}));
    const SoundMetadata& m = result.metadata;
    EXPECT_EQ(m.catID, QStringLiteral("DOORWood"));
    EXPECT_EQ(m.category, QStringLiteral("DOORS"));
    EXPECT_EQ(m.subcategory, QStringLiteral("WOOD"));
    // Derived, not stored in the file: the short id "door" is taken off the front of "DOORWood"
    // regardless of letter case, leaving "Wood".
    EXPECT_EQ(m.subID, QStringLiteral("Wood"));
    // The user fields go through the XML parser, so entities are decoded here, unlike in the
    // scene.
    EXPECT_EQ(m.fxName, QStringLiteral("Slam & rattle"));
    EXPECT_EQ(m.intExt, QStringLiteral("INT"));
    // Of two NOTES the later one wins, trimmed. The NOTE outside USER is used only when USER has
    // none.
    EXPECT_EQ(m.notes, QStringLiteral("second"));
    EXPECT_EQ(m.keywords, QStringLiteral("door, slam"));
    EXPECT_EQ(m.designer, QStringLiteral("AB"));
    EXPECT_EQ(m.location, QStringLiteral("Studio"));
    EXPECT_EQ(m.microphone, QStringLiteral("MKH 416"));

    const auto sameAsCatID = read(file({ixml("<X><USER><CATID>DOOR</CATID><SHORTID>DOOR</SHORTID><INTEXT>EXT</INTEXT>"
                                             "<INT_EXT>INT</INT_EXT></USER></X>")}));
    EXPECT_EQ(sameAsCatID.metadata.catID, QStringLiteral("DOOR"));
    // Taking "DOOR" off "DOOR" leaves nothing, and an empty sub-id is reported as absent.
    EXPECT_FALSE(sameAsCatID.metadata.subID.has_value());
    // INTEXT is chosen over INT_EXT although the latter comes later in the document.
    EXPECT_EQ(sameAsCatID.metadata.intExt, QStringLiteral("EXT"));

    const auto noCatID = read(file({ixml("<X><USER><CATEGORY>DOORS</CATEGORY></USER><NOTE>n</NOTE></X>")}));
    // A category without a CATID is not kept, while the notes still fall back to NOTE.
    EXPECT_FALSE(noCatID.metadata.category.has_value());
    EXPECT_EQ(noCatID.metadata.notes, QStringLiteral("n"));

    const auto nested = read(file({ixml("<X><USER><DEEP><INNER>a</INNER>b</DEEP><FXNAME><![CDATA[cdata]]>plain</FXNAME></USER></X>")}));
    // CDATA adds nothing to a field's text, and the nested elements before it leave no trace in it
    // either.
    EXPECT_EQ(nested.metadata.fxName, QStringLiteral("plain"));
}

TEST_F(WAVMetadataReaderTest, MalformedXmlKeepsWhatWasCollectedBeforeTheError) {
    // DESIGNER is still open when the wrong closing tag ends the parse, so it is lost, while
    // FXNAME was already complete. The scene comes from the text search, which does not mind the
    // error.
    const auto result = read(file({ixml("<BWFXML><SCENE>3</SCENE><USER><FXNAME>Kept</FXNAME><DESIGNER>Lost</USER></BWFXML>")}));
    EXPECT_EQ(result.metadata.fxName, QStringLiteral("Kept"));
    EXPECT_FALSE(result.metadata.designer.has_value());
    EXPECT_EQ(result.scene, QStringLiteral("3"));

    // iXML that cannot be parsed must not end the walk over the chunks: the bext after it is still
    // read.
    const auto garbage = read(file({ixml("\x01\x02 not xml <USER><FXNAME>x"), bext("still read")}));
    EXPECT_EQ(garbage.description, QStringLiteral("still read"));
    EXPECT_FALSE(garbage.metadata.fxName.has_value());
}

TEST_F(WAVMetadataReaderTest, EntityDeclarationsAreNeverExpanded) {
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        // Each entity stands for ten of the one before, and lol1 for ten of the three-letter word.
        // Fully expanded, lol9 would be a billion copies, about 3 GB.
        for (int k = 0; k < 10; ++k) laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        laughs += "\">";
    }
    laughs += "]><BWFXML><SCENE>5</SCENE><USER><FXNAME>&lol9;</FXNAME><DESIGNER>x</DESIGNER></USER></BWFXML>";
    const auto external = std::string("<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
                                      "<X><USER><FXNAME>&ext;</FXNAME></USER></X>");
    const auto result = read(file({ixml(laughs)}));
    EXPECT_FALSE(result.metadata.fxName.has_value());
    EXPECT_EQ(result.scene, QStringLiteral("5"));  // the plain text search still works
    const auto externalResult = read(file({ixml(external)}), "ext.wav");
    // The entity names a file outside the document; the field that refers to it must stay empty.
    EXPECT_FALSE(externalResult.metadata.fxName.has_value());
}

std::string manyAttributes(int count) {
    std::string element = "<FXNAME";
    // The attribute names differ because XML forbids repeating one within an element. The document
    // thus stays well formed and only the count is out of the ordinary.
    for (int i = 0; i < count; ++i) element += " a" + std::to_string(i) + "=\"0\"";
    return element + ">Boom</FXNAME>";
}

// The 100,000 attributes alone take over a million bytes. The chunk is passed over whole, so even
// the scene, which the text search could find, is absent, and the walk still reaches the bext.
TEST_F(WAVMetadataReaderTest, IXMLFarBeyondRealChunksIsPassedOverWhole) {
    const std::string text = "<BWFXML><SCENE>7</SCENE><USER>" + manyAttributes(100'000) +
                             "<DESIGNER>d</DESIGNER></USER><TRACK_LIST><TRACK><NAME>Boom</NAME>"
                             "<INTERLEAVE_INDEX>1</INTERLEAVE_INDEX></TRACK></TRACK_LIST></BWFXML>";
    const auto result = read(file({fmt(), ixml(text), bext("bext text")}));
    EXPECT_FALSE(result.scene.has_value());
    EXPECT_FALSE(result.metadata.fxName.has_value());
    EXPECT_FALSE(result.metadata.designer.has_value());
    EXPECT_TRUE(result.channelNames.isEmpty());
    EXPECT_EQ(result.description, QStringLiteral("bext text"));
}

TEST(IXMLParserLimitsTest, CountsElementsAttributesAndNesting) {
    const auto nested = [](int depth) {
        std::string open, close;
        // The comma keeps both additions inside the loop, so each pass adds one opening and one
        // closing tag.
        for (int i = 0; i < depth; ++i) open += "<E>", close = "</E>" + close;
        return open + close;
    };
    std::string flat = "<R>";
    // Starts at 1 because the root counts as an element: 1 + 16383 gives exactly 16384.
    for (int i = 1; i < 16384; ++i) flat += "<E/>";
    flat += "</R>";
    struct Case {
        std::string name;
        std::string document;
        bool within;
    };
    // Each limit is tried exactly at its value and one above: 32 attributes on an element, 32 x 32
    // = 1024 in all, 32 levels and 16384 elements. The document with one element too many adds it
    // after the root is closed, so the count does not depend on well-formed XML. Equals signs in
    // quotes and tags in comments must not be counted, and an attribute list declaration is
    // refused outright.
    const std::vector<Case> cases = {
        {"32 attributes", "<R>" + manyAttributes(32) + "</R>", true},
        {"33 attributes", "<R>" + manyAttributes(33) + "</R>", false},
        {"quoted = and > are not attributes", "<R a=\"x=y>z\" b='>=='><S c=\"=\"/></R>", true},
        {"1024 attributes in all", [] { std::string d = "<R>"; for (int i = 0; i < 32; ++i) d += manyAttributes(32); return d + "</R>"; }(), true},
        {"1025 attributes in all", [] { std::string d = "<R>"; for (int i = 0; i < 32; ++i) d += manyAttributes(32); return d + manyAttributes(1) + "</R>"; }(), false},
        {"depth 32", nested(32), true},
        {"depth 33", nested(33), false},
        {"16384 elements", flat, true},
        {"16385 elements", flat + "<E/>", false},
        {"comments and CDATA hide no elements", "<R><!-- <E a='1'> --><![CDATA[<E>]]><?pi <E> ?></R>", true},
        {"attribute list declarations", "<!DOCTYPE R [<!ATTLIST R a CDATA 'x'>]><R/>", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IXMLParser::withinLimits(QByteArrayView(c.document.data(), qsizetype(c.document.size()))), c.within) << c.name;
    }
    bool sawElement = false;
    IXMLParser::Events events;
    events.startElement = [&](QStringView) { sawElement = true; };
    const std::string refused = "<R>" + manyAttributes(33) + "</R>";
    // The limits are checked before the first event is sent. The root element alone is harmless,
    // so if parsing had begun, the callback would have fired for it.
    EXPECT_FALSE(IXMLParser::parse(QByteArrayView(refused.data(), qsizetype(refused.size())), events));
    EXPECT_FALSE(sawElement);
}

}  // namespace
}  // namespace lumeret
