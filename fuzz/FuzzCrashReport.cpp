// Crash reports found on disk: a header line, then one JSON object.
#include "diagnostics/lifecycle/DiagnosticCrashReader.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)lumeret::DiagnosticCrashReader::parse(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
