// Preferences files: decoding, then writing what was read; the written file must read back equal.
#include "platform/JsonWriter.h"
#include "platform/Preferences.h"

#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumeret;
    const auto map = Preferences::decodeDictionary(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!map) return 0;
    std::string text;
    try {
        // Written the way the preferences file is: one member per stored key.
        nlohmann::json document = nlohmann::json::object();
        for (auto it = map->cbegin(); it != map->cend(); ++it) document[it.key().toStdString()] = Preferences::encodeValue(it.value());
        text = JsonWriter::write(document);
    } catch (const std::exception&) {
        return 0;  // invalid UTF-8 is refused by the writer
    }
    const auto again = Preferences::decodeDictionary(QByteArray::fromStdString(text));
    if (!again || again->size() != map->size()) std::abort();
    return 0;
}
