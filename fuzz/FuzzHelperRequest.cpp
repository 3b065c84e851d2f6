// The helper's request lines: its JSON parser and the reading of run requests.
#include "helper/HelperEntry.h"
#include "helper/JSONParser.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumeret::helper;
    const std::string line(reinterpret_cast<const char*>(data), size);
    const auto value = JSONParser(line).parse();
    if (value) {
        (void)value->stringMember("type");
        (void)value->firstMember("id");
        std::string error;
        (void)parseRun(*value, error);
    }
    (void)readInteger(line);
    return 0;
}
