/*
 * Runs whole renders and compares the resulting PCM codes with values computed separately from the
 * same test signals. A request goes through the fixture's render helper, which returns a path; the
 * tests then read that file back, inspect the cache folder and look at the event log. Covered are
 * delivery in place, decoding, channel and range selection, bit depth, sample rate, metadata,
 * pitch and destination folders. The failure and cancellation tests share one demand: no finished
 * output and no work file may stay behind.
 */
#include "../RenderTestSupport.h"

#include "fixtures/EncodedFixtures.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/TempDir.h"
#include "platform/AppInfo.h"
#include "platform/CancellationError.h"
#include "platform/CancellationToken.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/ChannelLayout.h"
#include "platform/audio/SampleRateConverter.h"
#include "platform/audio/TimePitch.h"
#include "transfer/TransferErrors.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace testsupport;
using namespace rendertest;
using fixtures::AiffBuilder;
using fixtures::SampleFormat;
using fixtures::WavBuilder;
using Range = TransferRequest::Range;

// Prefix of the expected failure strings, which consist of the error domain, a space and the code,
// as in file + " 263".
const QString file = NativeError::fileDomain;

// Each sine argument after the rate depends on the channel: 97, 194 and 291 Hz for the first
// three, for example. Swapped or repeated channels therefore cannot pass for the right ones.
std::vector<std::vector<double>> signal(size_t channels, size_t frames, double rate = 48000) {
    return fixtures::multichannel(channels, frames, [rate](size_t c, size_t n) {
        return fixtures::sine(n, rate, 97.0 * double(c + 1), 0.9 - 0.1 * double(c), 0.2 * double(c));
    });
}

// The buffer holds frames times channels, since samples of one frame lie side by side. The read
// has to deliver the full length in one call, otherwise the expectation fails.
std::vector<float> decodeAll(const std::filesystem::path& path) {
    AudioFile audio(path);
    std::vector<float> samples(size_t(audio.frameLength()) * size_t(audio.channelCount()));
    EXPECT_EQ(audio.readInterleaved(samples.data(), audio.frameLength()), audio.frameLength());
    return samples;
}

// Covers the codes from "from" up to but not including from + count. The end must not lie beyond
// the vector, as no bounds are checked.
std::vector<int64_t> slice(const std::vector<int64_t>& codes, size_t from, size_t count) {
    return std::vector<int64_t>(codes.begin() + long(from), codes.begin() + long(from + count));
}

// Gives every test its own temporary folder and renderer, so a cache hit can only come from a
// render made earlier in the same test. The dir member comes first because the cache path is built
// from it.
class TransferRenderWorkTest : public ::testing::Test {
protected:
    fixtures::TempDir dir;
    std::filesystem::path cacheFolder = dir / "cache";
    TransferRenderer renderer{cacheFolder};
    EventLog log;

    std::filesystem::path render(const TransferRequest& request,
                                 const std::optional<std::filesystem::path>& destination = std::nullopt) {
        return renderer.renderSynchronously(request, destination);
    }
    // Every finished file of the cache (hidden work files are checked separately).
    std::vector<std::string> cachedOutputs() {
        std::vector<std::string> outputs;
        for (const auto& name : filesBelow(cacheFolder)) {
            if (!std::filesystem::path(name).filename().string().starts_with('.')) outputs.push_back(name);
        }
        return outputs;
    }
};

TEST_F(TransferRenderWorkTest, WholeFileWithSafeNameIsDeliveredInPlace) {
    const auto source = dir / "Door_01.wav";
    WavBuilder().format(SampleFormat::int16, 2, 48000).samples(signal(2, 100)).write(source);
    // The returned path is the source itself. The step is logged as "hit" although the cache stays
    // empty.
    EXPECT_EQ(render(TransferRequest(source)), source);
    EXPECT_EQ(log.stepCaches(), std::vector<QString>{QStringLiteral("hit")});
    EXPECT_TRUE(cachedOutputs().empty());
}

TEST_F(TransferRenderWorkTest, UnsafeNameIsCopiedUnderItsSanitizedName) {
    const auto source = dir / "Café Door.WAV";
    WavBuilder().format(SampleFormat::int16, 2, 48000).samples(signal(2, 100)).write(source);
    const auto output = render(TransferRequest(source));
    // The accent is dropped, while the space and the upper-case extension are kept.
    EXPECT_EQ(output.filename(), "Cafe Door.WAV");
    // The copy sits exactly one folder below the cache root.
    EXPECT_EQ(output.parent_path().parent_path(), cacheFolder);
    EXPECT_EQ(fixtures::readFileBytes(output), fixtures::readFileBytes(source));
    // A repeated request has to find the first copy and not make a second one under a new name.
    EXPECT_EQ(render(TransferRequest(source)), output);
    EXPECT_TRUE(leftovers(cacheFolder).empty());
}

TEST_F(TransferRenderWorkTest, FlacIsDecodedWholeToTwentyFourBits) {
    if (!fixtures::ffmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    const auto source = dir / "Rain.flac";
    const auto sig = signal(2, 4000, 44100);
    fixtures::makeFlac(source, sig, 44100);
    const Pcm out = readPcm(render(TransferRequest(source)));
    EXPECT_EQ(out.rate, 44100u);
    EXPECT_EQ(out.bits, 24);
    ASSERT_EQ(out.channels, 2);
    for (size_t c = 0; c < 2; ++c) {
        std::vector<int64_t> expected;
        // The file holds 16-bit samples and the output 24-bit ones, so each code gains eight low
        // zero bits: 1000 becomes 256000. Exact equality rules out dither or rounding on the way.
        for (int64_t code : codesOf(sig[c], SampleFormat::int16)) expected.push_back(code * 256);
        EXPECT_EQ(out.codes[c], expected) << "channel " << c;
    }
}

// The CHAN chunk marks the source as quadraphonic, so the last check can tell a layout chosen for
// the selection from one merely copied from the source.
TEST_F(TransferRenderWorkTest, ChannelGroupsKeepTheirOrderAndLayout) {
    const auto sig = signal(4, 3000);
    const auto quad = dir / "Quad.aif";
    AiffBuilder()
        .format(SampleFormat::int24, 4, 48000)
        .samples(sig)
        .chunk("CHAN", fixtures::ByteWriter().u32be(ChannelLayout::quadraphonic).u32be(0).u32be(0).take())
        .write(quad);
    // One selected channel is tagged mono and two are tagged stereo, whichever they are and even
    // when repeated. All four in order keep the quadraphonic tag, and three have no tag to report.
    const struct {
        std::vector<int> channels;
        std::optional<uint32_t> layout;
    } cases[] = {
        {{2, 0}, ChannelLayout::stereo},
        {{0, 1, 2, 3}, ChannelLayout::quadraphonic},
        {{3}, ChannelLayout::mono},
        {{0, 1, 2}, std::nullopt},  // discrete, which WAV stores without a mask
        {{1, 1}, ChannelLayout::stereo},
    };
    for (const auto& c : cases) {
        const auto output = render(TransferRequest(quad, std::nullopt, c.channels));
        const Pcm out = readPcm(output);
        ASSERT_EQ(out.channels, int(c.channels.size()));
        for (size_t i = 0; i < c.channels.size(); ++i) {
            // Output channel i must carry the source channel named at position i. For {2, 0} the
            // first output channel is source channel 2, so sorting the list would fail here.
            EXPECT_EQ(out.codes[i], codesOf(sig[size_t(c.channels[i])], SampleFormat::int24)) << i;
        }
        EXPECT_EQ(AudioFile(output).channelLayoutTag(), c.layout) << c.channels.size();
    }
}

TEST_F(TransferRenderWorkTest, RangeRendersExactlyItsFrames) {
    const auto sig = signal(2, 120000);
    const auto source = dir / "Long.aiff";
    AiffBuilder().format(SampleFormat::int24, 2, 48000).samples(sig).write(source);
    // Seconds 1.0 to 2.0 at 48 kHz are frames 48000 up to 96000, hence a slice of 48000 starting
    // at 48000.
    const Pcm ranged = readPcm(render(TransferRequest(source, Range{1.0, 2.0})));
    ASSERT_EQ(ranged.frames(), 48000);
    EXPECT_EQ(ranged.codes[0], slice(codesOf(sig[0], SampleFormat::int24), 48000, 48000));
    EXPECT_EQ(ranged.codes[1], slice(codesOf(sig[1], SampleFormat::int24), 48000, 48000));
    // Past the end the range stops at the last frame.
    const Pcm tail = readPcm(render(TransferRequest(source, Range{2.4, 9.0}, {1})));
    EXPECT_EQ(tail.codes[0], slice(codesOf(sig[1], SampleFormat::int24), 115200, 4800));
}

TEST_F(TransferRenderWorkTest, GuardedSeekRefusesPositionsOutsideTheFile) {
    const auto source = dir / "Seek.aif";
    AiffBuilder().format(SampleFormat::int16, 1, 48000).samples({fixtures::sine(100, 48000, 440)}).write(source);
    AudioFile audio(source);
    // The file has 100 frames. Position 40 is accepted, 101 and -1 are refused, and a refused seek
    // must leave the position at 40 so that a later read does not start somewhere unexpected.
    EXPECT_TRUE(LumeretSeekAudioFile(audio, 40));
    EXPECT_EQ(audio.framePosition(), 40);
    EXPECT_FALSE(LumeretSeekAudioFile(audio, 101));
    EXPECT_FALSE(LumeretSeekAudioFile(audio, -1));
    EXPECT_EQ(audio.framePosition(), 40);
}

TEST_F(TransferRenderWorkTest, BitDepthFollowsTheRequest) {
    const auto sig = signal(2, 2000);
    const auto source = dir / "Depth.aif";
    AiffBuilder().format(SampleFormat::int24, 2, 48000).samples(sig).write(source);
    const auto codes24 = codesOf(sig[1], SampleFormat::int24);
    for (int bits : {16, 24, 32}) {
        const Pcm out = readPcm(render(TransferRequest(source, std::nullopt, {1}, bits)));
        EXPECT_EQ(out.bits, bits);
        std::vector<int64_t> expected;
        // Dividing by 8388608, which is 2 to the power 23, turns a 24-bit code into a fraction of
        // full scale: 4194304 becomes 0.5. That fraction is then encoded at the requested depth
        // for the comparison.
        for (int64_t code : codes24) expected.push_back(codeAt(double(code) / 8388608.0, bits));
        EXPECT_EQ(out.codes[0], expected) << bits;
    }
}

TEST_F(TransferRenderWorkTest, BadRequestsFailWithoutLeavingAnything) {
    const auto source = dir / "Two.aif";
    AiffBuilder().format(SampleFormat::int16, 2, 48000).samples(signal(2, 4800)).write(source);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The source has 4800 frames, 0.1 s, so a range starting at 0.2 s lies wholly behind it. An
    // end of 1e300 is an error and is not cut back to the last frame, unlike the 9.0 s end in the
    // range test. The last row would be delivered in place without rendering, yet it still has to
    // report that the file is gone.
    const struct {
        const char* what;
        TransferRequest request;
        QString expected;
    } cases[] = {
        {"missing channels", TransferRequest(source, std::nullopt, {7, -1}), file + " 1570"},
        {"range after the end", TransferRequest(source, Range{0.2, 0.3}), file + " 263"},
        {"reversed range", TransferRequest(source, Range{0.05, 0.01}), file + " 263"},
        {"range that is not a number", TransferRequest(source, Range{nan, 0.05}), file + " 263"},
        {"huge range", TransferRequest(source, Range{0, 1e300}), file + " 263"},
        {"unwritable bit depth", TransferRequest(source, std::nullopt, {0}, 12), file + " 512"},
        {"vanished source", TransferRequest(dir / "Gone.aif", std::nullopt, {0}), file + " 260"},
        {"vanished source delivered in place", TransferRequest(dir / "Gone.wav"), file + " 260"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nativeFailure([&] { render(c.request); }), c.expected) << c.what;
    }
    // Over all eight rows only one failure is logged as a problem with creating the output; the
    // others must not raise that event.
    EXPECT_EQ(log.count(QStringLiteral("transfer_output_create_failed")), 1);
    EXPECT_TRUE(cachedOutputs().empty());
    // Checked separately from the finished outputs, because cachedOutputs passes over names that
    // begin with a dot.
    EXPECT_TRUE(leftovers(cacheFolder).empty());
}

TEST_F(TransferRenderWorkTest, Mp3IsPreparedAtTheSessionRate) {
    if (!fixtures::ffmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    const auto source = dir / "Song.mp3";
    fixtures::makeMp3(source, 2, 44100, 1.0);
    const auto decoded = decodeAll(source);
    // Only the session rate varies between the two requests, so any difference in the results
    // comes from it.
    auto request = [&](double rate) {
        return TransferRequest(source, std::nullopt, {}, 24, 0, true, std::nullopt, {}, std::nullopt, std::nullopt,
                               rate, true);
    };
    const Pcm converted = readPcm(render(request(48000)));
    EXPECT_EQ(converted.rate, 48000u);
    // The expected codes come from decoding the MP3 directly and converting that with the same
    // converter, so the render must add no processing beyond the 24-bit encoding.
    EXPECT_EQ(converted.codes, codesOfInterleaved(SampleRateConverter::convert(decoded, 2, 44100, 48000), 2, 24));
    const auto events = log.details(QStringLiteral("mp3_pcm_prepared"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value(QStringLiteral("session_rate")), QStringLiteral("48000.0"));
    EXPECT_EQ(events[0].value(QStringLiteral("metadata")), QStringLiteral("container_tags_not_preserved"));

    // A session rate of 500000 is not adopted: the output stays at the file's own 44100 Hz and
    // matches the decoded samples without conversion.
    const Pcm ownRate = readPcm(render(request(500000)));
    EXPECT_EQ(ownRate.rate, 44100u);
    EXPECT_EQ(ownRate.codes, codesOfInterleaved(decoded, 2, 24));
}

// Two routes lead from one poly WAV. An ordinary selection keeps bext and iXML and lands in a
// folder with the "-metadata-v1" suffix. A selection with repeated channels loses them, lands in a
// folder without that suffix and logs the loss.
TEST_F(TransferRenderWorkTest, PolyWAVSelectionsKeepTheirMetadata) {
    const auto sig = signal(3, 9600);
    const auto source = dir / "Scene.wav";
    WavBuilder()
        .format(SampleFormat::int24, 3, 48000)
        .samples(sig)
        .chunk("bext", fixtures::bextChunk("Scene", "Rec", "R1", "2024-05-06", "07:08:09", 48000))
        .chunk("iXML", fixtures::ixmlChunk("<BWFXML><PROJECT>Film</PROJECT></BWFXML>"))
        .write(source);
    const auto output = render(TransferRequest(source, Range{0.05, 0.15}, {1}));
    EXPECT_TRUE(QString::fromStdString(output.parent_path().filename().string()).endsWith(QStringLiteral("-metadata-v1")));
    const auto chunks = riffChunks(fixtures::readFileBytes(output));
    EXPECT_NO_THROW(payloadOf(chunks, "bext"));
    EXPECT_NO_THROW(payloadOf(chunks, "iXML"));
    const Pcm out = readPcm(output);
    ASSERT_EQ(out.channels, 1);
    // The range from 0.05 to 0.15 s starts at frame 2400 and spans 4800 frames of source channel
    // 1.
    EXPECT_EQ(out.codes[0], slice(codesOf(sig[1], SampleFormat::int24), 2400, 4800));
    EXPECT_EQ(log.count(QStringLiteral("dialogue_wav_prepared")), 1);

    // The extractor refuses repeated channels; the decoder delivers them without the metadata.
    const auto fallback = render(TransferRequest(source, std::nullopt, {0, 0}));
    EXPECT_FALSE(QString::fromStdString(fallback.parent_path().filename().string()).endsWith(QStringLiteral("-metadata-v1")));
    const Pcm twice = readPcm(fallback);
    EXPECT_EQ(twice.codes[0], codesOf(sig[0], SampleFormat::int24));
    EXPECT_EQ(twice.codes[1], twice.codes[0]);
    const auto partial = log.details(QStringLiteral("metadata_partial"));
    // One event for two renders: the selection that kept its metadata must not report a partial
    // result.
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial[0].value(QStringLiteral("reason")), QStringLiteral("dialogue_wav_unavailable"));
    EXPECT_TRUE(leftovers(cacheFolder).empty());
}

TEST_F(TransferRenderWorkTest, PitchRendersFromOneCachedIntermediate) {
    const auto source = dir / "Whistle.wav";
    WavBuilder().format(SampleFormat::int16, 2, 48000).samples(signal(2, 24000)).write(source);
    const TransferRequest kept(source, Range{0.0, 0.5}, {0}, 24, 5);
    const auto output = render(kept);
    EXPECT_EQ(QString::fromStdString(output.stem().string()),
              QStringLiteral("Whistle_mvFragment_") + AppInfo::compactName() + QStringLiteral("Pitch"));

    // The intermediate is the unpitched selection; the output is its pitch render at 24 bits.
    const auto intermediate = renderer.renderSynchronously(TransferRequest(source, Range{0.0, 0.5}, {0}));
    const auto expected = TimePitch::renderBuffer(decodeAll(intermediate), 1, 48000, 5, true);
    const Pcm out = readPcm(output);
    EXPECT_EQ(out.bits, 24);
    EXPECT_EQ(out.rate, 48000u);
    EXPECT_EQ(out.codes, codesOfInterleaved(expected, 1, 24));

    // With the last argument false, pitch changes the length as tape speed does. The selection has
    // 24000 frames; 12 semitones up doubles the speed and gives 12000, and 12 down halves it and
    // gives 48000.
    const struct {
        float semitones;
        int64_t frames;
    } tape[] = {{12, 12000}, {-12, 48000}, {15, 12000}};  // 15 is clamped to 12
    for (const auto& t : tape) {
        const Pcm shifted = readPcm(render(TransferRequest(source, Range{0.0, 0.5}, {0}, 24, t.semitones, false)));
        EXPECT_EQ(shifted.frames(), t.frames) << t.semitones;
    }
    // Five requests for the same selection, four of them pitched, have been served by a single
    // preparation of the WAV.
    EXPECT_EQ(log.count(QStringLiteral("dialogue_wav_prepared")), 1);
    EXPECT_TRUE(leftovers(cacheFolder).empty());
}

TEST_F(TransferRenderWorkTest, PitchOutsideTheRangeIsRefused) {
    const auto source = dir / "P.wav";
    WavBuilder().format(SampleFormat::int16, 1, 48000).samples(signal(1, 4800)).write(source);
    TransferRequest request(source, std::nullopt, {}, 24, 3);
    // The constructor would limit the value, so the field is written directly to reach the check
    // inside the render itself.
    request.pitchSemitones = 20;  // set past the constructor's clamp
    EXPECT_EQ(nativeFailure([&] { render(request); }), transferPitchErrorDomain + QStringLiteral(" 1"));
    EXPECT_TRUE(leftovers(cacheFolder).empty());
    // The unpitched intermediate may stay in the cache, so the test looks only for names
    // containing "Pitch" and does not demand an empty folder.
    for (const auto& name : cachedOutputs()) EXPECT_EQ(name.find("Pitch"), std::string::npos) << name;
}

TEST_F(TransferRenderWorkTest, CancellingAnMp3PreparationLeavesNothingBehind) {
    if (!fixtures::ffmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    const auto source = dir / "Talk.mp3";
    fixtures::makeMp3(source, 1, 44100, 1.0);
    const TransferRequest request(source, std::nullopt, {}, 24, 0, true, std::nullopt, {}, std::nullopt,
                                  std::nullopt, 48000.0, true);
    std::atomic<int> calls = 0;
    {
        // Throwing on the fourth consultation stops the work after three checks have passed, not
        // right at the start. The hook lives in its own block so that it is gone before the
        // request is rendered again, when one second of audio must come out as 48000 frames.
        CancellationHook hook([&](DiagnosticArea area) {
            EXPECT_EQ(area, DiagnosticArea::proTools);
            if (++calls == 4) throw CancellationError();
        });
        EXPECT_THROW(render(request), CancellationError);
    }
    // The count also shows that the render did not go on asking after the exception was thrown.
    EXPECT_EQ(calls.load(), 4);
    EXPECT_TRUE(cachedOutputs().empty());
    EXPECT_TRUE(leftovers(cacheFolder).empty());
    // Nothing poisoned: the same request renders in full afterwards.
    EXPECT_EQ(readPcm(render(request)).frames(), 48000);
}

// A synchronous render answers its caller's token; an uncancelled token changes nothing.
TEST_F(TransferRenderWorkTest, ACancelledSynchronousRenderLeavesNothingBehind) {
    const auto source = dir / "Door.wav";
    WavBuilder().format(SampleFormat::int16, 2, 48000).samples(signal(2, 40000)).write(source);
    const TransferRequest request(source, Range{0.1, 0.7}, {1});
    const CancellationToken cancelled;
    // The token is cancelled before the call, so the render has to notice it without any change
    // from another thread.
    cancelled.cancel();
    EXPECT_THROW(renderer.renderSynchronously(request, std::nullopt, nullptr, &cancelled), CancellationError);
    EXPECT_TRUE(cachedOutputs().empty());
    EXPECT_TRUE(leftovers(cacheFolder).empty());
    const CancellationToken running;
    // From 0.1 to 0.7 s is 0.6 s, or 28800 frames at 48 kHz, all within the 40000 of the source.
    EXPECT_EQ(readPcm(renderer.renderSynchronously(request, std::nullopt, nullptr, &running)).frames(), 28800);
}

TEST_F(TransferRenderWorkTest, SourceChangingDuringTheRenderIsNotKept) {
    if (!fixtures::ffmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    const auto source = dir / "Moving.mp3";
    // One change leaves the content alone and moves only the modification time, the other cuts the
    // file to a third of its size. Both must count as a changed source.
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"touched", [&] { setModified(source, std::chrono::hours(2)); }},
        {"shrunk", [&] { std::filesystem::resize_file(source, std::filesystem::file_size(source) / 3); }},
    };
    for (const auto& change : changes) {
        // The file is written anew for each row, because the change made in the previous row
        // altered it.
        fixtures::makeMp3(source, 1, 44100, 1.0);
        const TransferRequest request(source, std::nullopt, {}, 24, 0, true, std::nullopt, {}, std::nullopt,
                                      std::nullopt, 48000.0, true);
        std::atomic<int> calls = 0;
        {
            CancellationHook hook([&](DiagnosticArea) {
                // The change happens during the third consultation, when the render is already
                // under way, so a check made only at the start would not see it.
                if (++calls == 3) change.change();
            });
            EXPECT_EQ(nativeFailure([&] { render(request); }), file + " 259") << change.what;
        }
        EXPECT_TRUE(cachedOutputs().empty()) << change.what;
        EXPECT_TRUE(leftovers(cacheFolder).empty()) << change.what;
    }
}

TEST_F(TransferRenderWorkTest, DestinationFolders) {
    const auto source = dir / "Door.aif";
    AiffBuilder().format(SampleFormat::int16, 2, 48000).samples(signal(2, 480)).write(source);
    const TransferRequest request(source, std::nullopt, {0}, 24, 0, true, std::nullopt, {}, 2);

    // A missing folder is created; a taken name moves on before the label.
    const auto destination = dir / "out" / "deep";
    // Channel 0 of a two-channel source is labelled L, and the rendered AIFF selection is written
    // as a WAV.
    EXPECT_EQ(render(request, destination), destination / "Door.L.wav");
    EXPECT_EQ(render(request, destination), destination / "Door_1.L.wav");

    // A file where the folder should be: an error, and nothing written anywhere.
    fixtures::writeFileBytes(dir / "blocked", text("x"));
    EXPECT_NE(nativeFailure([&] { render(request, dir / "blocked"); }), QStringLiteral("<none>"));
    EXPECT_NE(nativeFailure([&] { render(request, dir / "blocked" / "sub"); }), QStringLiteral("<none>"));
    // The two earlier deliveries succeeded, so an empty cache also shows that they were rendered
    // straight into the folder.
    EXPECT_TRUE(cachedOutputs().empty());
    EXPECT_TRUE(leftovers(dir.path()).empty());

    // An unchanged source delivered beside itself is the source; elsewhere it is a copy.
    EXPECT_EQ(render(TransferRequest(source), dir.path()), source);
    // The copy keeps the plain source name without a number, as Door.L.wav and Door_1.L.wav do not
    // collide with it.
    EXPECT_EQ(render(TransferRequest(source), destination), destination / "Door.aif");
}

}  // namespace
}  // namespace lumeret
