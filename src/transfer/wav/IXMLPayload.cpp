#include "transfer/wav/IXMLPayload.h"

#include "catalogue/metadata/IXMLParser.h"
#include "transfer/wav/WAVFileHandle.h"

namespace lumeret {

std::optional<IXMLDocument> parseIXMLPayload(const QByteArray& data) {
    if (!wavbytes::decodeUtf8(data)) return std::nullopt;
    qsizetype contentEnd = data.size();
    while (contentEnd > 0 && data[contentEnd - 1] == '\0') --contentEnd;
    const QByteArrayView content = QByteArrayView(data).first(contentEnd);
    if (content.contains('\0')) return std::nullopt;
    if (!IXMLParser::parse(content)) return std::nullopt;
    return IXMLDocument{*wavbytes::decodeUtf8(content), int(data.size() - contentEnd)};
}

}  // namespace lumeret
