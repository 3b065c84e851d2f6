/*
 * Tells an audio container from its bytes and reads a few header fields straight from its chunks.
 * sniff tests fixed signatures first, skips an ID3v2 tag, then looks for FLAC or for MPEG and ADTS
 * frames that follow each other. The field readers walk the chunks of WAVE, AIFF or CAF and stop
 * at the first one they want; channel layouts from AIFF and CAF share one parser. All access goes
 * through readAt, which throws when a system call fails, while content that does not fit gives an
 * empty result.
 */
#include "platform/audio/AudioFileProbe.h"

#include "platform/NativeError.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace lumeret::AudioFileProbe {

namespace {

// Bounds the walk, so a file made of countless tiny or empty chunks cannot keep it busy.
constexpr int maxChunks = 256;
// How far into a file (after an ID3v2 tag) an MPEG or ADTS stream's first frame is looked for.
constexpr size_t syncSearchBytes = 64 * 1024;
// Stored layouts with more descriptions than this are not believed.
constexpr uint32_t maxDescriptions = 1024;

bool idIs(const uint8_t* bytes, const char* id) { return std::memcmp(bytes, id, 4) == 0; }

uint16_t le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
uint32_t le32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}
uint32_t be32(const uint8_t* b) {
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}
uint64_t be64(const uint8_t* b) { return (static_cast<uint64_t>(be32(b)) << 32) | be32(b + 4); }

// Length in bytes of the MPEG audio frame whose header starts at b, or 0 when it is not one.
size_t mpegFrameLength(const uint8_t* b) {
    // A header starts with eleven set bits: all of the first byte and the top three of the second.
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) {
        return 0;
    }
    const int version = (b[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const int layer = (b[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const int bitrateIndex = b[2] >> 4;
    const int rateIndex = (b[2] >> 2) & 3;
    const int padding = (b[2] >> 1) & 1;
    // Reserved values and the two bitrate indexes without a table entry are refused here, which
    // also keeps the table lookups below in range.
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
        return 0;
    }
    static constexpr int v1[3][14] = {
        {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // layer III
        {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // layer II
        {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}  // layer I
    };
    static constexpr int v2[3][14] = {
        {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}};
    static constexpr int rates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int bitrate = (mpeg1 ? v1 : v2)[layer - 1][bitrateIndex - 1] * 1000;
    // MPEG 2 runs at half the MPEG 1 rates and 2.5 at a quarter: 44100 becomes 22050 or 11025.
    const int rate = rates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    if (layer == 3) {
        return static_cast<size_t>((12 * bitrate / rate + padding) * 4);
    }
    const int factor = (layer == 1 && !mpeg1) ? 72 : 144;
    // MPEG 1 layer III at 128 kbit/s and 44100 Hz gives 144 * 128000 / 44100 = 417 bytes, or 418
    // with padding.
    return static_cast<size_t>(factor * bitrate / rate + padding);
}

// Length of the ADTS frame whose header starts at b, or 0 when it is not one.
size_t adtsFrameLength(const uint8_t* b) {
    // The mask demands twelve set bits and zero layer bits, and ignores the version and checksum
    // bits. mpegFrameLength refuses layer 0, so no header passes both tests.
    if (b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) {
        return 0;
    }
    if (((b[2] >> 2) & 0xF) > 12) {  // sampling frequency index
        return 0;
    }
    // The length has 13 bits spread over three bytes: low bits 01, then 0x00, then 0xE0 give 2048
    // + 0 + 7 = 2055. It includes the header of at least 7 bytes, so a smaller value is no frame.
    const size_t length = (static_cast<size_t>(b[3] & 3) << 11) | (static_cast<size_t>(b[4]) << 3) | (b[5] >> 5);
    return length >= 7 ? length : 0;
}

// True when a frame starts at `at` and another follows it (or the first one ends the file).
template <typename FrameLength>
bool twoFrames(const std::vector<uint8_t>& bytes, size_t at, int64_t fileOffset, int64_t fileSize, FrameLength length) {
    // The length functions look at up to six bytes, so that many have to be in the buffer at
    // either frame.
    if (at + 6 > bytes.size()) {
        return false;
    }
    const size_t first = length(bytes.data() + at);
    if (first == 0) {
        return false;
    }
    const size_t next = at + first;
    // A stream of a single frame has no successor; ending exactly at the end of the file counts as
    // proof instead.
    if (static_cast<int64_t>(next) + fileOffset == fileSize) {
        return true;
    }
    return next + 6 <= bytes.size() && length(bytes.data() + next) != 0;
}

std::optional<AudioFileType> sniffStream(int fd, int64_t fileSize, int64_t start) {
    std::vector<uint8_t> bytes(syncSearchBytes);
    // Shrinks the buffer to what the file held, so the loops below never look at bytes that were
    // not read.
    bytes.resize(readAt(fd, bytes.data(), bytes.size(), start));
    // FLAC is tested here rather than with the other signatures because it may also follow an
    // ID3v2 tag.
    if (bytes.size() >= 4 && idIs(bytes.data(), "fLaC")) {
        return AudioFileType::flac;
    }
    for (size_t at = 0; at + 6 <= bytes.size(); ++at) {
        if (bytes[at] != 0xFF) {
            continue;
        }
        if (twoFrames(bytes, at, start, fileSize, mpegFrameLength)) {
            return AudioFileType::mp3;
        }
        if (twoFrames(bytes, at, start, fileSize, adtsFrameLength)) {
            return AudioFileType::adts;
        }
    }
    return std::nullopt;
}

// Walks the chunks of an IFF-style file (32-bit sizes) and calls visit(id, bodyOffset, size) for each;
// visit returns false to stop.
template <typename Visit>
void walkChunks(int fd, int64_t fileSize, bool bigEndian, Visit visit) {
    // Skips the container id, its size and the form type, four bytes each.
    int64_t offset = 12;
    for (int i = 0; i < maxChunks && offset + 8 <= fileSize; ++i) {
        uint8_t head[8];
        if (readAt(fd, head, 8, offset) != 8) {
            return;
        }
        const uint32_t size = bigEndian ? be32(head + 4) : le32(head + 4);
        if (!visit(head, offset + 8, size)) {
            return;
        }
        // Chunks are padded to even length and the size leaves the pad byte out: a size of 5
        // advances 8 + 5 + 1 = 14. The 64-bit sum keeps a size near 4 GiB from wrapping.
        offset += 8 + static_cast<int64_t>(size) + (size & 1);
    }
}

std::optional<StoredLayout> parseStoredLayout(int fd, int64_t bodyOffset, uint64_t size) {
    // The fixed part is a tag, a bitmap and a description count, all big-endian in AIFF and CAF
    // alike.
    if (size < 12) {
        return std::nullopt;
    }
    uint8_t head[12];
    if (readAt(fd, head, 12, bodyOffset) != 12) {
        return std::nullopt;
    }
    StoredLayout layout;
    layout.tag = be32(head);
    layout.bitmap = be32(head + 4);
    const uint32_t count = be32(head + 8);
    // Two descriptions need 12 + 2 * 20 = 52 bytes. The count is checked before it sizes an
    // allocation, and in 64 bits so that the product cannot wrap.
    if (count > maxDescriptions || 12 + static_cast<uint64_t>(count) * 20 > size) {
        return std::nullopt;
    }
    std::vector<uint8_t> descriptions(static_cast<size_t>(count) * 20);
    if (readAt(fd, descriptions.data(), descriptions.size(), bodyOffset + 12) != descriptions.size()) {
        return std::nullopt;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Only the label, the first four bytes of each 20-byte description, is kept.
        layout.labels.push_back(be32(descriptions.data() + i * 20));
    }
    return layout;
}

}  // namespace

// pread leaves the descriptor's own offset alone, so probing does not disturb others that use it.
// Partial reads are continued, which means a result below size is the end of the file and nothing
// else.
size_t readAt(int fd, void* buffer, size_t size, int64_t offset) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw NativeError::fileRead(errno);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

std::optional<AudioFileType> sniff(int fd, int64_t fileSize) {
    uint8_t head[12] = {};
    const size_t got = readAt(fd, head, sizeof head, 0);
    if (got >= 12) {
        if (idIs(head + 8, "WAVE")) {
            if (idIs(head, "RIFF")) return AudioFileType::wave;
            if (idIs(head, "RF64")) return AudioFileType::rf64;
            if (idIs(head, "BW64")) return AudioFileType::bw64;
        }
        if (idIs(head, "FORM")) {
            if (idIs(head + 8, "AIFF")) return AudioFileType::aiff;
            if (idIs(head + 8, "AIFC")) return AudioFileType::aifc;
        }
        if (idIs(head + 4, "ftyp")) {
            return AudioFileType::mp4;
        }
    }
    if (got >= 4 && idIs(head, "caff")) {
        return AudioFileType::caf;
    }
    int64_t start = 0;
    // Seven bits count in each of the four size bytes: 00 00 02 01 is 2 * 128 + 1 = 257, so the
    // stream starts at 267, or at 277 with a footer.
    if (got >= 10 && std::memcmp(head, "ID3", 3) == 0) {
        // ID3v2: a 10-byte header, a syncsafe size, and a 10-byte footer when flagged.
        const uint32_t tagSize = (static_cast<uint32_t>(head[6] & 0x7F) << 21) | ((head[7] & 0x7F) << 14) |
                                 ((head[8] & 0x7F) << 7) | (head[9] & 0x7F);
        start = 10 + static_cast<int64_t>(tagSize) + ((head[5] & 0x10) ? 10 : 0);
        // The tag fills the file or claims more than it, so no audio can follow.
        if (start >= fileSize) {
            return std::nullopt;
        }
    }
    return sniffStream(fd, fileSize, start);
}

std::optional<WaveFormatFields> waveFormatFields(int fd, int64_t fileSize) {
    std::optional<WaveFormatFields> fields;
    walkChunks(fd, fileSize, false, [&](const uint8_t* id, int64_t body, uint32_t size) {
        if (!idIs(id, "fmt ")) {
            return true;
        }
        uint8_t fmt[40] = {};
        const size_t got = readAt(fd, fmt, std::min<uint32_t>(size, 40), body);
        // The sample size sits in bytes 14 and 15, so a shorter body gives no fields at all.
        if (got < 16) {
            return false;
        }
        fields.emplace();
        fields->bitsPerSample = le16(fmt + 14);
        // The mask and the valid bits exist only in the extensible form, told by its format tag, a
        // full 40-byte body and an extension of at least 22 bytes.
        if (got == 40 && le16(fmt) == 0xFFFE && le16(fmt + 16) >= 22) {
            fields->channelMask = le32(fmt + 20);
            // 24-bit samples stored in 32-bit containers report 24. A zero or a value above the
            // container size is ignored.
            if (const uint16_t valid = le16(fmt + 18); valid != 0 && valid <= fields->bitsPerSample) {
                fields->bitsPerSample = valid;
            }
        }
        return false;
    });
    return fields;
}

std::optional<int> aiffSampleSize(int fd, int64_t fileSize) {
    std::optional<int> bits;
    walkChunks(fd, fileSize, true, [&](const uint8_t* id, int64_t body, uint32_t size) {
        if (!idIs(id, "COMM")) {
            return true;
        }
        uint8_t comm[8];
        // The sample size follows two bytes of channel count and four of frame count, hence bytes
        // 6 and 7.
        if (size >= 8 && readAt(fd, comm, 8, body) == 8) {
            bits = static_cast<int16_t>((comm[6] << 8) | comm[7]);
        }
        return false;
    });
    return bits;
}

std::optional<StoredLayout> aiffChannelLayout(int fd, int64_t fileSize) {
    std::optional<StoredLayout> layout;
    walkChunks(fd, fileSize, true, [&](const uint8_t* id, int64_t body, uint32_t size) {
        if (!idIs(id, "CHAN")) {
            return true;
        }
        layout = parseStoredLayout(fd, body, size);
        return false;
    });
    return layout;
}

std::optional<StoredLayout> cafChannelLayout(int fd, int64_t fileSize) {
    // CAF: an 8-byte file header, then chunks with a four-character type and a signed 64-bit size.
    int64_t offset = 8;
    for (int i = 0; i < maxChunks && offset + 12 <= fileSize; ++i) {
        uint8_t head[12];
        if (readAt(fd, head, 12, offset) != 12) {
            return std::nullopt;
        }
        const uint64_t size = be64(head + 4);
        if (idIs(head, "chan")) {
            return parseStoredLayout(fd, offset + 12, size);
        }
        // A negative size (-1) is only allowed for the audio data, which runs to the end.
        if (size > static_cast<uint64_t>(fileSize - offset - 12)) {
            return std::nullopt;
        }
        // Unlike the chunks in walkChunks, these have no pad byte. The size was checked against
        // the bytes left, so the cast cannot turn negative and the offset stays within the file.
        offset += 12 + static_cast<int64_t>(size);
    }
    return std::nullopt;
}

}  // namespace lumeret::AudioFileProbe
