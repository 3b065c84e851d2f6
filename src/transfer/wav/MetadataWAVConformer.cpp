// MetadataWAVConformer: chunk list, sample formats and the chunk writing every rewrite shares.
#include "transfer/wav/MetadataWAVConformer.h"

#include <algorithm>

namespace lumeret::MetadataWAVConformer {

namespace {

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

NativeError error(const QString& message) { return NativeError(errorDomain, 1, message); }

// Padding chunks, which the rewriting paths leave out of their output.
const std::set<QString>& fillers() {
    static const std::set<QString> ids{QStringLiteral("JUNK"), QStringLiteral("PAD "), QStringLiteral("FLLR")};
    return ids;
}

const std::set<QString>& coverChunks() {
    static const std::set<QString> ids{QStringLiteral("APIC"), QStringLiteral("PIC "), QStringLiteral("covr")};
    return ids;
}

// Turns a short read into an error, so callers can index up to count bytes without checking the
// size again.
QByteArray exact(WAVFileHandle& handle, uint64_t count) {
    QByteArray data = handle.read(count);
    if (uint64_t(data.size()) < count) throw error(text("Lectura WAV truncada."));
    return data;
}

QByteArray readChunk(const Chunk& chunk, WAVFileHandle& handle) {
    handle.seek(chunk.offset);
    return exact(handle, chunk.size);
}

uint64_t u64(const QByteArray& data, qsizetype index) { return wavbytes::u64(data, index); }
void putU32(uint32_t value, QByteArray& data, qsizetype index) { wavbytes::put32(value, data, index); }
void putU64(uint64_t value, QByteArray& data, qsizetype index) { wavbytes::put64(value, data, index); }
void writeU32(uint32_t value, WAVFileHandle& handle) { handle.write(wavbytes::le32(value)); }

void writeChunk(const QByteArray& id, const QByteArray& payload, WAVFileHandle& handle, const QString& displayID) {
    // Must come before the cast below, which would otherwise cut the length to its low 32 bits and
    // write a wrong header.
    if (uint64_t(payload.size()) > 0xFFFFFFFFu) {
        const QString name = displayID.isEmpty() ? QString::fromUtf8(id) : displayID;
        throw error(text("El chunk ") + name + text(" supera el límite RIFF."));
    }
    handle.write(id + wavbytes::le32(uint32_t(payload.size())));
    handle.write(payload);
    // RIFF chunks start at even offsets. The pad byte is not counted in the size field written
    // above.
    if (payload.size() % 2) handle.write(QByteArray(1, '\0'));
}

// Seeks the source but writes at the destination's current position, so the caller places `to`
// first. Working in 1 MiB blocks keeps memory use flat for large audio data, and a source that
// ends early throws through exact.
void copy(WAVFileHandle& from, WAVFileHandle& to, uint64_t offset, uint64_t count) {
    constexpr uint64_t block = 1'048'576;
    from.seek(offset);
    while (count > 0) {
        const uint64_t n = std::min(count, block);
        to.write(exact(from, n));
        count -= n;
    }
}

// Walks the chunk headers without loading payloads and returns the chunks in file order. A result
// is returned only when both "fmt " and "data" were found, so callers may rely on those two being
// present.
std::vector<Chunk> parse(const std::filesystem::path& url) {
    WAVFileHandle handle(url, WAVFileHandle::Mode::read);
    const uint64_t fileSize = handle.seekToEnd();
    handle.seek(0);
    const QByteArray header = exact(handle, 12);
    const QByteArray form = header.left(4);
    if ((form != "RIFF" && form != "RF64") || header.mid(8, 4) != "WAVE") throw error(text("Se requiere WAV RIFF/RF64."));

    std::vector<Chunk> chunks;
    std::optional<uint64_t> ds64DataSize;
    uint64_t offset = 12;
    while (true) {
        if (offset + 8 > fileSize) {
            // After an odd-sized last chunk whose pad byte is absent, offset lands one past the
            // end. A 13-byte payload at 44 ends a 57-byte file, while offset becomes 58; that is
            // accepted. One to seven stray bytes at the end are not.
            const bool endsCleanly = offset == fileSize || (fileSize % 2 == 1 && offset == fileSize + 1);
            const bool complete =
                std::any_of(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.id == QLatin1String("fmt "); }) &&
                std::any_of(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.id == QLatin1String("data"); });
            if (!endsCleanly || !complete) throw error(text("WAV incompleto."));
            return chunks;
        }
        handle.seek(offset);
        const QByteArray chunkHeader = exact(handle, 8);
        Chunk chunk;
        chunk.rawID = chunkHeader.left(4);
        chunk.id = QString::fromUtf8(chunk.rawID);
        const uint32_t size32 = wavbytes::u32(chunkHeader, 4);
        uint64_t size = size32;
        chunk.offset = offset + 8;
        // The 64-bit data size sits at byte 8 of the ds64 payload. It is kept for a later data
        // chunk, so a ds64 that follows the data has no effect on it.
        if (chunk.id == QLatin1String("ds64") && size32 >= 28) {
            ds64DataSize = u64(exact(handle, 28), 8);
        }
        // 0xFFFFFFFF is the RF64 marker for "see ds64"; any other 32-bit value is taken as it
        // stands.
        if (chunk.id == QLatin1String("data") && size32 == 0xFFFFFFFFu && ds64DataSize) size = *ds64DataSize;
        // A value returned here overrides both the 32-bit size and the ds64 size.
        if (const auto streamed = wavbytes::streamedDataSize(header, chunk.id, size32, chunk.offset, fileSize)) size = *streamed;
        // Written as a subtraction because offset + size could wrap for a huge ds64 size. The
        // first test keeps fileSize - size from going below zero.
        if (size > fileSize || chunk.offset > fileSize - size) {
            throw error(text("Chunk WAV truncado: ") + chunk.id + text("."));
        }
        chunk.size = size;
        chunks.push_back(chunk);
        // Skips the pad byte of an odd payload, so a size of 5 moves the offset by 6.
        offset = chunk.offset + size + size % 2;
    }
}

bool hasBext(const std::filesystem::path& url) {
    const auto chunks = parse(url);
    return std::any_of(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.id == QLatin1String("bext"); });
}

bool needsBextArchive(const std::filesystem::path& url) {
    const auto chunks = parse(url);
    const auto has = [&](const char* id) {
        return std::any_of(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.id == QLatin1String(id); });
    };
    return has("bext") && !has("mvBX");
}

WAVSampleFormat sampleFormat(const std::filesystem::path& url) {
    const auto chunks = parse(url);
    const auto fmt = std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.id == QLatin1String("fmt "); });
    // The first 16 bytes hold the fields read below, up to the bit depth at byte 14.
    if (fmt == chunks.end() || fmt->size < 16) throw error(text("El WAV no contiene un chunk fmt válido."));
    // Only the first 40 bytes are ever looked at; the length checks use the declared size.
    WAVFileHandle handle(url, WAVFileHandle::Mode::read);
    handle.seek(fmt->offset);
    const QByteArray payload = exact(handle, std::min<uint64_t>(fmt->size, 40));
    const uint16_t tag = wavbytes::u16(payload, 0);
    WAVSampleFormat format;
    format.bitDepth = wavbytes::u16(payload, 14);
    if (tag == 1) return format;
    if (tag == 3) {
        format.isFloat = true;
        return format;
    }
    if (tag == 0xFFFE) {
        // The extension must declare at least 22 bytes, enough to reach the 16-byte subformat GUID
        // at byte 24. The GUID's first two bytes carry the same codes as the plain tag: 1 for PCM,
        // 3 for float.
        if (fmt->size < 40 || wavbytes::u16(payload, 16) < 22) throw error(text("El WAVE_FORMAT_EXTENSIBLE está truncado."));
        const uint16_t subformat = wavbytes::u16(payload, 24);
        if (subformat != 1 && subformat != 3) {
            throw error(text("El subformato WAVE_FORMAT_EXTENSIBLE no es PCM ni IEEE float."));
        }
        format.isFloat = subformat == 3;
        format.isExtensible = true;
        return format;
    }
    throw error(text("El WAV no declara PCM ni IEEE float."));
}

// Picks the format a resampled copy is stored in, or nothing when it has no match. 64-bit float
// narrows to 32-bit float, the accepted formats otherwise stay as they are, and a depth such as
// 20-bit integer gives nothing.
std::optional<WAVSampleFormat> targetFormat(const WAVSampleFormat& format) {
    if (format.isFloat) {
        if (format.bitDepth == 64) return WAVSampleFormat{32, true, format.isExtensible};
        if (format.bitDepth == 32) return format;
        return std::nullopt;
    }
    if (format.bitDepth == 8 || format.bitDepth == 16 || format.bitDepth == 24 || format.bitDepth == 32) return format;
    return std::nullopt;
}

}  // namespace lumeret::MetadataWAVConformer
