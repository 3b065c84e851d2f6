#pragma once

#include "platform/text/Quoting.h"

#include <QString>

namespace lumeret {

// Writes an executable script (mode 0755) atomically; the text should start with "#!/bin/sh". Fake
// hosts print data with printf, never echo, so they behave the same under dash. Throws SelfCheckError.
void writeExecutableScript(const QString& path, const QString& text);

}  // namespace lumeret
