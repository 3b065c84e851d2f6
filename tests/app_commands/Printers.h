#pragma once

#include "app/commands/KeyBinding.h"

#include <QString>

#include <ostream>

// Readable failure messages for Qt strings and bindings.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace lumeret {
inline void PrintTo(const KeyBinding& binding, std::ostream* os) {
    *os << "{\"" << binding.key.toStdString() << "\", 0x" << std::hex << binding.modifierRawValue << std::dec << "}";
}
}  // namespace lumeret
