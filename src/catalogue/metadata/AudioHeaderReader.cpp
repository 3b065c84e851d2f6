#include "catalogue/metadata/AudioHeaderReader.h"

#include "catalogue/metadata/internal/HeadedFile.h"
#include "catalogue/metadata/internal/WAVMetadataWalk.h"
#include "platform/audio/ChannelLayout.h"

#include <QString>

#include <algorithm>
#include <cstring>

namespace lumeret::AudioHeaderReader {

namespace {

// As many chunks as the audio layer's own walks look at; a file with more is left to it.
constexpr int maxChunks = 256;
// Beyond these the audio layer is asked: its decoders have their own limits.
constexpr uint32_t maxChannels = 64;
constexpr uint32_t minRate = 1000;
constexpr uint32_t maxRate = 1'000'000;

uint16_t le16(const char* b) { return uint16_t(uint8_t(b[0]) | uint8_t(b[1]) << 8); }
uint32_t le32(const char* b) { return uint32_t(le16(b)) | uint32_t(le16(b + 2)) << 16; }
uint64_t le64(const char* b) { return uint64_t(le32(b)) | uint64_t(le32(b + 4)) << 32; }
uint16_t be16(const char* b) { return uint16_t(uint8_t(b[0]) << 8 | uint8_t(b[1])); }
uint32_t be32(const char* b) { return uint32_t(be16(b)) << 16 | be16(b + 2); }
bool idIs(const char* bytes, const char* id) { return std::memcmp(bytes, id, 4) == 0; }

constexpr unsigned char guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool hasAudioExtension(const std::filesystem::path& url) {
    const QString extension = QString::fromStdString(url.extension().string()).toLower();
    return extension == QLatin1String(".aif") || extension == QLatin1String(".aiff");
}

// The description the audio layer gives a file of these facts, channel names as it names them.
AudioTechnicalDescription described(int64_t frames, uint32_t rate, int bits, int channels, std::optional<uint32_t> mask) {
    AudioTechnicalDescription description;
    description.sampleRate = double(rate);
    description.duration = double(frames) / double(rate);
    description.bitDepth = bits;
    description.channels = channels;
    if (mask) {
        description.layoutNames = ChannelLayout::namesForMask(*mask, channels);
    } else if (const auto tag = ChannelLayout::defaultTag(channels)) {
        description.layoutNames = ChannelLayout::channelNames(*tag);
    }
    if (description.layoutNames.size() != channels) {
        description.layoutNames.clear();
    }
    return description;
}

// The description of sound data of this size in this format: 16, 24 or 32-bit PCM or 32 or 64-bit float
// in whole bytes.
std::optional<AudioTechnicalDescription> waveDescription(const QByteArray& fmt, uint64_t dataSize) {
    const char* f = fmt.constData();
    uint16_t tag = le16(f);
    const uint16_t channels = le16(f + 2);
    const uint32_t rate = le32(f + 4);
    const uint16_t blockAlign = le16(f + 12);
    const uint16_t bits = le16(f + 14);
    int stated = bits;
    std::optional<uint32_t> mask;
    if (tag == 0xFFFE) {
        if (fmt.size() != 40 || le16(f + 16) < 22 || std::memcmp(f + 26, guidTail, sizeof guidTail) != 0) {
            return std::nullopt;
        }
        tag = le16(f + 24);
        if (const uint16_t valid = le16(f + 18); valid != 0 && valid <= bits) {
            stated = valid;
        }
        if (const uint32_t stored = le32(f + 20); stored != 0) {
            mask = stored;
        }
    }
    const bool pcm = tag == 1 && (bits == 16 || bits == 24 || bits == 32);
    const bool floating = tag == 3 && (bits == 32 || bits == 64);
    if (!(pcm || floating) || channels == 0 || channels > maxChannels || rate < minRate || rate > maxRate ||
        uint32_t(channels) * (bits / 8u) != blockAlign) {
        return std::nullopt;
    }
    // The audio layer keeps an integer file's stated width when it is a narrower one in the container.
    const int bitDepth = pcm && stated > bits - 8 && stated < bits ? stated : bits;
    return described(int64_t(dataSize / blockAlign), rate, bitDepth, channels, mask);
}

// A WAVE-family file whose single format chunk comes before its single data chunk. The data runs to the
// end of the file where its size says more (a streamed file states 0xFFFFFFFF), as every reader of such
// files takes it. After the data only another format or data chunk counts: the audio layer's readers
// differ on which one they take. Bytes after the data that make no chunk end the walk.
std::optional<AudioTechnicalDescription> waveTechnical(const HeadedFile& file, uint64_t length) {
    const QByteArrayView head = file.head();
    const bool rf64 = idIs(head.data(), "RF64") || idIs(head.data(), "BW64");
    std::optional<QByteArray> fmt;
    std::optional<uint64_t> ds64DataSize;
    std::optional<AudioTechnicalDescription> technical;
    uint64_t offset = 12;
    for (int chunk = 0; offset + 8 <= length; ++chunk) {
        const auto header = chunk < maxChunks ? file.readExactly(offset, 8) : std::nullopt;
        if (!header) {
            return std::nullopt;
        }
        const char* id = header->constData();
        const uint32_t size = le32(id + 4);
        const uint64_t body = offset + 8;
        offset = body + size + (size & 1);
        if (technical) {
            if (idIs(id, "fmt ") || idIs(id, "data")) {
                return std::nullopt;
            }
        } else if (idIs(id, "fmt ")) {
            if (fmt || size < 16 || body + size > length) {
                return std::nullopt;
            }
            fmt = file.readExactly(body, std::min<uint32_t>(size, 40));
            if (!fmt) {
                return std::nullopt;
            }
        } else if (idIs(id, "ds64")) {
            // The audio layer goes by the table count, not by the chunk size: a count the chunk cannot hold
            // sends it reading elsewhere.
            const auto ds64 = size >= 28 && !ds64DataSize ? file.readExactly(body, 28) : std::nullopt;
            if (!ds64 || 28 + 12 * uint64_t(le32(ds64->constData() + 24)) > size) {
                return std::nullopt;
            }
            ds64DataSize = le64(ds64->constData() + 8);
        } else if (idIs(id, "data")) {
            if (!fmt || size == 0) {
                return std::nullopt;
            }
            if (!rf64 && ds64DataSize) {
                return std::nullopt;  // the audio layer's readers differ on a ds64 in a plain RIFF
            }
            const uint64_t available = length - body;
            uint64_t dataSize = size;
            if (rf64) {
                if (size != 0xFFFFFFFFu || !ds64DataSize || *ds64DataSize > available) {
                    return std::nullopt;
                }
                dataSize = *ds64DataSize;
            } else {
                const uint32_t riffSize = le32(head.data() + 4);
                // A RIFF that ends before its data is left to the audio layer; one past the end of the
                // file (or unknown) runs to the end.
                if (riffSize != 0xFFFFFFFFu && uint64_t(riffSize) + 8 < body + std::min<uint64_t>(dataSize, available)) {
                    return std::nullopt;
                }
                dataSize = std::min<uint64_t>(dataSize, available);
            }
            technical = waveDescription(*fmt, dataSize);
            if (!technical) {
                return std::nullopt;
            }
            offset = body + dataSize + (dataSize & 1);
        }
    }
    return technical;
}

// The audio layer's AIFF reader holds a text chunk in a buffer of 8 KiB and refuses a file with a longer one.
constexpr uint32_t maxTextChunk = 8190;

bool printableId(const char* id) {
    return std::all_of(id, id + 4, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Its markers walked as the audio layer walks them: each a 6-byte head, then a counted name padded to
// even. A marker chunk longer than the first read is left to the audio layer.
bool markersFit(const HeadedFile& file, uint64_t body, uint32_t size) {
    const auto marks = size >= 2 && size <= HeadedFile::headBytes ? file.readExactly(body, size) : std::nullopt;
    if (!marks) {
        return false;
    }
    const uint32_t count = be16(marks->constData());
    uint64_t read = 2;
    for (uint32_t n = 0; n < count && read < size; ++n) {
        if (read + 7 > size) {
            return false;
        }
        const uint8_t nameLength = uint8_t(marks->at(qsizetype(read + 6)));
        read += 7 + (nameLength & 1 ? nameLength : nameLength + 1);
    }
    return read <= size;
}

// The audio layer's AIFF reader skips most chunks by their size but reads some, and refuses the file or
// loses its place in it where one of those is not as it expects; at an id that is not printable it
// resynchronises byte by byte or stops.
bool passedOver(const HeadedFile& file, const char* id, uint64_t body, uint32_t size, const std::optional<QByteArray>& comm) {
    if (!printableId(id) || idIs(id, "FORM") || idIs(id, "NONE") || idIs(id, "CHAN")) {
        return false;  // CHAN: the audio layer names the channels from a stored layout
    }
    if (idIs(id, "COMT")) {
        return size == 0;
    }
    if (idIs(id, "PEAK")) {
        return comm && size == 8 + 8 * uint32_t(be16(comm->constData()));
    }
    if (idIs(id, "NAME") || idIs(id, "AUTH") || idIs(id, "(c) ") || idIs(id, "ANNO")) {
        return size < maxTextChunk;
    }
    if (idIs(id, "APPL")) {
        return size >= 4 && size < maxTextChunk;
    }
    if (idIs(id, "basc")) {
        return size >= 18;
    }
    if (idIs(id, "MARK")) {
        return markersFit(file, body, size);
    }
    return true;
}

// A COMM sample rate, an 80-bit float, that is a whole number the audio layer reads as it is: it takes
// the integer part of exponents 2^1 to 2^29 only (a fixed value for any other) and keeps no fraction.
// Worked out in integers, as a double would round a rate a hair below a whole one up to it.
std::optional<uint32_t> aiffRate(const char* bytes) {
    const uint16_t exponent = be16(bytes);
    if (exponent < 0x4000 || exponent > 0x401C) {
        return std::nullopt;
    }
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) {
        mantissa = (mantissa << 8) | uint8_t(bytes[2 + i]);
    }
    const int fractionBits = 0x403E - exponent;
    if ((mantissa & ((uint64_t(1) << fractionBits) - 1)) != 0) {
        return std::nullopt;
    }
    return uint32_t(mantissa >> fractionBits);
}

// A plain AIFF file with 16, 24 or 32-bit samples, an integer sample rate, no stored channel layout and
// a COMM frame count that its one SSND chunk holds exactly. Every chunk to the end of the file counts,
// those after the sound data too: the audio layer takes a stored layout from wherever it lies, and a
// second sound chunk or a chunk it cannot pass over cleanly changes what it reads wherever it lies.
std::optional<AudioTechnicalDescription> aiffTechnical(const HeadedFile& file, uint64_t length) {
    std::optional<QByteArray> comm;
    std::optional<uint64_t> soundBytes;
    uint64_t offset = 12;
    for (int chunk = 0; offset != length; ++chunk) {
        if (chunk == maxChunks || offset + 8 > length) {
            return std::nullopt;
        }
        const auto header = file.readExactly(offset, 8);
        if (!header) {
            return std::nullopt;
        }
        const char* id = header->constData();
        const uint32_t size = be32(id + 4);
        const uint64_t body = offset + 8;
        if (body + size > length) {
            return std::nullopt;
        }
        if (idIs(id, "COMM")) {
            if (comm || size != 18) {
                return std::nullopt;
            }
            comm = file.readExactly(body, 18);
            if (!comm) {
                return std::nullopt;
            }
        } else if (idIs(id, "SSND")) {
            const auto ssnd = size >= 8 && !soundBytes ? file.readExactly(body, 8) : std::nullopt;
            if (!ssnd || be32(ssnd->constData()) != 0) {
                return std::nullopt;
            }
            soundBytes = size - 8;
        } else if (!passedOver(file, id, body, size, comm)) {
            return std::nullopt;
        }
        offset = body + size + (size & 1);
    }
    if (!comm || !soundBytes) {
        return std::nullopt;
    }
    const char* c = comm->constData();
    const uint16_t channels = be16(c);
    const uint32_t frames = be32(c + 2);
    const uint16_t bits = be16(c + 6);
    const auto rate = aiffRate(c + 8);
    if (channels == 0 || channels > maxChannels || !(bits == 16 || bits == 24 || bits == 32) || !rate ||
        *rate < minRate || *rate > maxRate) {
        return std::nullopt;
    }
    const uint64_t blockAlign = uint64_t(channels) * (bits / 8u);
    if (*soundBytes != uint64_t(frames) * blockAlign) {
        return std::nullopt;
    }
    return described(frames, *rate, bits, channels, std::nullopt);
}

}  // namespace

AudioHeader read(const std::filesystem::path& url) {
    AudioHeader result;
    const bool wave = WAVMetadataReader::readsExtension(url);
    if (!wave && !hasAudioExtension(url)) {
        return result;
    }
    const HeadedFile file(url);
    if (wave) {
        result.embedded = WAVMetadataReader::readOpened(file);
    }
    const auto length = file.length();
    const QByteArrayView head = file.head();
    if (file.isOpen() && length && head.size() >= 12) {
        const char* form = head.data();
        if ((idIs(form, "RIFF") || idIs(form, "RF64") || idIs(form, "BW64")) && idIs(form + 8, "WAVE")) {
            result.technical = waveTechnical(file, *length);
        } else if (idIs(form, "FORM") && idIs(form + 8, "AIFF")) {
            result.technical = aiffTechnical(file, *length);
        }
    }
    file.throwFailure();
    return result;
}

}  // namespace lumeret::AudioHeaderReader
