/*
 * Runs the transfer renderer, the waveform reader and the WAV metadata reader over generated audio
 * and checks names, channels, lengths and samples of the results. The source is a four-channel
 * sine whose phase differs per channel, so a swapped or lost channel shows in the first frame. One
 * Pipeline object runs the steps in a fixed order, since some steps keep output paths that later
 * ones open again. The render call is passed in from outside, so the same checks can run over
 * different ways of rendering. All fixtures and chosen destinations lie in one temporary folder.
 */
#include "selfcheck/core/AudioPipelineStage.h"

#include "audition/waveform/WaveformCache.h"
#include "catalogue/metadata/WAVMetadataReader.h"
#include "platform/NativeError.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/ChannelLayout.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/RiffBytes.h"
#include "selfcheck/kit/RiffChunks.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "transfer/TransferErrors.h"
#include "transfer/render/TransferRenderer.h"
#include "transfer/render/TransferRequest.h"

#include <QFile>
#include <QStringList>

#include <cmath>
#include <new>
#include <vector>

namespace lumeret::SelfCheck {

namespace {

namespace fs = std::filesystem;

using Range = TransferRequest::Range;

// Describes a generated test file, together with the messages to report when its layout or its
// buffers cannot be made.
struct ToneFixture {
    double sampleRate;
    int channels;
    uint32_t layoutTag;
    // Frames per channel. Zero is allowed and gives a file without audio.
    int64_t frames;
    // Phase advance in radians per frame.
    float step;
    float amplitude;
    QString layoutMessage;
    QString allocationMessage;
};

// 9600 frames at 96000 are 0.1 seconds, so the ranges up to 0.08 used on this source lie inside
// it.
const ToneFixture quadTone {96000, 4, ChannelLayout::quadraphonic, 9600, 0.02f, 0.25f,
                            QStringLiteral("audio fixture layout"), QStringLiteral("audio fixture allocation")};
// 9600 frames at 192000 are 0.05 seconds, enough for the region that ends at 0.04.
const ToneFixture eightChannelTone {192000, 8, ChannelLayout::discreteInOrder(8), 9600, 0.01f, 0.2f,
                                    QStringLiteral("eight-channel fixture layout"),
                                    QStringLiteral("eight-channel fixture allocation")};
const ToneFixture twelveChannelTone {48000, 12, ChannelLayout::discreteInOrder(12), 2400, 0.01f, 0.2f,
                                     QStringLiteral("twelve-channel fixture layout"),
                                     QStringLiteral("twelve-channel fixture allocation")};

// The quad tone with no frames, for the two requests that have to fail for want of audio.
const ToneFixture emptyTone {96000, 4, ChannelLayout::quadraphonic, 0, 0.02f, 0.25f,
                             QStringLiteral("empty fixture layout"), QStringLiteral("empty fixture allocation")};

// The text form of what the call throws; empty when it returns.
QString failureText(const std::function<void()>& call) {
    // Catches every exception type. A call that returns normally gives an empty text, so comparing
    // with an expected message also fails when nothing was thrown.
    try {
        call();
    } catch (...) {
        return SelfCheckError::textForm(std::current_exception());
    }
    return {};
}

// Frame i of channel c: the same slow sine on every channel, c radians apart, in single precision.
float toneSample(int64_t frame, int channel, float step, float amplitude) {
    // At frame 0 the sine is taken of the channel number alone. With amplitude 0.25, channels 0 to
    // 3 start at about 0, 0.210, 0.227 and 0.035, which tells them apart.
    return std::sin(float(frame) * step + float(channel)) * amplitude;
}

// 24-bit PCM with the fixture's layout, from non-interleaved float channels.
void writeTone(const fs::path& path, const ToneFixture& tone) {
    // A layout is usable when it describes exactly the fixture's channels.
    const auto layout = ChannelLayout::tagForStoredLayout(tone.layoutTag, 0, {}, tone.channels);
    // The writer settings below dereference the layout, so it has to be present from here on.
    expect(layout.has_value(), tone.layoutMessage);
    std::vector<std::vector<float>> channels;
    try {
        // One buffer per channel. Running out of memory is reported as a failed check with the
        // fixture's own message.
        channels.assign(size_t(tone.channels), std::vector<float>(size_t(tone.frames)));
    } catch (const std::bad_alloc&) {
        throw SelfCheckError::assertion(tone.allocationMessage);
    }
    // Fails for zero channels but not for zero frames, where the list still holds one empty buffer
    // per channel.
    expect(!channels.empty(), tone.allocationMessage);
    std::vector<const float*> pointers;
    for (int c = 0; c < tone.channels; ++c) {
        for (int64_t i = 0; i < tone.frames; ++i) {
            channels[size_t(c)][size_t(i)] = toneSample(i, c, tone.step, tone.amplitude);
        }
        // The outer list is not resized after this point, so the pointers stay valid until the
        // write. A fixture without frames still adds one pointer per channel.
        pointers.push_back(channels[size_t(c)].data());
    }
    AudioFileWriter::Settings settings;
    settings.sampleRate = tone.sampleRate;
    settings.channels = tone.channels;
    settings.format = AudioFileWriter::SampleFormat::int24;
    settings.channelLayoutTag = *layout;
    AudioFileWriter writer(path, settings);
    writer.write(pointers.data(), tone.frames);
    // The source is reopened for its iXML chunk as soon as this function returns, so the writer
    // has to be done with the file by then.
    writer.close();
}

// Turns the last error of a Qt file into the exception used for native file errors. It does not
// return, so callers need no exit of their own after it.
[[noreturn]] void fileFailure(const QFile& file) {
    throw NativeError(NativeError::fileDomain, NativeError::fileWriteUnknown, file.errorString());
}

QByteArray ixmlDocument() {
    const QStringList names {QStringLiteral("L"), QStringLiteral("R"), QStringLiteral("Ls"), QStringLiteral("Rs")};
    QString tracks;
    for (int i = 0; i < names.size(); ++i) {
        // Track numbers start at 1 while the list starts at 0, so the third entry becomes index 3
        // with the name Ls.
        tracks += QStringLiteral("<TRACK><INTERLEAVE_INDEX>%1</INTERLEAVE_INDEX><NAME>%2</NAME></TRACK>")
                      .arg(i + 1)
                      .arg(names[i]);
    }
    return (QStringLiteral("<BWFXML><TRACK_LIST>") + tracks + QStringLiteral("</TRACK_LIST></BWFXML>")).toUtf8();
}

// Appends an iXML chunk after the audio data and corrects the RIFF size.
void appendIXML(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    // ReadWrite keeps the audio already in the file; in Qt, opening with WriteOnly alone would
    // truncate it.
    if (!file.open(QIODevice::ReadWrite)) {
        fileFailure(file);
    }
    if (!file.seek(file.size()) || file.write(riff::chunk("iXML", ixmlDocument())) < 0) {
        fileFailure(file);
    }
    // The position after the write is the new total length, since the chunk was added at the end.
    const qint64 length = file.pos();
    // The RIFF size at offset 4 leaves out the first 8 bytes, so a file of 1008 bytes stores 1000.
    // Without this step a reader that trusts the size would stop before the new chunk.
    if (!file.seek(4) || file.write(riff::u32(uint32_t(length - 8))) != 4) {
        fileFailure(file);
    }
    file.close();
}

// 480 frames of 16-bit silence in four channels, with a plain PCM format chunk: no speaker information.
void writeUnnamedQuad(const fs::path& path) {
    QByteArray bytes;
    bytes += "RIFF";
    // 4 bytes for WAVE, 24 for the format chunk with its header and 3848 for the data chunk with
    // its header make 3876.
    bytes += riff::u32(3876);
    bytes += "WAVE";
    bytes += "fmt ";
    // The short 16-byte format chunk has no room for a speaker mask, which is what leaves the
    // channels unnamed.
    bytes += riff::u32(16);
    bytes += riff::u16(1);
    bytes += riff::u16(4);
    bytes += riff::u32(48000);
    // Four channels of 2 bytes make 8 bytes per frame, and 48000 such frames make 384000 bytes per
    // second.
    bytes += riff::u32(384000);
    bytes += riff::u16(8);
    bytes += riff::u16(16);
    bytes += "data";
    // 480 frames of 8 bytes. This number, the RIFF size and the zero block below have to change
    // together.
    bytes += riff::u32(3840);
    bytes += QByteArray(3840, '\0');
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        fileFailure(file);
    }
}

QString fileName(const fs::path& path) { return QString::fromStdString(path.filename().string()); }

// The first frame of a file, one sample per channel; nothing when the file has no channels.
std::optional<std::vector<float>> firstFrame(AudioFile& file) {
    if (file.channelCount() <= 0) {
        return std::nullopt;
    }
    // Sized once and not changed again, so the pointers taken in the loop stay valid during the
    // read.
    std::vector<float> frame(size_t(file.channelCount()), 0.0f);
    std::vector<float*> pointers;
    for (float& sample : frame) {
        pointers.push_back(&sample);
    }
    file.read(pointers.data(), 1);
    return frame;
}

// The tolerance absorbs the rounding to 24 bits, yet it is far smaller than the closest gap
// between two channels' first samples, about 0.017.
bool near(float value, float expected) { return std::fabs(value - expected) < 0.001f; }

// Holds the source and the outputs that pass between steps. It is meant for one call of run,
// because the steps depend on files and names left by earlier ones.
class Pipeline {
public:
    // Keeps only a reference to the render function, so the caller's object has to live until run
    // has ended.
    Pipeline(const fs::path& folder, const PipelineRender& render)
        : folder_(folder), source_(folder / "source.wav"), render_(render) {}

    void run() {
        writeTone(source_, quadTone);
        // Has to follow the tone, since it extends the finished file and corrects its size field.
        appendIXML(source_);

        const WaveformData waveform = WaveformCache::generate(source_, 300, [] { return false; });
        expect(waveform.channels == 4 && waveform.bins == 300, QStringLiteral("bounded multichannel waveform"));

        TransferRenderer renderer(folder_ / "renders");
        // The pointer refers to a local object, so render works only while run is active.
        renderer_ = &renderer;

        // Sets the path that is opened on the next lines, so it has to come first.
        fragmentNames();
        // Stays open for the layout and length checks at the end.
        AudioFile firstTrimmed(firstTrimmed_);
        expect(firstTrimmed.channelCount() == 2, QStringLiteral("channel extraction"));
        quadSplit();
        // Keeps the two mono paths that labelledMonoContent opens later.
        labelledMonos();
        stereoMonoExports();
        multichannelMonoExports();
        namesFromTheFile();
        stereoGroup();
        unnamedQuad();
        labelledMonoContent();
        trimmedLayoutAndLength(firstTrimmed);
        fourChannelRegion();
        eightChannelRegion();
        twelveChannelTransfer();
        customDestination();
        refusals();
    }

private:
    // All the renders here go through this call. Without a destination, the choice of folder is
    // left to the render function.
    fs::path render(const TransferRequest& request, const std::optional<fs::path>& destination = std::nullopt) {
        return render_(*renderer_, request, destination);
    }

    TransferRequest base() const { return TransferRequest(source_); }

    // Frames 1920 to 5760 of the source, which is 0.04 seconds, with channels 1 and 3. Channels
    // count from 0, so these are R and Rs.
    TransferRequest trimmedPair() const {
        TransferRequest request = base();
        request.range = Range {0.02, 0.06};
        request.channels = {1, 3};
        return request;
    }

    // Requests one channel by its index in the source. Names and source channel count serve the
    // file name and may be left out.
    TransferRequest mono(int channel, QStringList names = {}, std::optional<int> sourceChannels = std::nullopt) const {
        TransferRequest request = base();
        request.channels = {channel};
        request.channelNames = std::move(names);
        request.sourceChannelCount = sourceChannels;
        return request;
    }

    void fragmentNames() {
        firstTrimmed_ = render(trimmedPair());
        expect(fileName(firstTrimmed_) == QStringLiteral("source_mvFragment.wav"),
               QStringLiteral("trimmed render has a human filename and fragment suffix"));

        // A folder of its own, so the first fragment gets no number although one of the same name
        // was rendered before.
        const fs::path external = folder_ / "external-fragments";
        fs::create_directories(external);
        const fs::path first = render(trimmedPair(), external);
        // The same request again: the name is taken now, so _1 is added and the first file has to
        // remain.
        const fs::path second = render(trimmedPair(), external);
        expect(fileName(first) == QStringLiteral("source_mvFragment.wav") &&
                   fileName(second) == QStringLiteral("source_mvFragment_1.wav") && fs::exists(first),
               QStringLiteral("external fragments use short numbers without overwriting earlier media"));

        // The code goes behind the fragment suffix, so 34 gives source_mvFragment_34.wav.
        TransferRequest coded = trimmedPair();
        coded.spotNameCode = QStringLiteral("34");
        expect(fileName(render(coded)) == QStringLiteral("source_mvFragment_34.wav"),
               QStringLiteral("Spot fragment name includes the reserved source number"));
    }

    void quadSplit() {
        struct Pair {
            int left;
            int right;
            fs::path output;
        };
        std::vector<Pair> pairs {{0, 1, {}}, {2, 3, {}}};
        for (Pair& pair : pairs) {
            TransferRequest request = base();
            request.channels = {pair.left, pair.right};
            pair.output = render(request);
        }
        // Checked only after both renders are done. If the second pair had been written over the
        // first, the first pair's samples would be wrong here.
        for (const Pair& pair : pairs) {
            AudioFile file(pair.output);
            const auto frame = firstFrame(file);
            expect(frame.has_value(), QStringLiteral("quad pair fixture allocation"));
            expect(file.channelCount() == 2 && file.frameLength() == 9600,
                   QStringLiteral("quad split creates a complete stereo pair"));
            // For the pair 2 and 3 the expected samples are about 0.227 and 0.035, so a swapped
            // order fails as well as a wrong channel.
            expect(near((*frame)[0], toneSample(0, pair.left, quadTone.step, quadTone.amplitude)) &&
                       near((*frame)[1], toneSample(0, pair.right, quadTone.step, quadTone.amplitude)),
                   QStringLiteral("quad split preserves the selected channel order and signal"));
        }
    }

    void labelledMonos() {
        TransferRequest left = mono(0);
        // An explicit label is enough for the file name; no name list or source channel count is
        // given.
        left.channelLabel = TransferRequest::ChannelLabel {QStringLiteral("L")};
        TransferRequest right = mono(1);
        right.channelLabel = TransferRequest::ChannelLabel {QStringLiteral("R")};
        leftMono_ = render(left);
        rightMono_ = render(right);
        expect(fileName(leftMono_) == QStringLiteral("source.L.wav") && fileName(rightMono_) == QStringLiteral("source.R.wav"),
               QStringLiteral("stereo split keeps explicit L/R file names"));
    }

    // Renders each channel on its own and collects the file names. The whole name list goes with
    // every request, because the name is picked by the channel's place in the source: channel 2 of
    // L, R, Ls, Rs gives Ls.
    QStringList monoNames(const std::vector<int>& channels, const QStringList& names, int sourceChannels) {
        QStringList result;
        for (int channel : channels) {
            result.append(fileName(render(mono(channel, names, sourceChannels))));
        }
        return result;
    }

    void stereoMonoExports() {
        // The source file has four channels, but the request states 2, and that stated count makes
        // these stereo exports.
        expect(monoNames({0, 1}, {QStringLiteral("couple M"), QStringLiteral("couple S")}, 2) ==
                   QStringList {QStringLiteral("source.couple M.wav"), QStringLiteral("source.couple S.wav")},
               QStringLiteral("stereo mono exports use the source channel names"));
        // labelledMonos already rendered files with these names, and still no number is expected,
        // unlike in a chosen external folder.
        expect(monoNames({0, 1}, {}, 2) == QStringList {QStringLiteral("source.L.wav"), QStringLiteral("source.R.wav")},
               QStringLiteral("stereo mono exports fall back to L/R without channel names"));
    }

    void multichannelMonoExports() {
        const QStringList quad {QStringLiteral("L"), QStringLiteral("R"), QStringLiteral("Ls"), QStringLiteral("Rs")};
        expect(monoNames({2, 3}, quad, 4) == QStringList {QStringLiteral("source.Ls.wav"), QStringLiteral("source.Rs.wav")},
               QStringLiteral("multichannel mono exports use their actual channel names"));
        TransferRequest coded = mono(2, quad, 4);
        // The code goes between base name and channel, so files split from one source share the
        // part source_34.
        coded.spotNameCode = QStringLiteral("34");
        expect(fileName(render(coded)) == QStringLiteral("source_34.Ls.wav"),
               QStringLiteral("Spot mono name places the shared number before its channel"));
    }

    void namesFromTheFile() {
        // Uses the names read from the file itself, where the iXML tracks list the same four, and
        // feeds them back into the requests below.
        const QStringList names = WAVMetadataReader::read(source_).channelNames;
        expect(names == QStringList {QStringLiteral("L"), QStringLiteral("R"), QStringLiteral("Ls"), QStringLiteral("Rs")},
               QStringLiteral("quad WAV speaker mask provides source channel names"));
        expect(monoNames({0, 1, 2, 3}, names, 4) ==
                   QStringList {QStringLiteral("source.L.wav"), QStringLiteral("source.R.wav"),
                                QStringLiteral("source.Ls.wav"), QStringLiteral("source.Rs.wav")},
               QStringLiteral("four mono Spot renders end in the WAV's channel names and .wav extension"));
    }

    void stereoGroup() {
        TransferRequest request = base();
        request.channels = {0, 1};
        // Two of four channels without a label: the pair must get no channel suffix.
        request.sourceChannelCount = 4;
        const fs::path output = render(request);
        expect(fileName(output) == QStringLiteral("source.wav") && output.extension() == ".wav",
               QStringLiteral("stereo group in a stereo-plus-two-mono plan keeps the base WAV name"));
    }

    void unnamedQuad() {
        const fs::path unnamed = folder_ / "unnamed-quad.wav";
        writeUnnamedQuad(unnamed);
        expect(WAVMetadataReader::read(unnamed).channelNames.isEmpty(),
               QStringLiteral("unnamed quad fixture has no speaker metadata"));
        QStringList names;
        for (int channel = 0; channel < 4; ++channel) {
            TransferRequest request(unnamed);
            request.channels = {channel};
            request.sourceChannelCount = 4;
            // Without names the channel's position is used, counted from 1, so index 0 becomes
            // Ch1.
            names.append(fileName(render(request)));
        }
        expect(names == QStringList {QStringLiteral("unnamed-quad.Ch1.wav"), QStringLiteral("unnamed-quad.Ch2.wav"),
                                     QStringLiteral("unnamed-quad.Ch3.wav"), QStringLiteral("unnamed-quad.Ch4.wav")},
               QStringLiteral("unnamed quad mono exports retain positional channel names and .wav extension"));
    }

    void labelledMonoContent() {
        AudioFile left(leftMono_);
        AudioFile right(rightMono_);
        const auto leftFrame = firstFrame(left);
        const auto rightFrame = firstFrame(right);
        // Both frames are dereferenced below, so a file without channels has to stop the run here.
        expect(leftFrame && rightFrame, QStringLiteral("mono split fixture allocation"));
        expect(left.channelCount() == 1 && right.channelCount() == 1, QStringLiteral("stereo split renders two mono files"));
        expect(left.frameLength() == 9600 && right.frameLength() == 9600,
               QStringLiteral("stereo split preserves frame count and channel order"));
        // Channel 0 starts at sin(0), which is 0, and channel 1 at 0.25 times sin(1), about 0.210.
        // Swapped or mixed files fail one of the two bounds.
        expect(std::fabs((*leftFrame)[0]) < 0.001f && (*rightFrame)[0] > 0.2f,
               QStringLiteral("stereo split keeps left and right samples separate"));
    }

    static void trimmedLayoutAndLength(const AudioFile& file) {
        // As the file states it: a plain two-channel format is left and right, an extensible one says
        // so with its speaker mask. The reader takes an unassigned mask for stereo; the file does not.
        const auto mask = fmtChannelMask(file.path());
        expect(file.channelLayoutTag() == ChannelLayout::stereo &&
                   (!mask || mask == ChannelLayout::maskForTag(ChannelLayout::stereo)),
               QStringLiteral("two-channel extraction remains stereo"));
        // The requested range from 0.02 to 0.06 seconds has to come out as 3840 frames, which at
        // 96000 is 0.04 seconds.
        expect(std::fabs(double(file.frameLength()) / file.sampleRate() - 0.04) < 0.001,
               QStringLiteral("frame-accurate region render"));
    }

    void fourChannelRegion() {
        TransferRequest request = base();
        // Only a range is set. With no channel list, all four channels have to come through.
        request.range = Range {0.01, 0.08};
        AudioFile file(render(request));
        expect(file.channelCount() == 4, QStringLiteral("four-channel region render"));
        expect(file.sampleRate() == 96000, QStringLiteral("four-channel high sample rate"));
        const auto layout = file.channelLayoutTag();
        expect(layout && ChannelLayout::channelCount(*layout) == 4,
               QStringLiteral("four-channel output has an explicit layout"));
    }

    void eightChannelRegion() {
        const fs::path source = folder_ / "source-8ch.wav";
        writeTone(source, eightChannelTone);
        TransferRequest request(source);
        // Frames 960 to 7680 at 192000, inside the 9600 that the fixture holds.
        request.range = Range {0.005, 0.04};
        AudioFile file(render(request));
        expect(file.channelCount() == 8, QStringLiteral("eight-channel region render"));
        expect(file.sampleRate() == 192000, QStringLiteral("192 kHz region render"));
    }

    void twelveChannelTransfer() {
        const fs::path source = folder_ / "source-12ch.wav";
        writeTone(source, twelveChannelTone);
        // Neither range nor channels are set, so the whole file has to arrive, with all 12
        // channels and 2400 frames.
        AudioFile file(render(TransferRequest(source)));
        expect(file.channelCount() == 12, QStringLiteral("twelve-channel transfer preserves every channel"));
        expect(file.frameLength() == 2400, QStringLiteral("twelve-channel transfer preserves every frame"));
    }

    // The chosen folder is the stage's own; the user's destination preference is never consulted.
    void customDestination() {
        const fs::path external = folder_ / "external";
        const fs::path first = render(base(), external);
        // Both paths are normalised as text first, so a different spelling of the same folder does
        // not fail the check.
        expect(first.parent_path().lexically_normal() == external.lexically_normal(),
               QStringLiteral("custom transfer destination"));
        // Even a request that changes nothing must produce a new file and not hand back the source
        // path.
        expect(first != source_ && fs::exists(first), QStringLiteral("unmodified transfer is materialized"));
        expect(fileName(first) == QStringLiteral("source.wav"), QStringLiteral("custom transfer keeps a human filename"));
        expect(fileName(render(base(), external)) == QStringLiteral("source_1.wav"),
               QStringLiteral("external filename collisions use a short numeric suffix"));
    }

    // Requests the files cannot serve end in the renderer's and the waveform reader's own errors.
    void refusals() {
        // Builds the expected text from the same error domain and code, so the checks do not
        // repeat the wording of the messages.
        const auto fileError = [](int64_t code) {
            return QString::fromUtf8(NativeError(NativeError::fileDomain, code).what());
        };
        TransferRequest missing = base();
        // Channels count from 0, so 4 would be the fifth channel of a file that has four.
        missing.channels = {4};
        expect(failureText([&] { render(missing); }) == fileError(TransferErrorCode::validationMissingMandatoryProperty),
               QStringLiteral("a render of channels the file lacks is refused"));

        const fs::path empty = folder_ / "source-empty.wav";
        writeTone(empty, emptyTone);
        expect(failureText([&] { WaveformCache::generate(empty, 300, [] { return false; }); }) ==
                   fileError(NativeError::fileReadCorruptFile),
               QStringLiteral("an empty fixture has no waveform"));
        TransferRequest region(empty);
        // The file has no frames, so any region lies beyond its end. The error differs from the
        // one for the waveform, which reports a corrupt file.
        region.range = Range {0.01, 0.02};
        expect(failureText([&] { render(region); }) == fileError(NativeError::fileReadTooLarge),
               QStringLiteral("a region of an empty fixture is refused"));
    }

    fs::path folder_;
    fs::path source_;
    const PipelineRender& render_;
    // Null until run sets it, and it must not be used after run has returned.
    TransferRenderer* renderer_ = nullptr;
    fs::path firstTrimmed_;
    fs::path leftMono_;
    fs::path rightMono_;
};

}  // namespace

void audioPipeline(const PipelineRender& render) {
    // Declared before the Pipeline is made, so the folder is still there while the steps run and
    // the files are open.
    const TemporaryFolder folder(QStringLiteral("lumeret-self-test-"));
    Pipeline(fs::path(folder.path().toStdString()), render).run();
}

void audioPipeline() {
    // The function object made from this lambda lives until the call returns, which covers the
    // reference that Pipeline keeps.
    audioPipeline([](TransferRenderer& renderer, const TransferRequest& request,
                     const std::optional<fs::path>& destination) {
        return renderer.renderSynchronously(request, destination);
    });
}

}  // namespace lumeret::SelfCheck
