// Chunk reader, sample formats and metadata issues of the rate-conforming rewriter.
#include "FuzzInput.h"

#include "transfer/wav/MetadataWAVConformer.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzzInputFile(data, size);
    using namespace lumeret;
    // Each call has its own try, so a file refused by parse still reaches the other two. Only
    // std::exception counts as a refusal; anything else thrown leaves this function.
    try {
        MetadataWAVConformer::parse(path);
    } catch (const std::exception&) {
    }
    try {
        MetadataWAVConformer::sampleFormat(path);
    } catch (const std::exception&) {
    }
    try {
        MetadataWAVConformer::metadataIssues(path);
    } catch (const std::exception&) {
    }
    return 0;
}
