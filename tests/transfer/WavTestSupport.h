/*
 * Helpers for tests that build WAV files byte by byte, take them apart again and compare thrown
 * errors as strings. Going in, pcmFmt and chunkBytes make the pieces, concat joins them and
 * wavFile puts the file header in front. Going out, riffChunks splits a finished file and idsOf
 * and payloadOf query the result.
 */
#pragma once

#include "fixtures/ByteWriter.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/TempDir.h"
#include "platform/NativeError.h"
#include "transfer/wav/DialogueWAV.h"
#include "transfer/wav/ID3ArtworkFilter.h"

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <ostream>

// GoogleTest finds PrintTo through argument-dependent lookup, so it has to live in the namespace
// of QString. The macros open that namespace when Qt is built inside one and do nothing otherwise.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace lumeret::testsupport {

using Bytes = std::vector<uint8_t>;

inline QByteArray qbytes(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); }
inline Bytes bytesFrom(const QByteArray& b) { return Bytes(b.begin(), b.end()); }
inline Bytes text(std::string_view s) { return fixtures::bytesOf(s); }

inline std::filesystem::path writeFile(const fixtures::TempDir& dir, const std::string& name, const Bytes& bytes) {
    const auto path = dir / name;
    fixtures::writeFileBytes(path, bytes);
    return path;
}

// "invalid: message", "conformer: message", "id3: reason", "native <domain> <code>" or "<none>".
template <class F>
QString failureOf(F&& body) {
    // Exceptions of other types are not caught and reach the test, which then fails instead of
    // comparing a misleading string.
    try {
        body();
    } catch (const DialogueWAVError& e) {
        // The last branch takes every kind that is not invalid or unsupported, so a new kind would
        // be reported as tooLarge until it gets a branch here.
        const char* kind = e.kind() == DialogueWAVError::Kind::invalid       ? "invalid: "
                           : e.kind() == DialogueWAVError::Kind::unsupported ? "unsupported: "
                                                                             : "tooLarge: ";
        return QString::fromLatin1(kind) + e.userMessage();
    } catch (const ID3ArtworkFilter::FilterError& e) {
        return QStringLiteral("id3: ") + e.reason();
    } catch (const NativeError& e) {
        // Only this domain with code 1 is compared by its message. Other native errors are reduced
        // to domain and code, which keeps message wording out of the expectations.
        if (e.domain() == QLatin1String("MetadataWAVConformer") && e.code() == 1) {
            return QStringLiteral("conformer: ") + e.message();
        }
        return QStringLiteral("native %1 %2").arg(e.domain()).arg(e.code());
    }
    return QStringLiteral("<none>");
}

// One chunk with header and pad byte.
inline Bytes chunkBytes(std::string_view id, const Bytes& payload, bool pad = true) {
    // The size field leaves out the pad byte: a payload of 3 bytes is stored with size 3 but takes
    // 8 + 3 + 1 = 12 bytes. Passing false for pad leaves an odd chunk unpadded.
    fixtures::ByteWriter w;
    w.fourcc(id).u32le(uint32_t(payload.size())).bytes(payload);
    if (pad && payload.size() % 2) w.u8(0);
    return w.take();
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A RIFF/RF64 file assembled from raw chunk bytes (no size fix-ups beyond the header).
inline Bytes wavFile(const Bytes& chunks, const char* form = "RIFF") {
    // The size counts the WAVE tag and the chunks but not the first 8 bytes. One 24-byte fmt chunk
    // gives 28 in a file of 36 bytes. For RF64 the caller has to supply the ds64 chunk.
    fixtures::ByteWriter w;
    w.fourcc(form).u32le(uint32_t(4 + chunks.size())).fourcc("WAVE").bytes(chunks);
    return w.take();
}

inline Bytes pcmFmt(uint16_t channels, uint16_t bits, uint32_t rate = 48000, uint16_t tag = 1) {
    fixtures::ByteWriter w;
    // Bytes per frame: 2 channels of 24 bits give 6, and the byte rate at 48000 Hz is then 288000.
    const uint16_t align = uint16_t(channels * bits / 8);
    w.u16le(tag).u16le(channels).u32le(rate).u32le(rate * align).u16le(align).u16le(bits);
    return w.take();
}

struct RawChunk {
    std::string id;
    Bytes payload;
};

// The top-level chunks of a classic RIFF file, walked independently of the code under test; throws
// when the layout is broken or the RIFF size disagrees with the length.
inline std::vector<RawChunk> riffChunks(const Bytes& file) {
    if (file.size() < 12 || fixtures::readFourcc(file, 0) != "RIFF" || fixtures::readFourcc(file, 8) != "WAVE") {
        throw std::runtime_error("not a RIFF WAVE file");
    }
    if (fixtures::readU32le(file, 4) != file.size() - 8) throw std::runtime_error("RIFF size does not match");
    std::vector<RawChunk> chunks;
    size_t offset = 12;
    while (offset < file.size()) {
        const std::string id = fixtures::readFourcc(file, offset);
        const uint32_t size = fixtures::readU32le(file, offset + 4);
        // Must come before the copy and the pad check, which both index by the size read from the
        // file. A chunk of size 3 at offset 12 needs a file of at least 24 bytes.
        if (offset + 8 + size + size % 2 > file.size()) throw std::runtime_error("chunk past the end: " + id);
        chunks.push_back({id, Bytes(file.begin() + long(offset + 8), file.begin() + long(offset + 8 + size))});
        if (size % 2 && file[offset + 8 + size] != 0) throw std::runtime_error("pad byte not zero: " + id);
        offset += 8 + size + size % 2;
    }
    return chunks;
}

inline std::vector<std::string> idsOf(const std::vector<RawChunk>& chunks) {
    std::vector<std::string> ids;
    for (const auto& c : chunks) ids.push_back(c.id);
    return ids;
}

// Returns the first chunk with this id, as a reference into the vector. With a temporary vector
// the payload must be copied within the same statement.
inline const Bytes& payloadOf(const std::vector<RawChunk>& chunks, const std::string& id) {
    for (const auto& c : chunks) {
        if (c.id == id) return c.payload;
    }
    throw std::runtime_error("no chunk " + id);
}

}  // namespace lumeret::testsupport
