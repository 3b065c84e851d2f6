#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace lumeret {

// An iXML chunk payload split into its document and the NUL bytes that pad it at the end.
struct IXMLDocument {
    QString xml;
    int paddingCount = 0;
};

// Nothing unless the payload is UTF-8, has no NUL before its trailing padding and the rest is
// well-formed XML (entities never resolved from outside the document).
std::optional<IXMLDocument> parseIXMLPayload(const QByteArray& data);

}  // namespace lumeret
