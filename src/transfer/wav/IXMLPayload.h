#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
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

// Brings an iXML payload that a copy carries in line with the copy's other facts: the BEXT block's
// BWF_TIME_REFERENCE_LOW/_HIGH (only when both hold 32-bit numbers) become the copy's bext time
// reference, or `fromOwn` of their current value when the copy has no bext; AUDIO_BIT_DEPTH becomes
// `bitDepth` when one is given. An unreadable payload, or one with nothing to change, is returned as it is.
QByteArray syncedIXMLPayload(const QByteArray& data, std::optional<uint64_t> bextTimeReference,
                             const std::function<uint64_t(uint64_t)>& fromOwn, std::optional<int> bitDepth = {});

}  // namespace lumeret
