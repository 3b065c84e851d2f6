// iXML documents: the bounded event parser, the transfer payload check and the track-name searches.
#include "catalogue/metadata/IXMLParser.h"
#include "catalogue/metadata/WAVMetadataReader.h"
#include "transfer/wav/IXMLPayload.h"

#include <QString>

// Gives the same bytes to three readers and discards what they return, so a finding is a crash, a
// sanitizer report or an escaping exception.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumeret;
    // This constructor copies the input, so the readers work on memory separate from libFuzzer's
    // buffer.
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    int depth = 0;
    IXMLParser::Events events;
    events.startElement = [&](QStringView) { ++depth; };
    events.endElement = [&](QStringView) { --depth; };
    events.characters = [](QStringView) {};
    IXMLParser::parse(bytes, events);
    (void)parseIXMLPayload(bytes);
    (void)WAVMetadataReader::trackNames(QString::fromUtf8(bytes));
    return 0;
}
