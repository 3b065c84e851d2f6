#pragma once

#include <QString>

namespace lumeret {

// One way to put a value into a POSIX sh script as a single word: in single quotes, each single quote
// written as '\''. Every path a fake host or bridge script names goes through it.
QString shellQuoted(const QString& value);

// Writes an executable script (mode 0755) atomically; the text should start with "#!/bin/sh". Fake
// hosts print data with printf, never echo, so they behave the same under dash. Throws SelfCheckError.
void writeExecutableScript(const QString& path, const QString& text);

}  // namespace lumeret
