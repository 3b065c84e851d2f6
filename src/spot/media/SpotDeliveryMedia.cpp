/*
 * Recognizes wave files by extension and finds free names for delivery copies.
 */
#include "spot/media/SpotDeliveryMedia.h"

#include "spot/internal/SpotFileNames.h"
#include "transfer/destination/ProToolsName.h"
#include "transfer/wav/MetadataWAVConformer.h"

namespace lumeret::SpotDeliveryMedia {

const QSet<QString>& waveExtensions() {
    static const QSet<QString> extensions{QStringLiteral("wav"), QStringLiteral("wave"), QStringLiteral("bwf")};
    return extensions;
}

std::filesystem::path unusedURL(const std::filesystem::path& folder, const QString& fileName) {
    // Sanitizing comes before the split, so the stem and extension tried against the folder are
    // already Pro Tools-safe.
    const auto split = spotinternal::splitFileName(ProToolsName::sanitizedFilename(fileName));
    return spotinternal::firstFreeName(folder, split.stem, split.extension, true, 9999, spotinternal::pathExists);
}

bool hasBext(const std::filesystem::path& url) {
    const auto split = spotinternal::splitFileName(spotinternal::fromPath(url.filename()));
    // Other extensions are answered without opening the file, so a "bext" chunk in a misnamed WAV
    // goes unnoticed.
    if (!waveExtensions().contains(split.extension.toLower())) return false;
    try {
        return MetadataWAVConformer::hasBext(url);
    } catch (...) {
        return false;
    }
}

}  // namespace lumeret::SpotDeliveryMedia
