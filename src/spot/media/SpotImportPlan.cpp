/*
 * Decides how a source file gets into the session and carries out the metadata-keeping conversion.
 * inspect gathers facts from the file, and make weighs them with the two rates and the session
 * folder to choose an action and a reason. conform then resamples and keeps the output only if its
 * metadata passes the check. metadataChunks walks the RIFF structure itself and supplies the iXML
 * answer for inspect.
 */
#include "spot/media/SpotImportPlan.h"

#include "platform/NativeError.h"
#include "platform/audio/AudioFile.h"
#include "spot/internal/SpotFileNames.h"
#include "spot/media/LegacySpotMedia.h"
#include "spot/media/SpotDeliveryMedia.h"

#include <cmath>
#include <system_error>

namespace lumeret {

namespace {

NativeError chunkError(const QString& message) { return NativeError(SpotImportPlan::errorDomain, 1, message); }

QString extensionOf(const std::filesystem::path& url) {
    return spotinternal::splitFileName(spotinternal::fromPath(url.filename())).extension.toLower();
}

bool isAsciiID(const QByteArray& id) {
    for (char c : id) {
        // The cast matters where char is signed: a byte such as 0xE9 would be negative there and
        // pass the comparison.
        if (static_cast<unsigned char>(c) > 0x7F) return false;
    }
    return true;
}

}  // namespace

QString rawValue(SpotImportAction action) {
    switch (action) {
    case SpotImportAction::add: return QStringLiteral("add");
    case SpotImportAction::copy: return QStringLiteral("copy");
    case SpotImportAction::convert: return QStringLiteral("convert");
    case SpotImportAction::conformThenAdd: return QStringLiteral("conformThenAdd");
    case SpotImportAction::conformThenCopy: return QStringLiteral("conformThenCopy");
    }
    return {};
}

std::optional<SpotImportAction> spotImportAction(const QString& value) {
    // Kept by hand like the switch above: an action missing here would never be recognized from
    // its text.
    for (const auto action : {SpotImportAction::add, SpotImportAction::copy, SpotImportAction::convert,
                              SpotImportAction::conformThenAdd, SpotImportAction::conformThenCopy}) {
        if (rawValue(action) == value) return action;
    }
    return std::nullopt;
}

const QSet<QString>& SpotImportPlan::linkableExtensions() {
    static const QSet<QString> extensions{QStringLiteral("wav"), QStringLiteral("wave"), QStringLiteral("bwf"),
                                          QStringLiteral("aif"), QStringLiteral("aiff")};
    return extensions;
}

// Never fails as a whole. Each probe has its own try block, so a file whose audio cannot be opened
// can still report its chunks, and a failed probe leaves its fact at the default.
SpotMaterialFacts SpotImportPlan::inspect(const std::filesystem::path& url) {
    SpotMaterialFacts facts;
    facts.url = url;
    const QString extension = extensionOf(url);
    facts.isWave = SpotDeliveryMedia::waveExtensions().contains(extension);
    facts.canLink = linkableExtensions().contains(extension);
    try {
        const AudioFile file(url);
        facts.actualRate = file.sampleRate();
        facts.channelCount = file.channelCount();
    } catch (...) {
    }
    // The remaining probes read WAV chunks, so for other formats those facts keep their defaults.
    if (!facts.isWave) return facts;
    try {
        facts.hasBext = MetadataWAVConformer::hasBext(url);
    } catch (...) {
    }
    try {
        facts.hasIXML = metadataChunks(url).count(QStringLiteral("iXML")) > 0;
    } catch (...) {
    }
    try {
        facts.hasMetadataChunks = LegacySpotMedia::hasMetadataChunks(url);
    } catch (...) {
    }
    try {
        facts.sampleFormat = MetadataWAVConformer::sampleFormat(url);
    } catch (...) {
    }
    return facts;
}

// The rules run from top to bottom and the first that applies decides, so their order is part of
// the behavior.
SpotImportPlan SpotImportPlan::make(const std::filesystem::path& url, std::optional<double> sourceRate,
                                    std::optional<double> sessionRate,
                                    const std::optional<std::filesystem::path>& sessionAudioFilesDirectory,
                                    const std::optional<SpotMaterialFacts>& givenFacts) {
    SpotImportPlan plan;
    plan.facts = givenFacts ? *givenFacts : inspect(url);
    const SpotMaterialFacts& facts = plan.facts;
    // The rate measured in the file wins; the caller's value is used only when the file gave none.
    plan.sourceRate = facts.actualRate ? facts.actualRate : sourceRate;
    plan.sessionRate = sessionRate;
    plan.inSessionFolder =
        sessionAudioFilesDirectory && LegacySpotMedia::isInDirectory(url, *sessionAudioFilesDirectory);

    const auto decide = [&](SpotImportAction action, bool conform, bool preserved, const char* reason) {
        plan.action = action;
        plan.requiresMetadataConform = conform;
        plan.metadataPreserved = preserved;
        plan.reason = QString::fromLatin1(reason);
        return plan;
    };
    // A file already in the session folder needs only adding, while one from elsewhere is also
    // copied in.
    const auto conformed = plan.inSessionFolder ? SpotImportAction::conformThenAdd : SpotImportAction::conformThenCopy;
    // The convert action is taken not to carry metadata, so it counts as preserving it only when
    // there is none to lose.
    const bool keepsMetadata = !facts.hasMetadataChunks;

    if (!facts.canLink) return decide(SpotImportAction::convert, false, true, "unlinkable_format");
    if (!plan.sourceRate) return decide(SpotImportAction::convert, false, keepsMetadata, "source_rate_unknown");
    if (!sessionRate) return decide(SpotImportAction::convert, false, keepsMetadata, "session_rate_unknown");
    if (facts.sampleFormat) {
        const auto target = MetadataWAVConformer::targetFormat(*facts.sampleFormat);
        if (!target) return decide(SpotImportAction::convert, false, keepsMetadata, "unsupported_wav_format");
        // Comes before the rate test, so a WAV that needs another sample format is conformed even
        // when its rate already matches.
        if (*target != *facts.sampleFormat) return decide(conformed, true, true, "format_convert");
    } else if (facts.isWave) {
        // A wave file without a known format stops here, while an AIFF passes on to the rate
        // comparison.
        return decide(SpotImportAction::convert, false, keepsMetadata, "unreadable_wav_format");
    }
    // Inclusive, and a rate that is not a number never passes.
    if (std::fabs(*plan.sourceRate - *sessionRate) <= 1.0) {
        // A source at 44100.5 Hz counts as equal to 44100, whereas 47952 against 48000 differs by
        // 48 and goes on to the rules below.
        return decide(plan.inSessionFolder ? SpotImportAction::add : SpotImportAction::copy, false, true, "same_rate");
    }
    if (facts.isWave && facts.hasMetadataChunks) return decide(conformed, true, true, "metadata_rate_conform");
    if (facts.isWave) return decide(conformed, true, true, "rate_conform_no_metadata");
    // Only linkable files that are not WAV get this far, such as an AIFF at another rate.
    return decide(SpotImportAction::convert, false, keepsMetadata, "rate_convert_no_metadata");
}

std::filesystem::path SpotImportPlan::conform(const std::filesystem::path& source,
                                              const std::filesystem::path& destination, double sampleRate,
                                              const std::optional<SpotMaterialFacts>& givenFacts,
                                              const Converter& converter) {
    const SpotMaterialFacts facts = givenFacts ? *givenFacts : inspect(source);
    const std::filesystem::path output =
        converter ? converter(source, destination, sampleRate)
                  : MetadataWAVConformer::convert(source, destination, sampleRate, false);
    // The check uses the path the converter returned, which need not be the requested destination.
    // An unknown source rate is passed as 0.
    if (verifyResampledMetadata(source, output, facts.actualRate.value_or(0), sampleRate, false)) return output;
    std::error_code ignored;
    // A failed removal is ignored so that the metadata error is the one reported.
    std::filesystem::remove(output, ignored);
    throw chunkError(QStringLiteral("The resampled WAV did not preserve its field-recorder metadata."));
}

std::map<QString, QByteArray> SpotImportPlan::metadataChunks(const std::filesystem::path& url) {
    WAVFileHandle file(url, WAVFileHandle::Mode::read);
    const uint64_t size = file.length();
    if (size < 12) throw chunkError(QStringLiteral("The WAV header is incomplete."));
    const QByteArray header = file.read(12);
    const bool rf64 = header.startsWith("RF64");
    if (header.size() != 12 || (!header.startsWith("RIFF") && !rf64) || header.mid(8, 4) != "WAVE")
        throw chunkError(QStringLiteral("The file is not a RIFF/WAVE file."));

    static const QByteArray wanted[] = {"bext", "iXML", "mvBX", "LIST"};
    std::map<QString, QByteArray> chunks;
    std::optional<uint64_t> ds64DataSize;
    uint64_t offset = 12;
    // Guarantees that size - offset - 8 below cannot wrap around, as all of these values are
    // unsigned.
    while (offset + 8 <= size) {
        file.seek(offset);
        const QByteArray chunkHeader = file.read(8);
        if (chunkHeader.size() < 8) break;
        const QByteArray id = chunkHeader.left(4);
        // An ID outside ASCII is taken as the end of the chunk list, and what was found so far is
        // returned.
        if (!isAsciiID(id)) break;
        uint64_t chunkSize = wavbytes::u32(chunkHeader, 4);
        if (rf64 && id == "ds64" && chunkSize >= 16 && chunkSize <= size - offset - 8) {
            // The read continues right after the chunk header. The data size is the second 64-bit
            // field, hence byte 8, and ds64 has to precede data for it to be used.
            ds64DataSize = wavbytes::u64(file.read(16), 8);
        }
        // RF64 keeps the real data size in ds64 and only a placeholder here.
        if (rf64 && id == "data" && chunkSize == 0xFFFFFFFFu && ds64DataSize) chunkSize = *ds64DataSize;
        if (chunkSize > size - offset - 8) throw chunkError(QStringLiteral("A WAV chunk is truncated."));
        const QString key = QString::fromLatin1(id);
        // The first chunk of each kind wins. Repeats and payloads above the limit are skipped
        // without an error, so a missing key does not prove that the file lacks the chunk.
        if (std::find(std::begin(wanted), std::end(wanted), id) != std::end(wanted) && chunkSize <= maximumPayload &&
            !chunks.count(key)) {
            file.seek(offset + 8);
            chunks[key] = file.read(chunkSize);
        }
        // Chunks are padded to an even length: one of 5 bytes at offset 12 puts the next at 12 + 8
        // + 5 + 1 = 26. Audio data is stepped over without being read.
        offset += 8 + chunkSize + (chunkSize & 1);
    }
    return chunks;
}

}  // namespace lumeret
