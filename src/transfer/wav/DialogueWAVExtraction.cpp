// DialogueWAV::prepare: cuts a range and a channel selection out of an integer-PCM WAV without
// decoding, carrying every metadata chunk over.
#include "transfer/wav/DialogueWAV.h"

#include "platform/FileOps.h"
#include "transfer/wav/ID3ArtworkFilter.h"
#include "transfer/wav/IXMLPayload.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace lumeret::DialogueWAV {

using namespace wavbytes;

namespace {

// Limits the chunks that are loaded whole to be rewritten; other chunks are streamed by
// copyPayload and are not held to it.
constexpr uint64_t metadataLimit = 16'777'216;
constexpr uint64_t copyBlock = 1'048'576;
// Counted in frames, not bytes: eight channels of 24 bits make 16384 * 24 = 393216 bytes per read.
constexpr uint64_t frameBlock = 16'384;

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// prepare writes its own format and data chunks, ds64 and fact describe the source's sizes, and
// the rest is filler, so none of them belongs in the copy.
bool isNeverCarried(const QString& id) {
    static const std::set<QString> ids{QStringLiteral("fmt "), QStringLiteral("data"), QStringLiteral("ds64"),
                                       QStringLiteral("fact"), QStringLiteral("JUNK"), QStringLiteral("PAD "),
                                       QStringLiteral("FLLR")};
    return ids.count(id) > 0;
}

bool isRewritten(const QString& id) {
    return id == QLatin1String("bext") || id == QLatin1String("iXML") || id == QLatin1String("ID3 ") ||
           id == QLatin1String("id3 ");
}

// a + b, or the error when the sum leaves UInt64.
uint64_t checkedAdd(uint64_t a, uint64_t b, const char* message) {
    // Tested by subtraction before adding, because an unsigned sum would wrap silently.
    if (a > std::numeric_limits<uint64_t>::max() - b) throw DialogueWAVError::tooLarge(text(message));
    return a + b;
}

// Copies in blocks, so memory use stays bounded whatever the chunk's size.
void copyPayload(WAVFileHandle& input, WAVFileHandle& output, uint64_t offset, uint64_t count) {
    input.seek(offset);
    uint64_t remaining = count;
    while (remaining > 0) {
        const uint64_t n = std::min(remaining, copyBlock);
        output.write(readExactly(input, int64_t(n)));
        remaining -= n;
    }
}

// RIFF chunks start at even offsets. A 5-byte payload gets one zero byte, which the size in its
// header does not count.
void writePad(uint64_t size, WAVFileHandle& output) {
    if (size % 2) output.write(QByteArray(1, '\0'));
}

// Turns seconds into a frame index within 0...frames: 1.5 s at 48000 Hz is 72000, or 60000 if the
// file has just that many. The negated comparison also catches NaN, and both limits come before
// the cast, which is undefined for a double outside the integer's range.
uint64_t floorFrame(double seconds, double rate, uint64_t frames) {
    const double value = std::floor(seconds * rate);
    if (!(value < double(frames))) return frames;
    return value <= 0 ? 0 : uint64_t(value);
}

}  // namespace

void appendU16(uint16_t value, QByteArray& data) { append16(value, data); }

// The size field has 32 bits and excludes the pad byte, so callers write that themselves through
// writePad.
void writeChunkHeader(const QByteArray& id, uint64_t size, WAVFileHandle& handle, const QString& displayID) {
    if (id.size() != 4 || size > 0xFFFFFFFFu) {
        const QString name = displayID.isEmpty() ? QString::fromUtf8(id) : displayID;
        throw DialogueWAVError::tooLarge(text("Chunk WAV inválido o mayor de 4 GiB: ") + name + text("."));
    }
    handle.write(id + le32(uint32_t(size)));
}

// Loads the whole payload, so prepare checks the size against metadataLimit before calling it.
QByteArray bytes(const Chunk& chunk, WAVFileHandle& input) {
    input.seek(chunk.payloadOffset);
    return readExactly(input, int64_t(chunk.size));
}

// One channel gives the plain 16-byte format, more give the 40-byte extensible one. prepare's size
// estimate relies on these two lengths.
QByteArray outputFormatChunk(const Parsed& parsed, const std::vector<int>& channels, int outputAlign) {
    QByteArray payload;
    const auto count = uint16_t(channels.size());
    // prepare has already refused rates that do not fit in 32 bits, so this cast loses nothing
    // there.
    const auto byteRate = uint32_t(uint64_t(parsed.sampleRate) * uint64_t(outputAlign));
    if (count == 1) {
        appendU16(1, payload);
        appendU16(1, payload);
        append32(parsed.sampleRate, payload);
        append32(byteRate, payload);
        appendU16(uint16_t(outputAlign), payload);
        appendU16(uint16_t(parsed.bits), payload);
        return payload;
    }
    uint32_t mask = 0;
    // Any two channels are written as a left and right pair, whatever positions they had in the
    // source.
    if (count == 2) {
        mask = 3;
    } else if (parsed.channelMask != 0) {
        // The nth source channel belongs to the nth set bit of the mask. With mask 0x33 the
        // positions are 0, 1, 4 and 5, so channels 0, 2 and 3 give bits 0, 4 and 5, or 0x31. A
        // channel beyond the set bits adds nothing.
        std::vector<int> positions;
        for (int bit = 0; bit < 32; ++bit) {
            if (parsed.channelMask & (1u << bit)) positions.push_back(bit);
        }
        for (int c : channels) {
            if (c >= 0 && size_t(c) < positions.size()) mask |= 1u << positions[size_t(c)];
        }
    }
    appendU16(0xFFFE, payload);
    appendU16(count, payload);
    append32(parsed.sampleRate, payload);
    append32(byteRate, payload);
    appendU16(uint16_t(outputAlign), payload);
    appendU16(uint16_t(parsed.bits), payload);
    // The bytes that follow in this chunk: 2 for the valid bits, 4 for the mask and 16 for the
    // subformat.
    appendU16(22, payload);
    appendU16(uint16_t(parsed.bits), payload);
    append32(mask, payload);
    payload.append(QByteArray::fromHex("0100000000001000800000aa00389b71"));
    return payload;
}

// Checks the request, then either copies the file whole or writes a new WAV: header, metadata,
// archived bext, samples and last the RIFF size. Both ways work in a temporary file that is
// renamed at the end. The range is in seconds, handles widen it on both sides, and an empty
// channel list means the full set.
PreparationReport prepare(const std::filesystem::path& source, std::optional<std::pair<double, double>> range,
                          std::vector<int> channels, double handles, bool preservingMetadata,
                          const std::filesystem::path& destination) {
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    };
    const Parsed parsed = parse(source);
    if (!std::isfinite(handles) || handles < 0) {
        throw DialogueWAVError::invalid(text("Los handles deben ser finitos y no negativos."));
    }
    if (range && !(std::isfinite(range->first) && range->first >= 0 && std::isfinite(range->second) &&
                   range->second > range->first)) {
        throw DialogueWAVError::invalid(text("El rango debe ser finito, no negativo y tener duración positiva."));
    }
    if (channels.empty()) {
        for (int c = 0; c < parsed.channels; ++c) channels.push_back(c);
    }
    std::set<int> seen;
    for (int c : channels) {
        // insert reports false for an index already seen, so one test covers repeats and bad
        // ranges. The indices later become byte offsets into a frame and must lie inside it.
        if (c < 0 || c >= parsed.channels || !seen.insert(c).second) {
            throw DialogueWAVError::invalid(text("La selección de canales contiene índices repetidos o fuera de rango."));
        }
    }
    // True just for the full set in source order; {1, 0} of a stereo file is false. It permits the
    // whole-file copy here and the direct block write further down.
    bool allInOrder = int(channels.size()) == parsed.channels;
    for (size_t k = 0; allInOrder && k < channels.size(); ++k) allInOrder = channels[k] == int(k);

    // A streamed file is rewritten rather than copied, so its sizes are true ones.
    if (preservingMetadata && !range && handles == 0 && allInOrder && !parsed.streamed) {
        createParentFolder(destination);
        const auto temporary = partialFilePath(destination);
        FileRemovalGuard removal(temporary);
        FileOps::cloneOrCopy(source, temporary);
        FileOps::renameNoReplace(temporary, destination);
        return {destination, int64_t(parsed.frames), elapsed(),
                text("Copia byte a byte completa; todos los chunks conservados.")};
    }

    const double rate = parsed.sampleRate;
    const double duration = double(parsed.frames) / rate;
    const double lower = range ? range->first : 0;
    const double upper = range ? range->second : duration;
    // Handles are cut at the ends of the file: 0.5 to 2 s with handles of 1 s in a 2.5 s file
    // gives 0 to 2.5 s. A range beyond the end leaves the end before the start and is refused.
    const double startTime = std::max(lower - handles, 0.0);
    const double endTime = std::min(upper + handles, duration);
    if (!(endTime > startTime)) throw DialogueWAVError::invalid(text("El rango y sus handles no contienen audio."));
    const uint64_t startFrame = floorFrame(startTime, rate, parsed.frames);
    const uint64_t endFrame = floorFrame(endTime, rate, parsed.frames);
    // A positive range can still fall within one frame: at 48000 Hz, 0.00001 s and 0.00002 s both
    // floor to frame 0.
    if (endFrame <= startFrame) throw DialogueWAVError::invalid(text("El rango seleccionado no contiene frames."));

    const uint64_t bytesPerSample = uint64_t(parsed.bits / 8);
    const uint64_t outputAlign = uint64_t(channels.size()) * bytesPerSample;
    const uint64_t frameCount = endFrame - startFrame;
    // Tested by division, since the product itself would already have wrapped.
    if (frameCount > std::numeric_limits<uint64_t>::max() / outputAlign) {
        throw DialogueWAVError::tooLarge(text("El tamaño PCM de salida desborda UInt64."));
    }
    const uint64_t pcmSize = frameCount * outputAlign;
    // The format chunk stores the byte rate in 32 bits, and outputFormatChunk casts without a
    // check.
    if (uint64_t(parsed.sampleRate) * outputAlign > 0xFFFFFFFFu) {
        throw DialogueWAVError::tooLarge(text("La tasa de bytes de salida no cabe en el formato WAV."));
    }

    std::vector<Chunk> metadata;
    std::optional<Chunk> archiveSource;
    std::optional<Chunk> firstIXML;
    if (preservingMetadata) {
        bool hasArchive = false;
        for (const Chunk& chunk : parsed.chunks) {
            if (isNeverCarried(chunk.id)) continue;
            metadata.push_back(chunk);
            // A source that already holds an mvBX chunk has it carried over like other metadata,
            // and no second one is made. A copy of a copy thus keeps the earlier bext instead of
            // archiving the altered one.
            if (chunk.id == QLatin1String("mvBX")) hasArchive = true;
            if (chunk.id == QLatin1String("bext") && !archiveSource) archiveSource = chunk;
            if (chunk.id == QLatin1String("iXML") && !firstIXML) firstIXML = chunk;
        }
        if (hasArchive) archiveSource.reset();
    }

    const char* totalOverflow = "El tamaño total de salida desborda UInt64.";
    // The RIFF size without its first 8 bytes: 4 for "WAVE", 8 + 16 or 8 + 40 for the format chunk
    // and 8 for the data header make 36 or 60.
    uint64_t expected = channels.size() == 1 ? 36 : 60;
    expected = checkedAdd(expected, checkedAdd(pcmSize, pcmSize % 2, totalOverflow), totalOverflow);
    for (const Chunk& chunk : metadata) {
        // Takes the chunks' sizes in the source. Rewriting may change them, which is why the
        // finished length is checked again at the end.
        expected = checkedAdd(expected, checkedAdd(8 + chunk.size % 2, chunk.size, totalOverflow), totalOverflow);
    }
    if (archiveSource) {
        const char* archiveOverflow = "El respaldo BEXT desborda UInt64.";
        expected = checkedAdd(expected, checkedAdd(8 + archiveSource->size % 2, archiveSource->size, archiveOverflow),
                              archiveOverflow);
    }
    // Refused before the temporary file is created, so an oversized request costs no writing.
    if (expected >= (uint64_t(1) << 32)) {
        throw DialogueWAVError::tooLarge(
            text("La salida superaría el límite RIFF de 4 GiB; la escritura RF64 aún no está implementada."));
    }

    createParentFolder(destination);
    const auto temporary = partialFilePath(destination);
    WAVFileHandle input(source, WAVFileHandle::Mode::read);
    auto created = WAVFileHandle::createNew(temporary);
    if (!created) throw DialogueWAVError::invalid(text("No se pudo crear el archivo temporal de salida."));
    FileRemovalGuard removal(temporary);
    WAVFileHandle& output = *created;

    // The size is a zero placeholder, filled in at offset 4 once the length is known.
    output.write(QByteArrayLiteral("RIFF") + le32(0) + QByteArrayLiteral("WAVE"));
    const QByteArray format = outputFormatChunk(parsed, channels, int(outputAlign));
    writeChunkHeader(QByteArrayLiteral("fmt "), uint64_t(format.size()), output);
    output.write(format);

    // The copy's bext time reference, which the iXML BEXT block must repeat.
    std::optional<uint64_t> bextReference;
    // A separate pass over the metadata, because the iXML chunk may come before the bext chunk
    // that supplies its reference. It stops at the first bext.
    for (const Chunk& chunk : metadata) {
        if (chunk.id != QLatin1String("bext")) continue;
        // The reference is 8 bytes at offset 338, so the chunk must have at least 346. A reference
        // of 1000 with a start at frame 480 becomes 1480; if the chunk is too short or the sum
        // would overflow, no reference is passed on.
        if (chunk.size >= 346 && chunk.size <= metadataLimit) {
            input.seek(chunk.payloadOffset + 338);
            const uint64_t reference = u64(readExactly(input, 8), 0);
            if (reference <= std::numeric_limits<uint64_t>::max() - startFrame) bextReference = reference + startFrame;
        }
        break;
    }
    // Moves a position by the frames cut from the start; a sum that would overflow leaves the
    // value as it was.
    const auto shifted = [startFrame](uint64_t own) {
        return own <= std::numeric_limits<uint64_t>::max() - startFrame ? own + startFrame : own;
    };

    for (const Chunk& chunk : metadata) {
        if (isRewritten(chunk.id)) {
            // Checked before the payload is read into memory.
            if (chunk.size > metadataLimit) {
                throw DialogueWAVError::unsupported(text("El chunk ") + chunk.id +
                                                    text(" supera el límite seguro de metadata (16 MiB)."));
            }
            QByteArray payload = bytes(chunk, input);
            if (chunk.id == QLatin1String("bext")) {
                updateBext(payload, startFrame, channels, parsed.channels, firstIXML, input);
            } else if (chunk.id == QLatin1String("iXML")) {
                payload = syncedIXMLPayload(updateIXML(payload, channels, startFrame), bextReference, shifted);
            } else {
                payload = ID3ArtworkFilter::removingArtwork(payload);
            }
            // The size comes from the rewritten payload, not the source chunk, and the pad byte
            // below follows the same length.
            writeChunkHeader(chunk.rawID, uint64_t(payload.size()), output, chunk.id);
            output.write(payload);
            writePad(uint64_t(payload.size()), output);
        } else {
            writeChunkHeader(chunk.rawID, chunk.size, output, chunk.id);
            copyPayload(input, output, chunk.payloadOffset, chunk.size);
            writePad(chunk.size, output);
        }
    }
    // Read again from the source file, so the archive holds the bext as it was before updateBext
    // changed the copy's own.
    if (archiveSource) {
        writeChunkHeader(QByteArrayLiteral("mvBX"), archiveSource->size, output);
        copyPayload(input, output, archiveSource->payloadOffset, archiveSource->size);
        writePad(archiveSource->size, output);
    }

    // The size is exact before any sample is written, so this header needs no later correction.
    writeChunkHeader(QByteArrayLiteral("data"), pcmSize, output);
    const uint64_t sourceAlign = uint64_t(parsed.blockAlign);
    QByteArray selected;
    for (uint64_t frame = startFrame; frame < endFrame;) {
        const uint64_t count = std::min(frameBlock, endFrame - frame);
        input.seek(parsed.data.payloadOffset + frame * sourceAlign);
        const QByteArray block = readExactly(input, int64_t(count * sourceAlign));
        if (allInOrder) {
            output.write(block);
        } else {
            // Sized anew per block because the last one may be shorter.
            selected.resize(qsizetype(count * outputAlign));
            char* out = selected.data();
            const char* in = block.constData();
            for (uint64_t f = 0; f < count; ++f, in += sourceAlign) {
                // The list's order becomes the output's channel order. With {2, 0} and 24-bit
                // samples, bytes 6 to 8 of a frame are copied first, then bytes 0 to 2. Samples
                // move as raw bytes and are not converted.
                for (int c : channels) {
                    std::memcpy(out, in + uint64_t(c) * bytesPerSample, bytesPerSample);
                    out += bytesPerSample;
                }
            }
            output.write(selected);
        }
        frame += count;
    }
    writePad(pcmSize, output);

    // Measures what was really written, rewritten metadata included; the earlier estimate could
    // not know those lengths.
    const uint64_t length = output.seekToEnd();
    if (length < 8 || length - 8 >= (uint64_t(1) << 32)) {
        throw DialogueWAVError::tooLarge(text("El WAV final superó el límite RIFF de 4 GiB; se descartó el temporal."));
    }
    output.seek(4);
    output.write(le32(uint32_t(length - 8)));
    output.synchronize();
    output.close();
    // Reads from the source, so it has to run before input is closed.
    const QString ixmlPart = preservingMetadata ? ixmlStatus(parsed, input) : QString();
    input.close();
    // The file gets its final name after its size is filled in and it has been synchronized and
    // closed, so a half-written copy does not appear under the destination's name.
    FileOps::renameNoReplace(temporary, destination);

    QString status;
    if (preservingMetadata) {
        status = text("BEXT TimeReference +") + QString::number(startFrame) +
                 text(" frames y BEXT original respaldado en mvBX; iXML TRACK_LIST filtrado/reindexado si describe "
                      "todos los canales; referencias de muestra avanzadas por el trim; TIMECODE_START se conserva por "
                      "ambigüedad de tasa/drop-frame; LIST y chunks privados preservados.") +
                 ixmlPart;
    } else {
        status = text("Metadata no-audio omitida.");
    }
    return {destination, int64_t(frameCount), elapsed(), status};
}

}  // namespace lumeret::DialogueWAV
