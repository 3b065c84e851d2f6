/*
 * Walks a WAV's chunk headers without loading the audio, stopping at the first chunk that is not
 * on a short list of plain ones.
 */
#include "transfer/destination/LegacySpotMedia.h"

#include "transfer/PTSLError.h"
#include "transfer/wav/WAVFileHandle.h"

#include <QByteArray>

#include <algorithm>
#include <iterator>
#include <optional>

namespace lumeret::LegacySpotMedia {

bool hasMetadataChunks(const std::filesystem::path& url) {
    WAVFileHandle file(url, WAVFileHandle::Mode::read);
    const uint64_t length = file.length();
    const QByteArray header = file.read(12);
    if (header.size() < 12) {
        throw PTSLError::execution(QStringLiteral("The WAV header is incomplete."));
    }
    // RF64 has RIFF's chunks; its ds64 only carries the sizes that do not fit 32 bits.
    const bool rf64 = header.startsWith("RF64");
    if ((!header.startsWith("RIFF") && !rf64) || header.mid(8, 4) != "WAVE") {
        throw PTSLError::execution(QStringLiteral("This WAV's metadata could not be verified before conversion."));
    }
    static const QByteArray plain[] = {"fmt ", "data", "fact", "JUNK", "PAD ", "FLLR"};
    std::optional<uint64_t> ds64DataSize;
    uint64_t offset = 12;
    // Fewer than eight bytes left cannot hold a chunk header, so such a tail ends the walk without
    // an error.
    while (offset + 8 <= length) {
        file.seek(offset);
        const QByteArray chunk = file.read(8);
        if (chunk.size() < 8) break;
        const QByteArray id = chunk.left(4);
        uint64_t size = wavbytes::u32(chunk, 4);
        if (rf64 && id == "ds64") {
            if (size < 16 || offset + 8 + size > length) {
                throw PTSLError::execution(QStringLiteral("The WAV contains a truncated chunk and was not converted."));
            }
            // The 64-bit data size is the second field of the ds64 body, after the RIFF size. It
            // has to be read before the data chunk is reached.
            ds64DataSize = wavbytes::u64(file.read(16), 8);
            offset += 8 + size + (size & 1);
            continue;
        }
        if (std::find(std::begin(plain), std::end(plain), id) == std::end(plain)) return true;
        if (rf64 && id == "data" && size == 0xFFFFFFFFu && ds64DataSize) size = *ds64DataSize;
        // The subtraction cannot wrap, since the loop condition guarantees offset + 8 <= length.
        // Adding a 64-bit size to the offset instead could overflow.
        if (size > length - offset - 8) {
            throw PTSLError::execution(QStringLiteral("The WAV contains a truncated chunk and was not converted."));
        }
        // Chunks start on even offsets: a 5-byte chunk at 12 moves the walk by 8 + 5 + 1 to 26.
        offset += 8 + size + (size & 1);
    }
    return false;
}

}  // namespace lumeret::LegacySpotMedia
