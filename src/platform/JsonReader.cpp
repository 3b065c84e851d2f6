#include "platform/JsonReader.h"

namespace lumeret {

namespace {

struct TooDeep {};

}  // namespace

nlohmann::json JsonReader::parse(std::string_view text) {
    // The parser takes a NUL byte for the end of the input, so "{}\0{...}" would read as "{}" with the
    // rest unseen. JSON has no raw NUL anywhere (strings escape it); after the value the parser itself
    // allows only white space.
    if (text.find('\0') != std::string_view::npos) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    // The callback's depth counts the containers around the event, so an opening bracket at depth
    // maximumDepth would start one level too many.
    const nlohmann::json::parser_callback_t depthLimit = [](int depth, nlohmann::json::parse_event_t event,
                                                            nlohmann::json&) {
        const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                           event == nlohmann::json::parse_event_t::array_start;
        if (opens && depth >= maximumDepth) throw TooDeep{};
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), depthLimit, false);
    } catch (const TooDeep&) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

}  // namespace lumeret
