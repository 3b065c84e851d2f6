// The scan's one-open header reader against the readers it stands in for: on every file the embedded
// metadata is the WAV metadata reader's and the technical description the audio layer's; plain files
// are described by the walk itself, everything unusual is left to the audio layer.
#include "catalogue/metadata/AudioHeaderReader.h"
#include "catalogue/metadata/WAVMetadataReader.h"
#include "platform/audio/AudioDescription.h"
#include "platform/audio/AudioFileWriter.h"

#include "fixtures/ByteWriter.h"
#include "fixtures/EncodedFixtures.h"
#include "fixtures/FaultyShare.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"
#include "platform/NativeError.h"
#include "platform/audio/AudioFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

namespace lumeret {
namespace {

using namespace fixtures;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// One ramp per channel, each with narrower bounds than the one before: channel 0 gets -0.5 to 0.5,
// channel 1 gets -0.4 to 0.4. The signal's outer size is the channel count, which has to match the
// format given to the builder.
std::vector<std::vector<double>> ramps(int channels, size_t frames) {
    std::vector<std::vector<double>> signal;
    for (int c = 0; c < channels; ++c) signal.push_back(ramp(frames, -0.5 + 0.1 * c, 0.5 - 0.1 * c));
    return signal;
}

// Callers pass only the elements inside the root. The XML declaration and the BWFXML root are
// added here, so each body ends up in a complete document.
Bytes ixml(const std::string& body) {
    return ixmlChunk("<?xml version=\"1.0\"?><BWFXML>" + body + "</BWFXML>");
}

// The ISFT text is nine bytes with its terminating zero, so the second zero is the pad byte that
// an odd sub-chunk needs. The sub-chunk after it is called "data" but lies inside the list: a walk
// that steps into lists, or searches for the id, would take its four bytes for the sound.
Bytes listWithDataSubChunk() {
    ByteWriter w;
    w.fourcc("INFO").fourcc("ISFT").u32le(9).text("wavefile").u8(0).u8(0);
    w.fourcc("data").u32le(4).text("abcd");
    return w.take();
}

// Drops bytes from the end while the sizes stated in the headers stay as they were. The drop must
// not exceed the length, since the subtraction is unsigned.
Bytes cut(Bytes bytes, size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

// Adds filler after the finished file, outside what its headers account for. The value 0x55 is the
// letter U, so the tail spells no chunk id used here.
Bytes appended(Bytes bytes, size_t extra) {
    bytes.resize(bytes.size() + extra, 0x55);
    return bytes;
}

// A second "fmt " chunk that states another rate, after the first.
Bytes twoFormats() {
    // This builder only lends its format payload. The file itself keeps its own first format
    // chunk, so the two chunks contradict each other.
    const WavBuilder other = WavBuilder().format(SampleFormat::int16, 2, 44100);
    return WavBuilder().samples(ramps(2, 480)).chunk("fmt ", other.fmtPayload()).build();
}

// 30 stereo 16-bit frames, and a sound chunk body that holds them.
Bytes soundBytes() {
    // Two channels of two bytes make four bytes a frame, and 30 frames make 120 bytes. Multiplying
    // by 7 wraps in the byte (37 gives 259, stored as 3), but no value repeats within the 120.
    Bytes sound(120);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = uint8_t(i * 7);
    return sound;
}

// An AIFF sound chunk body opens with two big-endian 32-bit fields, offset and block size, both
// zero here, so the samples begin right after those eight bytes. The builder adds the id and size
// when it places the chunk.
Bytes soundChunk() { return ByteWriter().u32be(0).u32be(0).bytes(soundBytes()).take(); }

// One file of the fixture table: how to make it and which of the two readers has to describe it.
struct Case {
    // Also the file name, extension included, in a directory that the cases share, so it must be
    // unique. Some names deliberately carry an extension that contradicts the content.
    std::string name;
    // True when the walk must describe the file itself (the point of the reader).
    bool walked;
    // Writes the finished file at the first path. The second is a directory for intermediate
    // files, which only the cases that encode from a source need.
    std::function<void(const fs::path&, const fs::path& work)> make;
    // The case is left out of the run when ffmpeg is not installed.
    bool needsFfmpeg = false;
};

// Turns a function that returns a whole file into a Case::make. The bytes are built when the case
// runs, not when the table is filled, so the table itself holds no file contents.
std::function<void(const fs::path&, const fs::path&)> bytes(std::function<Bytes()> build) {
    return [build](const fs::path& path, const fs::path&) { writeFileBytes(path, build()); };
}

// Builds the table in three parts: a grid of sample format, container and plain or extensible
// header, then single arrangements made by hand, then files from ffmpeg. The grid alone gives 7 x
// 3 x 2 = 42 cases.
std::vector<Case> cases() {
    std::vector<Case> list;
    // The grid runs through every format in this list. Of these, 8-bit is expected to go to the
    // audio layer in both header forms, and 20-bit only in the plain form.
    const SampleFormat formats[] = {SampleFormat::int8,  SampleFormat::int16,   SampleFormat::int20, SampleFormat::int24,
                                    SampleFormat::int32, SampleFormat::float32, SampleFormat::float64};
    const std::pair<Container, const char*> containers[] = {
        {Container::riff, "riff"}, {Container::rf64, "rf64"}, {Container::bw64, "bw64"}};
    for (const SampleFormat format : formats) {
        for (const auto& [container, containerName] : containers) {
            for (const bool extensible : {false, true}) {
                const std::string name = std::string(containerName) + "-" + std::string(sampleFormatName(format)) +
                                         (extensible ? "-extensible" : "") + ".wav";
                // 8-bit and 20-bit-in-24 plain formats are left to the audio layer.
                const bool walked = format != SampleFormat::int8 && (extensible || format != SampleFormat::int20);
                // Captures by value, because the function runs long after the loop variables are
                // gone.
                list.push_back({name, walked, bytes([=] {
                                    WavBuilder builder;
                                    builder.container(container).format(format, 2, 48000).samples(ramps(2, 481));
                                    // Mask 0x3 is front left and front right, which agrees with
                                    // the two channels.
                                    if (extensible) builder.extensible(0x3);
                                    return builder.build();
                                })});
            }
        }
    }
    // Wraps a change to a WAV builder that already holds 480 stereo frames. The change runs after
    // the samples are set, so it can override the container, the format or the sizes, and fix
    // where a chunk goes.
    const auto wav = [](std::function<void(WavBuilder&)> shape) {
        return bytes([shape] {
            WavBuilder builder;
            builder.samples(ramps(2, 480));
            shape(builder);
            return builder.build();
        });
    };
    // The AIFF counterpart, starting from the 120 raw sound bytes. Cases that add a second sound
    // chunk or write their own COMM count on those 30 frames.
    const auto aiff = [](std::function<void(AiffBuilder&)> shape) {
        return bytes([shape] {
            AiffBuilder builder;
            builder.rawSoundData(soundBytes());
            shape(builder);
            return builder.build();
        });
    };
    // A 24-bit file with a chosen channel count and, optionally, a speaker mask. The test is
    // whether a mask was given, not its value: a mask of 0 still yields an extensible header,
    // while no mask yields a plain one.
    const auto layout = [](int channels, std::optional<uint32_t> mask) {
        return bytes([=] {
            WavBuilder builder;
            builder.format(SampleFormat::int24, uint16_t(channels), 48000).samples(ramps(channels, 100));
            if (mask) builder.extensible(*mask);
            return builder.build();
        });
    };
    // Each entry states whether the walk must describe the file itself. A false is as binding as a
    // true: it demands that the reader hand the file over, even where it could have guessed a
    // plausible description.
    const std::vector<Case> more = {
        {"mono-44100.wav", true, bytes([] { return WavBuilder().format(SampleFormat::int16, 1, 44100).samples(ramps(1, 441)).build(); })},
        {"six-no-mask.wav", true, layout(6, std::nullopt)},
        {"three-channels.wav", true, layout(3, std::nullopt)},
        {"six-mask-3f.wav", true, layout(6, 0x3F)},
        {"eight-mask-63f.wav", true, layout(8, 0x63F)},
        {"mask-of-another-count.wav", true, layout(2, 0x7)},
        {"mask-without-named-layout.wav", true, layout(2, 0x5)},
        {"mask-zero.wav", true, layout(2, 0)},
        {"rate-8000.wav", true, bytes([] { return WavBuilder().format(SampleFormat::int16, 2, 8000).samples(ramps(2, 80)).build(); })},
        {"rate-500.wav", false, bytes([] { return WavBuilder().format(SampleFormat::int16, 2, 500).samples(ramps(2, 80)).build(); })},
        {"empty-data.wav", false, bytes([] { return WavBuilder().build(); })},
        {"metadata-before-data.wav", true,
         wav([](WavBuilder& b) {
             // Three kinds of metadata chunk ahead of the sound: the walk has to pass them to
             // reach the data, and the embedded metadata has to match what the metadata reader
             // collects from them.
             b.chunk("bext", bextChunk("Door slam", "Recorder", "", "", "", 0))
                 .chunk("LIST", listInfoChunk({{"ICMT", "a comment"}}))
                 .chunk("iXML", ixml("<SCENE>4</SCENE><TAKE>2</TAKE><USER><CATID>DOORWood</CATID><FXNAME>Slam</FXNAME></USER>"
                                     "<TRACK_LIST><TRACK><NAME>Boom</NAME><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX></TRACK>"
                                     "</TRACK_LIST>"));
         })},
        {"metadata-after-data.wav", true,
         wav([](WavBuilder& b) { b.dataHere().chunk("iXML", ixml("<SCENE>7</SCENE>")).chunk("bext", bextChunk("After", "", "", "", "", 0)); })},
        {"rf64-ixml-after-data.wav", true,
         wav([](WavBuilder& b) { b.container(Container::rf64).dataHere().chunk("iXML", ixml("<SCENE>7</SCENE>")); })},
        {"junk-beyond-the-first-read.wav", true,
         wav([](WavBuilder& b) {
             // The junk is longer than the first 64 KiB read, so bext is found only by a further
             // read. Its odd length also requires the pad byte to be counted: one byte off and the
             // next id would be misread.
             b.chunk("JUNK", Bytes(100'001, 0)).chunk("bext", bextChunk("Far in", "", "", "", "", 0));
         })},
        {"ixml-across-the-first-read.wav", true,
         wav([](WavBuilder& b) {
             // After the junk the iXML chunk starts a little beyond 65,000 bytes, still before
             // 65,536, and its body of more than 3,000 bytes runs across that boundary. A reader
             // that used only what it already held would see a cut document.
             b.chunk("JUNK", Bytes(65'000, 0)).chunk("iXML", ixml("<NOTE>" + std::string(3000, 'n') + "</NOTE><SCENE>9</SCENE>"));
         })},
        {"format-after-data.wav", false, wav([](WavBuilder& b) { b.dataHere().fmtHere(); })},
        {"two-formats.wav", false, bytes(twoFormats)},
        {"rf64-format-again-after-data.wav", false,
         wav([](WavBuilder& b) {
             // The second format chunk comes after the sound and states 22050. The conflict shows
             // only if the walk goes on past the data instead of stopping once it has a format and
             // a size.
             b.container(Container::rf64).dataHere().chunk("fmt ", WavBuilder().format(SampleFormat::int16, 2, 22050).fmtPayload());
         })},
        {"data-twice.wav", false, wav([](WavBuilder& b) { b.dataHere().chunk("LIST", listInfoChunk({{"ICMT", "x"}})).chunk("data", Bytes(64, 0)); })},
        {"list-holding-data.wav", true, wav([](WavBuilder& b) { b.chunk("LIST", listWithDataSubChunk()); })},
        {"float-with-fact.wav", true,
         wav([](WavBuilder& b) { b.format(SampleFormat::float32, 2, 44100).chunk("fact", ByteWriter().u32le(480).take()); })},
        {"streamed-riff-and-data-unknown.wav", true,
         wav([](WavBuilder& b) { b.riffSizeOverride(0xFFFFFFFFu).dataSizeOverride(0xFFFFFFFFu); })},
        {"streamed-riff-unknown.wav", true, wav([](WavBuilder& b) { b.riffSizeOverride(0xFFFFFFFFu); })},
        {"riff-ends-before-data.wav", false, wav([](WavBuilder& b) { b.riffSizeOverride(20); })},
        {"riff-past-the-end.wav", true, wav([](WavBuilder& b) { b.riffSizeOverride(1'000'000); })},
        {"data-past-the-end.wav", true, wav([](WavBuilder& b) { b.dataSizeOverride(100'000); })},
        {"data-odd-unpadded.wav", true,
         bytes([] { return WavBuilder().format(SampleFormat::int24, 1, 48000).padOddChunks(false).samples(ramps(1, 7))
                        .chunk("LIST", listInfoChunk({{"ICMT", "odd"}})).dataHere().chunk("bext", bextChunk("x", "", "", "", "", 0)).build(); })},
        {"trailing-bytes.wav", true, bytes([] { return appended(WavBuilder().samples(ramps(2, 480)).build(), 37); })},
        {"truncated-in-data.wav", true, bytes([] { return cut(WavBuilder().samples(ramps(2, 480)).build(), 101); })},
        {"truncated-in-header.wav", false, bytes([] { return cut(WavBuilder().build(), 30); })},
        {"rf64-without-ds64.wav", false, wav([](WavBuilder& b) { b.container(Container::rf64).omitDs64(); })},
        {"rf64-ds64-data-past-the-end.wav", false,
         wav([](WavBuilder& b) { b.container(Container::rf64).forceDs64SizesOverride({std::nullopt, 1u << 30, std::nullopt}); })},
        // A ds64 table count past the chunk's end sends the audio layer to a format and data hidden in JUNK.
        {"rf64-ds64-table-past-its-chunk.wav", false,
         wav([](WavBuilder& b) {
             // A complete format and data pair to be tucked inside a JUNK chunk. It states six
             // float channels at 44100, so a reader that lands on it gives a description plainly
             // unlike the real one. Its 48 data bytes are two frames of 24 bytes.
             const Bytes hidden = ByteWriter().fourcc("fmt ").u32le(18).bytes(WavBuilder().format(SampleFormat::float32, 6, 44100).fmtPayload())
                                      .fourcc("data").u32le(48).zeros(48).take();
             // The builder's own ds64 is left out in favour of a hand-made one. That body is 8 + 8
             // + 8 + 4 = 28 bytes and ends with a table count of 8, with none of the eight entries
             // present. The real format chunk follows the junk, so a walk by chunk sizes still
             // finds it.
             b.container(Container::rf64).omitDs64()
                 .chunk("ds64", ByteWriter().u64le(0).u64le(1920).u64le(480).u32le(8).take())
                 .chunk("JUNK", hidden)
                 .fmtHere();
         })},
        {"rf64-ds64-data-short.wav", true,
         wav([](WavBuilder& b) { b.container(Container::bw64).forceDs64SizesOverride({std::nullopt, 600, std::nullopt}); })},
        {"no-data.wav", false, wav([](WavBuilder& b) { b.omitData(); })},
        {"no-format.wav", false, wav([](WavBuilder& b) { b.omitFmt(); })},
        {"not-audio.wav", false, bytes([] { return Bytes(200, 'x'); })},
        {"short.wav", false, bytes([] { return Bytes{'R', 'I', 'F', 'F'}; })},
        {"aiff-content.wav", true, bytes([] { return AiffBuilder().samples(ramps(2, 300)).build(); })},
        {"wave-content.aif", true, bytes([] { return WavBuilder().samples(ramps(2, 300)).build(); })},
        {"plain-16.aiff", true, bytes([] { return AiffBuilder().samples(ramps(2, 300)).build(); })},
        {"plain-24-mono.aif", true, bytes([] { return AiffBuilder().format(SampleFormat::int24, 1, 44100).samples(ramps(1, 300)).build(); })},
        {"plain-32-six.aiff", true, bytes([] { return AiffBuilder().format(SampleFormat::int32, 6, 96000).samples(ramps(6, 30)).build(); })},
        {"plain-8.aiff", false, bytes([] { return AiffBuilder().format(SampleFormat::int8, 2, 48000).samples(ramps(2, 30)).build(); })},
        {"aiff-fractional-rate.aiff", false,
         bytes([] { return AiffBuilder().format(SampleFormat::int16, 2, 22050.5).samples(ramps(2, 30)).build(); })},
        {"aiff-offset.aiff", false, bytes([] { return AiffBuilder().ssndOffset(4).samples(ramps(2, 30)).build(); })},
        {"aiff-frames-overstated.aiff", false, bytes([] { return AiffBuilder().numFramesOverride(31).samples(ramps(2, 30)).build(); })},
        {"aiff-truncated.aiff", false, bytes([] { return cut(AiffBuilder().samples(ramps(2, 30)).build(), 10); })},
        {"aiff-chan.aiff", false,
         bytes([] { return AiffBuilder().chunk("CHAN", ByteWriter().u32be(101u << 16 | 2).u32be(0).u32be(0).take()).samples(ramps(2, 30)).build(); })},
        {"aifc-sowt.aiff", false, bytes([] { return AiffBuilder().aifc(AiffCompression::sowt).samples(ramps(2, 30)).build(); })},
        {"aifc-fl32.aiff", false,
         bytes([] { return AiffBuilder().format(SampleFormat::float32, 2, 48000).aifc(AiffCompression::fl32).samples(ramps(2, 30)).build(); })},
        // Chunks the audio layer refuses, misreads or may lose its place in leave the file to it; those it
        // passes over cleanly are walked.
        {"aiff-two-sound-chunks.aif", false, aiff([](AiffBuilder& b) { b.ssndHere().chunk("SSND", soundChunk()); })},
        {"aiff-unprintable-id-before-sound.aif", false, aiff([](AiffBuilder& b) { b.chunk(std::string("J\x01NK"), Bytes(4, 0)); })},
        {"aiff-form-inside.aif", false, aiff([](AiffBuilder& b) { b.chunk("FORM", bytesOf("AIFF")); })},
        {"aiff-more-chunks-than-walked.aif", false,
         aiff([](AiffBuilder& b) {
             // The sound comes first, so the walk has all it needs for a description early on. The
             // inner FORM, which on its own already leaves a file to the audio layer, is hidden
             // behind 300 small chunks, and the file must still not be described.
             b.ssndHere();
             for (int i = 0; i < 300; ++i) b.chunk("JUNK", Bytes(2, 0));
             b.chunk("FORM", bytesOf("AIFF"));
         })},
        {"aiff-peak-before-comm.aif", false,
         aiff([](AiffBuilder& b) { b.chunk("PEAK", Bytes(24, 0)).commHere(); })},
        {"aiff-name-past-the-text-buffer.aif", false, aiff([](AiffBuilder& b) { b.chunk("NAME", Bytes(8190, 'n')); })},
        {"aiff-appl-without-signature.aif", false, aiff([](AiffBuilder& b) { b.chunk("APPL", Bytes(3, 'a')); })},
        {"aiff-basc-empty.aif", false, aiff([](AiffBuilder& b) { b.chunk("basc", {}); })},
        {"aiff-markers-past-the-chunk.aif", false,
         aiff([](AiffBuilder& b) { b.chunk("MARK", ByteWriter().u16be(1).u16be(1).u32be(0).u8(40).text("m").take()); })},
        {"aiff-comments.aif", false,
         aiff([](AiffBuilder& b) { b.chunk("COMT", ByteWriter().u16be(2).u32be(0).u16be(0).u16be(4).text("note").take()); })},
        {"aiff-rate-a-hair-below-a-whole-one.aif", false,
         aiff([](AiffBuilder& b) {
             // The rate is an 80-bit extended float. Exponent 0x400E is 2 to the 15th, and
             // mantissa 0xBB80000000000000 would be exactly 48000; this one is 8 units lower, or
             // 48000 minus 2 to the power -45. That gap is too small for a double, so rounding
             // gives 48000 while cutting off the fraction gives 47999.
             b.omitComm().chunk("COMM", ByteWriter().u16be(2).u32be(30).u16be(16).u16be(0x400E).u64be(0xBB7FFFFFFFFFFFF8).take());
         })},
        {"aiff-chunks-passed-over.aif", true,
         aiff([](AiffBuilder& b) {
             // The permitted counterparts of the refused chunks above: markers that end within
             // their chunk, an APPL with its four signature bytes, a comment chunk without
             // comments, PEAK after COMM, and an ANNO one byte shorter than the refused NAME of
             // 8190. Some stand before the sound and some after it, so both stretches of the walk
             // are covered. In the first marker the length byte and three letters make four bytes;
             // the second, with an empty name, needs a pad byte.
             b.chunk("MARK", ByteWriter().u16be(2).u16be(1).u32be(5).u8(3).text("one").u16be(2).u32be(9).u8(0).u8(0).take())
                 .chunk("INST", Bytes(20, 1))
                 .chunk("NAME", bytesOf("door"))
                 .chunk("(c) ", bytesOf("me"))
                 .chunk("APPL", bytesOf("pdosdata!"))
                 .chunk("basc", Bytes(84, 0))
                 .chunk("PEAK", Bytes(24, 0))
                 .chunk("COMT", {})
                 .chunk("ID3 ", ByteWriter().text("ID3").u8(3).zeros(6).take())
                 .ssndHere()
                 .chunk("ANNO", Bytes(8189, 'a'))
                 .chunk("FVER", Bytes(4, 0));
         })},
        {"writer-24.wav", true,
         [](const fs::path& path, const fs::path&) {
             // Uses the program's own writer with its default settings, so files that it produces
             // are held to the walk as well.
             AudioFileWriter writer(path, AudioFileWriter::Settings{});
             const std::vector<float> left(480, 0.25f);
             // One pointer per channel; both channels may read the same 480 samples.
             const float* channels[] = {left.data(), left.data()};
             writer.write(channels, 480);
             // Closed explicitly, so that the file is finished before either reader opens it.
             writer.close();
         }},
    };
    // Joins the single cases to the grid. The ffmpeg cases are pushed on afterwards, so they run
    // last.
    list.insert(list.end(), more.begin(), more.end());

    // Files made by another tool.
    const auto ffmpeg = [](const char* extension, std::vector<std::string> arguments) {
        // Captures by value, since the returned function outlives this call. The extension is held
        // as a bare pointer, which is fine for the string literals passed below.
        return [=](const fs::path& path, const fs::path& work) {
            // Both intermediate names begin with the case's own file name, so cases sharing the
            // work directory do not overwrite one another.
            const fs::path source = work / (path.filename().string() + ".source.wav");
            // 4410 frames at 44100 are a tenth of a second.
            WavBuilder().format(SampleFormat::int16, 2, 44100).samples(ramps(2, 4410)).write(source);
            // The extension comes last because ffmpeg chooses the output container from it.
            const fs::path made = work / (path.filename().string() + ".made" + extension);
            encodeWithFfmpeg(source, made, arguments);
            // Encoding goes to a second name and the result is then moved to the path the test
            // reads.
            fs::rename(made, path);
        };
    };
    // The closing true marks the case as needing ffmpeg; the one after the name is the expectation
    // that the walk describes the file.
    list.push_back({"ffmpeg-s16.wav", true, ffmpeg(".wav", {"-c:a", "pcm_s16le"}), true});
    list.push_back({"ffmpeg-s24-six.wav", true, ffmpeg(".wav", {"-ac", "6", "-c:a", "pcm_s24le"}), true});
    list.push_back({"ffmpeg-f32.wav", true, ffmpeg(".wav", {"-c:a", "pcm_f32le"}), true});
    list.push_back({"ffmpeg-rf64.wav", true, ffmpeg(".wav", {"-c:a", "pcm_s24le", "-rf64", "always"}), true});
    // Eight-bit sound goes to the audio layer here too, as in the grid.
    list.push_back({"ffmpeg-u8.wav", false, ffmpeg(".wav", {"-c:a", "pcm_u8"}), true});
    list.push_back({"ffmpeg.aiff", true, ffmpeg(".aiff", {"-c:a", "pcm_s16be"}), true});
    // The three compressed formats are neither WAV nor AIFF, so the walk has to give no technical
    // description.
    list.push_back({"ffmpeg.flac", false, [](const fs::path& p, const fs::path&) { makeFlac(p, 2, 48000, 0.1); }, true});
    list.push_back({"ffmpeg.mp3", false, [](const fs::path& p, const fs::path&) { makeMp3(p, 2, 48000, 0.1); }, true});
    list.push_back({"ffmpeg.m4a", false, [](const fs::path& p, const fs::path&) { makeM4a(p, 2, 48000, 0.1); }, true});
    return list;
}

// Makes each file in turn, reads it with the one-open reader and compares both halves of the
// result with the readers that it replaces.
TEST(AudioHeaderReader, AgreesWithTheMetadataReaderAndTheAudioLayerOnEveryFixture) {
    TempDir dir("audio-header");
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Only this case is passed over. GTEST_SKIP would return from the test and drop the cases
        // after it.
        if (c.needsFfmpeg && !ffmpegAvailable()) {
            std::cout << "[ skipped ] " << c.name << ": ffmpeg is not installed\n";
            continue;
        }
        const fs::path path = dir / c.name;
        c.make(path, dir.path());

        const AudioHeader header = AudioHeaderReader::read(path);
        // Compared for every file, also those whose technical description is left to the audio
        // layer: the two halves of the header are independent.
        EXPECT_EQ(header.embedded, WAVMetadataReader::read(path));
        const AudioTechnicalDescription expected = AudioDescription::audioMetadata(path);
        // Checked in both directions. A file described although it should be left alone fails just
        // as one left alone although it should be described. Without this check a reader that
        // described nothing would pass.
        EXPECT_EQ(header.technical.has_value(), c.walked);
        if (header.technical) {
            // Field by field, so that a failure names the value that differs.
            EXPECT_EQ(header.technical->duration, expected.duration);
            EXPECT_EQ(header.technical->sampleRate, expected.sampleRate);
            EXPECT_EQ(header.technical->bitDepth, expected.bitDepth);
            EXPECT_EQ(header.technical->channels, expected.channels);
            EXPECT_EQ(header.technical->layoutNames, expected.layoutNames);
        }
    }
}

// What a read threw: "errno N" for the file system's failure, its text for anything else, "nothing" when it
// threw nothing.
std::string failure(const std::function<void()>& read) {
    // Turning the outcome into text lets one comparison cover three results: no exception, a file
    // system error with its number, and any other exception.
    try {
        read();
        return "nothing";
    } catch (const std::exception& error) {
        // The cast gives null for an exception of another type. The pointer is used only once
        // isFileReadFailure has accepted the error, so the order of test and use must stay.
        const auto* native = dynamic_cast<const NativeError*>(&error);
        return isFileReadFailure(error) ? "errno " + std::to_string(native->underlying()->code()) : error.what();
    }
}

// A file the file system does not give is no file without metadata: the scan's readers throw the failure
// as the audio layer does, and only the reader that never throws gives nothing.
TEST(AudioHeaderReader, AFileTheFileSystemDoesNotGiveThrowsItsFailure) {
    TempDir dir("audio-header");
    writeFileBytes(dir / "refused.wav", WavBuilder().samples(ramps(2, 48)).chunk("iXML", ixml("<SCENE>1</SCENE>")).build());
    // The file is complete and holds metadata, so the permission bits are the only thing that
    // keeps it from being read.
    fs::permissions(dir / "refused.wav", fs::perms::none);
    struct Case {
        const char* name;
        fs::path path;
        // Permission bits do not stop a superuser, so this case has to run without those rights,
        // or the open would succeed.
        bool unprivileged;
        int error;
    };
    const Case cases[] = {
        {"gone", dir / "gone.wav", false, ENOENT},
        {"open refused", dir / "refused.wav", true, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop and is filled only where needed, so the changed access
        // ends with its case and does not reach the next.
        std::optional<UnprivilegedFileAccess> user;
        if (c.unprivileged) user.emplace(std::vector<fs::path>{dir.path()});
        const std::string expected = "errno " + std::to_string(c.error);
        EXPECT_EQ(failure([&] { AudioHeaderReader::read(c.path); }), expected);
        EXPECT_EQ(failure([&] { WAVMetadataReader::readChecked(c.path); }), expected);
        // The same failure through the reader that does not throw: it gives empty metadata, equal
        // to that of a file with none.
        EXPECT_EQ(WAVMetadataReader::read(c.path), EmbeddedWAVMetadata{});
    }
}

// On a share that fails, wherever the failing read lies: the first bytes, or a chunk beyond them.
TEST(AudioHeaderReader, AShareThatFailsAReadThrowsItsFailure) {
    LUMERET_IN_OWN_MOUNTS();
    // Without a usable faulty share the test is skipped with the reason, not failed.
    if (const std::string why = FaultyShare::refusal(); !why.empty()) GTEST_SKIP() << why;
    using Step = FaultyShare::Step;
    TempDir dir("audio-header");
    // The files are written to the backing directory and read through the share, so faults touch
    // only the reads under test.
    fs::create_directories(dir / "backing");
    fs::create_directories(dir / "share");
    // 120 KB of sound before a last chunk, and AIFF markers after their sound: both read beyond the first
    // 64 KiB. The small file is read whole with its first bytes.
    WavBuilder().samples(ramps(2, 20000)).dataHere().chunk("iXML", ixml("<SCENE>7</SCENE>")).write(dir / "backing" / "take.wav");
    // The MARK body is just a marker count of zero, which is valid, so with no fault in force the
    // file reads without error.
    AiffBuilder().samples(ramps(2, 30000)).ssndHere().chunk("MARK", ByteWriter().u16be(0).take()).write(dir / "backing" / "tone.aiff");
    AiffBuilder().samples(ramps(2, 500)).write(dir / "backing" / "small.aiff");
    // Taken from the backing file, so that a fault can be placed relative to the end, inside the
    // body of the last chunk.
    const uint64_t takeSize = fs::file_size(dir / "backing" / "take.wav");
    FaultyShare share(dir / "backing", dir / "share");
    ASSERT_EQ(share.error(), "");
    struct Case {
        const char* name;
        std::string file;
        Step step;
        // The byte offset at which failing reads begin; the steps other than read leave it 0. With
        // 70000 the first 65,536 bytes still arrive and a later read fails.
        uint64_t from;
        // The numbers vary between cases, so a reader that reported one fixed error would not
        // pass.
        int error;
        bool texts;  // the WAV metadata reader reads the file too
        bool atOpen = false;  // the fault begins once the file is open
    };
    const Case cases[] = {
        {"open", "take.wav", Step::open, 0, ENXIO, true},
        {"its properties, once open", "take.wav", Step::properties, 0, EIO, true, true},
        {"the first bytes", "take.wav", Step::read, 0, EIO, true},
        {"AIFF, the first bytes", "small.aiff", Step::read, 0, EIO, false},
        {"a chunk beyond the first bytes", "take.wav", Step::read, 70000, EIO, true},
        // Its header is read; only the metadata reader reads on into its body.
        {"the body of a chunk beyond the first bytes", "take.wav", Step::read, takeSize - 4, EIO, true},
        {"AIFF, a chunk beyond the first bytes", "tone.aiff", Step::read, 70000, ESTALE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "share" / c.file;
        // Reads the file with no fault in force. This shows that a later failure comes from the
        // injected fault, and from the second case on also that the previous one was lifted.
        ASSERT_EQ(failure([&] { AudioHeaderReader::read(path); }), "nothing");
        // Each reader meets the fault anew: a properties fault in force would fail its open already.
        const auto failing = [&](const std::function<void()>& read) {
            if (c.atOpen) {
                // Here the fault is set from within the share's handling of the open request, so
                // the open itself goes through and the next query for properties fails.
                share.onRequest(Step::open, [&](std::uint64_t, const std::string&) { share.fail(c.step, c.file, c.error, c.from); });
            } else {
                share.fail(c.step, c.file, c.error, c.from);
            }
            const std::string seen = failure(read);
            // The hook goes before the fault is healed, so that no later open can bring the fault
            // back. It also refers to this case by reference and must not outlast it.
            share.onRequest(Step::open, {});
            share.heal(c.step, c.file);
            return seen;
        };
        const std::string expected = "errno " + std::to_string(c.error);
        EXPECT_EQ(failing([&] { AudioHeaderReader::read(path); }), expected);
        // For the AIFF files the metadata reader throws nothing despite the fault, because it only
        // reads files with a WAV extension.
        EXPECT_EQ(failing([&] { WAVMetadataReader::readChecked(path); }), c.texts ? expected : "nothing");
    }
}

}  // namespace
}  // namespace lumeret
