// Index files offered for import: validation of an arbitrary file as an exported catalogue.
#include "FuzzInput.h"

#include "catalogue/exchange/IndexImport.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzzInputFile(data, size, "index.sqlite");
    try {
        (void)lumeret::IndexImport::prepare(QString::fromStdString(path.string()));
    } catch (...) {
    }
    return 0;
}
