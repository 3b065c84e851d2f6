#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace lumeret {

class JsonWriterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes JSON text exactly as the stored files and wire formats expect: keys sorted, "/" as "\/",
// floating-point numbers in their shortest round-trip form with a fraction or exponent ("3.0",
// "5e-05", "1e+16"), integers as integers. Invalid UTF-8 in a string or key throws JsonWriterError;
// nothing is silently replaced.
class JsonWriter {
public:
    enum class Style { compact, pretty };
    static std::string write(const nlohmann::json& value, Style style = Style::compact);
};

}  // namespace lumeret
