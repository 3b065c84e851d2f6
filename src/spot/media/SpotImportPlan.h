#pragma once

#include "spot/media/SpotMaterialFacts.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

namespace lumeret {

// How a file enters the session.
enum class SpotImportAction { add, copy, convert, conformThenAdd, conformThenCopy };

QString rawValue(SpotImportAction action);
std::optional<SpotImportAction> spotImportAction(const QString& rawValue);

// How a prepared file should enter the Pro Tools session: linked where it lies, copied, converted by Pro
// Tools (which drops field-recorder metadata), or first conformed here with its metadata carried.
struct SpotImportPlan {
    SpotMaterialFacts facts;
    std::optional<double> sourceRate;  // the file's own rate, else the catalogue's
    std::optional<double> sessionRate;
    SpotImportAction action = SpotImportAction::convert;
    bool requiresMetadataConform = false;
    bool metadataPreserved = false;
    bool inSessionFolder = false;
    QString reason;

    // Lower-case extensions Pro Tools links without converting.
    static const QSet<QString>& linkableExtensions();

    // Never fails: what cannot be read is left false or absent.
    static SpotMaterialFacts inspect(const std::filesystem::path& url);
    static SpotImportPlan make(const std::filesystem::path& url, std::optional<double> sourceRate,
                               std::optional<double> sessionRate,
                               const std::optional<std::filesystem::path>& sessionAudioFilesDirectory,
                               const std::optional<SpotMaterialFacts>& facts = std::nullopt);

    using Converter = std::function<std::filesystem::path(const std::filesystem::path& source,
                                                          const std::filesystem::path& destination, double sampleRate)>;
    // Resamples with the converter (default: the metadata conformer, sample format kept) and proves the
    // metadata survived; otherwise removes the output and fails (domain "SpotImportPlan", code 1).
    static std::filesystem::path conform(const std::filesystem::path& source, const std::filesystem::path& destination,
                                         double sampleRate, const std::optional<SpotMaterialFacts>& facts = std::nullopt,
                                         const Converter& converter = {});

    // Whether a resampled output kept its source's field-recorder metadata: bext time reference, coding
    // history and archive, iXML rate and time fields, track list and interleave block. Read errors of
    // the chunk reader propagate; every other problem answers false.
    static bool verifyResampledMetadata(const std::filesystem::path& source, const std::filesystem::path& output,
                                        double sourceRate, double targetRate, bool forcingPCM24);

    // The first "bext", "iXML", "mvBX" and "LIST" payloads of a RIFF or RF64 WAV, reading only chunk
    // headers and those payloads; a payload above 16 MiB is skipped. An RF64 data chunk whose size field
    // holds the placeholder takes its size from ds64.
    static std::map<QString, QByteArray> metadataChunks(const std::filesystem::path& url);

    static inline const QString errorDomain = QStringLiteral("SpotImportPlan");
    static constexpr uint64_t maximumPayload = 0x1000000;
};

}  // namespace lumeret
