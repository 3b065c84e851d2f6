#include "spot/media/SpotImportPlan.h"

#include "../SpotTestSupport.h"
#include "platform/NativeError.h"
#include "spot/internal/IXMLText.h"

#include <gtest/gtest.h>

#include <QString>

#include <fstream>
#include <vector>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using fixtures::SampleFormat;
using fixtures::WavBuilder;
using spottest::bext;
using spottest::tone;

std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

const std::string sourceIXML =
    "<BWFXML><IXML_VERSION>1.5</IXML_VERSION><FILE_SAMPLE_RATE>44100</FILE_SAMPLE_RATE>"
    "<BWF_TIME_REFERENCE>441000</BWF_TIME_REFERENCE>"
    "<TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX>"
    "<NAME>Boom</NAME></TRACK><TRACK><CHANNEL_INDEX>2</CHANNEL_INDEX><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX>"
    "<NAME>Lav</NAME></TRACK></TRACK_LIST>"
    "<INTERLEAVE><INTERLEAVE_SAMPLE_RATE>44100</INTERLEAVE_SAMPLE_RATE><INTERLEAVE_COUNT>2</INTERLEAVE_COUNT></INTERLEAVE>"
    "</BWFXML>";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string std_(const QString& text) { return text.toStdString(); }

class SpotImportPlanTest : public ::testing::Test {
protected:
    fixtures::TempDir dir_{"spot-import-plan"};
};

TEST_F(SpotImportPlanTest, TheFirstMatchingRowDecides) {
    const fs::path session = dir_ / "Audio Files";
    fs::create_directories(session / "Sub");
    tone(SampleFormat::int16, 2, 48000).write(session / "in.wav");
    tone(SampleFormat::int16, 2, 48000).write(dir_ / "plain48.wav");
    tone(SampleFormat::int16, 2, 48000).write(session / "Sub" / "deeper.wav");
    tone(SampleFormat::int24, 2, 44100).chunk("bext", bext(441000)).write(dir_ / "bext44.wav");
    tone(SampleFormat::int24, 2, 44100).chunk("bext", bext(441000)).write(session / "bext44in.wav");
    tone(SampleFormat::int24, 2, 44100).write(dir_ / "plain44.wav");
    tone(SampleFormat::float64, 2, 48000).write(dir_ / "double48.wav");
    tone(SampleFormat::int20, 2, 48000).write(dir_ / "twenty.wav");
    tone(SampleFormat::int16, 2, 48000).omitFmt().write(dir_ / "nofmt.wav");
    spottest::writeBytes(dir_ / "broken.wav", "not audio");
    fixtures::AiffBuilder().format(SampleFormat::int16, 2, 44100).samples({fixtures::silence(100), fixtures::silence(100)})
        .write(dir_ / "a44.aif");
    fixtures::AiffBuilder().format(SampleFormat::int16, 2, 48000).samples({fixtures::silence(100), fixtures::silence(100)})
        .write(dir_ / "a48.aiff");
    spottest::writeBytes(dir_ / "clip.mp3", "not really");
    spottest::writeBytes(dir_ / "clip.m4a", "not really");

    struct Case {
        const char* file;
        std::optional<double> catalogueRate;
        std::optional<double> sessionRate;
        SpotImportAction action;
        bool conform;
        bool preserved;
        const char* reason;
        std::optional<double> planSourceRate;
    };
    const std::vector<Case> cases = {
        {"Audio Files/in.wav", 48000, 48000, SpotImportAction::add, false, true, "same_rate", 48000},
        {"plain48.wav", 48000, 48000, SpotImportAction::copy, false, true, "same_rate", 48000},
        {"plain48.wav", 48000, 48001, SpotImportAction::copy, false, true, "same_rate", 48000},
        {"Audio Files/Sub/deeper.wav", 48000, 48000, SpotImportAction::copy, false, true, "same_rate", 48000},
        {"bext44.wav", 44100, 48000, SpotImportAction::conformThenCopy, true, true, "metadata_rate_conform", 44100},
        {"Audio Files/bext44in.wav", 44100, 48000, SpotImportAction::conformThenAdd, true, true, "metadata_rate_conform",
         44100},
        {"plain44.wav", 44100, 48000, SpotImportAction::conformThenCopy, true, true, "rate_conform_no_metadata", 44100},
        // The file's own rate wins over the catalogue's.
        {"plain44.wav", 48000, 48000, SpotImportAction::conformThenCopy, true, true, "rate_conform_no_metadata", 44100},
        {"a44.aif", 44100, 48000, SpotImportAction::convert, false, true, "rate_convert_no_metadata", 44100},
        {"a48.aiff", 48000, 48000, SpotImportAction::copy, false, true, "same_rate", 48000},
        {"clip.mp3", 48000, 48000, SpotImportAction::convert, false, true, "unlinkable_format", 48000},
        {"clip.m4a", std::nullopt, 48000, SpotImportAction::convert, false, true, "unlinkable_format", std::nullopt},
        {"double48.wav", 48000, 48000, SpotImportAction::conformThenCopy, true, true, "format_convert", 48000},
        {"twenty.wav", 48000, 48000, SpotImportAction::convert, false, true, "unsupported_wav_format", 48000},
        {"nofmt.wav", 48000, 48000, SpotImportAction::convert, false, true, "unreadable_wav_format", 48000},
        {"broken.wav", std::nullopt, 48000, SpotImportAction::convert, false, true, "source_rate_unknown", std::nullopt},
        {"plain48.wav", 48000, std::nullopt, SpotImportAction::convert, false, true, "session_rate_unknown", 48000},
        {"bext44.wav", 44100, std::nullopt, SpotImportAction::convert, false, false, "session_rate_unknown", 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.reason);
        const auto plan = SpotImportPlan::make(dir_ / c.file, c.catalogueRate, c.sessionRate, session);
        EXPECT_EQ(rawValue(plan.action), rawValue(c.action));
        EXPECT_EQ(plan.requiresMetadataConform, c.conform);
        EXPECT_EQ(plan.metadataPreserved, c.preserved);
        EXPECT_EQ(plan.reason, QString::fromLatin1(c.reason));
        EXPECT_EQ(plan.sourceRate, c.planSourceRate);
        EXPECT_EQ(plan.sessionRate, c.sessionRate);
    }
}

TEST_F(SpotImportPlanTest, FactsComeFromTheFile) {
    tone(SampleFormat::int24, 2, 44100).chunk("bext", bext(1)).chunk("iXML", bytes(sourceIXML)).write(dir_ / "a.wav");
    const auto facts = SpotImportPlan::inspect(dir_ / "a.wav");
    EXPECT_TRUE(facts.isWave);
    EXPECT_TRUE(facts.canLink);
    EXPECT_EQ(facts.actualRate, 44100);
    EXPECT_EQ(facts.channelCount, 2);
    EXPECT_TRUE(facts.hasBext);
    EXPECT_TRUE(facts.hasIXML);
    EXPECT_TRUE(facts.hasMetadataChunks);
    EXPECT_EQ(facts.sampleFormat, (WAVSampleFormat{24, false, false}));

    // Not a WAV: the metadata questions are never asked.
    tone(SampleFormat::int24, 2, 44100).chunk("bext", bext(1)).write(dir_ / "a.aif");
    const auto aif = SpotImportPlan::inspect(dir_ / "a.aif");
    EXPECT_FALSE(aif.isWave);
    EXPECT_TRUE(aif.canLink);
    EXPECT_FALSE(aif.hasBext);
    EXPECT_FALSE(aif.sampleFormat);
    EXPECT_EQ(spotImportAction(QStringLiteral("conformThenAdd")), SpotImportAction::conformThenAdd);
    EXPECT_FALSE(spotImportAction(QStringLiteral("Add")));
}

TEST_F(SpotImportPlanTest, TheChunkReaderTakesFirstPayloadsAndSkipsHugeOnes) {
    // Built by hand so the 20 MiB chunk is a hole in the file, not bytes written.
    const auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    const auto chunk = [&](const std::string& id, const std::vector<uint8_t>& payload) {
        std::string text = id + le32(uint32_t(payload.size())) + std::string(payload.begin(), payload.end());
        if (payload.size() % 2) text.push_back('\0');
        return text;
    };
    const uint32_t huge = 20u << 20;
    const std::string head = chunk("bext", bext(1)) + chunk("bext", bext(2)) + "LIST" + le32(huge);
    const std::string tail = chunk("iXML", bytes("<BWFXML/>")) + chunk("JUNK", bytes("jj"));
    {
        std::ofstream file(dir_ / "many.wav", std::ios::binary);
        file << "RIFF" << le32(uint32_t(4 + head.size() + huge + tail.size())) << "WAVE" << head;
        file.seekp(std::streamoff(huge), std::ios::cur);
        file << tail;
    }
    const auto chunks = SpotImportPlan::metadataChunks(dir_ / "many.wav");
    ASSERT_EQ(chunks.size(), 2u);
    const QByteArray first = chunks.at(QStringLiteral("bext"));
    EXPECT_EQ(wavbytes::u64(first, 338), 1u);
    EXPECT_EQ(chunks.at(QStringLiteral("iXML")), QByteArray("<BWFXML/>"));
}

TEST_F(SpotImportPlanTest, RF64PlaceholderSizesAreReadThroughDs64) {
    tone(SampleFormat::int24, 2, 48000, 100)
        .container(fixtures::Container::rf64)
        .dataHere()
        .chunk("iXML", bytes("<BWFXML/>"))
        .write(dir_ / "big.wav");
    const auto chunks = SpotImportPlan::metadataChunks(dir_ / "big.wav");
    EXPECT_EQ(chunks.count(QStringLiteral("iXML")), 1u);
    const auto facts = SpotImportPlan::inspect(dir_ / "big.wav");
    EXPECT_TRUE(facts.hasIXML);
    EXPECT_TRUE(facts.hasMetadataChunks);
    EXPECT_EQ(facts.actualRate, 48000);
}

TEST_F(SpotImportPlanTest, TheChunkReaderRefusesBrokenFiles) {
    spottest::writeBytes(dir_ / "short.wav", "RIFF");
    spottest::writeBytes(dir_ / "aiff.wav", std::string("FORM\x10\0\0\0AIFFCOMM....", 20));
    tone(SampleFormat::int16, 1, 48000, 10).dataSizeOverride(5000).write(dir_ / "truncated.wav");
    tone(SampleFormat::int24, 2, 48000, 10).container(fixtures::Container::rf64).omitDs64().write(dir_ / "nods64.wav");
    struct Case {
        const char* file;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{{"short.wav", "The WAV header is incomplete."},
                                           {"aiff.wav", "The file is not a RIFF/WAVE file."},
                                           {"truncated.wav", "A WAV chunk is truncated."},
                                           {"nods64.wav", "A WAV chunk is truncated."}}) {
        try {
            SpotImportPlan::metadataChunks(dir_ / c.file);
            ADD_FAILURE() << c.file;
        } catch (const NativeError& error) {
            EXPECT_EQ(error.domain(), "SpotImportPlan") << c.file;
            EXPECT_EQ(error.code(), 1);
            EXPECT_EQ(error.message(), c.message) << c.file;
        }
    }
    EXPECT_THROW(SpotImportPlan::metadataChunks(dir_ / "missing.wav"), NativeError);
}

// A source with bext and iXML, and an output built to match it at 48 kHz unless told otherwise.
struct Resample {
    std::vector<uint8_t> sourceBext = bext(441000);
    std::string sourceIXMLText = sourceIXML;
    std::optional<std::vector<uint8_t>> outputBext = bext(480000, "A=PCM,F=48000,W=24,M=stereo\r\n");
    std::optional<std::vector<uint8_t>> archive = sourceBext;
    std::optional<std::string> outputIXMLText =
        replaced(replaced(sourceIXML, "44100", "48000"), "441000", "480000");

    bool verify(const fixtures::TempDir& dir) const {
        auto source = tone(SampleFormat::int24, 2, 44100, 441).chunk("bext", sourceBext).chunk("iXML", bytes(sourceIXMLText));
        source.write(dir / "source.wav");
        auto output = tone(SampleFormat::int24, 2, 48000, 480);
        if (outputBext) output.chunk("bext", *outputBext);
        if (archive) output.chunk("mvBX", *archive);
        if (outputIXMLText) output.chunk("iXML", bytes(*outputIXMLText));
        output.write(dir / "output.wav");
        return SpotImportPlan::verifyResampledMetadata(dir / "source.wav", dir / "output.wav", 44100, 48000, false);
    }
};

TEST_F(SpotImportPlanTest, TheVerifierChecksEveryCarriedField) {
    const std::string sourceTrackList = std_(*spotinternal::block(QStringLiteral("TRACK_LIST"), QString::fromStdString(sourceIXML)));
    struct Case {
        const char* name;
        std::function<void(Resample&)> change;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"faithful", [](Resample&) {}, true},
        {"no bext in the output", [](Resample& r) { r.outputBext.reset(); }, false},
        {"time reference unscaled", [](Resample& r) { r.outputBext = bext(441000, "F=48000"); }, false},
        {"coding history without the new rate", [](Resample& r) { r.outputBext = bext(480000, "A=PCM,F=44100"); }, false},
        {"archive lost", [](Resample& r) { r.archive.reset(); }, false},
        {"archive altered", [](Resample& r) { r.archive = bext(1); }, false},
        {"no iXML in the output", [](Resample& r) { r.outputIXMLText.reset(); }, false},
        {"file rate left alone",
         [](Resample& r) { *r.outputIXMLText = replaced(*r.outputIXMLText, "<FILE_SAMPLE_RATE>48000", "<FILE_SAMPLE_RATE>44100"); },
         false},
        {"a rate tag the source lacks",
         [](Resample& r) { *r.outputIXMLText = replaced(*r.outputIXMLText, "</BWFXML>", "<BWF_SAMPLE_RATE>48000</BWF_SAMPLE_RATE></BWFXML>"); },
         false},
        {"time reference in iXML unscaled",
         [](Resample& r) { *r.outputIXMLText = replaced(*r.outputIXMLText, "480000", "441000"); }, false},
        {"track list changed",
         [](Resample& r) { *r.outputIXMLText = replaced(*r.outputIXMLText, "<NAME>Lav</NAME>", "<NAME>Lav 2</NAME>"); },
         false},
        {"interleave block changed elsewhere",
         [](Resample& r) { *r.outputIXMLText = replaced(*r.outputIXMLText, "<INTERLEAVE_COUNT>2", "<INTERLEAVE_COUNT>3"); },
         false},
        {"interleave block dropped",
         [](Resample& r) {
             *r.outputIXMLText = std_(QString::fromStdString(*r.outputIXMLText)
                                           .remove(*spotinternal::block(QStringLiteral("INTERLEAVE"),
                                                                        QString::fromStdString(*r.outputIXMLText))));
         },
         false},
        {"unparsable source time reference is not checked",
         [](Resample& r) {
             r.sourceIXMLText = replaced(r.sourceIXMLText, "441000", "soon");
             *r.outputIXMLText = replaced(*r.outputIXMLText, "480000", "later");
         },
         true},
    };
    for (const Case& c : cases) {
        Resample resample;
        c.change(resample);
        EXPECT_EQ(resample.verify(dir_), c.kept) << c.name;
    }
    EXPECT_FALSE(SpotImportPlan::verifyResampledMetadata(dir_ / "source.wav", dir_ / "output.wav", 0, 48000, false));
}

TEST_F(SpotImportPlanTest, ConformKeepsMetadataOrLeavesNothingBehind) {
    tone(SampleFormat::int24, 2, 44100, 4410).chunk("bext", bext(441000)).chunk("iXML", bytes(sourceIXML))
        .write(dir_ / "take.wav");
    const auto output = SpotImportPlan::conform(dir_ / "take.wav", dir_ / "take-48.wav", 48000);
    EXPECT_EQ(output, dir_ / "take-48.wav");
    EXPECT_TRUE(SpotImportPlan::verifyResampledMetadata(dir_ / "take.wav", output, 44100, 48000, false));
    const auto conformed = SpotImportPlan::inspect(output);
    EXPECT_EQ(conformed.actualRate, 48000);
    EXPECT_EQ(conformed.sampleFormat, (WAVSampleFormat{24, false, false}));

    // A converter that loses the archive fails the conform, and its output is removed.
    const auto lossy = [](const fs::path& source, const fs::path& destination, double rate) {
        tone(SampleFormat::int24, 2, uint32_t(rate), 4800).chunk("bext", bext(480000, "F=48000")).write(destination);
        (void)source;
        return destination;
    };
    try {
        SpotImportPlan::conform(dir_ / "take.wav", dir_ / "lossy.wav", 48000, std::nullopt, lossy);
        ADD_FAILURE() << "conformed";
    } catch (const NativeError& error) {
        EXPECT_EQ(error.domain(), "SpotImportPlan");
        EXPECT_EQ(error.message(), "The resampled WAV did not preserve its field-recorder metadata.");
    }
    EXPECT_FALSE(fs::exists(dir_ / "lossy.wav"));
    EXPECT_TRUE(fs::exists(dir_ / "take.wav"));
}

TEST_F(SpotImportPlanTest, ATrackListClaimingMoreTracksThanChannelsIsNotCarried) {
    const std::string claims = replaced(sourceIXML, "<TRACK_COUNT>2</TRACK_COUNT>", "<TRACK_COUNT>64</TRACK_COUNT>");
    tone(SampleFormat::int24, 2, 44100, 4410).chunk("bext", bext(441000)).chunk("iXML", bytes(claims))
        .write(dir_ / "claims.wav");
    const auto output = SpotImportPlan::conform(dir_ / "claims.wav", dir_ / "claims-48.wav", 48000);
    const auto text = QString::fromUtf8(SpotImportPlan::metadataChunks(output).at(QStringLiteral("iXML")));
    EXPECT_FALSE(spotinternal::block(QStringLiteral("TRACK_LIST"), text)) << text.toStdString();
    // An output that kept the doubtful list would not pass.
    Resample kept;
    kept.sourceIXMLText = claims;
    kept.outputIXMLText = replaced(replaced(claims, "44100", "48000"), "441000", "480000");
    EXPECT_FALSE(kept.verify(dir_));
}

TEST_F(SpotImportPlanTest, ForcedPCM24ExpectsTwentyFourBitIntegers) {
    tone(SampleFormat::float32, 2, 44100, 441).chunk("bext", bext(441000)).write(dir_ / "float.wav");
    const fs::path out = MetadataWAVConformer::convert(dir_ / "float.wav", dir_ / "float-48.wav", 48000, true);
    EXPECT_TRUE(SpotImportPlan::verifyResampledMetadata(dir_ / "float.wav", out, 44100, 48000, true));
    EXPECT_FALSE(SpotImportPlan::verifyResampledMetadata(dir_ / "float.wav", out, 44100, 48000, false));
}

TEST(IXMLTextTest, TagsAreFoundWithoutRegardToCase) {
    const QString text = QStringLiteral("<a><Rate> 48000 </rate><B><rate>1</rate></B></a>");
    EXPECT_EQ(spotinternal::tagValue(QStringLiteral("RATE"), text), QStringLiteral("48000"));
    EXPECT_EQ(spotinternal::block(QStringLiteral("b"), text), QStringLiteral("<B><rate>1</rate></B>"));
    EXPECT_EQ(spotinternal::replacingTagValue(QStringLiteral("rate"), text, QStringLiteral("9")),
              QStringLiteral("<a><Rate>9</rate><B><rate>1</rate></B></a>"));
    EXPECT_FALSE(spotinternal::tagValue(QStringLiteral("missing"), text));
    EXPECT_FALSE(spotinternal::block(QStringLiteral("a"), QStringLiteral("<a> unclosed")));
}

}  // namespace
}  // namespace lumeret
