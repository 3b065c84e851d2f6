#pragma once

#include <QByteArrayView>
#include <QStringView>

#include <functional>

namespace lumeret {

// Event-driven XML parsing for iXML chunks. Nothing outside the document is ever loaded: external
// entities and external DTD subsets are not resolved, and a document that declares entities is
// refused (the entity-expansion attacks need declarations).
namespace IXMLParser {

struct Events {
    std::function<void(QStringView name)> startElement;
    // Character data outside CDATA sections, entities decoded.
    std::function<void(QStringView text)> characters;
    std::function<void(QStringView name)> endElement;
};

// False for a document whose element, attribute or nesting counts are far beyond any real iXML
// chunk, or that declares attribute lists; linear in the document's length.
bool withinLimits(QByteArrayView document);

// True when the whole document is well-formed; events arrive up to the first error. A document
// outside the limits above is refused whole: false, and no event at all.
bool parse(QByteArrayView document, const Events& events = {});

}  // namespace IXMLParser

}  // namespace lumeret
