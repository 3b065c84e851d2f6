// MetadataWAVConformer: the mvBX archive of the original bext and fresh UMIDs.
#include "transfer/wav/MetadataWAVConformer.h"

#include "platform/FileOps.h"
#include "transfer/wav/ID3ArtworkFilter.h"

#include <QRandomGenerator>

#include <algorithm>
#include <limits>

namespace lumeret::MetadataWAVConformer {

namespace {

// Largest ID3 or bext payload that this code loads whole into memory.
constexpr uint64_t metadataLimit = 16'777'216;

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// The pointer refers into `chunks`, so it stays valid only while that vector lives and is not
// modified. With duplicates, the first match wins.
const Chunk* findChunk(const std::vector<Chunk>& chunks, const char* id) {
    const auto found =
        std::find_if(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.id == QLatin1String(id); });
    return found == chunks.end() ? nullptr : &*found;
}

bool isID3(const QString& id) { return id == QLatin1String("ID3 ") || id == QLatin1String("id3 "); }

// Purely lexical after being made absolute: "a/../b.wav" equals "b.wav", but two names joined by a
// symbolic link stay different.
std::filesystem::path standardized(const std::filesystem::path& url) {
    std::error_code ignored;
    return std::filesystem::absolute(url, ignored).lexically_normal();
}

// Writes the header and payload at the output's current position, streaming the bytes straight
// from the source so the archive is an exact copy.
void writeArchiveChunk(WAVFileHandle& source, const Chunk& bext, WAVFileHandle& output) {
    output.write(QByteArrayLiteral("mvBX") + wavbytes::le32(uint32_t(bext.size)));
    copy(source, output, bext.offset, bext.size);
    if (bext.size % 2) output.write(QByteArray(1, '\0'));
}

// A byte copy of the source with the archive appended at its end; false when that cannot be done
// (the caller then rewrites the file chunk by chunk).
bool appendArchive(const std::filesystem::path& source, const Chunk& bext, bool hasArchive,
                   const std::filesystem::path& destination) {
    // The work happens under a partial name and takes the destination name as its last step, so a
    // failed attempt does not leave a half-written file at the destination.
    const auto partial = partialFilePath(destination);
    FileRemovalGuard removal(partial);
    try {
        FileOps::cloneOrCopy(source, partial);
        if (!hasArchive) {
            WAVFileHandle input(source, WAVFileHandle::Mode::read);
            WAVFileHandle copyHandle(partial, WAVFileHandle::Mode::write);
            const uint64_t length = copyHandle.seekToEnd();
            // An odd-length file lacks the pad of its last chunk. Without this byte the mvBX
            // header would start at an odd offset, where a reader that skips padding would miss
            // it.
            if (length % 2) copyHandle.write(QByteArray(1, '\0'));
            writeArchiveChunk(input, bext, copyHandle);
            const uint64_t newLength = copyHandle.position();
            // The RIFF size field counts everything after its own eight-byte header, hence length
            // - 8, and it has 32 bits.
            if (newLength - 8 > 0xFFFFFFFFu) return false;
            copyHandle.seek(4);
            writeU32(uint32_t(newLength - 8), copyHandle);
        }
        FileOps::renameNoReplace(partial, destination);
        return true;
    } catch (const std::exception&) {
        // Any failure here selects the slower path instead of reaching the user; that path raises
        // its own error if it fails too.
        return false;
    }
}

// Builds a new classic RIFF file chunk by chunk, dropping fillers and cover chunks and filtering
// ID3 blocks. The chunk order is kept, with the archive placed directly before the first bext.
void rewriteWithArchive(const std::filesystem::path& source, const std::vector<Chunk>& chunks, bool hasArchive,
                        const std::filesystem::path& destination) {
    const auto partial = partialFilePath(destination);
    auto created = WAVFileHandle::createNew(partial);
    if (!created) throw error(text("No se pudo crear el WAV temporal."));
    FileRemovalGuard removal(partial);
    WAVFileHandle& output = *created;
    WAVFileHandle input(source, WAVFileHandle::Mode::read);
    // The size is a placeholder until the final length is known.
    output.write(QByteArrayLiteral("RIFF") + wavbytes::le32(0) + QByteArrayLiteral("WAVE"));
    bool archived = hasArchive;
    for (const Chunk& chunk : chunks) {
        // ds64 belongs to RF64, while the output is plain RIFF whose sizes must fit in 32 bits.
        if (chunk.id == QLatin1String("ds64") || fillers().count(chunk.id) || coverChunks().count(chunk.id)) continue;
        if (chunk.id == QLatin1String("data") && chunk.size > 0xFFFFFFFFu) {
            throw error(text("El WAV supera 4 GiB; el archivado RF64 aún no está implementado."));
        }
        if (chunk.id == QLatin1String("bext") && !archived) {
            writeArchiveChunk(input, chunk, output);
            // Stops a second bext chunk from producing a second archive.
            archived = true;
        }
        if (isID3(chunk.id)) {
            // The filter needs the whole tag in memory, unlike the chunks that are streamed below.
            if (chunk.size > metadataLimit) {
                throw error(text("El bloque ID3 supera 16 MiB; no se puede excluir la carátula de forma segura."));
            }
            writeChunk(chunk.rawID, ID3ArtworkFilter::removingArtwork(readChunk(chunk, input)), output, chunk.id);
            continue;
        }
        if (chunk.size > 0xFFFFFFFFu) throw error(text("El chunk ") + chunk.id + text(" supera el límite RIFF."));
        output.write(chunk.rawID + wavbytes::le32(uint32_t(chunk.size)));
        copy(input, output, chunk.offset, chunk.size);
        if (chunk.size % 2) output.write(QByteArray(1, '\0'));
    }
    const uint64_t length = output.position();
    // Each chunk may fit in 32 bits while their sum does not, so the total is checked separately.
    if (length - 8 > 0xFFFFFFFFu) throw error(text("El WAV supera 4 GiB; no se puede reescribir como RIFF clásico."));
    output.seek(4);
    writeU32(uint32_t(length - 8), output);
    output.close();
    FileOps::renameNoReplace(partial, destination);
}

// Builds a 64-byte UMID: a 16-byte label, 32 random bytes and 16 zero bytes. If the previous value
// starts with the label prefix, its own 16 label bytes are kept; otherwise the fixed label is
// used.
QByteArray freshUMID(const QByteArray& previous) {
    static const QByteArray fixedLabel = QByteArray::fromHex("060a2b340101010501010f1013000000");
    QByteArray umid = previous.startsWith(QByteArray::fromHex("060a2b34")) ? previous.left(16) : fixedLabel;
    for (int i = 0; i < 32; ++i) umid.append(char(QRandomGenerator::system()->generate64() & 0xFF));
    umid.append(QByteArray(16, '\0'));
    // Guarantees a change even if the random bytes repeat the old ones: byte 16, the first random
    // byte, is inverted.
    if (umid == previous) umid[16] = char(~uint8_t(umid[16]));
    return umid;
}

}  // namespace

// Writes a copy of the source that carries its bext a second time as mvBX. An existing mvBX is
// kept and no new one is added. The quick way is a file copy with one chunk appended; the full
// rewrite is used when chunks must be filtered or the quick way fails.
std::filesystem::path archiveOriginalBext(const std::filesystem::path& source, const std::filesystem::path& destination) {
    const auto chunks = parse(source);
    const Chunk* bext = findChunk(chunks, "bext");
    if (!bext) throw error(text("El WAV fuente no contiene BEXT."));
    const bool hasArchive = findChunk(chunks, "mvBX") != nullptr;
    // Source and destination are the same file and the archive is already there, so nothing is
    // left to do.
    if (hasArchive && standardized(source) == standardized(destination)) return destination;
    createParentFolder(destination);

    // Appending keeps every existing chunk, so a file with anything to drop or filter has to go
    // through the rewrite.
    const bool needsFiltering = std::any_of(chunks.begin(), chunks.end(), [](const Chunk& c) {
        return fillers().count(c.id) || coverChunks().count(c.id) || isID3(c.id);
    });
    if (!needsFiltering) {
        uint64_t length;
        QByteArray form;
        {
            WAVFileHandle input(source, WAVFileHandle::Mode::read);
            form = exact(input, 4);
            length = input.length();
        }
        // Appending patches the 32-bit size at byte 4. An RF64 file keeps its real size in ds64,
        // so it goes to the rewrite.
        if (form == "RIFF" && length >= 8 && length - 8 <= 0xFFFFFFFFu &&
            appendArchive(source, *bext, hasArchive, destination)) {
            return destination;
        }
    }
    rewriteWithArchive(source, chunks, hasArchive, destination);
    return destination;
}

// Edits the file in place. `chunks` must be the parse of the file as it is now, because its
// offsets are used directly for writing. Returns false, with nothing written, when there is no
// bext or it is too short.
bool assignUniqueBextUMID(const std::filesystem::path& url, const std::vector<Chunk>& chunks, bool preserveOriginalBext) {
    const Chunk* bext = findChunk(chunks, "bext");
    // The UMID occupies bytes 348 to 411 of the payload, so 412 bytes are needed to hold it.
    if (!bext || bext->size < 412) return false;
    WAVFileHandle file(url, WAVFileHandle::Mode::readWrite);
    file.seek(bext->offset + 346);
    const uint16_t version = wavbytes::u16(exact(file, 2), 0);
    // A version 0 block is raised to version 1 further down, which requires the full 602-byte
    // fixed part.
    if (version == 0 && bext->size < 602) return false;

    // Archiving comes before the version and UMID are touched, so mvBX receives the original
    // bytes.
    if (preserveOriginalBext && !findChunk(chunks, "mvBX")) {
        if (bext->size > metadataLimit) throw error(text("The original BEXT is too large to archive safely."));
        const Chunk& last = chunks.back();
        const uint64_t end = last.offset + last.size;
        const uint64_t length = file.length();
        bool padMissing = false;
        // If the last chunk starts at 44 with size 5, end is 49. A length of 49 means the pad is
        // missing and must be added, 50 means it is present, and any other length is refused
        // because bytes after the last chunk would sit between it and the archive.
        if (length == end && last.size % 2) {
            padMissing = true;
        } else if (!(length == end || (last.size % 2 && length == end + 1))) {
            throw error(text("The WAV has trailing bytes that cannot be archived safely."));
        }
        file.seek(0);
        const QByteArray form = exact(file, 4);
        // Optional missing pad, eight-byte header, payload and its own pad. A 603-byte bext after
        // an unpadded chunk adds 1 + 8 + 603 + 1 = 613 bytes.
        const uint64_t addition = (padMissing ? 1 : 0) + 8 + bext->size + bext->size % 2;
        if (length > std::numeric_limits<uint64_t>::max() - addition) throw error(text("WAV size overflow."));
        const uint64_t newLength = length + addition;
        uint64_t sizeFieldOffset = 4;
        bool wideSizeField = false;
        // All size checks run before the first write, so a refusal leaves the file as it was.
        if (form == "RIFF") {
            if (newLength - 8 > 0xFFFFFFFFu) throw error(text("The BEXT archive would exceed the RIFF size limit."));
        } else {
            const auto ds64 = std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) {
                return c.id == QLatin1String("ds64") && c.size >= 28;
            });
            if (form != "RF64" || ds64 == chunks.end()) {
                throw error(text("RF64 requires a complete ds64 chunk before archiving BEXT."));
            }
            // In RF64 the file size is the 64-bit field that opens the ds64 payload; the 32-bit
            // field at byte 4 stays untouched.
            sizeFieldOffset = ds64->offset;
            wideSizeField = true;
        }
        const QByteArray payload = readChunk(*bext, file);
        file.seekToEnd();
        if (padMissing) file.write(QByteArray(1, '\0'));
        writeChunk(QByteArrayLiteral("mvBX"), payload, file);
        file.seek(sizeFieldOffset);
        if (wideSizeField) {
            QByteArray field(8, '\0');
            putU64(newLength - 8, field, 0);
            file.write(field);
        } else {
            writeU32(uint32_t(newLength - 8), file);
        }
    }

    // The UMID field exists from bext version 1 on. The two bytes are 1 in little-endian order.
    if (version == 0) {
        file.seek(bext->offset + 346);
        file.write(QByteArray::fromHex("0100"));
    }
    file.seek(bext->offset + 348);
    const QByteArray previous = exact(file, 64);
    // Reading the old value moved the position past the field, so it has to be set again before
    // writing.
    file.seek(bext->offset + 348);
    file.write(freshUMID(previous));
    file.synchronize();
    return true;
}

// Gives the file a fresh UMID, first appending a minimal bext if it has none. Despite the name, an
// existing UMID is replaced as well.
bool addUniqueBextUMIDIfMissing(const std::filesystem::path& url, bool preserveOriginalBext) {
    const auto chunks = parse(url);
    if (findChunk(chunks, "bext")) return assignUniqueBextUMID(url, chunks, preserveOriginalBext);
    {
        WAVFileHandle file(url, WAVFileHandle::Mode::readWrite);
        const uint64_t length = file.length();
        const uint64_t pad = length % 2;
        // The new chunk takes 8 + 602 bytes and the size field omits 8, so the padded length may
        // be at most 4294967295 - 602 = 4294966693.
        if (length < 12 || length + pad > 4'294'966'693ULL) {
            throw error(text("The Spot WAV cannot safely receive the required BEXT identity chunk."));
        }
        file.seek(0);
        if (exact(file, 4) != "RIFF") throw error(text("Only a RIFF WAV copy can receive a BEXT identity chunk."));
        file.seekToEnd();
        if (pad) file.write(QByteArray(1, '\0'));
        QByteArray minimal(602, '\0');
        // The low byte of the version field: a version 1 block with all other fields zero.
        minimal[346] = 1;
        writeChunk(QByteArrayLiteral("bext"), minimal, file);
        const uint64_t newLength = file.position();
        file.seek(4);
        writeU32(uint32_t(newLength - 8), file);
        file.synchronize();
    }
    // Parsed again because the earlier list does not contain the new bext. No archive is
    // requested, since the block just created holds nothing original.
    return assignUniqueBextUMID(url, parse(url), false);
}

}  // namespace lumeret::MetadataWAVConformer
