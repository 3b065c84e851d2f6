#include "transfer/destination/LegacySpotMedia.h"

#include "transfer/PTSLError.h"
#include "transfer/wav/WAVFileHandle.h"

#include <QByteArray>

#include <algorithm>
#include <iterator>

namespace lumeret::LegacySpotMedia {

bool hasMetadataChunks(const std::filesystem::path& url) {
    WAVFileHandle file(url, WAVFileHandle::Mode::read);
    const uint64_t length = file.length();
    const QByteArray header = file.read(12);
    if (header.size() < 12) {
        throw PTSLError::execution(QStringLiteral("The WAV header is incomplete."));
    }
    if (!header.startsWith("RIFF") || header.mid(8, 4) != "WAVE") {
        throw PTSLError::execution(QStringLiteral("This WAV's metadata could not be verified before conversion."));
    }
    static const QByteArray plain[] = {"fmt ", "data", "fact", "JUNK", "PAD ", "FLLR"};
    uint64_t offset = 12;
    while (offset + 8 <= length) {
        file.seek(offset);
        const QByteArray chunk = file.read(8);
        if (chunk.size() < 8) break;
        const QByteArray id = chunk.left(4);
        if (std::find(std::begin(plain), std::end(plain), id) == std::end(plain)) return true;
        const uint64_t size = wavbytes::u32(chunk, 4);
        if (offset + 8 + size > length) {
            throw PTSLError::execution(QStringLiteral("The WAV contains a truncated chunk and was not converted."));
        }
        offset += 8 + size + (size & 1);
    }
    return false;
}

}  // namespace lumeret::LegacySpotMedia
