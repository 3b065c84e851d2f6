/*
 * Exercises how the WAV conformer carries metadata over to a new sample rate: sample counts, the
 * time reference and coding history of a bext chunk, iXML text and the fmt payload. The first half
 * works on byte arrays in memory, while the ConformerFiles tests write small WAV files and hand
 * their paths to the conformer. The track-list table feeds both the iXML rewriting test and the
 * issue test, so a list that is removed in one must be reported in the other. Failures are
 * compared as complete text, prefix and Spanish message included.
 */
#include "../WavTestSupport.h"

#include "transfer/wav/MetadataWAVConformer.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace testsupport;
using fixtures::WavBuilder;
namespace MWC = MetadataWAVConformer;

// Builds the text expected from failureOf: the prefix and the message must both match exactly, so
// rewording an error in the conformer breaks these tests.
QString conformer(const char* message) { return QStringLiteral("conformer: ") + QString::fromUtf8(message); }

// Makes a zero-filled payload of exactly the requested size. The time reference takes bytes 338 to
// 345, so it is written only from 346 bytes up. History replaces an equal number of bytes at 602,
// which leaves the size alone as long as 602 plus the history length fits.
QByteArray bextWith(uint64_t timeReference, int size, const QByteArray& history = {}) {
    QByteArray bext(size, '\0');
    if (size >= 346) MWC::putU64(timeReference, bext, 338);
    if (!history.isEmpty()) bext.replace(602, history.size(), history);
    return bext;
}

TEST(ConformerScaling, SampleCountsScaleAndRoundHalfAwayFromZero) {
    EXPECT_EQ(MWC::scaleSamples(48000, 48000, 44100), 44100u);
    EXPECT_EQ(MWC::scaleSamples(1, 48000, 96000), 2u);
    // 3 * 48000 / 96000 is 1.5, the halfway case, and must give 2; truncation would give 1.
    EXPECT_EQ(MWC::scaleSamples(3, 96000, 48000), 2u);
    EXPECT_EQ(MWC::scaleSamples(0, 44100, 48000), 0u);
    // Doubling the largest 64-bit value cannot be represented, so the call must fail instead of
    // wrapping to a small, plausible count.
    EXPECT_EQ(failureOf([] { MWC::scaleSamples(~uint64_t(0), 48000, 96000); }),
              conformer("La referencia temporal iXML/BEXT desborda UInt64 al ajustar la frecuencia."));
}

TEST(ConformerBext, TimeReferenceAndCodingHistoryFollowTheNewRate) {
    // At 345 bytes the last byte of the time reference is absent, so the payload must come back
    // untouched, neither scaled nor extended.
    const QByteArray tiny = bextWith(0, 345);
    QByteArray unchanged = tiny;
    MWC::adjustBext(unchanged, 48000, 44100, 2, {24, false, false});
    EXPECT_EQ(unchanged, tiny);

    // 500 bytes hold the time reference but end before the history at 602: the count is scaled,
    // yet no history line is added and the chunk does not grow.
    QByteArray noHistoryRoom = bextWith(48000, 500);
    MWC::adjustBext(noHistoryRoom, 48000, 44100, 2, {24, false, false});
    EXPECT_EQ(noHistoryRoom.size(), 500);
    EXPECT_EQ(MWC::u64(noHistoryRoom, 338), 44100u);

    // The stereo 24-bit line is 48 bytes with its line end, so a 602-byte chunk grows to 650. With
    // 256 bytes of room, the 13-byte old entry, an added line end and the new line use 63 and the
    // size stays put. Old history counts only up to its first zero byte, so "old" vanishes. M= is
    // written for one and two channels but left out for six.
    const struct {
        const char* name;
        QByteArray bext;
        int channels;
        WAVSampleFormat format;
        QByteArray history;
        int size;  // 0: the chunk grows to hold the history exactly
    } cases[] = {
        {"exactly 602", bextWith(0, 602), 2, {24, false, false}, "A=PCM,F=44100,W=24,M=stereo,T=Lumeret resample\r\n", 0},
        {"mono float", bextWith(0, 602), 1, {32, true, false}, "A=IEEE_FLOAT,F=44100,W=32,M=mono,T=Lumeret resample\r\n", 0},
        {"six channels", bextWith(0, 602), 6, {24, false, true}, "A=PCM,F=44100,W=24,T=Lumeret resample\r\n", 0},
        {"room kept", bextWith(0, 602 + 256, "A=PCM,F=48000"), 2, {24, false, false},
         "A=PCM,F=48000\r\nA=PCM,F=44100,W=24,M=stereo,T=Lumeret resample\r\n", 602 + 256},
        {"history cut at zero", bextWith(0, 602 + 100, QByteArray("one\r\n\0old", 9)), 2, {16, false, false},
         "one\r\nA=PCM,F=44100,W=16,M=stereo,T=Lumeret resample\r\n", 602 + 100},
    };
    for (const auto& c : cases) {
        QByteArray bext = c.bext;
        // The fractional rate 44100.4 must appear as F=44100 in the history text.
        MWC::adjustBext(bext, 48000, 44100.4, c.channels, c.format);
        const int size = c.size ? c.size : 602 + int(c.history.size());
        // The size is asserted first because the two slices below are only meaningful when the
        // chunk has the expected length.
        ASSERT_EQ(bext.size(), size) << c.name;
        EXPECT_EQ(bext.mid(602, c.history.size()), c.history) << c.name;
        // Everything behind the new history must be zero, so no remains of older text can be read
        // as part of it.
        EXPECT_EQ(bext.mid(602 + c.history.size()), QByteArray(size - 602 - c.history.size(), '\0')) << c.name;
    }
}

TEST(ConformerIXML, RatesTimeStampsAndPaddingAreUpdated) {
    // HI 1 and LO 0 together stand for 2^32 samples; doubling the rate gives 2^33, hence HI 2 and
    // LO 0. The spaces around the first SAMPLE_RATE value are dropped, and the second SAMPLE_RATE
    // keeps 48000 because only the first occurrence is rewritten. The three zero bytes after the
    // document must return unchanged in number.
    const QByteArray xml = "<BWFXML><SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE><SAMPLE_RATE> 48000 </SAMPLE_RATE>"
                           "<SAMPLE_RATE>48000</SAMPLE_RATE><TIMESTAMP_SAMPLE_RATE>48000</TIMESTAMP_SAMPLE_RATE>"
                           "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>1</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
                           "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED>"
                           "<bwf_time_reference>1</bwf_time_reference></BWFXML>";
    const QByteArray updated = MWC::updateIXML(xml + QByteArray(3, '\0'), 48000, 96000);
    EXPECT_EQ(updated, QByteArray("<BWFXML><SPEED><FILE_SAMPLE_RATE>96000</FILE_SAMPLE_RATE><SAMPLE_RATE>96000</SAMPLE_RATE>"
                                  "<SAMPLE_RATE>48000</SAMPLE_RATE><TIMESTAMP_SAMPLE_RATE>96000</TIMESTAMP_SAMPLE_RATE>"
                                  "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>2</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
                                  "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED>"
                                  "<bwf_time_reference>2</bwf_time_reference></BWFXML>") +
                           QByteArray(3, '\0'));
    // Halving 3 gives 1.5 and rounds to 2, the same rounding as for bext.
    EXPECT_TRUE(MWC::updateIXML("<X><BWF_TIME_REFERENCE>3</BWF_TIME_REFERENCE></X>", 96000, 48000)
                    .contains("<BWF_TIME_REFERENCE>2</BWF_TIME_REFERENCE>"));
    // A negative value is no valid sample count, so its text is left as it stands.
    EXPECT_TRUE(MWC::updateIXML("<X><BWF_TIME_REFERENCE>-3</BWF_TIME_REFERENCE></X>", 96000, 48000)
                    .contains("<BWF_TIME_REFERENCE>-3</BWF_TIME_REFERENCE>"));
    // Invalid documents pass through byte for byte.
    for (const QByteArray& bad : {QByteArray("<X>"), QByteArray("<X>\0</X>", 8), QByteArray(6, '\0'), QByteArray("<X>\xC0</X>")}) {
        // The inputs are an unclosed element, a zero byte inside the document, nothing but zeros,
        // and a byte that is not valid UTF-8. The explicit length of 8 keeps the text behind the
        // embedded zero, where a plain C string would end.
        EXPECT_EQ(MWC::updateIXML(bad, 48000, 96000), bad);
    }
}

// Wraps each tag in its own TRACK. A null count leaves TRACK_COUNT out altogether, which differs
// from a count of zero. NOTE sits outside the list so that a test can see whether removal spares
// its neighbours.
QByteArray trackList(const char* count, std::initializer_list<const char*> indexTags) {
    QByteArray xml = "<BWFXML><NOTE>n</NOTE><TRACK_LIST>";
    if (count) xml += QByteArray("<TRACK_COUNT>") + count + "</TRACK_COUNT>";
    for (const char* tag : indexTags) xml += QByteArray("<TRACK>") + tag + "<NAME>x</NAME></TRACK>";
    return xml + "</TRACK_LIST></BWFXML>";
}

// trackList takes raw character pointers, so the text is held in a static vector; a local string
// would be gone once the function returned.
const char* ii(int n) {
    static std::vector<std::string> texts;
    texts.push_back("<INTERLEAVE_INDEX>" + std::to_string(n) + "</INTERLEAVE_INDEX>");
    return texts.back().c_str();
}

struct TrackListCase {
    const char* name;
    QByteArray xml;
    bool complete;  // false: an incomplete list that conforms remove
};

// With a positive count, a list is complete when the indexes 1 to count are all present: 1, 1, 2
// of 3 has three tracks but lacks index 3. CHANNEL_INDEX stands in only when INTERLEAVE_INDEX is
// absent; an empty INTERLEAVE_INDEX still blocks it. A missing, zero or non-numeric count gives
// nothing to check against, so such lists pass.
std::vector<TrackListCase> trackListCases() {
    return {
        {"1 and 2 of 2", trackList("2", {ii(1), ii(2)}), true},
        {"2 and 2 of 2", trackList("2", {ii(2), ii(2)}), false},
        {"one of 2", trackList("2", {ii(1)}), false},
        {"1 and 3 of 2", trackList("2", {ii(1), ii(3)}), false},
        {"duplicates 1 1 2 of 3", trackList("3", {ii(1), ii(1), ii(2)}), false},
        {"channel index counts", trackList("2", {ii(1), "<CHANNEL_INDEX>2</CHANNEL_INDEX>"}), true},
        {"empty interleave index skips", trackList("2", {ii(1), "<INTERLEAVE_INDEX></INTERLEAVE_INDEX><CHANNEL_INDEX>2</CHANNEL_INDEX>"}), false},
        {"count missing", trackList(nullptr, {ii(3)}), true},
        {"count zero", trackList("0", {ii(3)}), true},
        {"count not a number", trackList("two", {ii(3)}), true},
        {"lower-case tags", QByteArray("<x><track_list><track_count>2</track_count><TRACK><interleave_index>1</interleave_index>"
                                       "</TRACK></track_list></x>"), false},
    };
}

TEST(ConformerIXML, IncompleteTrackListsAreRemoved) {
    for (const auto& c : trackListCases()) {
        // Equal source and target rates rule out any rate edits, so a difference can come only
        // from removing the list.
        const QByteArray updated = MWC::updateIXML(c.xml, 48000, 48000);
        if (c.complete) {
            EXPECT_EQ(updated, c.xml) << c.name;
        } else {
            // Upper-casing first lets one check cover the lower-case row too.
            EXPECT_FALSE(updated.toUpper().contains("TRACK_LIST")) << c.name;
            EXPECT_TRUE(updated == "<BWFXML><NOTE>n</NOTE></BWFXML>" || updated == "<x></x>") << c.name;
        }
    }
}

TEST(ConformerIXML, TagValueAndPayloadSplitting) {
    // Tag names match regardless of case, the first match wins and its value is trimmed. A blank
    // element yields an empty string, whereas a tag with attributes or without an end tag yields
    // no value at all.
    EXPECT_EQ(MWC::tagValue(QStringLiteral("A"), QStringLiteral("<a> x </A><A>y</A>")), QStringLiteral("x"));
    EXPECT_EQ(MWC::tagValue(QStringLiteral("A"), QStringLiteral("<A>  </A>")), QString());
    EXPECT_FALSE(MWC::tagValue(QStringLiteral("A"), QStringLiteral("<A k=\"1\">x</A>")).has_value());
    EXPECT_FALSE(MWC::tagValue(QStringLiteral("A"), QStringLiteral("<A>x")).has_value());
    // Only the trailing zero bytes count as padding; the newline before them belongs to the XML.
    const auto parsed = MWC::parseIXML(QByteArray("<X/>\n") + QByteArray(4, '\0'));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->xml, QStringLiteral("<X/>\n"));
    EXPECT_EQ(parsed->paddingCount, 4);
    EXPECT_EQ(MWC::encodedIXML(QStringLiteral("<X/>"), 2), QByteArray("<X/>\0\0", 6));
    // A document that declares an external entity is refused as a whole, so no expanded text is
    // returned.
    EXPECT_FALSE(MWC::parseIXML("<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><X>&e;</X>").has_value());
}

// GoogleTest constructs the fixture anew for each test, so the tests do not share a dir object.
class ConformerFiles : public ::testing::Test {
protected:
    fixtures::TempDir dir{"conformer-files"};
};

TEST_F(ConformerFiles, MetadataIssuesJudgeTheFirstIXMLChunk) {
    const WAVMetadataIssue invalid{QStringLiteral("invalid_ixml"), {QStringLiteral("iXML")}, {QStringLiteral("iXML.bytes")},
                                   {QStringLiteral("iXML.semantic_interpretation")}};
    const WAVMetadataIssue incomplete{QStringLiteral("incomplete_track_list"), {QStringLiteral("iXML.TRACK_LIST")},
                                      {QStringLiteral("iXML.other_fields")}, {QStringLiteral("iXML.TRACK_LIST")}};
    // Adds a second, well-formed iXML chunk after the one under test; a verdict taken from the
    // last chunk would hide the problems of the first. Without a value the builder is replaced, so
    // that file has no iXML chunk whatsoever.
    const auto issuesOf = [&](std::optional<QByteArray> ixml, const std::string& name) {
        WavBuilder builder;
        builder.rawData(Bytes(8, 0));
        if (ixml) builder.chunk("iXML", bytesFrom(*ixml));
        builder.chunk("iXML", text("<second/>"));
        if (!ixml) builder = WavBuilder().rawData(Bytes(8, 0));
        return MWC::metadataIssues(writeFile(dir, name, builder.build()));
    };
    EXPECT_TRUE(issuesOf(std::nullopt, "none.wav").empty());
    EXPECT_TRUE(issuesOf(QByteArray("<BWFXML/>"), "nolist.wav").empty());
    for (const auto& c : trackListCases()) {
        const auto issues = issuesOf(c.xml, "list.wav");
        if (c.complete) {
            EXPECT_TRUE(issues.empty()) << c.name;
        } else {
            EXPECT_EQ(issues, std::vector<WAVMetadataIssue>{incomplete}) << c.name;
        }
    }
    for (const QByteArray& bad : {QByteArray("<X>\0</X>", 8), QByteArray(12, '\0'), QByteArray("<X>"), QByteArray("\xFF<X/>")}) {
        EXPECT_EQ(issuesOf(bad, "bad.wav"), std::vector<WAVMetadataIssue>{invalid});
    }
    // Zeros after a document are padding and raise no issue, unlike the payload above that
    // consists of zeros alone.
    EXPECT_TRUE(issuesOf(QByteArray("<X/>") + QByteArray(5, '\0'), "padded.wav").empty());
    // One element with 100,000 attributes: refused as unreadable instead of stalling the XML reader.
    QByteArray attributes = "<BWFXML><TRACK_LIST";
    // The names a0 to a99999 are all different, so the refusal cannot be put down to a repeated
    // attribute.
    for (int i = 0; i < 100'000; ++i) attributes += " a" + QByteArray::number(i) + "=\"0\"";
    EXPECT_EQ(issuesOf(attributes + "/></BWFXML>", "attributes.wav"), std::vector<WAVMetadataIssue>{invalid});

    // One byte more than 16 MiB. The content is not XML, yet no issue is expected, because a chunk
    // this large is not judged.
    Bytes huge(16 * 1024 * 1024 + 1, 'x');
    EXPECT_TRUE(MWC::metadataIssues(writeFile(dir, "huge.wav", WavBuilder().rawData(Bytes(8, 0)).chunk("iXML", huge).build())).empty());
    // A file that parsing rejects must raise the error and not pass for one without issues.
    EXPECT_EQ(failureOf([&] { MWC::metadataIssues(writeFile(dir, "short.wav", wavFile({}))); }),
              conformer("WAV incompleto."));
}

TEST_F(ConformerFiles, AdjustedFmtRewritesRateDepthAndLayout) {
    const auto stereoExt = writeFile(dir, "ext.wav",
                                     WavBuilder().format(fixtures::SampleFormat::int16, 2, 48000).extensible(3).rawData(Bytes(8, 0)).build());
    // An extensible source with a plain target gives a plain fmt payload, and 44100.5 rounds up to
    // 44101.
    const QByteArray plain = MWC::adjustedFmt(stereoExt, {24, false, false}, 44100.5, 2, true);
    EXPECT_EQ(bytesFrom(plain), pcmFmt(2, 24, 44101));

    // Two channels of 4 bytes make a block of 8, so the byte rate is 96000 * 8 = 768000. The
    // channel mask 3 comes from the source, while both bit-depth fields and the subformat change
    // to 32-bit float.
    const QByteArray ext = MWC::adjustedFmt(stereoExt, {32, true, true}, 96000, 2, false);
    ASSERT_EQ(ext.size(), 40);
    EXPECT_EQ(wavbytes::u16(ext, 0), 0xFFFE);
    EXPECT_EQ(wavbytes::u32(ext, 4), 96000u);
    EXPECT_EQ(wavbytes::u32(ext, 8), 96000u * 8);
    EXPECT_EQ(wavbytes::u16(ext, 12), 8);
    EXPECT_EQ(wavbytes::u16(ext, 14), 32);
    EXPECT_EQ(wavbytes::u16(ext, 18), 32);
    EXPECT_EQ(wavbytes::u32(ext, 20), 3u);
    EXPECT_EQ(ext.mid(24, 2), QByteArray("\x03\x00", 2));
    EXPECT_EQ(ext.mid(26), QByteArray::fromHex("000000001000800000aa00389b71"));

    const auto float64 = writeFile(dir, "f64.wav", WavBuilder().format(fixtures::SampleFormat::float64, 1, 48000).rawData(Bytes(8, 0)).build());
    const QByteArray f32 = MWC::adjustedFmt(float64, {32, true, false}, 48000, 1, false);
    EXPECT_EQ(f32.size(), 18);
    EXPECT_EQ(wavbytes::u16(f32, 0), 3);
    EXPECT_EQ(wavbytes::u16(f32, 14), 32);

    // The source fmt is not extensible, so it has no extension fields from which an extensible
    // result could be made.
    EXPECT_EQ(failureOf([&] { MWC::adjustedFmt(float64, {32, true, true}, 48000, 1, false); }),
              conformer("El chunk fmt EXTENSIBLE está truncado."));
    // 12 bytes end before the bit-depth field at offset 14, so the payload is refused before
    // anything is rewritten.
    const auto shortFmt = writeFile(dir, "short.wav", wavFile(concat({chunkBytes("fmt ", Bytes(12, 0)), chunkBytes("data", Bytes(2, 0))})));
    EXPECT_EQ(failureOf([&] { MWC::adjustedFmt(shortFmt, {16, false, false}, 48000, 1, false); }),
              conformer("El WAV no contiene un chunk fmt válido."));
}

}  // namespace
}  // namespace lumeret
