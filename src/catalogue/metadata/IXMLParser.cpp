#include "catalogue/metadata/IXMLParser.h"

#include <QXmlStreamReader>

#include <cstring>

namespace lumeret::IXMLParser {

namespace {

// A real iXML chunk has tens of elements and a handful of attributes. The XML reader's cost grows with
// the square of an element's attributes (and of the namespaces in scope), so documents far beyond
// these bounds are refused before it sees them.
constexpr int maximumElements = 16384;
constexpr int maximumAttributesPerElement = 32;
constexpr int maximumAttributes = 1024;
constexpr int maximumDepth = 32;

qsizetype find(QByteArrayView text, qsizetype from, const char* needle) {
    return text.indexOf(QByteArrayView(needle, qsizetype(std::strlen(needle))), from);
}

}  // namespace

bool withinLimits(QByteArrayView document) {
    const QByteArrayView text = document;
    // Default attributes declared in a DTD would reach elements without being counted below.
    if (find(text, 0, "<!ATTLIST") >= 0) return false;
    int elements = 0;
    int attributes = 0;
    int depth = 0;
    qsizetype i = 0;
    while (true) {
        i = text.indexOf('<', i);
        if (i < 0) return true;
        const QByteArrayView rest = text.sliced(i);
        qsizetype end = -1;
        if (rest.startsWith("<!--")) {
            end = find(text, i + 4, "-->");
            if (end < 0) return true;  // the reader stops at the unterminated comment
            i = end + 3;
        } else if (rest.startsWith("<![CDATA[")) {
            end = find(text, i + 9, "]]>");
            if (end < 0) return true;
            i = end + 3;
        } else if (rest.startsWith("<?")) {
            end = find(text, i + 2, "?>");
            if (end < 0) return true;
            i = end + 2;
        } else if (rest.startsWith("<!")) {
            end = text.indexOf('>', i);
            if (end < 0) return true;
            i = end + 1;
        } else if (rest.startsWith("</")) {
            end = text.indexOf('>', i);
            if (end < 0) return true;
            --depth;
            i = end + 1;
        } else {
            if (++elements > maximumElements) return false;
            // Attributes are counted by their '=' outside quoted values; a quoted value may hold '>'.
            int own = 0;
            char quote = 0;
            qsizetype j = i + 1;
            for (; j < text.size(); ++j) {
                const char c = text[j];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    if (++own > maximumAttributesPerElement || ++attributes > maximumAttributes) return false;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= text.size()) return true;
            if (text[j - 1] != '/' && ++depth > maximumDepth) return false;
            i = j + 1;
        }
    }
}

bool parse(QByteArrayView document, const Events& events) {
    if (!withinLimits(document)) return false;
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
