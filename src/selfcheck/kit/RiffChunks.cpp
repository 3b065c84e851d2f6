/*
 * Finds a chunk in a RIFF file by walking the chunk headers of the file read into memory, and
 * reads a channel mask from the format chunk.
 */
#include "selfcheck/kit/RiffChunks.h"

#include "selfcheck/kit/FileBytes.h"

#include "catalogue/metadata/WAVMetadataReader.h"

namespace lumeret {

namespace {

uint32_t le(const QByteArray& bytes, qsizetype at, int width) {
    uint32_t value = 0;
    // The uint8_t cast keeps bytes of 0x80 and above from being sign-extended.
    for (int i = 0; i < width; ++i) value |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
    return value;
}

}  // namespace

std::optional<QByteArray> riffChunk(const char (&id)[5], const std::filesystem::path& url) {
    const QByteArray bytes = readBytes(fromLocalPath(url));
    // 20 bytes hold the 12-byte RIFF header and one 8-byte chunk header.
    if (bytes.size() < 20) {
        return std::nullopt;
    }
    const QByteArray wanted(id, 4);
    qsizetype offset = 12;
    while (offset + 8 <= bytes.size()) {
        const uint64_t size = le(bytes, offset + 4, 4);
        // Summed in 64 bits, so a size near 4 GiB cannot wrap past the bounds test.
        const uint64_t end = uint64_t(offset) + 8 + size;
        if (end > uint64_t(bytes.size())) {
            return std::nullopt;
        }
        if (bytes.mid(offset, 4) == wanted) {
            return bytes.mid(offset + 8, qsizetype(size));
        }
        // Skips the pad byte: size 5 at offset 12 ends at 25, and the next chunk starts at 26.
        offset = qsizetype(end + size % 2);
    }
    return std::nullopt;
}

std::optional<uint32_t> fmtChannelMask(const std::filesystem::path& url) {
    const auto format = riffChunk("fmt ", url);
    return format ? WAVMetadataReader::channelMask(*format) : std::nullopt;
}

}  // namespace lumeret
