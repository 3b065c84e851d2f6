#include "catalogue/metadata/IXMLParser.h"

#include <QXmlStreamReader>

namespace lumeret::IXMLParser {

bool parse(QByteArrayView document, const Events& events) {
    QXmlStreamReader reader(QByteArray::fromRawData(document.data(), document.size()));
    // Entities are refused at their declaration; the limit is a second fence.
    reader.setEntityExpansionLimit(0);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            if (!reader.entityDeclarations().isEmpty()) return false;
            break;
        case QXmlStreamReader::StartElement:
            if (events.startElement) events.startElement(reader.qualifiedName());
            break;
        case QXmlStreamReader::EndElement:
            if (events.endElement) events.endElement(reader.qualifiedName());
            break;
        case QXmlStreamReader::Characters:
            if (!reader.isCDATA() && events.characters) events.characters(reader.text());
            break;
        default:
            break;
        }
    }
    return !reader.hasError();
}

}  // namespace lumeret::IXMLParser
