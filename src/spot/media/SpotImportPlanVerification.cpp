// The proof that a resample kept a file's field-recorder metadata.
#include "spot/media/SpotImportPlan.h"

#include "platform/audio/AudioFile.h"
#include "spot/internal/IXMLText.h"

#include <cmath>

namespace lumeret {

namespace {

// No bounds check of its own: bextKept tests for 346 bytes first, which covers the eight bytes
// read at offset 338.
uint64_t littleEndianU64(const QByteArray& data, qsizetype offset) { return wavbytes::u64(data, offset); }

// value x target / source rounded half away from zero, when it fits 64 unsigned bits.
std::optional<uint64_t> scaled(uint64_t value, double sourceRate, double targetRate) {
    const double result = std::round(double(value) * targetRate / sourceRate);
    // The range test must come before the cast, because converting a double outside the 64-bit
    // range to an integer is undefined. The literal is 2^64, the first value that no longer fits.
    if (!std::isfinite(result) || result < 0 || result >= 18446744073709551616.0) return std::nullopt;
    return uint64_t(result);
}

// Whole hertz as text, so 47952.048 becomes "47952". The coding history and the iXML rate tags are
// both compared with this form.
QString rateText(double rate) { return QString::number(int64_t(std::round(rate))); }

std::optional<QByteArray> chunk(const std::map<QString, QByteArray>& chunks, const char* id) {
    const auto found = chunks.find(QString::fromLatin1(id));
    if (found == chunks.end()) return std::nullopt;
    return found->second;
}

bool sampleFormatKept(const std::filesystem::path& source, const std::filesystem::path& output, bool forcingPCM24) {
    WAVSampleFormat sourceFormat;
    try {
        sourceFormat = MetadataWAVConformer::sampleFormat(source);
    } catch (...) {
        // Without a readable source format there is nothing to compare, so the check passes. An
        // unreadable output, further down, fails instead.
        return true;
    }
    std::optional<WAVSampleFormat> expected;
    // A source that is already 24-bit integer takes the other branch even when PCM24 is forced.
    if (forcingPCM24 && (sourceFormat.bitDepth != 24 || sourceFormat.isFloat)) {
        int channels = 0;
        try {
            channels = AudioFile(source).channelCount();
        } catch (...) {
        }
        // The extensible form is expected only for an extensible source with more than two
        // channels: six channels keep it, stereo drops it. If the channel count cannot be read it
        // stays 0, and the plain form is expected.
        expected = WAVSampleFormat{24, false, sourceFormat.isExtensible && channels > 2};
    } else {
        expected = MetadataWAVConformer::targetFormat(sourceFormat);
        if (!expected) return true;
    }
    try {
        return MetadataWAVConformer::sampleFormat(output) == *expected;
    } catch (...) {
        return false;
    }
}

// Call only when the source map holds "bext": the source payload is dereferenced without a test,
// while a missing output payload answers false.
bool bextKept(const std::map<QString, QByteArray>& source, const std::map<QString, QByteArray>& output,
              double sourceRate, double targetRate) {
    const auto sourceBext = chunk(source, "bext");
    const auto outputBext = chunk(output, "bext");
    if (!outputBext || sourceBext->size() < 346 || outputBext->size() < 346) return false;
    // The time reference counts samples, so it must scale with the rate: 96000 at 96000 Hz becomes
    // 48000 at 48000 Hz, still one second.
    const auto expected = scaled(littleEndianU64(*sourceBext, 338), sourceRate, targetRate);
    if (!expected || littleEndianU64(*outputBext, 338) != *expected) return false;
    // The coding history starts at byte 602. A shorter output skips this test, but one of exactly
    // 602 bytes has an empty history and fails it.
    if (outputBext->size() >= 602) {
        const QString history = QString::fromLatin1(outputBext->mid(602));
        if (!history.contains(QStringLiteral("F=") + rateText(targetRate))) return false;
    }
    // An archive the source already carries must come through unchanged, so repeated conforms keep
    // the earliest one. Otherwise the source's whole bext payload is the expected archive.
    const QByteArray archive = chunk(source, "mvBX").value_or(*sourceBext);
    const auto outputArchive = chunk(output, "mvBX");
    return outputArchive && *outputArchive == archive;
}

// A failed inspection answers false, which makes ixmlKept treat the list as complete and demand it
// in the output.
bool trackListIncomplete(const std::filesystem::path& source) {
    try {
        for (const auto& issue : MetadataWAVConformer::metadataIssues(source)) {
            if (issue.reason == QLatin1String("incomplete_track_list")) return true;
        }
    } catch (...) {
    }
    return false;
}

bool ixmlKept(const std::filesystem::path& sourceURL, const QByteArray& sourceBytes, const QByteArray& outputBytes,
              double sourceRate, double targetRate) {
    using namespace spotinternal;
    const auto source = wavbytes::decodeUtf8(sourceBytes);
    const auto output = wavbytes::decodeUtf8(outputBytes);
    if (!source || !output) return false;
    const QString rate = rateText(targetRate);

    for (const char* name : {"FILE_SAMPLE_RATE", "BWF_SAMPLE_RATE", "SAMPLE_RATE", "INTERLEAVE_SAMPLE_RATE",
                             "TIMESTAMP_SAMPLE_RATE"}) {
        const QString tag = QString::fromLatin1(name);
        const auto outputValue = tagValue(tag, *output);
        const bool sourceHas = tagValue(tag, *source).has_value();
        // Each rate tag must be in both texts or in neither, and the output's value must be the
        // target rate. What the source's value was does not matter.
        if (outputValue ? (!sourceHas || *outputValue != rate) : sourceHas) return false;
    }

    const QString timeReference = QStringLiteral("BWF_TIME_REFERENCE");
    if (const auto value = tagValue(timeReference, *source); value && !value->isEmpty()) {
        // An absent, empty or non-numeric source value puts no demand on the output.
        if (const auto parsed = wavbytes::parseUInt64(*value)) {
            const auto expected = scaled(*parsed, sourceRate, targetRate);
            const auto outputValue = tagValue(timeReference, *output);
            if (!expected || !outputValue || *outputValue != QString::number(*expected)) return false;
        }
    }

    const QString trackList = QStringLiteral("TRACK_LIST");
    const auto sourceTracks = block(trackList, *source);
    const auto outputTracks = block(trackList, *output);
    // A complete track list must come through identical. An incomplete one must be gone from the
    // output, and a list the source never had is refused too.
    if (sourceTracks && !trackListIncomplete(sourceURL)) {
        if (outputTracks != sourceTracks) return false;
    } else if (outputTracks) {
        return false;
    }

    const QString interleave = QStringLiteral("INTERLEAVE");
    const auto sourceBlock = block(interleave, *source);
    const auto outputBlock = block(interleave, *output);
    if (!sourceBlock) return !outputBlock;
    if (!outputBlock) return false;
    const QString rateTag = QStringLiteral("INTERLEAVE_SAMPLE_RATE");
    const auto outputRate = tagValue(rateTag, *outputBlock);
    const bool sourceHasRate = tagValue(rateTag, *sourceBlock).has_value();
    if (outputRate) {
        if (!sourceHasRate || *outputRate != rate) return false;
        // Only the rate may differ inside the block: putting the new rate into the source's block
        // must give exactly the output's block.
        return replacingTagValue(rateTag, *sourceBlock, rate) == outputBlock;
    }
    return !sourceHasRate && *sourceBlock == *outputBlock;
}

}  // namespace

bool SpotImportPlan::verifyResampledMetadata(const std::filesystem::path& source, const std::filesystem::path& output,
                                             double sourceRate, double targetRate, bool forcingPCM24) {
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    if (!(sourceRate > 0) || !(targetRate > 0)) return false;
    if (!sampleFormatKept(source, output, forcingPCM24)) return false;
    const auto sourceChunks = metadataChunks(source);
    const auto outputChunks = metadataChunks(output);
    if (sourceChunks.empty()) return true;
    if (sourceChunks.count(QStringLiteral("bext")) && !bextKept(sourceChunks, outputChunks, sourceRate, targetRate))
        return false;
    const auto sourceIXML = chunk(sourceChunks, "iXML");
    if (!sourceIXML) return true;
    const auto outputIXML = chunk(outputChunks, "iXML");
    if (!outputIXML) return false;
    return ixmlKept(source, *sourceIXML, *outputIXML, sourceRate, targetRate);
}

}  // namespace lumeret
