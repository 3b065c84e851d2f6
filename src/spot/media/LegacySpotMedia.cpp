/*
 * Turns a rendered source into a WAV that can be placed in the session. prepareLegacyCurrentTrack
 * decides whether the source may be used in place, hands over to prepare or a given preparer, and
 * records the outcome. prepare chooses between cloning, a conversion that keeps metadata and the
 * plain convert, always building under a temporary name in the destination folder. The result gets
 * its final name only after its format, rate, channels and length have been checked, so a
 * half-made file never stands under a session name.
 */
#include "spot/media/LegacySpotMedia.h"

#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/Diagnostics.h"
#include "platform/FileOps.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/SampleRateConverter.h"
#include "spot/internal/SpotFileNames.h"
#include "spot/media/SpotDeliveryMedia.h"
#include "spot/media/SpotImportPlan.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/PTSLError.h"
#include "transfer/destination/ProToolsName.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <QLocale>

#include <cmath>
#include <system_error>
#include <vector>

namespace lumeret::LegacySpotMedia {

namespace {

const QString frameLimitMessage =
    QStringLiteral("The session WAV must be interleaved 24-bit PCM and fit the Apple Event frame limit.");

PTSLError failure(const QString& message) { return PTSLError::execution(message); }

// The extension is lowered before the lookup, so "Take.WAV" counts as well.
bool hasWaveExtension(const std::filesystem::path& url) {
    const auto split = spotinternal::splitFileName(spotinternal::fromPath(url.filename()));
    return SpotDeliveryMedia::waveExtensions().contains(split.extension.toLower());
}

bool isFolder(const std::filesystem::path& url) {
    std::error_code error;
    return std::filesystem::is_directory(url, error) && !error;
}

// Absorbs rounding in stored rates: 48000 and 48000.005 match, 47952 and 47952.05 do not.
bool ratesMatch(double a, double b) { return std::fabs(a - b) < 0.01; }

// The path must exist to be resolved. Callers have to test for the empty result, since two failed
// paths would otherwise compare equal.
std::filesystem::path canonicalOrEmpty(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    return error ? std::filesystem::path() : resolved;
}

// The platform writes a double with a fractional part: 48000.0, 44100.5.
QString decimal(double value) {
    // Whole numbers get one decimal, as in "48000.0"; fractions, very large values and non-finite
    // ones take the shortest text that reads back as the same number.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e16)
        return QString::number(value, 'f', 1);
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

}  // namespace

// Both the name and the contents have to agree: a WAV named ".aif" fails on the extension, and an
// AIFF named ".wav" fails on the file type.
bool isPCM24Wave(const AudioFile& file, const std::filesystem::path& url) {
    const AudioStreamFormat& format = file.fileFormat();
    return hasWaveExtension(url) && file.fileType() == AudioFileType::wave && format.encoding == AudioEncoding::linearPCM &&
           format.bitsPerChannel == 24 && !format.isFloat && format.channelCount > 0 && format.sampleRate > 0;
}

bool isInDirectory(const std::filesystem::path& file, const std::filesystem::path& folder) {
    if (file.empty() || folder.empty()) return false;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error) || error) return false;
    if (!std::filesystem::is_directory(folder, error) || error) return false;
    // The path is made absolute first because a bare "a.wav" has an empty parent. Only the parent
    // is resolved, so a link lying in the folder counts by where the link lies, not by its target.
    const auto parent = canonicalOrEmpty(std::filesystem::absolute(file, error).parent_path());
    const auto resolvedFolder = canonicalOrEmpty(folder);
    return !parent.empty() && parent == resolvedFolder;
}

// Compares resolved paths, not file identity, so two hard links to the same data are different.
// Neither path has to exist; when resolving fails, both are compared by their normalized text
// instead.
bool refersToSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    const auto first = std::filesystem::weakly_canonical(a, error);
    if (error) return a.lexically_normal() == b.lexically_normal();
    const auto second = std::filesystem::weakly_canonical(b, error);
    if (error) return a.lexically_normal() == b.lexically_normal();
    return first == second;
}

int32_t frameCount(const std::filesystem::path& url) {
    const AudioFile file(url);
    const int64_t length = file.frameLength();
    // The upper limit is the largest int32_t, which is what makes the narrowing cast below
    // lossless.
    if (!isPCM24Wave(file, url) || length <= 0 || length > maximumFrames) throw failure(frameLimitMessage);
    return int32_t(length);
}

void convert(AudioFile& file, const std::filesystem::path& url, double sampleRate) {
    const int channels = file.channelCount();
    if (channels <= 0) throw failure(QStringLiteral("Could not represent the audio channel layout."));
    std::unique_ptr<SampleRateConverter> converter;
    // The comparison is exact, unlike ratesMatch: a source at 48000.005 Hz still goes through the
    // converter for a 48000 Hz session.
    if (file.sampleRate() != sampleRate) {
        try {
            converter = std::make_unique<SampleRateConverter>(file.sampleRate(), sampleRate, channels);
        } catch (...) {
            throw failure(QStringLiteral("Could not convert the audio to the Pro Tools session sample rate."));
        }
    }
    AudioFileWriter::Settings settings;
    settings.sampleRate = sampleRate;
    settings.channels = channels;
    settings.format = AudioFileWriter::SampleFormat::int24;
    settings.channelLayoutTag = file.channelLayoutTag();
    AudioFileWriter writer(url, settings);

    // The buffers hold interleaved samples, so their size is frames times channels: 16,384 stereo
    // frames need 32,768 floats.
    std::vector<float> input(size_t(framesPerPass) * size_t(channels));
    std::vector<float> output(size_t(framesPerPass) * size_t(channels));
    bool inputEnded = false;
    int emptyPasses = 0;
    // Captures by reference, so the message shows inputEnded and emptyPasses as they stand when
    // the error is thrown.
    const auto incomplete = [&](int status) {
        return failure(QStringLiteral("Audio conversion ended before producing a complete WAV (status ") +
                       QString::number(status) + QStringLiteral(", input ended ") +
                       (inputEnded ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", empty passes ") +
                       QString::number(emptyPasses) + QStringLiteral(")."));
    };
    while (!inputEnded) {
        // The position is checked before reading, so the end of the file counts as zero frames and
        // no read is attempted there.
        const int64_t read = file.framePosition() >= file.frameLength() ? 0 : file.readInterleaved(input.data(), framesPerPass);
        if (read <= 0) {
            inputEnded = true;
            break;
        }
        if (!converter) {
            writer.writeInterleaved(input.data(), read);
            continue;
        }
        // Counts the frames of this block that the converter has taken, as one call may take only
        // part of them. If it takes 10,000 of 16,384 stereo frames, the next call starts at sample
        // 20,000 with 6,384 frames left.
        int64_t offered = 0;
        while (offered < read) {
            const auto progress = converter->process(input.data() + offered * channels, read - offered, output.data(),
                                                     framesPerPass);
            offered += progress.consumed;
            if (progress.produced > 0) {
                // Output resets the idle count. Only a call that neither takes nor produces
                // anything raises it, and the 17th such call without output in between gives up,
                // which keeps a stalled converter from looping forever.
                writer.writeInterleaved(output.data(), progress.produced);
                emptyPasses = 0;
            } else if (progress.consumed == 0 && ++emptyPasses > 16) {
                throw incomplete(0);
            }
        }
    }
    // The converter can still hold frames after the last input, so it is emptied until it returns
    // zero; without this the end of the audio would be cut off.
    if (converter) {
        while (const int64_t drained = converter->drain(output.data(), framesPerPass))
            writer.writeInterleaved(output.data(), drained);
    }
    // A conversion that wrote nothing is an error, not an empty WAV. Status 2 tells this case from
    // the stalled converter, which reports 0.
    if (writer.framesWritten() <= 0) throw incomplete(2);
    writer.close();
}

// Works in a fixed order: check the arguments, open the source, settle whether it can be reused,
// build a temporary file, stamp it, check it, then rename it. Errors up to the rename leave the
// final name untaken.
std::filesystem::path prepare(const std::filesystem::path& source, const std::filesystem::path& destinationFolder,
                              double sessionRate, bool reuseCompatibleSource, const Converter& givenConverter,
                              const Verifier& givenVerifier, SpotBenchmarkLog::OperationLog* benchmark) {
    if (!std::isfinite(sessionRate) || sessionRate <= 0 || source.empty() || destinationFolder.empty() ||
        !isFolder(destinationFolder))
        throw failure(QStringLiteral("The chosen Spot media folder is not accessible. Nothing was spotted."));

    AudioFile file(source);
    const double sourceRate = file.sampleRate();
    const int channels = file.channelCount();
    // Written as a negated comparison so that a rate that is not a number is rejected too.
    if (!(sourceRate > 0) || file.frameLength() <= 0 || channels <= 0)
        throw failure(QStringLiteral("The rendered audio has no readable samples."));

    const bool compatible = isPCM24Wave(file, source) && ratesMatch(sourceRate, sessionRate);
    bool hasMetadata = false;
    if (compatible) {
        // Tested before any copying or stamping, so a compatible source that is too long fails
        // early and is left unchanged.
        if (file.frameLength() > maximumFrames) throw failure(frameLimitMessage);
        if (reuseCompatibleSource && isInDirectory(source, destinationFolder)) {
            // This changes the source file itself, which is why the caller has to allow reuse
            // explicitly.
            MetadataWAVConformer::addUniqueBextUMIDIfMissing(source, true);
            return source;
        }
    } else {
        hasMetadata = hasWaveExtension(source) && hasMetadataChunks(source);
    }

    // The name is sanitized before it is cut, so the limit applies to the text actually used. The
    // cut leaves room for a suffix when the name is already taken.
    const QString stem = ProToolsName::sanitized(
        spotinternal::splitFileName(spotinternal::fromPath(source.filename())).stem).left(maximumStemLength);
    // Lies in the destination folder so that the later rename stays within one directory. The UUID
    // keeps parallel operations from sharing a temporary file.
    const std::filesystem::path temporary =
        destinationFolder / spotinternal::toPath(QStringLiteral(".lumeret-") + spotinternal::uuidText() + QStringLiteral(".wav"));
    FileRemovalGuard removeTemporary(temporary);

    // Turned off only when the metadata conversion fails and the plain one takes its place; a
    // clone, a conformed file and an ordinary conversion are all stamped.
    bool stampIdentity = true;
    if (compatible) {
        SpotDeliveryMedia::cloneOrCopy(source, temporary);
    } else if (hasMetadata) {
        const Converter converter = givenConverter ? givenConverter : [](const auto& from, const auto& to, double rate) {
            return MetadataWAVConformer::convert(from, to, rate, true);
        };
        const Verifier verifier = givenVerifier ? givenVerifier : [](const auto& from, const auto& to, double a, double b) {
            return SpotImportPlan::verifyResampledMetadata(from, to, a, b, true);
        };
        // Holds the failure instead of throwing it, so that a converter error, a verifier error
        // and a negative verdict all lead to the same fallback.
        std::exception_ptr conformError;
        try {
            (void)converter(source, temporary, sessionRate);
            if (!verifier(source, temporary, sourceRate, sessionRate))
                conformError = std::make_exception_ptr(
                    failure(QStringLiteral("The resampled WAV did not preserve its field-recorder metadata.")));
        } catch (...) {
            conformError = std::current_exception();
        }
        if (!conformError) {
            if (benchmark) benchmark->recordMetadata(true, true, false);
        } else {
            std::error_code ignored;
            // Clears whatever the failed attempt left, because the plain conversion writes to the
            // same path.
            std::filesystem::remove(temporary, ignored);
            convert(file, temporary, sessionRate);
            if (benchmark) benchmark->recordMetadata(false, false, true);
            QString reason = describeError(conformError);
            try {
                // Thrown again only to learn its type: a PTSLError supplies its own text, anything
                // else keeps the general description.
                std::rethrow_exception(conformError);
            } catch (const PTSLError& ptsl) {
                reason = ptsl.text();
            } catch (...) {
            }
            Diagnostics::library(QStringLiteral("apple_event_metadata_conform_fell_back"),
                                 {{QStringLiteral("source_path"), spotinternal::fromPath(source)},
                                  {QStringLiteral("error"), reason}});
            stampIdentity = false;
        }
    } else {
        convert(file, temporary, sessionRate);
    }
    // Stamping comes before the check below, so the check reads the file in the state in which it
    // will be delivered.
    if (stampIdentity) MetadataWAVConformer::addUniqueBextUMIDIfMissing(temporary, true);

    {
        const AudioFile prepared(temporary);
        // Applied to all three routes, including the results of a converter passed in by the
        // caller. The channel count must equal the source's, so a downmix is refused.
        if (!isPCM24Wave(prepared, temporary) || !ratesMatch(prepared.sampleRate(), sessionRate) ||
            prepared.channelCount() != channels)
            throw failure(QStringLiteral("The prepared session WAV is not interleaved 24-bit PCM at the session sample rate."));
        if (prepared.frameLength() <= 0 || prepared.frameLength() > maximumFrames) throw failure(frameLimitMessage);
    }

    const auto final = spotinternal::firstFreeName(destinationFolder, stem, QStringLiteral("wav"), true, 9999,
                                                   spotinternal::pathExists);
    try {
        // Never over a file that appeared under that name in the meantime.
        FileOps::renameNoReplace(temporary, final);
    } catch (...) {
        // A rename that fails for whatever reason ends here with one message; no second name is
        // tried.
        throw failure(QStringLiteral("Could not choose an unused name in the session Audio Files folder."));
    }
    return final;
}

std::filesystem::path prepareLegacyCurrentTrack(const std::filesystem::path& source,
                                                const std::filesystem::path& destinationFolder, double sessionRate,
                                                bool sourceIsOperationOwned, const Preparer& preparer) {
    const bool inDestination = isInDirectory(source, destinationFolder);
    // Both conditions are needed. A file that lies in the folder but does not belong to the
    // operation is cloned, as reuse would write a UMID into it.
    const bool reuse = sourceIsOperationOwned && inDestination;
    const auto result = preparer ? preparer(source, destinationFolder, sessionRate, reuse)
                                 : prepare(source, destinationFolder, sessionRate, reuse);
    // The rate serves the record only: if the result cannot be opened it stays 0, and the path is
    // still returned.
    double rate = 0;
    try {
        rate = AudioFile(result).sampleRate();
    } catch (...) {
    }
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    Diagnostics::library(QStringLiteral("apple_event_prehost_media_ready"),
                         {{QStringLiteral("source_path"), spotinternal::fromPath(source)},
                          {QStringLiteral("output_path"), spotinternal::fromPath(result)},
                          {QStringLiteral("destination_path"), spotinternal::fromPath(destinationFolder)},
                          {QStringLiteral("source_owned"), flag(sourceIsOperationOwned)},
                          {QStringLiteral("source_in_destination"), flag(inDestination)},
                          {QStringLiteral("reused_source"), flag(refersToSameFile(result, source))},
                          {QStringLiteral("sample_rate"), decimal(rate)}});
    return result;
}

}  // namespace lumeret::LegacySpotMedia
