/*
 * Walks the chunks of a WAVE or AIFF file to find the sample format and the place of the audio.
 * parse picks a walker from the 12-byte header; the walker collects the format chunk and the sound
 * chunk in either order, stops when it has both, and checks the combination before filling a
 * PCMLayout. Sizes are held against the file length from fstat, so a truncated file yields only
 * the frames it holds. No state is kept between calls.
 */
#include "platform/audio/PCMLayout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace lumeret {

namespace {

// Bounds the work on a file made of many tiny chunks: an empty chunk moves the walk by just 8
// bytes, so the file's length alone would allow a very long loop.
constexpr int maxChunks = 256;

// Reads up to `size` bytes at `offset`, repeating on EINTR and partial reads; returns the count read.
size_t readAt(int fd, uint8_t* buffer, size_t size, int64_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the file and a negative value a real error. Both end the loop, so
        // callers must compare the count with what they asked for.
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

bool fileSizeOf(int fd, int64_t& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    size = static_cast<int64_t>(st.st_size);
    return true;
}

bool idIs(const uint8_t* bytes, const char* id) { return std::memcmp(bytes, id, 4) == 0; }

uint16_t le16(const uint8_t* b, size_t i) { return static_cast<uint16_t>(b[i] | (b[i + 1] << 8)); }
int16_t be16s(const uint8_t* b, size_t i) { return static_cast<int16_t>((b[i] << 8) | b[i + 1]); }

bool isWaveHeader(const uint8_t* header) {
    return (idIs(header, "RIFF") || idIs(header, "RF64") || idIs(header, "BW64")) && idIs(header + 8, "WAVE");
}

// The next chunk after one at `offset` with a 32-bit `size`, with its pad byte.
int64_t nextChunk(int64_t offset, uint32_t size) { return offset + 8 + static_cast<int64_t>(size) + (size & 1); }

constexpr uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

uint32_t PCMLayout::le32(const uint8_t* b, size_t i) {
    // Widening each byte first matters for the top one: 0x80 shifted left by 24 as an int would
    // reach the sign bit.
    return static_cast<uint32_t>(b[i]) | (static_cast<uint32_t>(b[i + 1]) << 8) |
           (static_cast<uint32_t>(b[i + 2]) << 16) | (static_cast<uint32_t>(b[i + 3]) << 24);
}

uint32_t PCMLayout::be32(const uint8_t* b, size_t i) {
    return (static_cast<uint32_t>(b[i]) << 24) | (static_cast<uint32_t>(b[i + 1]) << 16) |
           (static_cast<uint32_t>(b[i + 2]) << 8) | static_cast<uint32_t>(b[i + 3]);
}

std::optional<PCMLayout> PCMLayout::parse(int fd) {
    int64_t fileSize = 0;
    if (!fileSizeOf(fd, fileSize) || fileSize < 12) {
        return std::nullopt;
    }
    uint8_t header[12];
    if (readAt(fd, header, 12, 0) != 12) {
        return std::nullopt;
    }
    if (isWaveHeader(header)) {
        return parseWAV(fd, fileSize);
    }
    if (idIs(header, "FORM") && idIs(header + 8, "AIFF")) {
        return parseAIFF(fd, fileSize, false);
    }
    if (idIs(header, "FORM") && idIs(header + 8, "AIFC")) {
        return parseAIFF(fd, fileSize, true);
    }
    return std::nullopt;
}

std::optional<PCMLayout> PCMLayout::parseWAV(int fd, int64_t fileSize) {
    bool haveFmt = false;
    bool haveData = false;
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    std::optional<uint64_t> ds64DataSize;
    uint64_t dataSize = 0;
    int64_t dataOffset = 0;

    int64_t offset = 12;
    for (int chunk = 0; chunk < maxChunks && !(haveFmt && haveData); ++chunk) {
        // A chunk needs its whole 8-byte header inside the file. This also keeps the subtraction
        // in the data branch from going negative.
        if (offset + 8 > fileSize) {
            break;
        }
        uint8_t head[8];
        if (readAt(fd, head, 8, offset) != 8) {
            break;
        }
        const uint32_t size = le32(head, 4);
        if (idIs(head, "fmt ")) {
            if (size < 16) {
                return std::nullopt;
            }
            uint8_t body[40];
            const size_t want = std::min<size_t>(size, 40);
            if (readAt(fd, body, want, offset + 8) != want) {
                return std::nullopt;
            }
            tag = le16(body, 0);
            channels = le16(body, 2);
            rate = le32(body, 4);
            const uint16_t blockAlign = le16(body, 12);
            bits = le16(body, 14);
            if (tag == 0xFFFE) {
                const uint16_t extensionSize = want >= 18 ? le16(body, 16) : 0;
                // The extensible form keeps its real tag in the first two bytes of a 16-byte id at
                // 24, and the other 14 must match guidTail before that tag can be taken as 1 or 3.
                // The extension needs 22 bytes, which with the 18 before it make up the 40 read.
                if (want != 40 || extensionSize < 22 || std::memcmp(body + 26, guidTail, sizeof guidTail) != 0) {
                    return std::nullopt;
                }
                tag = le16(body, 24);
            }
            // Accepts only samples packed without padding: 2 channels of 24 bits must give a block
            // of 6 bytes. A block of 8, with each sample in 4 bytes, is refused, because the
            // layout describes samples that lie exactly bits / 8 apart.
            if (channels == 0 || bits == 0 || bits % 8 != 0 ||
                static_cast<uint32_t>(channels) * (bits / 8u) != blockAlign) {
                return std::nullopt;
            }
            haveFmt = true;
        } else if (idIs(head, "ds64") && size >= 16) {
            uint8_t body[16];
            if (readAt(fd, body, 16, offset + 8) == 16) {
                ds64DataSize = static_cast<uint64_t>(le32(body, 8)) | (static_cast<uint64_t>(le32(body, 12)) << 32);
            }
        } else if (idIs(head, "data")) {
            const uint64_t available = static_cast<uint64_t>(fileSize - (offset + 8));
            dataSize = size;
            // A 32-bit size of all ones defers to the 64-bit size, which is known here only if
            // ds64 came earlier in the file. Without one, the data is taken to run to the end of
            // the file.
            if (size == 0xFFFFFFFFu && ds64DataSize) {
                dataSize = *ds64DataSize;
            }
            if (dataSize == 0xFFFFFFFFu) {
                dataSize = available;
            }
            dataSize = std::min(dataSize, available);
            dataOffset = offset + 8;
            haveData = true;
        }
        offset = nextChunk(offset, size);
    }
    if (!haveFmt || !haveData || rate == 0) {
        return std::nullopt;
    }
    // 8-bit samples pass the packing check above but are turned away here.
    const bool pcmWidth = bits == 16 || bits == 24 || bits == 32 || bits == 64;
    const bool floatWidth = bits == 32 || bits == 64;
    if (!((tag == 1 && pcmWidth) || (tag == 3 && floatWidth))) {
        return std::nullopt;
    }
    PCMLayout layout;
    layout.channels = channels;
    layout.bytesPerSample = bits / 8;
    layout.isFloat = tag == 3;
    layout.isBigEndian = false;
    layout.dataOffset = dataOffset;
    // Integer division drops a partial last frame: 1003 bytes of 24-bit stereo are 167 frames of 6
    // bytes, with 1 byte left over.
    layout.frameCount = static_cast<int64_t>(dataSize / (static_cast<uint64_t>(bits) * channels / 8));
    layout.sampleRate = static_cast<double>(rate);
    return layout;
}

std::optional<PCMLayout> PCMLayout::parseAIFF(int fd, int64_t fileSize, bool compressed) {
    bool haveComm = false;
    bool haveSsnd = false;
    int channels = 0;
    int bits = 0;
    double rate = 0;
    bool isFloat = false;
    bool bigEndian = true;
    int64_t dataOffset = 0;
    int64_t dataSize = 0;

    int64_t offset = 12;
    for (int chunk = 0; chunk < maxChunks && !(haveComm && haveSsnd); ++chunk) {
        if (offset + 8 > fileSize) {
            break;
        }
        uint8_t head[8];
        if (readAt(fd, head, 8, offset) != 8) {
            break;
        }
        const uint32_t size = be32(head, 4);
        if (idIs(head, "COMM") && size >= 18) {
            uint8_t body[22];
            const size_t want = std::min<size_t>(size, 22);
            if (readAt(fd, body, want, offset + 8) == want) {
                channels = be16s(body, 0);
                bits = be16s(body, 6);
                uint64_t mantissa = 0;
                for (int i = 0; i < 8; ++i) {
                    mantissa = (mantissa << 8) | body[10 + i];
                }
                // The rate is an 80-bit extended float: a 15-bit exponent biased by 16383, then a
                // 64-bit mantissa whose top bit has weight 2 to the 63, hence 16383 + 63. For
                // 44100 the bytes 0x40 0x0E give 16398 - 16446 = -48, and the mantissa, 0xAC44
                // shifted up by 48, scales back to 44100. The mask drops the sign bit.
                const int exponent = ((body[8] & 0x7F) * 256 + body[9]) - 16446;
                rate = std::ldexp(static_cast<double>(mantissa), exponent);
                isFloat = false;
                bigEndian = true;
                if (compressed) {
                    if (want != 22) {
                        return std::nullopt;
                    }
                    const uint8_t* type = body + 18;
                    // Both mean big-endian integers, which the values set just above already
                    // describe.
                    if (idIs(type, "NONE") || idIs(type, "twos")) {
                    } else if (idIs(type, "sowt")) {
                        bigEndian = false;
                    } else if (idIs(type, "fl32") || idIs(type, "FL32") || idIs(type, "fl64") || idIs(type, "FL64")) {
                        isFloat = true;
                    } else {
                        return std::nullopt;
                    }
                }
                haveComm = true;
            }
        } else if (idIs(head, "SSND") && size >= 8) {
            uint8_t body[8];
            if (readAt(fd, body, 8, offset + 8) == 8) {
                const int64_t offsetField = be32(body, 0);
                // offsetField counts from the end of the 8 bytes read here, so the samples begin
                // 16 bytes past the chunk's start plus that offset. A chunk at 54 with size 1008
                // and offset 0 gives 1000 bytes at 70. An offset larger than the chunk makes the
                // size negative, which ends as 0 frames.
                dataSize = static_cast<int64_t>(size) - 8 - offsetField;
                dataOffset = offset + 16 + offsetField;
                if (dataOffset + dataSize > fileSize) {
                    dataSize = fileSize - dataOffset;
                }
                if (dataSize < 1) {
                    dataSize = 0;
                }
                haveSsnd = true;
            }
        }
        offset = nextChunk(offset, size);
    }
    // An exponent far out of range makes the rate infinite; such a file is not readable directly.
    if (!haveComm || !haveSsnd || channels <= 0 || !(rate > 0) || !std::isfinite(rate)) {
        return std::nullopt;
    }
    const bool allowed = isFloat ? (bits == 32 || bits == 64) : (bits == 16 || bits == 24 || bits == 32 || bits == 64);
    if (!allowed) {
        return std::nullopt;
    }
    PCMLayout layout;
    layout.channels = channels;
    layout.bytesPerSample = bits / 8;
    layout.isFloat = isFloat;
    layout.isBigEndian = bigEndian;
    layout.dataOffset = dataOffset;
    layout.frameCount = dataSize / (static_cast<int64_t>(bits) * channels / 8);
    layout.sampleRate = rate;
    return layout;
}

// Stricter about lengths than parse: a chunk that runs past the end of the file before a format
// chunk is found ends the search with false. A format chunk under 16 bytes is passed over here,
// where parseWAV gives up.
bool PCMLayout::has64BitWAVHeader(int fd) {
    uint8_t header[12];
    if (readAt(fd, header, 12, 0) != 12 || !isWaveHeader(header)) {
        return false;
    }
    int64_t fileSize = 0;
    if (!fileSizeOf(fd, fileSize)) {
        return false;
    }
    int64_t offset = 12;
    for (int chunk = 0; chunk < maxChunks && offset <= fileSize - 8; ++chunk) {
        uint8_t head[8];
        if (readAt(fd, head, 8, offset) != 8) {
            return false;
        }
        const uint32_t size = le32(head, 4);
        if (offset + 8 + static_cast<int64_t>(size) > fileSize) {
            return false;
        }
        if (idIs(head, "fmt ") && size >= 16) {
            uint8_t body[16];
            if (readAt(fd, body, 16, offset + 8) != 16) {
                return false;
            }
            const uint16_t tag = le16(body, 0);
            if (tag == 1 || tag == 3 || tag == 0xFFFE) {
                return le16(body, 14) == 64;
            }
            return false;
        }
        offset = nextChunk(offset, size);
    }
    return false;
}

}  // namespace lumeret
