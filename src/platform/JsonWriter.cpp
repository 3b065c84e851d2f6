/*
 * Turns a JSON value into text in one recursive walk that appends to a single string. appendValue
 * chooses the form by type, hands strings and keys to appendEscaped and doubles to appendDouble,
 * and calls itself one level deeper for each element or member. What JSON cannot express throws
 * JsonWriterError; as write returns the string only at the end, a caller gets the whole text or an
 * exception, never part of a document.
 */
#include "platform/JsonWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace lumeret {

// Text rules, fixed because stored files and wire formats are compared byte for byte:
// - compact: no whitespace at all;
// - pretty: two-space indentation, one member or element per line, members written as
//   `"key" : value` (space on both sides of the colon), empty containers as `[]` and `{}`, no final
//   line feed;
// - object members sorted by the bytes of their keys;
// - doubles in the shortest form that reads back to the same value, with exponent notation when the
//   decimal exponent is below -4 or at least 16 ("5e-05", "1e+16", exponent with sign and at least
//   two digits) and ".0" after a whole number written without exponent ("3.0").
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Steps by one byte for ASCII and by one whole sequence above it. Each sequence is checked in full
// before it is appended, and the first bad one throws.
void appendEscaped(std::string& out, std::string_view text) {
    out.push_back('"');
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hexDigits[c >> 4]);
                    out.push_back(hexDigits[c & 0x0f]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
            ++i;
            continue;
        }
        // Multi-byte sequence: copied raw once it is known to be well-formed UTF-8.
        size_t length = 0;
        uint32_t codePoint = 0;
        // The smallest code point that needs this many bytes. A smaller result means an overlong
        // form: C0 80 decodes to 0, below 0x80, and is refused.
        uint32_t minimum = 0;
        if ((c & 0xe0) == 0xc0) {
            length = 2; codePoint = c & 0x1f; minimum = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3; codePoint = c & 0x0f; minimum = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4; codePoint = c & 0x07; minimum = 0x10000;
        } else {
            throw JsonWriterError("JSON text cannot hold a string that is not valid UTF-8.");
        }
        // Tested before the continuation bytes are read, so a sequence cut off at the end of the
        // text throws instead of reading past it.
        if (i + length > size) {
            throw JsonWriterError("JSON text cannot hold a string that is not valid UTF-8.");
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) {
                throw JsonWriterError("JSON text cannot hold a string that is not valid UTF-8.");
            }
            codePoint = (codePoint << 6) | (next & 0x3f);
        }
        // Well-formed bits can still give no valid character: ED A0 80 decodes to the surrogate
        // 0xd800, and F4 90 80 80 to 0x110000, just past the last code point.
        if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
            throw JsonWriterError("JSON text cannot hold a string that is not valid UTF-8.");
        }
        out.append(text.data() + i, length);
        i += length;
    }
    out.push_back('"');
}

// Splits the number into sign, digits and exponent, then places the point itself. 1234.5 arrives
// as 1.2345e+03, gives digits 12345 and exponent 3, and is written with four digits before the
// point.
void appendDouble(std::string& out, double value) {
    if (!std::isfinite(value)) {
        throw JsonWriterError("JSON text cannot hold the number " + std::string(std::isnan(value) ? "NaN" : "infinity") + ".");
    }
    // Shortest round-trip digits and the decimal exponent, taken from the scientific form.
    char buffer[64];
    // Without a precision, to_chars gives the shortest digits that read back exactly. The longest
    // such text for a double is 24 characters, so the buffer always suffices.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<size_t>(result.ptr - buffer));
    const bool negative = scientific.front() == '-';
    if (negative) {
        scientific.remove_prefix(1);
    }
    const size_t ePosition = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, ePosition)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    int exponent = 0;
    const std::string_view exponentText = scientific.substr(ePosition + 1);
    // from_chars accepts a minus sign but not a plus, so the plus has to be skipped or the
    // exponent would stay 0.
    const char* exponentBegin = exponentText.data() + (exponentText.front() == '+' ? 1 : 0);
    std::from_chars(exponentBegin, exponentText.data() + exponentText.size(), exponent);

    if (negative) {
        out.push_back('-');
    }
    if (exponent < -4 || exponent >= 16) {
        out.push_back(digits.front());
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) {
            out.push_back('0');
        }
        out += std::to_string(magnitude);
    } else if (exponent < 0) {
        // The point stands before the digits, with one zero fewer than the exponent's size:
        // 1.2e-04 gets three zeros and becomes 0.00012.
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // 1.5e+03 has digits 15 and needs four before the point, so two zeros are added: 1500.0.
        // Zero has exponent 0 and comes out as 0.0, negative zero as -0.0.
        const auto integerDigits = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= integerDigits) {
            out += digits;
            out.append(integerDigits - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, integerDigits);
            out.push_back('.');
            out.append(digits, integerDigits);
        }
    }
}

void appendNewline(std::string& out, int depth) {
    out.push_back('\n');
    out.append(static_cast<size_t>(depth) * 2, ' ');
}

// The depth is that of the line the value starts on: contents are indented one level more, and the
// closing bracket returns to it. The recursion has no limit of its own, so a deeply nested value
// uses stack for each level.
void appendValue(std::string& out, const nlohmann::json& value, bool pretty, int depth) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::null:
        out += "null";
        return;
    case Type::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Type::number_integer:
        out += std::to_string(value.get<int64_t>());
        return;
    // Read as unsigned, so numbers above the int64_t range, up to 18446744073709551615, keep their
    // value.
    case Type::number_unsigned:
        out += std::to_string(value.get<uint64_t>());
        return;
    case Type::number_float:
        appendDouble(out, value.get<double>());
        return;
    case Type::string:
        appendEscaped(out, value.get_ref<const std::string&>());
        return;
    case Type::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            if (pretty) {
                appendNewline(out, depth + 1);
            }
            appendValue(out, element, pretty, depth + 1);
        }
        if (pretty) {
            appendNewline(out, depth);
        }
        out.push_back(']');
        return;
    }
    case Type::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        const auto& members = value.get_ref<const nlohmann::json::object_t&>();
        // Pointers are sorted rather than copies of the members; they stay valid because the
        // object is not changed during the walk.
        std::vector<const nlohmann::json::object_t::value_type*> sorted;
        sorted.reserve(members.size());
        for (const auto& member : members) {
            sorted.push_back(&member);
        }
        // Byte order, independent of the container's own ordering.
        std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
            // Compared as unsigned, so bytes from 0x80 up sort after ASCII even where char is
            // signed. A key that begins another key comes first.
            return std::lexicographical_compare(
                a->first.begin(), a->first.end(), b->first.begin(), b->first.end(),
                [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
        });
        out.push_back('{');
        bool first = true;
        for (const auto* member : sorted) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            if (pretty) {
                appendNewline(out, depth + 1);
            }
            appendEscaped(out, member->first);
            out += pretty ? " : " : ":";
            appendValue(out, member->second, pretty, depth + 1);
        }
        if (pretty) {
            appendNewline(out, depth);
        }
        out.push_back('}');
        return;
    }
    case Type::binary:
        throw JsonWriterError("JSON text cannot hold binary data.");
    // JsonReader::parse returns such a value for text it refuses, so writing an unchecked result
    // ends here.
    case Type::discarded:
        throw JsonWriterError("JSON text cannot hold a discarded value.");
    }
    throw JsonWriterError("JSON text cannot hold a value of an unknown type.");
}

}  // namespace

std::string JsonWriter::write(const nlohmann::json& value, Style style) {
    std::string out;
    appendValue(out, value, style == Style::pretty, 0);
    return out;
}

}  // namespace lumeret
