/*
 * Puts encoded test tones through MP3 preparation and measures the WAVs that come out. run()
 * encodes a mono and a stereo file, renders them through one shared TransferRenderer and hands the
 * prepared outputs to verify(), which derives the expected length from the decoded source.
 * Cancellation, direct import, the current-track import and an unusable destination follow. The
 * steps depend on their order: the warm-cache and destination cases repeat an earlier request, and
 * the source bytes kept at the start are compared again after the later steps. The first failed
 * requirement ends the run.
 */
#include "selfcheck/media/MP3PreparationSelfCheck.h"

#include "diagnostics/Diagnostics.h"
#include "platform/ChildProcess.h"
#include "platform/audio/AudioFile.h"
#include "protools/engine/DirectImportMaterial.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "spot/SpotCancellation.h"
#include "transfer/render/TransferRenderer.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <system_error>

namespace lumeret::MP3PreparationSelfCheck {

namespace fs = std::filesystem;
using Range = TransferRequest::Range;

namespace {

const QString prefix = QStringLiteral("MP3 preparation: ");

void require(bool condition, const QString& message) { expect(condition, prefix + message); }

QString lowerExtension(const fs::path& file) { return QFileInfo(fromLocalPath(file.filename())).suffix().toLower(); }

// An absent range means the whole file and an empty channel list all channels. Every request asks
// for 24 bits; prepares separates an MP3 to be turned into WAV from one to be left as it is.
TransferRequest request(const fs::path& source, std::optional<Range> range, std::vector<int> channels,
                        std::optional<double> sessionRate, bool prepares) {
    return TransferRequest(source, range, std::move(channels), 24, 0, true, std::nullopt, {}, std::nullopt, std::nullopt,
                           sessionRate, prepares);
}

// The shared cancelled flag is the running spot's; the check hands it back cleared however it leaves.
class ClearedCancellation {
public:
    // Cleared on entry as well, so a flag left set earlier does not reach the check. Copying is
    // ruled out because the end of a copy would clear the flag too early.
    ClearedCancellation() { SpotCancellation::reset(); }
    ~ClearedCancellation() { SpotCancellation::reset(); }
    ClearedCancellation(const ClearedCancellation&) = delete;
    ClearedCancellation& operator=(const ClearedCancellation&) = delete;
};

bool sameBytes(const fs::path& file, const QByteArray& expected) { return readBytes(fromLocalPath(file)) == expected; }

}  // namespace

// The session rate of 48 kHz differs from the 44.1 kHz of the encoded tones, so an import with
// this context has to convert. The track ID and the channel count appear twice, in the single
// fields and in the track list, and must be changed together. Each call makes its own anchor
// chain.
PTSLSpotContext offlineContext() {
    PTSLSpotContext context;
    context.destination = PTSLSpotDestination::currentTrack;
    context.sessionID = QStringLiteral("offline-session");
    context.samplePosition = QStringLiteral("0");
    context.selectedTrackID = QStringLiteral("offline-track");
    context.hostMajorVersion = 2025;
    context.hostMinorVersion = 6;
    context.sessionName = QStringLiteral("Offline");
    context.sessionSampleRate = 48000;
    context.selectedTrackChannelCount = 1;
    context.selectedTracks = {PTSLSelectedTrack {QStringLiteral("offline-track"), std::nullopt, 1, std::nullopt}};
    context.insertionAnchorChain = std::make_shared<PTSLInsertionAnchorChain>();
    context.legacySpotMethod = LegacySpotMethod::appleEvents;
    context.sessionDirectorySource = QStringLiteral("unknown");
    return context;
}

std::optional<fs::path> ffmpegURL() {
    // Empty PATH entries are dropped, and /usr/bin comes last, so a program found through PATH
    // wins.
    QStringList folders = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    folders << QStringLiteral("/usr/bin");
    for (const QString& folder : folders) {
        const QFileInfo candidate(folder + QStringLiteral("/ffmpeg"));
        // Only absolute folders: a relative PATH entry would name a program of the working folder.
        if (candidate.isAbsolute() && candidate.isFile() && candidate.isExecutable()) {
            return localPath(candidate.absoluteFilePath());
        }
    }
    return std::nullopt;
}

// The tone is generated by ffmpeg's own sine source, so no recording is needed. Passing -y matters
// because standard input is empty: a question about overwriting could not be answered. Errors go
// to the check's own output.
void encodeMP3(const fs::path& ffmpeg, const fs::path& output, int channels) {
    ChildProcess::Options options;
    // ffmpeg reads key commands from its standard input; it gets none.
    options.standardInput = ChildProcess::Stdio::null();
    options.standardOutput = ChildProcess::Stdio::inherit();
    options.standardError = ChildProcess::Stdio::inherit();
    ChildProcess process({fromLocalPath(ffmpeg), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                          QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=440:sample_rate=44100:duration=1.6"), QStringLiteral("-ac"),
                          QString::number(channels), QStringLiteral("-codec:a"), QStringLiteral("libmp3lame"),
                          QStringLiteral("-b:a"), QStringLiteral("192k"), QStringLiteral("-y"), fromLocalPath(output)},
                         options);
    process.waitForExit();
    std::error_code ignored;
    // A zero exit code alone is not enough; the file must be there too. With the error code given,
    // a file-system error counts as a missing file instead of throwing.
    require(process.exitCode() == 0 && fs::exists(output, ignored),
            QStringLiteral("local ffmpeg creates a %1-channel MP3 fixture").arg(channels));
}

// The expected length comes from the source as decoded, not from the nominal 1.6 s, because MP3
// encoding can add padding around the audio. The format and channel tests come first, then the
// frame count, then the duration by the output's own rate.
void verify(const fs::path& output, const fs::path& source, std::optional<Range> range, int expectedChannels,
            double targetRate) {
    require(lowerExtension(output) == QStringLiteral("wav"), QStringLiteral("MP3 preparation produces WAV output"));
    const AudioFile sourceFile(source);
    const AudioFile outputFile(output);
    WAVSampleFormat format;
    try {
        format = MetadataWAVConformer::sampleFormat(output);
    } catch (...) {
        // Turns an inspection error into a failed requirement, so the caller gets the check's
        // message.
        require(false, QStringLiteral("output PCM format can be inspected"));
    }
    require(format.bitDepth == 24 && !format.isFloat, QStringLiteral("MP3 output is 24-bit integer PCM"));
    require(std::fabs(outputFile.sampleRate() - targetRate) < 0.5,
            QStringLiteral("WAV reports the requested session sample rate"));
    require(outputFile.channelCount() == expectedChannels, QStringLiteral("WAV has the requested channel count"));

    const double r = sourceFile.sampleRate();
    const int64_t length = sourceFile.frameLength();
    // Seconds become whole source frames by truncation. A trim of 0.2 to 0.8 s at 44,100 Hz starts
    // at 8,820 and ends at 35,280, which selects 26,460 frames. An end past the file is cut to its
    // length, and a range that ends before it starts selects none.
    int64_t start = range ? int64_t(range->lower * r) : 0;
    if (start < 1) start = 0;
    const int64_t end = std::min(length, int64_t((range ? range->upper : double(length) / r) * r));
    int64_t selected = end - start;
    if (selected < 1) selected = 0;
    // The selected frames scaled to the target rate: 26,460 at 44,100 Hz become 28,800 at 48,000
    // Hz.
    const double expected = targetRate * double(selected) / r;
    // Three milliseconds of output, but at least 64 frames: 144 frames at 48 kHz. This leaves room
    // for the rounding above and for small length changes in rate conversion.
    const double tolerance = std::max(targetRate * 0.003, 64.0);
    const int64_t frames = outputFile.frameLength();
    require(tolerance >= std::fabs(double(frames) - expected),
            QStringLiteral("WAV frame count tracks decoded source duration (got %1, expected about %2)")
                .arg(frames)
                .arg(int64_t(expected)));
    // The same 3 ms in seconds, measured with the rate the output reports, so frame count and rate
    // must fit together.
    require(std::fabs(double(frames) / outputFile.sampleRate() - double(selected) / r) <= 0.003,
            QStringLiteral("WAV duration matches the selected decoded source duration"));
}

// Without ffmpeg the run ends before anything is rendered, and the diagnostics entry at the end is
// not written.
void run() {
    const TemporaryFolder folder(QStringLiteral("lumeret-mp3-self-check-"));
    const fs::path root = localPath(folder.path());
    const std::optional<fs::path> ffmpeg = ffmpegURL();
    if (!ffmpeg) {
        std::fputs("SKIP MP3PreparationSelfCheck: ffmpeg is not installed\n", stdout);
        std::fflush(stdout);
        return;
    }

    const fs::path mono = root / "tone-mono.mp3";
    const fs::path stereo = root / "tone-stereo.mp3";
    encodeMP3(*ffmpeg, mono, 1);
    encodeMP3(*ffmpeg, stereo, 2);
    // The reference for the later tests that the sources were not altered.
    const QByteArray monoBytes = readBytes(fromLocalPath(mono));
    const QByteArray stereoBytes = readBytes(fromLocalPath(stereo));

    TransferRenderer renderer(root / "renderer-cache");
    QStringList passed;
    const Range trim {0.2, 0.8};

    const fs::path sameRate = renderer.renderSynchronously(request(mono, std::nullopt, {}, 44100, true));
    verify(sameRate, mono, std::nullopt, 1, 44100);
    passed << QStringLiteral("mono full, same rate");

    // Kept as a variable because the same request is rendered again twice: for the warm cache and
    // for the unusable destination.
    const TransferRequest caseB = request(mono, std::nullopt, {}, 48000, true);
    const fs::path converted = renderer.renderSynchronously(caseB);
    verify(converted, mono, std::nullopt, 1, 48000);
    passed << QStringLiteral("mono full, 44.1 to 48 kHz");

    const fs::path warm = renderer.renderSynchronously(caseB);
    // The same path must come back. It is verified again, as an equal path alone would not show
    // that the file is still intact.
    require(warm == converted, QStringLiteral("warm MP3 render reuses its output"));
    verify(warm, mono, std::nullopt, 1, 48000);
    passed << QStringLiteral("warm-cache reuse");

    // The two requests differ only in session rate. If the rate were left out of the cache key,
    // the second would get the 44.1 kHz file.
    require(sameRate != converted, QStringLiteral("session-rate change uses a distinct cached render"));
    passed << QStringLiteral("session-rate cache invalidation");

    // target is both the session rate requested and the rate verified. An empty channel list keeps
    // the source's width, so stereo expects 2, while {1} takes only the second channel and expects
    // 1.
    struct Case {
        fs::path source;
        std::vector<int> channels;
        bool trimmed;
        int expectedChannels;
        double target;
        const char* name;
    };
    const Case cases[] = {
        {mono, {}, true, 1, 44100, "mono trim, same rate"},
        {stereo, {}, false, 2, 48000, "stereo full, 44.1 to 48 kHz"},
        {stereo, {}, false, 2, 44100, "stereo full, same rate"},
        {stereo, {1}, true, 1, 48000, "stereo trim and channel subset, 44.1 to 48 kHz"},
        {stereo, {1}, true, 1, 44100, "stereo trim and channel subset, same rate"},
        {mono, {}, true, 1, 48000, "mono trim, 44.1 to 48 kHz"},
    };
    for (const Case& c : cases) {
        // Trimmed cases share the range of 0.2 to 0.8 s; verify() gets the same range as the
        // request, or its expected length would be wrong.
        const std::optional<Range> range = c.trimmed ? std::optional(trim) : std::nullopt;
        const fs::path output = renderer.renderSynchronously(request(c.source, range, c.channels, c.target, true));
        verify(output, c.source, range, c.expectedChannels, c.target);
        passed << QString::fromUtf8(c.name);
    }

    // Returning the source path itself shows that no WAV took its place.
    require(renderer.renderSynchronously(request(mono, std::nullopt, {}, std::nullopt, false)) == mono,
            QStringLiteral("unprepared MP3 keeps the ordinary import path"));
    passed << QStringLiteral("other-destination behavior");

    // Range and rate are used by no earlier case, so no finished render of this request lies in
    // the cache. Otherwise it could be returned without rendering, and the file test below would
    // find it.
    const TransferRequest caseX = request(mono, Range {0.91, 1.13}, {}, 96000, true);
    // The path is worked out before the cancelled attempt: the renderer's folder, then the bucket,
    // then stem and extension.
    const TransferRenderer::OutputPlan plan = renderer.outputPlan(caseX);
    const fs::path expectedOutput = renderer.directory() / localPath(plan.bucketKey) /
                                    localPath(plan.stem + QLatin1Char('.') + plan.fileExtension);
    std::exception_ptr cancelled;
    {
        // The inner block ends the guard before the results are tested, so the flag is clear again
        // for the imports and renders that follow.
        const ClearedCancellation clearedAfter;
        SpotCancellation::cancel();
        try {
            renderer.renderSynchronously(caseX);
        } catch (...) {
            cancelled = std::current_exception();
        }
    }
    // The pointer stays null if the render did not throw, hence the first test. The second rejects
    // a failure that has some other cause than the cancellation.
    require(cancelled && SpotCancellation::isCancellation(cancelled),
            QStringLiteral("cancel-before-render interrupts MP3 preparation"));
    std::error_code ignored;
    require(!fs::exists(expectedOutput, ignored), QStringLiteral("cancelled render publishes no WAV"));
    require(sameBytes(mono, monoBytes), QStringLiteral("cancel-before-render leaves the MP3 source unchanged"));
    passed << QStringLiteral("cancel-before-render source safety");

    {
        const DirectImportMaterial material =
            PTSLDirectImport::prepareDirectImportMaterial(mono, offlineContext(), 44100, nullptr);
        // The preparation's folder lies outside the check's own: it goes however the check leaves.
        const RemovedPaths container(material.container ? std::vector {*material.container} : std::vector<fs::path> {});
        // 48 kHz comes from the offline context; the 44100 passed above is the rate of the source.
        verify(material.url, mono, std::nullopt, 1, 48000);
        require(material.rate == 48000.0 && !material.metadataPreserved && !material.fallback,
                QStringLiteral("direct-import preparation reports the WAV rate and MP3 tag loss"));
    }
    passed << QStringLiteral("direct import material preparation");

    // Runs in the same root, in a session folder of its own, and throws on failure, so the name
    // below is added only after success.
    currentTrackImport(mono, monoBytes, root);
    passed << QStringLiteral("modern Current import, persistent AddAudio, single import/placement");

    // An ordinary file stands where the output folder should be, so no folder can be made or
    // entered there.
    const fs::path occupied = root / "not-a-directory";
    writeBytes(fromLocalPath(occupied), QByteArrayLiteral("occupied"));
    bool threw = false;
    try {
        // This request has already succeeded without a destination, so the occupied path is what
        // is new in the call. Any exception counts as the expected failure.
        renderer.renderSynchronously(caseB, occupied);
    } catch (...) {
        threw = true;
    }
    require(threw, QStringLiteral("invalid output directory fails the render"));
    // Compares content, so a target replaced or emptied during the failed attempt is noticed.
    require(sameBytes(occupied, QByteArrayLiteral("occupied")),
            QStringLiteral("failed output leaves the existing target untouched"));
    require(sameBytes(mono, monoBytes), QStringLiteral("failed output leaves the MP3 source unchanged"));
    // The stereo file is compared once, here, after all its renders.
    require(sameBytes(stereo, stereoBytes), QStringLiteral("all render paths leave the stereo MP3 unchanged"));
    passed << QStringLiteral("write-failure cleanup and source safety");

    // Reached only when no requirement has thrown, so the entry stands for a complete run. It
    // lists the passed cases and the sizes of both encoded files.
    Diagnostics::library(QStringLiteral("mp3_preparation_selfcheck_passed"),
                         {{QStringLiteral("checks"), passed.join(QLatin1Char(','))},
                          {QStringLiteral("mono_bytes"), QString::number(monoBytes.size())},
                          {QStringLiteral("stereo_bytes"), QString::number(stereoBytes.size())}});
}

}  // namespace lumeret::MP3PreparationSelfCheck
