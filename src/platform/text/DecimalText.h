#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace lumeret {

// A whole number written plainly: an optional "+" or "-", then only the digits 0 to 9, within a signed
// 64-bit integer. Anything else (spaces, a decimal point, an empty text) reads as nothing.
std::optional<int64_t> strictDecimalInteger(const QString& text);

}  // namespace lumeret
