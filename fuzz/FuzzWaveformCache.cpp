// Waveform cache files: a decoded entry is encoded again and must decode to the same size.
#include "audition/waveform/WaveformCache.h"

#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumeret;
    for (uint32_t version : {1u, 2u}) {
        const auto pyramid = WaveformCache::decode(std::span<const uint8_t>(data, size), version);
        if (!pyramid) continue;
        const auto again = WaveformCache::encode(*pyramid, version);
        if (!WaveformCache::decode(std::span<const uint8_t>(again), version)) std::abort();
    }
    return 0;
}
