// Reading half of DialogueWAV: chunk walk, format validation and the metadata summary.
#include "transfer/wav/DialogueWAV.h"

#include <algorithm>
#include <limits>
#include <map>

namespace lumeret::DialogueWAV {

using namespace wavbytes;

namespace {

const char* const readerMessageRange = "Solo se admite PCM entero little-endian de 8, 16, 24 o 32 bits.";

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// Compared byte for byte with bytes 24 to 39 of an extensible fmt chunk.
const QByteArray pcmSubformat = QByteArray::fromHex("0100000000001000800000aa00389b71");

}  // namespace

// Keeps reading until count bytes have arrived, since a single read may deliver fewer. An empty
// read before then means the file ended early and throws. A count of zero returns without touching
// the handle.
QByteArray readExactly(WAVFileHandle& handle, int64_t count) {
    if (count < 0) throw DialogueWAVError::invalid(text("Tamaño de lectura inválido."));
    QByteArray result;
    if (count == 0) return result;
    // Reads are bounded by what the file holds, so a huge count never allocates up front.
    while (int64_t(result.size()) < count) {
        const QByteArray part = handle.read(uint64_t(count - result.size()));
        if (part.isEmpty()) throw DialogueWAVError::invalid(text("Fin inesperado del archivo WAV."));
        result.append(part);
    }
    return result;
}

// Walks the chunks once, recording where each payload lies, and validates the format only after
// the walk. Of the payloads it loads just ds64 and fmt, so the audio itself is not read here.
// Callers use the recorded offsets to seek to what they need.
Parsed parse(const std::filesystem::path& url) {
    WAVFileHandle handle(url, WAVFileHandle::Mode::read);
    Parsed parsed;
    const uint64_t fileSize = handle.seekToEnd();
    parsed.fileSize = fileSize;
    if (fileSize < 12) throw DialogueWAVError::invalid(text("El archivo no contiene una cabecera WAV completa."));
    handle.seek(0);
    const QByteArray header = readExactly(handle, 12);
    const QByteArray form = header.left(4);
    // Bytes 4 to 7 hold the container size, which is not compared with the file here; the whole
    // header is handed to streamedDataSize later.
    if ((form != "RIFF" && form != "RF64") || header.mid(8, 4) != "WAVE") {
        throw DialogueWAVError::unsupported(text("Se requiere un contenedor WAV little-endian RIFF o RF64."));
    }
    parsed.rf64 = form == "RF64";

    bool haveFormat = false;
    bool haveData = false;
    uint64_t offset = 12;
    // A chunk header takes 8 bytes. One to seven leftover bytes end the loop with offset short of
    // fileSize, which the check after the loop rejects.
    while (offset + 8 <= fileSize) {
        handle.seek(offset);
        const QByteArray chunkHeader = readExactly(handle, 8);
        Chunk chunk;
        chunk.rawID = chunkHeader.left(4);
        // The readable id gets a placeholder when the bytes are not ASCII; rawID still holds the
        // original four.
        chunk.id = decodeAscii(chunk.rawID).value_or(QStringLiteral("????"));
        const uint32_t size32 = u32(chunkHeader, 4);
        uint64_t size = size32;
        chunk.payloadOffset = offset + 8;

        // In RF64 the 32-bit size 0xFFFFFFFF says that the real one is in ds64. The substitution
        // works only if ds64 was met earlier in the walk.
        if (chunk.id == QLatin1String("data") && parsed.rf64 && size32 == 0xFFFFFFFFu && parsed.ds64DataSize) {
            size = *parsed.ds64DataSize;
        }
        if (chunk.id == QLatin1String("ds64")) {
            // 28 bytes cover three 64-bit values and the 32-bit table length at offset 24. The
            // upper bound of 1 MiB is tested before the payload is read into memory.
            if (size32 < 28 || size32 > 1'048'576) {
                throw DialogueWAVError::invalid(text("RF64 ds64 chunk is malformed or oversized."));
            }
            const QByteArray payload = readExactly(handle, size32);
            const uint32_t tableLength = u32(payload, 24);
            // Table entries are 12 bytes each. A payload of 52 bytes leaves 24, room for two
            // entries, so a declared length of 3 is refused. Dividing avoids the overflow that
            // multiplying the declared length could cause in 32 bits.
            if ((uint64_t(payload.size()) - 28) / 12 < tableLength) {
                throw DialogueWAVError::invalid(text("RF64 ds64 table is truncated."));
            }
            parsed.ds64RiffSize = u64(payload, 0);
            parsed.ds64DataSize = u64(payload, 8);
        }

        const auto streamed = streamedDataSize(header, chunk.id, size32, chunk.payloadOffset, fileSize);
        // A streamed size takes precedence over both the 32-bit field and the ds64 value.
        if (streamed) {
            size = *streamed;
            parsed.streamed = true;
        }
        const uint64_t payloadEnd = chunk.payloadOffset + size;
        // The first test catches wraparound: a 64-bit size from ds64 can be so large that adding
        // the offset yields a small number, which would pass the second test.
        if (payloadEnd < chunk.payloadOffset || payloadEnd > fileSize) {
            throw DialogueWAVError::invalid(text("El chunk ") + chunk.id + text(" se extiende fuera del archivo."));
        }
        // A streamed data chunk ends the file; its writer never came back to add a pad byte.
        const uint64_t pad = streamed ? 0 : size % 2;
        // Chunks start on even offsets, so an odd payload is followed by one byte that its size
        // does not count. A payload at 20 with size 5 ends at 25 and the next header starts at 26.
        if (pad && payloadEnd + 1 > fileSize) {
            throw DialogueWAVError::invalid(text("Falta el byte de padding del chunk ") + chunk.id + text("."));
        }
        chunk.size = size;
        parsed.chunks.push_back(chunk);

        if (chunk.id == QLatin1String("fmt ")) {
            // The reads at fixed offsets below, up to byte 15, depend on this minimum of 16.
            if (size < 16 || size > 65'536) throw DialogueWAVError::invalid(text("El chunk fmt es inválido."));
            handle.seek(chunk.payloadOffset);
            parsed.format = readExactly(handle, int64_t(size));
            haveFormat = true;
        } else if (chunk.id == QLatin1String("data")) {
            if (haveData) throw DialogueWAVError::unsupported(text("WAV con múltiples chunks data no soportado."));
            parsed.data = chunk;
            haveData = true;
        }
        offset = payloadEnd + pad;
    }
    // The walk must land exactly on the end of the file; stray trailing bytes are treated as
    // damage.
    if (offset != fileSize || !haveFormat || !haveData) {
        throw DialogueWAVError::invalid(text("La lista de chunks WAV está truncada o carece de fmt/data."));
    }

    const QByteArray& format = parsed.format;
    parsed.formatTag = u16(format, 0);
    // The extensible form stores the actual sample format as a 16-byte identifier at offset 24,
    // hence the 40-byte minimum and the extension size of at least 22. The length is tested first
    // so that the later reads stay inside the chunk.
    if (parsed.formatTag == 0xFFFE) {
        if (format.size() < 40 || u16(format, 16) < 22 || format.mid(24, 16) != pcmSubformat) {
            throw DialogueWAVError::unsupported(text("WAVE_FORMAT_EXTENSIBLE debe declarar subformato PCM válido."));
        }
    } else if (parsed.formatTag != 1) {
        throw DialogueWAVError::unsupported(text(readerMessageRange));
    }
    parsed.channels = u16(format, 2);
    parsed.sampleRate = u32(format, 4);
    parsed.blockAlign = u16(format, 12);
    parsed.bits = u16(format, 14);
    if (parsed.channels == 0 || parsed.sampleRate == 0 ||
        (parsed.bits != 8 && parsed.bits != 16 && parsed.bits != 24 && parsed.bits != 32)) {
        throw DialogueWAVError::unsupported(text(readerMessageRange));
    }
    // A frame must be packed without gaps: 24 bits and 2 channels require a blockAlign of 6. As
    // bits and channels are already known to be nonzero, a blockAlign of 0 fails the first
    // comparison and never reaches the modulo.
    if (parsed.blockAlign != parsed.bits / 8 * parsed.channels || parsed.data.size % uint64_t(parsed.blockAlign) != 0) {
        throw DialogueWAVError::invalid(text("El blockAlign o el tamaño del chunk data no coincide con PCM interleaved."));
    }
    // The division is exact, since the check above refused a partial last frame.
    parsed.frames = parsed.data.size / uint64_t(parsed.blockAlign);
    if (parsed.rf64 && !parsed.ds64DataSize) {
        throw DialogueWAVError::invalid(text("RF64 requiere un chunk ds64 válido antes de data."));
    }
    // Zero stands for no mask when the fmt chunk is too short to hold one.
    parsed.channelMask = format.size() >= 24 ? u32(format, 20) : 0;
    return parsed;
}

// Cuts at the first NUL, decodes as UTF-8 with Latin-1 as the fallback, and trims. The result is
// always engaged, but may be an empty string.
std::optional<QString> fixedString(QByteArrayView bytes) {
    const qsizetype nul = bytes.indexOf('\0');
    const QByteArrayView field = nul < 0 ? bytes : bytes.first(nul);
    const QString decoded = decodeUtf8(field).value_or(QString::fromLatin1(field));
    return decoded.trimmed();
}

// Returns the trimmed text of the first match. An empty element counts as absent, which lets
// callers fall back to another tag. Only an opening tag without attributes is recognised.
std::optional<QString> xmlTag(const QString& tag, const QString& xml) {
    const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
    const QString close = QLatin1String("</") + tag + QLatin1Char('>');
    const qsizetype start = xml.indexOf(open, 0, Qt::CaseInsensitive);
    if (start < 0) return std::nullopt;
    const qsizetype valueStart = start + open.size();
    const qsizetype end = xml.indexOf(close, valueStart, Qt::CaseInsensitive);
    if (end < 0) return std::nullopt;
    const QString value = xml.mid(valueStart, end - valueStart).trimmed();
    if (value.isEmpty()) return std::nullopt;
    return value;
}

// Splits a track list into its TRACK elements, keyed by zero-based channel. Pass true for a whole
// iXML document and false for text already taken from inside TRACK_LIST. Each value includes its
// own TRACK tags, so updateIXML can put it straight into a new list.
std::map<int, QString> xmlTracks(const QString& xmlText, bool includesTrackList) {
    std::map<int, QString> tracks;
    QString xml = xmlText;
    if (includesTrackList) {
        const QString open = QStringLiteral("<TRACK_LIST>");
        const qsizetype start = xml.indexOf(open, 0, Qt::CaseInsensitive);
        if (start < 0) return tracks;
        const qsizetype end = xml.indexOf(QStringLiteral("</TRACK_LIST>"), start + open.size(), Qt::CaseInsensitive);
        if (end < 0) return tracks;
        xml = xml.mid(start + open.size(), end - start - open.size());
    }
    const QString open = QStringLiteral("<TRACK>");
    const QString close = QStringLiteral("</TRACK>");
    qsizetype from = 0;
    while (true) {
        const qsizetype start = xml.indexOf(open, from, Qt::CaseInsensitive);
        if (start < 0) break;
        const qsizetype end = xml.indexOf(close, start + open.size(), Qt::CaseInsensitive);
        // An unclosed TRACK ends the scan, but the tracks found before it are kept.
        if (end < 0) break;
        const QString element = xml.mid(start, end + close.size() - start);
        from = end + close.size();
        auto indexText = xmlTag(QStringLiteral("INTERLEAVE_INDEX"), element);
        // CHANNEL_INDEX is consulted only when INTERLEAVE_INDEX is missing or empty. An
        // INTERLEAVE_INDEX that is present but not a valid number drops the track.
        if (!indexText) indexText = xmlTag(QStringLiteral("CHANNEL_INDEX"), element);
        if (!indexText) continue;
        const auto index = parseInt(*indexText);
        // The upper limit also bounds the list trackNames builds, which runs up to the highest
        // index. If two tracks share an index, the later one replaces the earlier.
        if (!index || *index < 1 || *index > 1024) continue;
        tracks[int(*index - 1)] = element;
    }
    return tracks;
}

// Returns one name per position up to the highest index, filling gaps with a numbered label.
// Tracks at indexes 1 and 3 give three names, the second being "Ch 2".
QStringList trackNames(const QString& xml) {
    const auto tracks = xmlTracks(xml, true);
    QStringList names;
    if (tracks.empty()) return names;
    const int last = tracks.rbegin()->first;
    for (int i = 0; i <= last; ++i) {
        const auto found = tracks.find(i);
        std::optional<QString> name;
        if (found != tracks.end()) {
            name = xmlTag(QStringLiteral("NAME"), found->second);
            if (!name) name = xmlTag(QStringLiteral("FUNCTION"), found->second);
        }
        names.append(name.value_or(QStringLiteral("Ch %1").arg(i + 1)));
    }
    return names;
}

// Lets parse validate the file, then opens it again to read the metadata chunks. Errors from parse
// reach the caller.
WAVInfo inspect(const std::filesystem::path& url) {
    const Parsed parsed = parse(url);
    WAVFileHandle handle(url, WAVFileHandle::Mode::read);
    std::map<QString, QString> summary;
    QStringList channelNames;
    // 2 MiB. A larger metadata chunk is left out of the summary, though its id still appears in
    // info.chunks.
    constexpr uint64_t readLimit = 2'097'152;
    for (const Chunk& chunk : parsed.chunks) {
        const bool wanted = chunk.id == QLatin1String("bext") || chunk.id == QLatin1String("iXML") ||
                            chunk.id == QLatin1String("LIST");
        if (!wanted || chunk.size > readLimit) continue;
        handle.seek(chunk.payloadOffset);
        const QByteArray payload = readExactly(handle, int64_t(chunk.size));
        if (chunk.id == QLatin1String("bext")) {
            // The two fields have separate thresholds, so a payload cut off before the time
            // reference still yields its description.
            if (payload.size() >= 256) {
                summary[QStringLiteral("BEXT Description")] = fixedString(QByteArrayView(payload).first(256)).value_or(QString());
            }
            if (payload.size() >= 346) {
                summary[QStringLiteral("BEXT TimeReference")] = QString::number(u64(payload, 338));
            }
        } else if (chunk.id == QLatin1String("iXML")) {
            // Invalid bytes turn into replacement characters here, so a damaged payload can still
            // contribute readable fields.
            const QString xml = QString::fromUtf8(payload);
            channelNames = trackNames(xml);
            for (const char* tag : {"SCENE", "TAKE", "TAPE", "PROJECT", "NOTE", "BWF_DESCRIPTION"}) {
                const QString name = QString::fromLatin1(tag);
                const QString open = QLatin1Char('<') + name + QLatin1Char('>');
                const qsizetype start = xml.indexOf(open, 0, Qt::CaseInsensitive);
                if (start < 0) continue;
                const qsizetype end =
                    xml.indexOf(QLatin1String("</") + name + QLatin1Char('>'), start + open.size(), Qt::CaseInsensitive);
                if (end < 0) continue;
                const QString value = xml.mid(start + open.size(), end - start - open.size()).trimmed();
                if (!value.isEmpty()) summary[QStringLiteral("iXML ") + name] = value;
            }
        } else if (payload.size() >= 4 && payload.startsWith("INFO")) {
            summary[QStringLiteral("LIST")] = QStringLiteral("INFO");
        }
    }
    // The map orders by key in UTF-16 code units, which can differ from code-point order, so the
    // finished lines are sorted again.
    QList<QByteArray> lines;
    for (const auto& [key, value] : summary) lines.append((key + QStringLiteral(": ") + value).toUtf8());
    // Byte order of UTF-8 is code-point order.
    std::sort(lines.begin(), lines.end());
    QStringList summaryLines;
    for (const QByteArray& line : lines) summaryLines.append(QString::fromUtf8(line));

    WAVInfo info;
    info.sampleRate = parsed.sampleRate;
    info.channelCount = parsed.channels;
    info.frameCount = int64_t(parsed.frames);
    // parse refuses a sample rate of zero, so this division is well defined.
    info.duration = double(info.frameCount) / info.sampleRate;
    info.metadataSummary = summaryLines.join(QLatin1Char('\n'));
    info.channelNames = channelNames;
    // Ids are listed in file order, repeats included.
    for (const Chunk& chunk : parsed.chunks) info.chunks.append(chunk.id);
    return info;
}

}  // namespace lumeret::DialogueWAV
