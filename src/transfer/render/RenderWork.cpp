/*
 * Produces the audio file for a transfer request, either in the render cache or in a destination
 * folder. RenderWork::render tries four routes in order: extracting from a WAV with its metadata,
 * delivering or copying the source unchanged, shifting the pitch of an unpitched render, and full
 * decoding. A new file is written under a temporary name, checked against the source stamp taken
 * at the start, and then moved into place without replacing anything. Output paths are leased
 * before they are looked up, and the caller must keep those leases while it uses the result.
 * Cancellation reaches the work through a token set per thread.
 */
#include "transfer/internal/RenderWork.h"

#include "diagnostics/DiagnosticScope.h"
#include "diagnostics/Diagnostics.h"
#include "platform/CancellationToken.h"
#include "platform/FileOps.h"
#include "platform/NativeError.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/ChannelLayout.h"
#include "platform/audio/SampleRateConverter.h"
#include "transfer/wav/DialogueWAV.h"
#include "transfer/destination/ProToolsAudio.h"
#include "transfer/destination/ProToolsName.h"
#include "transfer/destination/SpotDeliveryMedia.h"
#include "transfer/internal/PitchRender.h"
#include "transfer/internal/RenderNames.h"
#include "transfer/internal/RenderSupport.h"
#include "diagnostics/ApplicationServices.h"
#include "transfer/TransferErrors.h"
#include "transfer/render/TransferPreparation.h"
#include "transfer/wav/WAVFileHandle.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace lumeret {

using namespace RenderSupport;

namespace {

// Frames handled per read in the decoding route, whose buffers are sized from it; a larger read
// would overrun them.
constexpr int64_t blockFrames = 16384;
// 2 GiB, passed to the cache trim together with the file count. The value is one more than a
// signed 32-bit integer can hold.
constexpr int64_t trimBytes = 2'147'483'648;
constexpr int trimFiles = 100;

NativeError ownError(int64_t code) { return NativeError(NativeError::fileDomain, code); }

// A render whose source changed under it is dropped, so that no cache entry holds content that its
// key does not describe.
void requireUnchanged(const std::filesystem::path& source, const SourceStamp& before) {
    if (!(SourceStamp::read(source) == before)) {
        throw NativeError(NativeError::fileDomain, NativeError::fileReadCorruptFile,
                          QStringLiteral("The source file changed while it was being rendered."));
    }
}

// Moves a finished work file into place. In the cache an output that appeared meanwhile is the same
// render and wins; in a destination folder the next free name is taken.
std::filesystem::path moveIntoPlace(const std::filesystem::path& temp, std::filesystem::path output, bool cacheMode,
                                    const std::function<std::filesystem::path()>& nextName) {
    for (int attempt = 0;; ++attempt) {
        try {
            FileOps::renameNoReplace(temp, output);
            return output;
        } catch (const NativeError& error) {
            const bool taken = error.code() == EEXIST ||
                               (error.underlying() && error.underlying()->code() == EEXIST);
            // Other errors are passed on at once. attempt runs from 0 to 100, so a destination
            // whose names keep being taken gives up at the 101st collision.
            if (!taken || attempt >= 100) throw;
            // The temp file is still there in this case, and the caller's removal guard has to
            // deal with it.
            if (cacheMode) return output;
            output = nextName();
        }
    }
}

// The processing format of the selected channels.
struct RenderFormat {
    double sampleRate = 0;
    int channelCount = 0;
    uint32_t layoutTag = 0;
};

RenderFormat outputFormat(double sampleRate, std::optional<uint32_t> sourceLayout, const std::vector<int>& selected,
                          const std::vector<int>& all) {
    // The upper bound is the largest channel count that the 16-bit field of a WAV header can hold.
    if (selected.empty() || selected.size() > 65535) throw ownError(NativeError::fileWriteUnknown);
    const auto count = uint32_t(selected.size());
    uint32_t layout;
    // The source layout is kept if the selection is the whole file in its original order and the
    // layout's channel count agrees. Taking channels 0 and 1 out of six gives plain stereo, and so
    // does a swapped pair; three or more picked channels are marked as discrete.
    if (selected == all && sourceLayout && ChannelLayout::channelCount(*sourceLayout) == int(count)) {
        layout = *sourceLayout;
    } else if (count == 1) {
        layout = ChannelLayout::mono;
    } else if (count == 2) {
        layout = ChannelLayout::stereo;
    } else {
        layout = ChannelLayout::discreteInOrder(count);
    }
    // Written as a negation so that NaN is refused too.
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) throw ownError(NativeError::fileWriteUnknown);
    return {sampleRate, int(count), layout};
}

// start and end frames of a range; a range that is not finite or does not fit counts as holding no
// frame of the file.
std::pair<int64_t, int64_t> frameBounds(const std::optional<TransferRequest::Range>& range, double rate, int64_t length) {
    if (!range) return {0, length};
    const double lower = range->lower * rate;
    const double upper = range->upper * rate;
    // Just below the largest int64_t, about 9.22e18, so the casts below stay defined.
    constexpr double limit = 9.2e18;
    if (!std::isfinite(lower) || !std::isfinite(upper) || std::fabs(lower) > limit || std::fabs(upper) > limit) {
        throw ownError(NativeError::fileReadTooLarge);
    }
    // Fractions of a frame are cut off: 1.5 to 3 seconds at 44100 Hz gives frames 66150 to 132300.
    // The end is capped at the file length, but the start may be negative or past the end; render
    // handles both when it computes its count.
    return {int64_t(std::trunc(lower)), std::min(int64_t(std::trunc(upper)), length)};
}

}  // namespace

namespace {
// Kept per thread, so renders on different threads do not cancel one another. The token is not
// owned and must outlive the scope that set it.
thread_local const CancellationToken* renderCancellation = nullptr;
}

// The earlier token is remembered so that scopes can nest. Scopes must end in reverse order, on
// the thread that opened them; a null token switches the check off inside its scope.
RenderCancellationScope::RenderCancellationScope(const CancellationToken* token) : previous_(renderCancellation) {
    renderCancellation = token;
}

RenderCancellationScope::~RenderCancellationScope() { renderCancellation = previous_; }

void RenderCancellationScope::check() {
    if (renderCancellation) renderCancellation->throwIfCancelled();
}

// Turns a failed seek into false, so that the decoder can fall back to reading its way to the
// position.
bool LumeretSeekAudioFile(AudioFile& file, int64_t position) {
    try {
        file.seek(position);
        return true;
    } catch (...) {
        return false;
    }
}

// The callers in RenderPublisher hold the key lock of this request during the call, which keeps
// two threads from producing the same output at once. The pitch route calls this method again for
// its intermediate and locks that key itself.
std::filesystem::path RenderWork::render(const TransferRequest& request,
                                         const std::optional<std::filesystem::path>& destinationDirectory,
                                         RenderLeases& held) {
    const bool mp3PCM = request.needsMP3PCMRender();
    if (mp3PCM) Diagnostics::applicationServices().checkSpotCancelled(DiagnosticArea::proTools);
    RenderCancellationScope::check();
    TransferPreparation::validate(request);
    const bool cacheMode = cache_.holds(destinationDirectory);
    const std::filesystem::path folder = cacheMode ? cache_.directory() : *destinationDirectory;
    createFolder(folder);

    const std::filesystem::path& source = request.sourceURL;
    // Taken before the source is read. Its modification time goes into the output names, and the
    // whole stamp is compared again before a new file is moved into place.
    const SourceStamp stamp = SourceStamp::read(source);
    const RenderNames::Parts parts = RenderNames::parts(request, stamp.modified);
    const QString extension = fileExtension(source);
    const QString lowerExtension = extension.toLower();
    const bool pitched = isPitchRequested(request.pitchSemitones);
    const bool edits = request.range.has_value() || !request.channels.empty();
    const QString sourcePath = pathText(source);
    auto trim = [&] {
        // A render into a destination folder leaves the cache size alone. The calls below come
        // after the output has been leased.
        if (cacheMode) cache_.trim(trimBytes, trimFiles);
    };
    auto uniqueIn = [&](const QString& stem, const QString& ext, const std::optional<QString>& label) {
        // The name is chosen when the returned function runs, so a retry after a collision looks
        // at the folder afresh.
        return [=] { return RenderNames::uniqueURL(folder, stem, ext, label); };
    };

    // Route A: poly-WAV extraction with the recording metadata kept.
    bool inspected = false;
    // The extension alone proves nothing, so inspect probes the file. If it throws, the request
    // goes on to the decoding route, because edits rule out route B and the missing pitch rules
    // out route C.
    if (isWaveExtension(lowerExtension) && edits && !pitched) {
        try {
            DialogueWAV::inspect(source);
            inspected = true;
        } catch (...) {
        }
    }
    if (inspected) {
        // The suffix keeps these files apart from the ones the decoding route writes for the same
        // key without the metadata.
        const QString bucket = parts.key + QStringLiteral("-metadata-v1");
        const std::filesystem::path output =
            RenderNames::outputURL(cache_.directory(), folder, cacheMode, bucket, parts.stem, QStringLiteral("wav"),
                                   parts.label);
        // The lease comes before the lookup, so that a file found by it is already held.
        held.push_back(cache_.lease(output));
        if (fileExists(output)) {
            trim();
            return output;
        }
        const std::filesystem::path temp =
            output.parent_path() / pathFrom(QStringLiteral(".lumeret-metadata-") + upperUUID() + QStringLiteral(".wav"));
        // The failure is stored rather than thrown, because the decoding route can still serve the
        // request. The inner block ends the removal guard before that route starts.
        std::exception_ptr failure;
        std::filesystem::path delivered;
        PreparationReport report;
        {
            FileRemovalGuard removal(temp);
            try {
                std::optional<std::pair<double, double>> range;
                if (request.range) range = std::make_pair(request.range->lower, request.range->upper);
                report = DialogueWAV::prepare(source, range, request.channels, 0, true, temp);
                // Files for a destination folder are stamped, while cache files stay as rendered;
                // RenderPublisher stamps the wave copies it makes from them.
                if (!cacheMode) SpotDeliveryMedia::stamp(temp);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) {
                // Outside both try blocks on purpose: a changed source ends the whole render,
                // since decoding it under the old stamp would be just as wrong.
                requireUnchanged(source, stamp);
                try {
                    delivered = moveIntoPlace(temp, output, cacheMode,
                                              uniqueIn(parts.stem, QStringLiteral("wav"), parts.label));
                } catch (...) {
                    failure = std::current_exception();
                }
            }
        }
        if (!failure) {
            Diagnostics::library(
                QStringLiteral("dialogue_wav_prepared"),
                {{QStringLiteral("path"), sourcePath},
                 {QStringLiteral("output_path"), pathText(delivered)},
                 {QStringLiteral("frames"), QString::number(report.frameCount)},
                 {QStringLiteral("metadata_status"), report.metadataStatus},
                 {QStringLiteral("elapsed_ms"), QString::asprintf("%.3f", report.elapsedMs)}});
            // The paths differ when the first name was taken in a destination folder. The file
            // that was really written then needs a lease of its own.
            if (delivered != output) held.push_back(cache_.lease(delivered));
            trim();
            return delivered;
        }
        // From here the request falls through to the decoding route, and the log records that the
        // metadata route did not work out.
        Diagnostics::library(QStringLiteral("metadata_partial"),
                             {{QStringLiteral("path"), sourcePath},
                              {QStringLiteral("reason"), QStringLiteral("dialogue_wav_unavailable")},
                              {QStringLiteral("error"), errorDescription(failure)}});
    }

    // Route B: a source that needs no rendering.
    if (!mp3PCM && !pitched && !edits && ProToolsAudio::importable().contains(lowerExtension)) {
        const QString unsanitized = pathText(source.stem());
        const QString safeName = ProToolsName::sanitized(unsanitized);
        // A source may be delivered in place only if sanitizing leaves its name unchanged;
        // otherwise a copy with the sanitized name is made below.
        const bool safe = safeName == unsanitized;
        // Delivering a source in place must not report a missing file as delivered.
        if (safe && !stamp.readable) {
            throw NativeError::fileRead(ENOENT, QStringLiteral("The source file %1 is missing.").arg(sourcePath));
        }
        // Cache callers get the source path itself: nothing is copied, leased or trimmed.
        if (cacheMode && safe) {
            if (const auto operation = DiagnosticScope::current()) {
                operation->step(DiagnosticStage::finish, {{QStringLiteral("cache"), QStringLiteral("hit")}});
            }
            return source;
        }
        // A source that already lies in the destination folder is its own result. Both paths are
        // standardized, so a trailing slash or a ".." does not hide the match.
        if (!cacheMode && safe && standardized(source.parent_path()) == standardized(folder)) return source;
        const std::filesystem::path output = RenderNames::outputURL(cache_.directory(), folder, cacheMode, parts.key,
                                                                    safeName, extension, std::nullopt);
        held.push_back(cache_.lease(output));
        if (fileExists(output)) {
            trim();
            return output;
        }
        const std::filesystem::path temp =
            output.parent_path() / pathFrom(QStringLiteral(".lumeret-") + upperUUID() + QLatin1Char('.') + extension);
        FileRemovalGuard removal(temp);
        SpotDeliveryMedia::cloneOrCopy(source, temp);
        if (!cacheMode) SpotDeliveryMedia::stamp(temp);
        // Checked after the copy, so a source written to meanwhile is not published half old and
        // half new.
        requireUnchanged(source, stamp);
        const auto delivered = moveIntoPlace(temp, output, cacheMode, uniqueIn(safeName, extension, std::nullopt));
        if (delivered != output) held.push_back(cache_.lease(delivered));
        trim();
        return delivered;
    }

    // Route C: pitch, from the cached unpitched intermediate.
    if (pitched) {
        // The same selection and bit depth with zero semitones, so the nested call does not come
        // back to this route. Renders that differ only in pitch can share this one file.
        const TransferRequest intermediate(source, request.range, request.channels, request.bitDepth, 0, true,
                                           std::nullopt, request.channelNames, request.sourceChannelCount,
                                           std::nullopt, request.sessionSampleRate, request.preparesMP3ForProTools);
        std::filesystem::path unpitched;
        {
            // Lock order matters: the caller already holds the pitched request's key, and the
            // unpitched key is taken second. Taking them the other way round elsewhere could
            // deadlock.
            std::lock_guard guard(cache_.keyLock(RenderNames::lockKey(intermediate)));
            // The nested call adds its lease to held, which keeps the intermediate in the cache
            // while PitchRender reads it.
            unpitched = render(intermediate, std::nullopt, held);
        }
        const std::filesystem::path output =
            RenderNames::outputURL(cache_.directory(), folder, cacheMode, parts.key, parts.pitchStem,
                                   QStringLiteral("wav"), parts.label);
        held.push_back(cache_.lease(output));
        if (fileExists(output)) {
            trim();
            return output;
        }
        const std::filesystem::path temp =
            output.parent_path() / pathFrom(QStringLiteral(".lumeret-pitch-") + upperUUID() + QStringLiteral(".wav"));
        FileRemovalGuard removal(temp);
        PitchRender::render(unpitched, temp, request.pitchSemitones, request.preservesPitchDuration, request.bitDepth);
        if (!cacheMode) SpotDeliveryMedia::stamp(temp);
        // The stamp predates the nested render, so this also catches a source that changed before
        // or during that step.
        requireUnchanged(source, stamp);
        const auto delivered =
            moveIntoPlace(temp, output, cacheMode, uniqueIn(parts.pitchStem, QStringLiteral("wav"), parts.label));
        if (delivered != output) held.push_back(cache_.lease(delivered));
        trim();
        return delivered;
    }

    // Route D: decoding with channel selection, trimming, rate conversion and bit depth.
    auto file = std::make_unique<AudioFile>(source);
    const double rate = file->sampleRate();
    // The clamp to zero keeps a negative channel count from turning into a huge vector size.
    std::vector<int> all(size_t(std::max(file->channelCount(), 0)));
    for (size_t c = 0; c < all.size(); ++c) all[c] = int(c);
    std::vector<int> selected;
    if (request.channels.empty()) {
        selected = all;
    } else {
        for (int channel : request.channels) {
            // Channels the file does not have are skipped; order and repeats are kept. On a
            // four-channel file, {3, 1, 9} becomes {3, 1}. If nothing is left, the request is
            // refused below.
            if (channel >= 0 && channel < int(all.size())) selected.push_back(channel);
        }
    }
    if (selected.empty()) throw ownError(TransferErrorCode::validationMissingMandatoryProperty);
    const int64_t length = file->frameLength();
    const auto [start, end] = frameBounds(request.range, rate, length);
    // A negative start counts as the beginning. At 48000 Hz, a range of -0.5 to 0.5 seconds gives
    // start -24000 and end 24000, hence 24000 frames. A start at or past the end leaves no frames
    // and throws.
    const int64_t count = end - std::max<int64_t>(start, 0);
    if (count <= 0) throw ownError(NativeError::fileReadTooLarge);

    const std::filesystem::path output =
        RenderNames::outputURL(cache_.directory(), folder, cacheMode, parts.key, parts.stem, QStringLiteral("wav"),
                               parts.label);
    held.push_back(cache_.lease(output));
    if (fileExists(output)) {
        trim();
        return output;
    }
    const RenderFormat format = outputFormat(rate, file->channelLayoutTag(), selected, all);
    double targetRate = format.sampleRate;
    // The session rate is used for MP3 sources if it is finite and between 8000 and 384000 Hz.
    // Otherwise the source rate stays and no converter is built.
    if (mp3PCM && request.sessionSampleRate && std::isfinite(*request.sessionSampleRate) &&
        *request.sessionSampleRate >= 8000 && *request.sessionSampleRate <= 384000) {
        targetRate = *request.sessionSampleRate;
    }
    std::unique_ptr<SampleRateConverter> converter;
    if (targetRate != format.sampleRate) {
        try {
            converter = std::make_unique<SampleRateConverter>(format.sampleRate, targetRate, format.channelCount);
        } catch (...) {
            throw ownError(NativeError::fileWriteUnknown);
        }
    }
    const std::filesystem::path temp =
        output.parent_path() / pathFrom(QStringLiteral(".lumeret-render-") + upperUUID() + QStringLiteral(".wav"));
    FileRemovalGuard removal(temp);
    // Declared after the removal guard and so destroyed before it: on an exception the writer lets
    // go of the file before the guard acts on it.
    std::unique_ptr<AudioFileWriter> writer;
    try {
        // The inner try turns invalid writer settings into a NativeError, so that the outer
        // handler logs them like other creation failures.
        try {
            AudioFileWriter::Settings settings;
            settings.sampleRate = targetRate;
            settings.channels = format.channelCount;
            settings.format = sampleFormatFor(request.bitDepth);
            settings.channelLayoutTag = format.layoutTag;
            writer = std::make_unique<AudioFileWriter>(temp, settings);
        } catch (const std::invalid_argument& error) {
            throw NativeError(NativeError::fileDomain, NativeError::fileWriteUnknown, QString::fromUtf8(error.what()));
        }
    } catch (const NativeError& error) {
        Diagnostics::library(QStringLiteral("transfer_output_create_failed"),
                             {{QStringLiteral("source_path"), sourcePath},
                              {QStringLiteral("output_path"), pathText(temp)},
                              {QStringLiteral("channels"), QString::number(format.channelCount)},
                              {QStringLiteral("sample_rate"), doubleText(targetRate)},
                              {QStringLiteral("layout_tag"), QString::number(format.layoutTag)},
                              {QStringLiteral("domain"), error.domain()},
                              {QStringLiteral("code"), QString::number(error.code())},
                              {QStringLiteral("error"), errorDescription(std::current_exception())}});
        throw;
    }

    const int sourceChannels = int(all.size());
    const int outputChannels = format.channelCount;
    // Reads deliver all source channels, while the selection holds the output channels alone, so
    // the two buffers differ in size.
    std::vector<float> readBuffer(size_t(blockFrames) * size_t(sourceChannels));
    std::vector<float> selection(size_t(blockFrames) * size_t(outputChannels));
    auto checkCancelled = [&] {
        if (mp3PCM) Diagnostics::applicationServices().checkSpotCancelled(DiagnosticArea::proTools);
        RenderCancellationScope::check();
    };

    if (start >= 1 && !LumeretSeekAudioFile(*file, start)) {
        const auto operation = DiagnosticScope::current();
        Diagnostics::library(QStringLiteral("audio_seek_fallback"),
                             {{QStringLiteral("operation_id"), operation ? operation->id() : QString()},
                              {QStringLiteral("samples"), QString::number(start)},
                              {QStringLiteral("format"), lowerExtension},
                              {QStringLiteral("evidence"), QStringLiteral("observed")}});
        // The position after a failed seek is unknown, so the file is opened anew and decoded from
        // its beginning up to start. With full reads, a start of 40000 takes blocks of 16384,
        // 16384 and 7232 frames.
        file = std::make_unique<AudioFile>(source);
        for (int64_t skipped = 0; skipped < start;) {
            checkCancelled();
            const int64_t got = file->readInterleaved(readBuffer.data(), std::min(blockFrames, start - skipped));
            if (got <= 0) throw ownError(NativeError::fileReadCorruptFile);
            skipped += got;
        }
    }

    // The output length is fixed before decoding. put drops what goes beyond it, and the end of
    // the method fills what is missing.
    const int64_t expected =
        converter ? SampleRateConverter::outputFrameCount(count, format.sampleRate, targetRate) : count;
    int64_t written = 0;
    std::vector<float> converted;
    auto put = [&](const float* frames, int64_t n) {
        n = std::min(n, expected - written);
        if (n > 0) {
            writer->writeInterleaved(frames, n);
            written += n;
        }
    };
    if (converter) {
        // Room for one converted block plus 256 spare frames. From 44100 to 48000 Hz, 16384 frames
        // become at most 17833 after rounding up, so the buffer holds 18089 frames.
        converted.resize(size_t(std::ceil(double(blockFrames) * targetRate / format.sampleRate) + 256) *
                         size_t(outputChannels));
    }
    // Counted in frames, not samples, as process and drain are given it.
    const int64_t convertedCapacity = converter ? int64_t(converted.size()) / outputChannels : 0;

    for (int64_t remaining = count; remaining > 0;) {
        checkCancelled();
        const int64_t got = file->readInterleaved(readBuffer.data(), std::min(remaining, blockFrames));
        // A source that ends before the promised length is an error, so no shortened render is
        // published.
        if (got <= 0) throw ownError(NativeError::fileReadCorruptFile);
        for (int64_t i = 0; i < got; ++i) {
            const float* in = readBuffer.data() + i * sourceChannels;
            float* out = selection.data() + i * outputChannels;
            // Picks and reorders in one step: with selected {2, 0}, output channel 0 comes from
            // input 2 and output channel 1 from input 0.
            for (int c = 0; c < outputChannels; ++c) out[c] = in[selected[size_t(c)]];
        }
        if (!converter) {
            put(selection.data(), got);
        } else {
            // The converter may take just part of a block, so the rest is offered again from where
            // it stopped.
            for (int64_t offered = 0; offered < got;) {
                SampleRateConverter::Progress step;
                try {
                    step = converter->process(selection.data() + offered * outputChannels, got - offered,
                                              converted.data(), convertedCapacity);
                } catch (const std::runtime_error&) {
                    throw ownError(NativeError::fileReadCorruptFile);
                }
                offered += step.consumed;
                put(converted.data(), step.produced);
                // Without this check, a converter that neither takes nor gives frames would keep
                // the loop running forever.
                if (step.consumed == 0 && step.produced == 0) throw ownError(NativeError::fileReadCorruptFile);
            }
        }
        remaining -= got;
    }
    if (converter) {
        // The converter can still hold frames after the last input. They are drained until the
        // expected length is reached or nothing more comes.
        while (written < expected) {
            checkCancelled();
            int64_t n = 0;
            try {
                n = converter->drain(converted.data(), convertedCapacity);
            } catch (const std::runtime_error&) {
                throw ownError(NativeError::fileReadCorruptFile);
            }
            if (n == 0) break;
            put(converted.data(), n);
        }
        // The filter may end a frame short of the rounded count: silence fills it.
        const std::vector<float> silence(size_t(outputChannels) * 64, 0.0f);
        while (written < expected) put(silence.data(), std::min<int64_t>(64, expected - written));
    }
    // The file must be complete before it is stamped and moved, and closing it here lets a failure
    // stop the render before anything is published.
    writer->close();
    writer.reset();
    if (!cacheMode) SpotDeliveryMedia::stamp(temp);
    requireUnchanged(source, stamp);
    const auto delivered =
        moveIntoPlace(temp, output, cacheMode, uniqueIn(parts.stem, QStringLiteral("wav"), parts.label));
    // As in the other routes, a file that ended up under another free name is leased under that
    // name too, before the trim.
    if (delivered != output) held.push_back(cache_.lease(delivered));
    if (mp3PCM) {
        Diagnostics::library(QStringLiteral("mp3_pcm_prepared"),
                             {{QStringLiteral("source_path"), sourcePath},
                              {QStringLiteral("output_path"), pathText(delivered)},
                              {QStringLiteral("source_rate"), doubleText(format.sampleRate)},
                              {QStringLiteral("session_rate"), doubleText(targetRate)},
                              {QStringLiteral("range"), request.range ? QStringLiteral("true") : QStringLiteral("false")},
                              {QStringLiteral("channels"), QString::number(outputChannels)},
                              {QStringLiteral("metadata"), QStringLiteral("container_tags_not_preserved")}});
    }
    trim();
    return delivered;
}

}  // namespace lumeret
