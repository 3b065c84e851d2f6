// Catalogue metadata reader: never throws, whatever the bytes.
#include "FuzzInput.h"

#include "catalogue/metadata/WAVMetadataReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumeret::WAVMetadataReader::read(fuzzInputFile(data, size));
    return 0;
}
