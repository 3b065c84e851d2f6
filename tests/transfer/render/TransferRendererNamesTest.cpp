/*
 * Checks how TransferRenderer names its output: the key hashed from a request and a modification
 * time, the bucket key a plan reports, and the stem and channel label of the output file. The key
 * tests write the key text out by hand and hash it with their own FNV-1a, so a change in the order
 * or spelling of its fields fails here. The plan tests write short WAV files into a temporary
 * directory and pass requests on them to outputPlan, whose answer depends on the file's names,
 * mask and timestamp. No test here renders audio.
 */
#include "../RenderTestSupport.h"

#include "fixtures/RiffBuilder.h"
#include "fixtures/TempDir.h"
#include "platform/AppInfo.h"
#include "transfer/render/TransferRenderer.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace testsupport;
using fixtures::SampleFormat;
using fixtures::WavBuilder;
using Range = TransferRequest::Range;

// 64-bit FNV-1a, kept separate from the renderer so that the tests do not check the hash against
// itself. Each byte is XORed in before the multiplication, and the product wraps modulo 2^64. The
// cast to uint8_t matters where char is signed: a byte above 0x7F would otherwise be sign-extended
// and flip the upper bits. QString::number gives lowercase hex without leading zeros.
QString fnv1a(const QByteArray& text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char byte : text) hash = (hash ^ uint8_t(byte)) * 0x100000001b3ull;
    return QString::number(hash, 16);
}

// Builds a track list whose channel and interleave indexes both count from 1, so names[0] belongs
// to channel index 0 of a request. Names go in unescaped and must not contain XML markup
// characters.
std::string ixmlNames(const std::vector<std::string>& names) {
    std::string xml = "<BWFXML><TRACK_LIST><TRACK_COUNT>" + std::to_string(names.size()) + "</TRACK_COUNT>";
    for (size_t i = 0; i < names.size(); ++i) {
        xml += "<TRACK><CHANNEL_INDEX>" + std::to_string(i + 1) + "</CHANNEL_INDEX><INTERLEAVE_INDEX>" +
               std::to_string(i + 1) + "</INTERLEAVE_INDEX><NAME>" + names[i] + "</NAME></TRACK>";
    }
    return xml + "</TRACK_LIST></BWFXML>";
}

// A small 16-bit WAV; names become an iXML track list, a mask makes the format extensible.
std::filesystem::path makeWav(const fixtures::TempDir& dir, const std::string& name, uint16_t channels,
                              const std::vector<std::string>& names = {}, std::optional<uint32_t> mask = {}) {
    WavBuilder builder;
    // 480 frames at 48 kHz last 10 ms, which is why ranges such as 0.001 to 0.005 lie inside these
    // files. Each channel gets its own frequency: 100 Hz, 200 Hz and so on.
    builder.format(SampleFormat::int16, channels, 48000)
        .samples(fixtures::multichannel(channels, 480, [](size_t c, size_t n) {
            return fixtures::sine(n, 48000, 100.0 * double(c + 1), 0.5);
        }));
    if (mask) builder.extensible(*mask);
    if (!names.empty()) builder.chunk("iXML", fixtures::ixmlChunk(ixmlNames(names)));
    const auto path = dir / name;
    builder.write(path);
    return path;
}

TEST(TransferRendererNamesTest, KeyHashesTheDocumentedKeyText) {
    const std::filesystem::path source = "/library/Take 1.wav";
    const TransferRequest plain(source);
    // Absent values still take up their field: no range is nil, no label is an empty field between
    // two bars, and no channel count is 0. Whole numbers among the floating-point fields keep one
    // decimal, so 0 is written 0.0.
    EXPECT_EQ(TransferRenderer::key(plain, 0), fnv1a("/library/Take 1.wav|0.0|nil|[]|24|0.0|true||[]|0"));

    const TransferRequest full(source, Range{1.0, 2.5}, {0, 2}, 16, -3.5f, false,
                               TransferRequest::ChannelLabel{QStringLiteral("Boom")},
                               {QStringLiteral("A \"B\""), QStringLiteral("C\\D")}, 3);
    // Quotes and backslashes inside channel names are escaped in the key text, and the C++ literal
    // escapes them once more: the name C\D appears in the text as C\\D. The fractional
    // modification time is kept, not rounded to seconds.
    EXPECT_EQ(TransferRenderer::key(full, 1700000000.25),
              fnv1a("/library/Take 1.wav|1700000000.25|(1.0...2.5)|[0, 2]|16|-3.5|false|Boom|"
                    "[\"A \\\"B\\\"\", \"C\\\\D\"]|3"));

    const TransferRequest mp3("/library/Song.MP3", std::nullopt, {}, 24, 0, true, std::nullopt, {}, std::nullopt,
                              std::nullopt, 48000.0, true);
    // A prepared MP3 adds one last field with the session rate. The upper-case extension shows
    // that the check ignores case, while the path itself goes into the key as it was spelled.
    EXPECT_EQ(TransferRenderer::key(mp3, 0), fnv1a("/library/Song.MP3|0.0|nil|[]|24|0.0|true||[]|0|mp3pcm:48000.0"));
    // The hex is not padded to sixteen digits, so a leading zero would mean that the format of the
    // key had changed.
    EXPECT_FALSE(TransferRenderer::key(plain, 0).startsWith(QLatin1Char('0')));
}

TEST(TransferRendererNamesTest, KeyIgnoresTheNameCodeAndFollowsModificationAndSessionRate) {
    const std::filesystem::path source = "/library/a.wav";
    const TransferRequest a(source, Range{0.5, 1.0}, {1});
    TransferRequest coded = a;
    coded.spotNameCode = QStringLiteral("S1");
    // The name code changes the file name, as the stem tests show, but not the samples, so both
    // requests share one key.
    EXPECT_EQ(TransferRenderer::key(a, 10), TransferRenderer::key(coded, 10));
    // One microsecond is enough to give a new key, so the time must not be shortened to fewer
    // decimals than that.
    EXPECT_NE(TransferRenderer::key(a, 10), TransferRenderer::key(a, 10.000001));
    // Negative zero compares equal to zero but would print with a minus sign. The key has to treat
    // both alike, for the pitch as well as for the modification time.
    EXPECT_EQ(TransferRenderer::key(a, 0), TransferRenderer::key(TransferRequest(source, Range{0.5, 1.0}, {1}, 24, -0.0f), -0.0));

    // The rate counts only together with the last flag. With the flag set, 48000 and 44100 give
    // different keys; without it the rate is left out, and both requests share one key.
    auto mp3 = [](double rate, bool prepares) {
        return TransferRequest("/library/s.mp3", std::nullopt, {}, 24, 0, true, std::nullopt, {}, std::nullopt,
                               std::nullopt, rate, prepares);
    };
    EXPECT_NE(TransferRenderer::key(mp3(48000, true), 5), TransferRenderer::key(mp3(44100, true), 5));
    EXPECT_EQ(TransferRenderer::key(mp3(48000, false), 5), TransferRenderer::key(mp3(44100, false), 5));
}

TEST(TransferRendererNamesTest, TouchingTheSourceChangesItsBucket) {
    fixtures::TempDir dir;
    const auto source = makeWav(dir, "Door.wav", 2);
    TransferRenderer renderer(dir / "cache");
    const TransferRequest request(source, Range{0.001, 0.005});
    const auto before = renderer.outputPlan(request).bucketKey;
    // The plan reads the timestamp anew on each call: the same request object gives another bucket
    // after the file's time moves back five hours, so output made from the older file is not found
    // for the newer one.
    rendertest::setModified(source, std::chrono::hours(-5));
    EXPECT_NE(renderer.outputPlan(request).bucketKey, before);
}

TEST(TransferRendererNamesTest, OutputPlanStemsAndLabels) {
    fixtures::TempDir dir;
    TransferRenderer renderer(dir / "cache");
    const auto dialog = makeWav(dir, "Dialog Take 3.wav", 2, {"Boom", "Lav 1"});
    // Names such as Ch 1, Channel 2, ch3 and CH4 count as generic, so the label comes from the
    // speaker position instead. Mask 0x33 sets bits 0, 1, 4 and 5; channel 3 takes the fourth set
    // bit and becomes Rs.
    const auto quad = makeWav(dir, "Quad.wav", 4, {"Ch 1", "Channel 2", "ch3", "CH4"}, 0x33);
    // Six generic names without a mask offer no speaker position, so channel 4 falls back to its
    // number counted from 1, Ch5.
    const auto six = makeWav(dir, "Six.wav", 6, {"Ch 1", "Ch 2", "Ch 3", "Ch 4", "Ch 5", "Ch 6"});
    const auto bare = makeWav(dir, "Bare.wav", 2);
    const auto door = makeWav(dir, "Door.wav", 2);
    // Never created on disk. The case that uses it passes a channel count of 6, and the plan must
    // then reach its label without opening the file.
    const std::filesystem::path missing = dir / "Missing.wav";
    // Taken from AppInfo rather than spelled out, so the expected stems follow the application's
    // name.
    const QString pitch = QStringLiteral("_") + AppInfo::compactName() + QStringLiteral("Pitch");
    using Label = TransferRequest::ChannelLabel;

    // The expected stem starts with the source stem, then takes _mvFragment for a range, the pitch
    // suffix or the name code, and last a dot and the label. Slashes become hyphens and leading
    // dots are dropped: ../../x turns into ..-..-x and then -..-x. An explicit label is cleaned in
    // the stem only and reported as given, M/S, while a label taken from the channel names is
    // reported already cleaned, Lav-2. The fragment case asks for seconds 1 to 2 of a 10 ms file,
    // so planning does not compare the range with the length.
    const struct {
        const char* what;
        TransferRequest request;
        QString stem;
        std::optional<QString> label;
    } cases[] = {
        {"embedded name", TransferRequest(dialog, Range{1.0, 2.0}, {1}), QStringLiteral("Dialog Take 3_mvFragment.Lav 1"),
         QStringLiteral("Lav 1")},
        {"quad generic 0", TransferRequest(quad, std::nullopt, {0}), QStringLiteral("Quad.L"), QStringLiteral("L")},
        {"quad generic 3", TransferRequest(quad, std::nullopt, {3}), QStringLiteral("Quad.Rs"), QStringLiteral("Rs")},
        {"six generic", TransferRequest(six, std::nullopt, {4}), QStringLiteral("Six.Ch5"), QStringLiteral("Ch5")},
        {"no embedded names", TransferRequest(bare, std::nullopt, {1}), QStringLiteral("Bare"), std::nullopt},
        {"count 2 index 0", TransferRequest(bare, std::nullopt, {0}, 24, 0, true, std::nullopt, {}, 2),
         QStringLiteral("Bare.L"), QStringLiteral("L")},
        {"count 2 index 1", TransferRequest(bare, std::nullopt, {1}, 24, 0, true, std::nullopt, {}, 2),
         QStringLiteral("Bare.R"), QStringLiteral("R")},
        {"count 1", TransferRequest(bare, std::nullopt, {0}, 24, 0, true, std::nullopt, {}, 1), QStringLiteral("Bare"),
         std::nullopt},
        {"count 6 without opening", TransferRequest(missing, std::nullopt, {4}, 24, 0, true, std::nullopt, {}, 6),
         QStringLiteral("Missing.Ch5"), QStringLiteral("Ch5")},
        {"given names", TransferRequest(bare, std::nullopt, {1}, 24, 0, true, std::nullopt,
                                        {QStringLiteral("Boom"), QStringLiteral("Lav/2")}, 2),
         QStringLiteral("Bare.Lav-2"), QStringLiteral("Lav-2")},
        {"two channels", TransferRequest(dialog, std::nullopt, {0, 1}), QStringLiteral("Dialog Take 3"), std::nullopt},
        {"explicit label", TransferRequest(bare, std::nullopt, {0, 1}, 24, 0, true, Label{QStringLiteral("M/S")}),
         QStringLiteral("Bare.M-S"), QStringLiteral("M/S")},
        {"pitch", TransferRequest(door, std::nullopt, {}, 24, 3), QStringLiteral("Door") + pitch, std::nullopt},
        {"pitch label", TransferRequest(door, std::nullopt, {0}, 24, 3, true, Label{QStringLiteral("L")}),
         QStringLiteral("Door") + pitch + QStringLiteral(".L"), QStringLiteral("L")},
        {"code", TransferRequest(door, Range{0, 0.005}, {}, 24, 0, true, std::nullopt, {}, std::nullopt,
                                 QStringLiteral("S7")),
         QStringLiteral("Door_mvFragment_S7"), std::nullopt},
        {"unsafe code", TransferRequest(door, std::nullopt, {}, 24, 0, true, std::nullopt, {}, std::nullopt,
                                        QStringLiteral("../../x")),
         QStringLiteral("Door_-..-x"), std::nullopt},
    };
    for (const auto& c : cases) {
        // Stem and label are checked separately because they can differ, as they do for M/S. The
        // fragment flag follows the presence of a range alone.
        const auto plan = renderer.outputPlan(c.request);
        EXPECT_EQ(plan.stem, c.stem) << c.what;
        EXPECT_EQ(plan.channelLabel, c.label) << c.what;
        EXPECT_EQ(plan.fileExtension, QStringLiteral("wav")) << c.what;
        EXPECT_EQ(plan.isFragment, c.request.range.has_value()) << c.what;
    }
}

TEST(TransferRendererNamesTest, BucketOfEditedPolyWAVsCarriesTheMetadataSuffix) {
    fixtures::TempDir dir;
    TransferRenderer renderer(dir / "cache");
    const auto wav = makeWav(dir, "Take.wav", 2, {"Boom", "Lav"});
    std::filesystem::copy_file(wav, dir / "Take.aif");  // not a WAV extension
    // The name promises a WAV but the content is not one. outputPlan must still return a plan,
    // just without the suffix.
    fixtures::writeFileBytes(dir / "Broken.wav", text("not a wav at all"));

    const TransferRequest edited(wav, std::nullopt, {0});
    // The suffix marks WAV output whose metadata is edited: a channel selection or a range on a
    // readable file. The untouched file has nothing to edit, and the pitched request goes without
    // the suffix although it selects a channel. Take.aif holds the same bytes as Take.wav, so its
    // case shows that the extension decides too.
    const struct {
        TransferRequest request;
        bool metadataBucket;
    } cases[] = {
        {edited, true},
        {TransferRequest(wav, Range{0, 0.005}), true},
        {TransferRequest(wav), false},
        {TransferRequest(wav, std::nullopt, {0}, 24, 2), false},
        {TransferRequest(dir / "Take.aif", std::nullopt, {0}), false},
        {TransferRequest(dir / "Broken.wav", std::nullopt, {0}), false},
    };
    for (const auto& c : cases) {
        // Only the ending is compared, since the part before it depends on the temporary path and
        // the file's timestamp.
        EXPECT_EQ(renderer.outputPlan(c.request).bucketKey.endsWith(QStringLiteral("-metadata-v1")), c.metadataBucket)
            << c.request.sourceURL << " " << c.request.channels.size();
    }
}

}  // namespace
}  // namespace lumeret
