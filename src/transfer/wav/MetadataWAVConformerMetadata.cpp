// MetadataWAVConformer: bext, fmt and iXML adjusted to a new sample rate, and the metadata issues
// that a conformed copy would show.
#include "transfer/wav/MetadataWAVConformer.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace lumeret::MetadataWAVConformer {

namespace {

// Only metadataIssues applies this limit: an iXML chunk above it gives no issues and is not read
// into memory.
constexpr uint64_t metadataLimit = 16'777'216;

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// Offsets into the exact string that was searched; an edit to that string makes them stale. For
// "<A>xy</A>" the four values are 0, 3, 5 and 9.
struct TagSpan {
    qsizetype openStart;   // first character of the opening tag
    qsizetype valueStart;  // first character after it
    qsizetype valueEnd;    // first character of the closing tag
    qsizetype closeEnd;    // first character after the closing tag
};

// Plain text search, not XML parsing: it takes the first opening tag in any letter case and the
// first closing tag after it. A tag with attributes or a self-closing one is not found.
std::optional<TagSpan> findTag(const QString& tag, const QString& xml) {
    const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
    const QString close = QLatin1String("</") + tag + QLatin1Char('>');
    const qsizetype start = xml.indexOf(open, 0, Qt::CaseInsensitive);
    if (start < 0) return std::nullopt;
    const qsizetype end = xml.indexOf(close, start + open.size(), Qt::CaseInsensitive);
    if (end < 0) return std::nullopt;
    return TagSpan{start, start + open.size(), end, end + close.size()};
}

// Changes the first occurrence only and does nothing when the tag is absent, so fields are never
// added. The value goes in unescaped; the callers here pass plain digits.
void replaceValue(const QString& tag, const QString& value, QString& xml) {
    if (const auto span = findTag(tag, xml)) xml.replace(span->valueStart, span->valueEnd - span->valueStart, value);
}

std::optional<uint32_t> parseUInt32(const QString& value) {
    const auto parsed = wavbytes::parseUInt64(value);
    if (!parsed || *parsed > 0xFFFFFFFFu) return std::nullopt;
    return uint32_t(*parsed);
}

// Whether a TRACK_LIST body describes every declared track exactly once; nothing when it declares
// no usable count (such a list is left alone).
std::optional<bool> trackListComplete(const QString& body) {
    // The search covers the whole body and gives the first count in it. A missing, unreadable or
    // non-positive count ends the check here, which also keeps the later set from being empty.
    const auto countText = tagValue(QStringLiteral("TRACK_COUNT"), body);
    const auto count = countText ? wavbytes::parseInt(*countText) : std::nullopt;
    if (!count || *count < 1) return std::nullopt;
    const QStringList pieces = body.split(QStringLiteral("<TRACK>"));
    std::vector<int64_t> collected;
    // Piece 0 is the text before the first track, so the loop starts at 1.
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        auto index = tagValue(QStringLiteral("INTERLEAVE_INDEX"), pieces[i]);
        // A present but empty interleave index drops the track; the channel index stands in only
        // when the interleave tag is missing altogether.
        if (index && index->isEmpty()) continue;
        if (!index) index = tagValue(QStringLiteral("CHANNEL_INDEX"), pieces[i]);
        if (!index) continue;
        if (const auto value = wavbytes::parseInt(*index)) collected.push_back(*value);
    }
    if (int64_t(collected.size()) != *count) return false;
    const std::set<int64_t> values(collected.begin(), collected.end());
    // Distinct values, as many as declared, with lowest 1 and highest equal to the count, can only
    // be 1 to count. For a count of 3, {1,2,3} passes, {1,3,3} has two distinct values and {1,2,4}
    // ends too high.
    return int64_t(values.size()) == *count && *values.begin() == 1 && *values.rbegin() == *count;
}

QString roundedRate(double rate) { return QString::number(std::llround(rate)); }

}  // namespace

// Keeps the same moment in time by scaling with the ratio of the rates: 1001 samples at 48000
// become 919.66875 at 44100, rounded to 920.
uint64_t scaleSamples(uint64_t value, double sourceRate, double targetRate) {
    const double x = double(value) * targetRate / sourceRate;
    const double rounded = std::round(x);
    // The check must come before the cast, because converting a double outside the uint64_t range
    // is undefined. The literal is 2^64, the first value that no longer fits; a zero source rate
    // gives infinity or NaN and also throws.
    if (!std::isfinite(rounded) || rounded >= 18446744073709551616.0 || rounded < 0) {
        throw error(text("La referencia temporal iXML/BEXT desborda UInt64 al ajustar la frecuencia."));
    }
    return uint64_t(rounded);
}

std::optional<IXMLDocument> parseIXML(const QByteArray& data) { return parseIXMLPayload(data); }

// An empty element gives an empty string and a missing one gives nothing; trackListComplete relies
// on that difference.
std::optional<QString> tagValue(const QString& tag, const QString& xml) {
    const auto span = findTag(tag, xml);
    if (!span) return std::nullopt;
    return xml.mid(span->valueStart, span->valueEnd - span->valueStart).trimmed();
}

QByteArray encodedIXML(const QString& xml, int paddingCount) {
    QByteArray encoded = xml.toUtf8();
    if (paddingCount > 0) encoded.append(QByteArray(paddingCount, '\0'));
    return encoded;
}

// Edits the text in place, so everything outside the touched values stays as it was, and puts back
// as many padding bytes as parsing counted. Data that does not parse is returned unchanged.
QByteArray updateIXML(const QByteArray& data, double sourceRate, double targetRate) {
    const auto document = parseIXML(data);
    if (!document) return data;
    QString xml = document->xml;
    const QString rate = roundedRate(targetRate);
    // The angle bracket is part of the search, so SAMPLE_RATE does not match inside
    // FILE_SAMPLE_RATE.
    for (const char* tag : {"FILE_SAMPLE_RATE", "BWF_SAMPLE_RATE", "SAMPLE_RATE", "INTERLEAVE_SAMPLE_RATE"}) {
        replaceValue(QString::fromLatin1(tag), rate, xml);
    }
    const QString referenceTag = QStringLiteral("BWF_TIME_REFERENCE");
    if (const auto value = tagValue(referenceTag, xml)) {
        if (const auto reference = wavbytes::parseUInt64(*value)) {
            replaceValue(referenceTag, QString::number(scaleSamples(*reference, sourceRate, targetRate)), xml);
        }
    }
    replaceValue(QStringLiteral("TIMESTAMP_SAMPLE_RATE"), rate, xml);
    const QString loTag = QStringLiteral("TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO");
    const QString hiTag = QStringLiteral("TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI");
    const auto loText = tagValue(loTag, xml);
    const auto hiText = tagValue(hiTag, xml);
    const auto lo = loText ? parseUInt32(*loText) : std::nullopt;
    const auto hi = hiText ? parseUInt32(*hiText) : std::nullopt;
    // The halves are scaled as one 64-bit number so that a carry reaches the high part: high 0 and
    // low 3000000000, doubled, become high 1 and low 1705032704. If either half is unreadable,
    // both stay untouched.
    if (lo && hi) {
        const uint64_t scaled = scaleSamples(uint64_t(*hi) << 32 | *lo, sourceRate, targetRate);
        replaceValue(loTag, QString::number(scaled & 0xFFFFFFFFu), xml);
        replaceValue(hiTag, QString::number(scaled >> 32), xml);
    }
    if (const auto list = findTag(QStringLiteral("TRACK_LIST"), xml)) {
        const QString body = xml.mid(list->valueStart, list->valueEnd - list->valueStart);
        // An empty optional is not equal to false, so only a list shown to be incomplete is
        // removed, tags included. The span was taken after the edits above, so its offsets still
        // fit.
        if (trackListComplete(body) == false) xml.remove(list->openStart, list->closeEnd - list->openStart);
    }
    return encodedIXML(xml, document->paddingCount);
}

void adjustBext(QByteArray& bext, double sourceRate, double targetRate, int channels,
                const WAVSampleFormat& outputFormat) {
    // The 64-bit time reference occupies bytes 338 to 345; a shorter chunk is left as it is.
    if (bext.size() < 346) return;
    putU64(scaleSamples(u64(bext, 338), sourceRate, targetRate), bext, 338);
    if (bext.size() < 602) return;
    // The coding history starts at byte 602 and ends at the first zero byte, or at the chunk's end
    // if there is none.
    const qsizetype zero = bext.indexOf('\0', 602);
    QByteArray history = bext.mid(602, (zero < 0 ? bext.size() : zero) - 602);
    // Ends an unterminated last entry so that the new one starts on its own line.
    if (!history.isEmpty() && !history.endsWith("\r\n")) history.append("\r\n");
    QByteArray line = "A=" + QByteArray(outputFormat.isFloat ? "IEEE_FLOAT" : "PCM");
    line += ",F=" + QByteArray::number(qlonglong(std::llround(targetRate)));
    line += ",W=" + QByteArray::number(outputFormat.bitDepth) + ",";
    if (channels == 1) line += "M=mono,";
    if (channels == 2) line += "M=stereo,";
    line += "T=Lumeret resample\r\n";
    history += line;
    const qsizetype space = bext.size() - 602;
    // The chunk grows only when the history no longer fits. With 702 bytes there is room for 100:
    // a history of 120 makes the chunk 722 bytes, while one of 60 keeps its size and leaves 40
    // zero bytes.
    if (space < history.size()) {
        bext = bext.left(602) + history;
    } else {
        bext.replace(602, history.size(), history);
        std::fill(bext.begin() + 602 + history.size(), bext.end(), '\0');
    }
}

QByteArray adjustedFmt(const std::filesystem::path& source, const WAVSampleFormat& target, double sampleRate,
                       int channels, bool plainPCM) {
    const auto chunks = parse(source);
    const auto fmt = std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.id == QLatin1String("fmt "); });
    // The fields patched below reach up to byte 15, so a shorter payload would be written past its
    // end.
    if (fmt == chunks.end() || fmt->size < 16) throw error(text("El WAV no contiene un chunk fmt válido."));
    WAVFileHandle handle(source, WAVFileHandle::Mode::read);
    QByteArray payload = readChunk(*fmt, handle);
    const auto rate = uint32_t(std::llround(sampleRate));
    // Bits round up to whole bytes, so 20 bits take 3. Stereo at 24 bits gives a block of 6 bytes
    // and, at 48000 Hz, 288000 bytes per second; the cap keeps the block size within its 16-bit
    // field.
    const int bytesPerSample = std::max((target.bitDepth + 7) / 8, 1);
    const int blockAlign = std::min(channels * bytesPerSample, 65'535);
    putU32(rate, payload, 4);
    putU32(uint32_t(uint64_t(rate) * uint64_t(blockAlign)), payload, 8);
    wavbytes::put16(uint16_t(blockAlign), payload, 12);
    wavbytes::put16(uint16_t(target.bitDepth), payload, 14);
    // Plain PCM needs format tag 1 and just the 16 basic bytes, so any extension is cut off.
    // Otherwise the source's format tag stays.
    if (plainPCM) {
        wavbytes::put16(1, payload, 0);
        payload.truncate(16);
    } else if (target.isExtensible) {
        if (payload.size() < 40) throw error(text("El chunk fmt EXTENSIBLE está truncado."));
        wavbytes::put16(uint16_t(target.bitDepth), payload, 18);
        // The first two bytes of the subformat GUID carry the format code, 1 for PCM and 3 for
        // float; the rest of the GUID is kept from the source.
        payload[24] = char(target.isFloat ? 3 : 1);
        payload[25] = 0;
    }
    return payload;
}

// Reports at most one issue, matching what updateIXML does: unreadable iXML passes through
// uninterpreted, and an incomplete track list is dropped.
std::vector<WAVMetadataIssue> metadataIssues(const std::filesystem::path& url) {
    const auto chunks = parse(url);
    const auto ixml = std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.id == QLatin1String("iXML"); });
    if (ixml == chunks.end() || ixml->size > metadataLimit) return {};
    WAVFileHandle handle(url, WAVFileHandle::Mode::read);
    const auto document = parseIXML(readChunk(*ixml, handle));
    if (!document) {
        return {WAVMetadataIssue{QStringLiteral("invalid_ixml"), {QStringLiteral("iXML")}, {QStringLiteral("iXML.bytes")},
                                 {QStringLiteral("iXML.semantic_interpretation")}}};
    }
    const auto list = findTag(QStringLiteral("TRACK_LIST"), document->xml);
    if (!list) return {};
    const QString body = document->xml.mid(list->valueStart, list->valueEnd - list->valueStart);
    // Both a complete list and one without a usable count end here with no issue.
    if (trackListComplete(body) != false) return {};
    return {WAVMetadataIssue{QStringLiteral("incomplete_track_list"), {QStringLiteral("iXML.TRACK_LIST")},
                             {QStringLiteral("iXML.other_fields")}, {QStringLiteral("iXML.TRACK_LIST")}}};
}

}  // namespace lumeret::MetadataWAVConformer
