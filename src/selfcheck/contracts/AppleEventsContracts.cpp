/*
 * Checks the 24-bit PCM files prepared for Apple Events. One function calls the converter directly
 * over a range of source formats and reads the results back. The other runs the whole preparation
 * with an injected converter that throws, then with a verifier that refuses, and looks at the
 * published file and at the events the log reported. Both write their fixtures to a temporary
 * folder of their own, so they can run in either order.
 */
#include "platform/NativeError.h"
#include "platform/audio/AudioFile.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/RiffChunks.h"
#include "spot/media/LegacySpotMedia.h"
#include "spot/media/SpotImportPlan.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <mutex>

namespace lumeret::SpotContractsSelfCheck {

namespace {

// The mask reaches the file just for an extensible format, because fmtPayload writes it in the
// extension; plain formats pass 0.
BWFOptions aeFixture(double rate, int frames, int channels, WAVSampleFormat format, uint32_t mask) {
    BWFOptions options = bwf(rate, frames);
    options.channels = channels;
    options.format = format;
    options.channelMask = mask;
    return options;
}

bool isPlainPCM24(const WAVSampleFormat& format) { return format.bitDepth == 24 && !format.isFloat && !format.isExtensible; }

// The names of the events one operation log reports; the list exists before the log reports "start".
class EventList {
    // Taken by the log's callback and by contains(), so an event reported on another thread cannot
    // race the lookup.
    std::mutex lock_;
    QStringList events_;

public:
    // The callback captures this, so the object has to stay where it was built; the mutex member
    // already rules out copying and moving.
    SpotBenchmarkLog::OperationLog log {SpotBenchmarkLog::Operation::currentTrack, std::nullopt,
                                        [this](const QString& event, std::optional<SpotBenchmarkLog::Phase>) {
                                            std::lock_guard guard(lock_);
                                            events_ << event;
                                        }};
    bool contains(const QString& event) {
        std::lock_guard guard(lock_);
        return events_.contains(event);
    }
};

}  // namespace

void appleEventsPCM24() {
    const TemporaryFolder root = temporaryDirectory(QStringLiteral("ae24"));
    const std::filesystem::path t = localPath(root.path());
    // The three values are bit depth, float and extensible: {32, true, true} is 32-bit float in
    // the extensible layout.
    const std::pair<const char*, WAVSampleFormat> cases[] = {
        {"pcm8", {8, false, false}},   {"pcm16", {16, false, false}}, {"pcm32", {32, false, false}},
        {"float32", {32, true, false}}, {"float64", {64, true, false}}, {"ext32f", {32, true, true}},
        {"ext24", {24, false, true}},
    };
    for (const auto& [name, format] : cases) {
        const QString label = QString::fromLatin1(name);
        const auto source = makeBWF(t, QStringLiteral("ae-") + label + QStringLiteral(".wav"), aeFixture(48000, 2400, 1, format, 0));
        const auto out = t / localPath(QStringLiteral("ae-out-") + label + QStringLiteral(".wav"));
        // Source and target rate are both 48000, so nothing is resampled and the 2400 frames must
        // come back as 2400.
        MetadataWAVConformer::convert(source, out, 48000, true);
        const WAVSampleFormat written = MetadataWAVConformer::sampleFormat(out);
        // Just ext24 may stay extensible, since its samples are 24-bit integers already. ext32f
        // starts out extensible too, but has to end as plain PCM.
        check(written.bitDepth == 24 && !written.isFloat && (!written.isExtensible || label == QStringLiteral("ext24")),
              label + QStringLiteral(" becomes 24-bit integer PCM for Apple Events"));
        const AudioFile audio(out);
        check(audio.frameLength() == 2400 && audio.bitsPerChannel() == 24, label + QStringLiteral(" PCM24 output keeps its frame count"));
        const auto chunks = SpotImportPlan::metadataChunks(out);
        check(chunks.count(QStringLiteral("bext")) && chunks.count(QStringLiteral("iXML")),
              label + QStringLiteral(" PCM24 output keeps BEXT and iXML"));
    }

    const auto six = t / "ae-six.wav";
    // 63 is binary 111111, one speaker bit for each of the six channels.
    writeBytes(fromLocalPath(six), bwfBytes(aeFixture(48000, 480, 6, {32, true, true}, 63)));
    const auto sixOut = t / "ae-six-out.wav";
    MetadataWAVConformer::convert(six, sixOut, 48000, true);
    const WAVSampleFormat sixFormat = MetadataWAVConformer::sampleFormat(sixOut);
    check(sixFormat.bitDepth == 24 && !sixFormat.isFloat && sixFormat.isExtensible,
          QStringLiteral("forced PCM24 keeps EXTENSIBLE for a multichannel source"));
    check(fmtChannelMask(sixOut) == 63u, QStringLiteral("forced PCM24 keeps the multichannel channel mask"));

    const auto ext24 = t / "ae-ext24-rate.wav";
    // Unlike the cases above, this one changes the rate: 441 frames at 44100 last 10 ms, which is
    // 480 frames at 48000.
    writeBytes(fromLocalPath(ext24), bwfBytes(aeFixture(44100, 441, 1, {24, false, true}, 0)));
    const auto ext24Out = t / "ae-ext24-rate-out.wav";
    MetadataWAVConformer::convert(ext24, ext24Out, 48000, true);
    check(SpotImportPlan::verifyResampledMetadata(ext24, ext24Out, 44100, 48000, true),
          QStringLiteral("the Apple Events verifier accepts a preserved 24-int EXTENSIBLE output"));
}

void appleEventMetadataFallback() {
    const TemporaryFolder root = temporaryDirectory(QStringLiteral("ae-fallback"));
    const std::filesystem::path t = localPath(root.path());
    const auto out = t / "out";
    std::filesystem::create_directories(out);
    const auto source = t / "ae-fallback-16.wav";
    // The source is 16-bit, so a 24-bit result proves that the file was converted and not passed
    // on as it was.
    writeBytes(fromLocalPath(source), bwfBytes(aeFixture(48000, 480, 1, {16, false, false}, 0)));

    EventList first;
    const LegacySpotMedia::Converter failing = [](const std::filesystem::path&, const std::filesystem::path&,
                                                  double) -> std::filesystem::path {
        throw NativeError(QStringLiteral("ContractsSelfCheck"), 1);
    };
    const auto fellBack = LegacySpotMedia::prepare(source, out, 48000, false, failing, {}, &first.log);
    check(first.contains(QStringLiteral("metadata")), QStringLiteral("a failed conform emits the metadata benchmark event"));
    check(isPlainPCM24(MetadataWAVConformer::sampleFormat(fellBack)),
          QStringLiteral("the failed conform still publishes 24-bit PCM for Apple Events"));
    // A 16-bit mono source keeps these chunks in appleEventsPCM24, so their absence here shows
    // that the fallback wrote the file.
    check(!LegacySpotMedia::hasMetadataChunks(fellBack), QStringLiteral("the fallback conversion drops metadata as declared"));

    // A new list is needed: the first one already holds "metadata" and would satisfy the next
    // check by itself.
    EventList second;
    const LegacySpotMedia::Verifier rejecting = [](const std::filesystem::path&, const std::filesystem::path&, double,
                                                   double) { return false; };
    const auto rejected = LegacySpotMedia::prepare(source, out, 48000, false, {}, rejecting, &second.log);
    check(second.contains(QStringLiteral("metadata")), QStringLiteral("a failed metadata verification also records the fallback"));
    check(isPlainPCM24(MetadataWAVConformer::sampleFormat(rejected)), QStringLiteral("the verification fallback publishes 24-bit PCM"));
}

}  // namespace lumeret::SpotContractsSelfCheck
