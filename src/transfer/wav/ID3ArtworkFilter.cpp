/*
 * Copies an ID3v2 tag without its embedded picture frames and leaves the other frames as they
 * were. The header is checked first, then the frames are walked one at a time, and finally the tag
 * size is rewritten to match what was kept. Versions 2.2, 2.3 and 2.4 differ in identifier length
 * and size encoding, so the version byte steers each step. Input that breaks a structural check
 * raises FilterError instead of yielding a partial result.
 */
#include "transfer/wav/ID3ArtworkFilter.h"

#include <cstdint>

namespace lumeret::ID3ArtworkFilter {

namespace {

[[noreturn]] void fail(const char* reason) { throw FilterError(QString::fromLatin1(reason)); }

// Each byte carries seven bits, so 00 00 02 01 is 2 * 128 + 1 = 257. A set high bit is refused.
qsizetype synchsafe(const QByteArray& bytes, qsizetype offset) {
    if (offset < 0 || bytes.size() < offset + 4) fail("Truncated synchsafe integer");
    qsizetype value = 0;
    for (int i = 0; i < 4; ++i) {
        const auto b = uint8_t(bytes[offset + i]);
        if (b & 0x80) fail("Invalid synchsafe integer");
        value = (value << 7) | b;
    }
    return value;
}

// Big-endian and without a bounds check: the caller must have made sure that four bytes exist.
uint32_t readUInt32(const QByteArray& bytes, qsizetype offset) {
    return uint32_t(uint8_t(bytes[offset])) << 24 | uint32_t(uint8_t(bytes[offset + 1])) << 16 |
           uint32_t(uint8_t(bytes[offset + 2])) << 8 | uint32_t(uint8_t(bytes[offset + 3]));
}

}  // namespace

QByteArray removingArtwork(const QByteArray& data) {
    const QByteArray& bytes = data;
    const qsizetype count = bytes.size();
    if (count < 10 || !bytes.startsWith("ID3")) fail("Missing or truncated ID3 header");
    const int version = uint8_t(bytes[3]);
    const int revision = uint8_t(bytes[4]);
    if (version < 2 || version > 4 || revision != 0) fail("Unsupported ID3 version");
    const uint8_t flags = uint8_t(bytes[5]);
    // Each later version defines one more flag, from the top bit down: two in 2.2, three in 2.3,
    // four in 2.4.
    const uint8_t reservedMask = version == 2 ? 0x3F : version == 3 ? 0x1F : 0x0F;
    if (flags & reservedMask) fail("Reserved ID3 header flags are set");
    if (flags & 0x80) fail("Global ID3 unsynchronization is not safely parseable");
    if (version == 4 && (flags & 0x10)) fail("ID3 footer requires separate parsing");
    const qsizetype tagSize = synchsafe(bytes, 6);
    if (tagSize > count - 10) fail("ID3 tag is truncated");
    if (version == 2 && (flags & 0x40)) fail("Compressed ID3v2.2 tags are unsupported");

    qsizetype frameStart = 10;
    if ((flags & 0x40) && version >= 3) {
        if (tagSize < 4) fail("Invalid extended header");
        // In 2.3 the extended header size leaves out its own four bytes; in 2.4 it includes them.
        // A size of 6 starts the frames at 20 or 16 respectively.
        if (version == 3) {
            const qsizetype e = readUInt32(bytes, 10);
            if (e < 6 || e > tagSize - 4) fail("Invalid ID3v2.3 extended header size");
            frameStart = 14 + e;
        } else {
            const qsizetype e = synchsafe(bytes, 10);
            if (e < 6 || e > tagSize) fail("Invalid ID3v2.4 extended header size");
            frameStart = 10 + e;
        }
    }

    const qsizetype end = 10 + tagSize;
    const qsizetype headerSize = version == 2 ? 6 : 10;
    const qsizetype idLength = version == 2 ? 3 : 4;
    QByteArray output = bytes.left(frameStart);
    bool removed = false;
    qsizetype pos = frameStart;
    while (pos < end) {
        // A zero where an identifier should start marks padding, which must be zero up to the end
        // of the tag.
        if (bytes[pos] == '\0') {
            for (qsizetype i = pos; i < end; ++i) {
                if (bytes[i] != '\0') fail("Nonzero data after ID3 padding");
            }
            output.append(bytes.mid(pos, end - pos));
            break;
        }
        if (pos + headerSize > end) fail("Truncated ID3 frame header");
        for (qsizetype i = 0; i < idLength; ++i) {
            const char c = bytes[pos + i];
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) fail("Invalid ID3 frame identifier");
        }
        qsizetype size;
        if (version == 2) {
            size = qsizetype(uint8_t(bytes[pos + 3])) << 16 | qsizetype(uint8_t(bytes[pos + 4])) << 8 |
                   qsizetype(uint8_t(bytes[pos + 5]));
        } else if (version == 3) {
            // The bytes 00 00 01 00 mean 256 in this version but 128 when read as synchsafe.
            size = readUInt32(bytes, pos + 4);
        } else {
            size = synchsafe(bytes, pos + 4);
        }
        if (size > end - pos - headerSize) fail("ID3 frame exceeds tag bounds");
        const QByteArray id = bytes.mid(pos, idLength);
        const bool picture = version == 2 ? id == "PIC" : id == "APIC";
        if (picture) {
            removed = true;
        } else {
            output.append(bytes.mid(pos, headerSize + size));
        }
        pos += headerSize + size;
    }

    // Without a picture the input is returned exactly as received.
    if (!removed) return data;
    // The stored size excludes the ten header bytes and has 28 usable bits.
    const qsizetype newSize = output.size() - 10;
    if (newSize > 0x0FFFFFFF) fail("Filtered ID3 tag is too large");
    output[6] = char((newSize >> 21) & 0x7F);
    output[7] = char((newSize >> 14) & 0x7F);
    output[8] = char((newSize >> 7) & 0x7F);
    output[9] = char(newSize & 0x7F);
    // Data behind the tag is added last so that newSize does not count it.
    if (count > end) output.append(bytes.mid(end));
    return output;
}

}  // namespace lumeret::ID3ArtworkFilter
