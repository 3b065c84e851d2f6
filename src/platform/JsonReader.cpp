#include "platform/JsonReader.h"

namespace lumeret {

namespace {

struct TooDeep {};

}  // namespace

nlohmann::json JsonReader::parse(std::string_view text) {
    const nlohmann::json::parser_callback_t depthLimit = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > maximumDepth) throw TooDeep{};
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), depthLimit, false);
    } catch (const TooDeep&) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

}  // namespace lumeret
