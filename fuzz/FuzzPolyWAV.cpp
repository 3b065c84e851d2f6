// Poly-WAV reader: chunk walk, format validation, summary and track names.
#include "FuzzInput.h"

#include "transfer/wav/DialogueWAV.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzzInputFile(data, size);
    try {
        lumeret::DialogueWAV::inspect(path);
    } catch (const std::exception&) {
    }
    return 0;
}
