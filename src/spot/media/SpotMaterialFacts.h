#pragma once

#include "transfer/wav/MetadataWAVConformer.h"

#include <filesystem>
#include <optional>

namespace lumeret {

// What the import plan knows about one file. For a file that is not a WAV the four metadata fields are
// false or absent; every read problem leaves a field false or absent.
struct SpotMaterialFacts {
    std::filesystem::path url;
    bool isWave = false;   // "wav", "wave" or "bwf"
    bool canLink = false;  // Pro Tools links it without converting
    std::optional<double> actualRate;  // as the audio reader reports it
    std::optional<int> channelCount;
    bool hasBext = false;
    bool hasIXML = false;
    bool hasMetadataChunks = false;
    std::optional<WAVSampleFormat> sampleFormat;

    bool operator==(const SpotMaterialFacts&) const = default;
};

}  // namespace lumeret
