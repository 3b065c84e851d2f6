/*
 * Splits an iXML payload into document text and trailing NUL padding, and rewrites a few numeric
 * fields without disturbing the rest of the text. syncedIXMLPayload first runs the payload through
 * parseIXMLPayload, then finds and edits tag values by plain text search in the decoded string. It
 * re-encodes the string, with the same number of padding bytes, only if an edit really changed
 * something.
 */
#include "transfer/wav/IXMLPayload.h"

#include "catalogue/metadata/IXMLParser.h"
#include "transfer/wav/WAVFileHandle.h"

namespace lumeret {

std::optional<IXMLDocument> parseIXMLPayload(const QByteArray& data) {
    if (!wavbytes::decodeUtf8(data)) return std::nullopt;
    // For "<a/>" followed by two NULs, contentEnd stops at 4 and paddingCount becomes 2. A NUL
    // left inside the content refuses the payload.
    qsizetype contentEnd = data.size();
    while (contentEnd > 0 && data[contentEnd - 1] == '\0') --contentEnd;
    const QByteArrayView content = QByteArrayView(data).first(contentEnd);
    if (content.contains('\0')) return std::nullopt;
    if (!IXMLParser::parse(content)) return std::nullopt;
    return IXMLDocument{*wavbytes::decodeUtf8(content), int(data.size() - contentEnd)};
}

namespace {

// The text between the first opening tag and the first closing tag after it (case-insensitive).
std::optional<std::pair<qsizetype, qsizetype>> interior(const QString& tag, const QString& xml) {
    // The literal match means that an opening tag with attributes or inner spaces is not found.
    const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
    const qsizetype start = xml.indexOf(open, 0, Qt::CaseInsensitive);
    if (start < 0) return std::nullopt;
    const qsizetype end = xml.indexOf(QLatin1String("</") + tag + QLatin1Char('>'), start + open.size(), Qt::CaseInsensitive);
    if (end < 0) return std::nullopt;
    return std::pair{start + open.size(), end};
}

std::optional<uint32_t> word(const QString& tag, const QString& xml) {
    const auto span = interior(tag, xml);
    if (!span) return std::nullopt;
    const auto value = wavbytes::parseUInt64(xml.mid(span->first, span->second - span->first).trimmed());
    if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
    return uint32_t(*value);
}

bool replaced(const QString& tag, const QString& value, QString& xml) {
    const auto span = interior(tag, xml);
    // Compares raw text, so a value that differs just in surrounding spaces counts as a change.
    if (!span || xml.mid(span->first, span->second - span->first) == value) return false;
    xml.replace(span->first, span->second - span->first, value);
    return true;
}

}  // namespace

QByteArray syncedIXMLPayload(const QByteArray& data, std::optional<uint64_t> bextTimeReference,
                             const std::function<uint64_t(uint64_t)>& fromOwn, std::optional<int> bitDepth) {
    auto document = parseIXMLPayload(data);
    if (!document) return data;
    QString& xml = document->xml;
    bool changed = false;
    const QString lowTag = QStringLiteral("BWF_TIME_REFERENCE_LOW");
    const QString highTag = QStringLiteral("BWF_TIME_REFERENCE_HIGH");
    const auto low = word(lowTag, xml);
    const auto high = word(highTag, xml);
    if (low && high) {
        // The two words form one 64-bit count: high 1 and low 5 give 4294967301. Both were read
        // before either tag is replaced.
        const uint64_t reference = bextTimeReference ? *bextTimeReference : fromOwn(uint64_t(*high) << 32 | *low);
        changed |= replaced(lowTag, QString::number(reference & 0xFFFFFFFFu), xml);
        changed |= replaced(highTag, QString::number(reference >> 32), xml);
    }
    if (bitDepth) changed |= replaced(QStringLiteral("AUDIO_BIT_DEPTH"), QString::number(*bitDepth), xml);
    // Returning the input avoids a needless round trip through QString.
    if (!changed) return data;
    QByteArray encoded = xml.toUtf8();
    encoded.append(QByteArray(document->paddingCount, '\0'));
    return encoded;
}

}  // namespace lumeret
