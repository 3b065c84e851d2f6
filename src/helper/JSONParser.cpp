/*
 * Parses JSON by recursive descent, with pos as the single cursor shared by all methods. parse
 * reads one value through parseValue, which calls itself for array elements and object members,
 * and then insists that only whitespace is left. A false from a helper ends the whole parse, so no
 * method restores pos or clears partial output. The parser refers to the caller's text without
 * copying it, so the text must outlive the parser.
 */
#include "helper/JSONParser.h"

#include <cstdlib>
#include <cstring>

namespace lumeret::helper {
namespace {

bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNumberByte(char c) {
    // strchr also finds the terminating zero of its list, so a zero byte has to be ruled out
    // first.
    return c != '\0' && std::strchr("+-0123456789.eE", c) != nullptr;
}

}  // namespace

std::optional<JSONValue> JSONParser::parse() {
    skipWhitespace();
    JSONValue value;
    if (!parseValue(value, 0)) {
        return std::nullopt;
    }
    skipWhitespace();
    if (pos != text.size()) {
        return std::nullopt;
    }
    return value;
}

void JSONParser::skipWhitespace() {
    while (pos < text.size() && isWhitespace(text[pos])) {
        ++pos;
    }
}

bool JSONParser::parseValue(JSONValue& value, int depth) {
    // The outermost value has depth 0 and each container adds one. Refusing depth 33 bounds the
    // recursion, so deeply nested input cannot exhaust the stack.
    if (depth > kMaxDepth) {
        return false;
    }
    skipWhitespace();
    if (pos >= text.size()) {
        return false;
    }
    char c = text[pos];
    if (c == '"') {
        value.type = JSONValue::Type::String;
        return parseString(value.string);
    }
    if (c == '[') {
        value.type = JSONValue::Type::Array;
        ++pos;
        skipWhitespace();
        // An empty array is accepted only here. After a comma the loop demands another value, so
        // "[1,]" fails when parseValue meets the bracket.
        if (pos < text.size() && text[pos] == ']') {
            ++pos;
            return true;
        }
        while (true) {
            JSONValue element;
            if (!parseValue(element, depth + 1)) {
                return false;
            }
            value.array.push_back(std::move(element));
            skipWhitespace();
            if (pos < text.size() && text[pos] == ',') {
                ++pos;
                continue;
            }
            return consume(']');
        }
    }
    if (c == '{') {
        value.type = JSONValue::Type::Object;
        ++pos;
        skipWhitespace();
        if (pos < text.size() && text[pos] == '}') {
            ++pos;
            return true;
        }
        while (true) {
            skipWhitespace();
            std::string key;
            // A key must be a quoted string, also after a comma, which is why {"a":1,} is refused.
            if (!parseString(key)) {
                return false;
            }
            skipWhitespace();
            if (pos >= text.size() || text[pos] != ':') {
                return false;
            }
            ++pos;
            JSONValue member;
            if (!parseValue(member, depth + 1)) {
                return false;
            }
            value.object.push_back({std::move(key), std::move(member)});
            skipWhitespace();
            if (pos < text.size() && text[pos] == ',') {
                ++pos;
                continue;
            }
            return consume('}');
        }
    }
    if (literal("true")) {
        value.type = JSONValue::Type::Bool;
        value.boolean = true;
        return true;
    }
    if (literal("false")) {
        value.type = JSONValue::Type::Bool;
        value.boolean = false;
        return true;
    }
    if (literal("null")) {
        value.type = JSONValue::Type::Null;
        return true;
    }
    std::size_t end = pos;
    while (end < text.size() && isNumberByte(text[end])) {
        ++end;
    }
    // No number byte at all means that the text fits no kind of value, for example a stray bracket
    // or an unknown word.
    if (end == pos) {
        return false;
    }
    // strtod reads the longest number prefix of the run; the rest of the run is dropped with it.
    std::string run = text.substr(pos, end - pos);
    // The run "1-2" therefore gives 1 and a lone "-" gives 0, and in both cases pos moves behind
    // the whole run.
    value.type = JSONValue::Type::Number;
    value.number = std::strtod(run.c_str(), nullptr);
    pos = end;
    return true;
}

bool JSONParser::consume(char c) {
    skipWhitespace();
    if (pos >= text.size() || text[pos] != c) {
        return false;
    }
    ++pos;
    return true;
}

// Matches a prefix only: "truex" is taken as true, and the x left over then makes the caller fail.
// Near the end of the text compare sees a shorter piece, which cannot be equal.
bool JSONParser::literal(const char* word) {
    std::size_t length = std::strlen(word);
    if (text.compare(pos, length, word) != 0 || text.size() - pos < length) {
        return false;
    }
    pos += length;
    return true;
}

// Reads four hex digits, shifting the value left by four bits for each: "00e9" goes through 0, 0,
// 0xE and 0xE9. pos never exceeds the text size, so the subtraction cannot wrap.
bool JSONParser::hex4(uint32_t& out) {
    if (text.size() - pos < 4) {
        return false;
    }
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        char c = text[pos++];
        value <<= 4;
        if (c >= '0' && c <= '9') {
            value |= static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value |= static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            value |= static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
    }
    out = value;
    return true;
}

bool JSONParser::parseString(std::string& out) {
    if (pos >= text.size() || text[pos] != '"') {
        return false;
    }
    ++pos;
    while (true) {
        if (pos >= text.size()) {
            return false;
        }
        char c = text[pos++];
        if (c == '"') {
            return true;
        }
        // Raw control bytes must be escaped. Without the cast, bytes from 0x80 up would be
        // negative where char is signed, and UTF-8 text would be refused.
        if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= text.size()) {
            return false;
        }
        char escape = text[pos++];
        switch (escape) {
        case '"':
        case '/':
        case '\\':
            out += escape;
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            uint32_t unit;
            if (!hex4(unit)) {
                return false;
            }
            uint32_t codePoint = unit;
            // A high surrogate must be followed at once by an escaped low one. For D83D and DE00
            // the sum is 0x10000 + 0xF400 + 0x200, which is 0x1F600.
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                uint32_t low;
                if (text.size() - pos < 2 || text[pos] != '\\' || text[pos + 1] != 'u') {
                    return false;
                }
                pos += 2;
                if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                    return false;
                }
                codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUTF8(out, codePoint);
            break;
        }
        default:
            return false;
        }
    }
}

// Writes one to four bytes by the size of the code point: 0xE9 becomes C3 A9. A lone low surrogate
// takes the three-byte form.
void JSONParser::appendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0xFFFF) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace lumeret::helper
