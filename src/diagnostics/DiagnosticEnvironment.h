#pragma once

#include "diagnostics/DiagnosticDetails.h"

namespace lumeret {

// Facts about this launch's environment for support reports and the session marker.
class DiagnosticEnvironment {
public:
    // "version", "build", "os_version", "os_build", "architecture", "translated" and, when known,
    // "source_revision". Never fails; a fact that cannot be read is left out.
    static DiagnosticDetails capture();
};

}  // namespace lumeret
