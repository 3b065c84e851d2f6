// The scripting wire protocol: object lines, handshakes, requests and responses as a peer sends them.
#include "ptslclient/WireProtocol.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumeret::ptslclient;
    const std::string line(reinterpret_cast<const char*>(data), size);
    const auto message = wire::parseObjectLine(line);
    if (!message) return 0;
    (void)wire::isClientHello(*message);
    (void)wire::isHostHello(*message);
    (void)wire::readRequest(*message);
    (void)wire::readResponse(*message);
    return 0;
}
