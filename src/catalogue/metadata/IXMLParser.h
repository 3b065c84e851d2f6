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

// True when the whole document is well-formed; events arrive up to the first error.
bool parse(QByteArrayView document, const Events& events = {});

}  // namespace IXMLParser

}  // namespace lumeret
