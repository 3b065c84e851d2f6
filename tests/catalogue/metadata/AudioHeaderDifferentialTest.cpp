// The scan describes a file with its header reader only where the audio layer would open it and describe
// it the same way: playback, rendering and the single-file refresh go through the audio layer. Generated
// chunk orders and mutations hold the two to that, and every well-formed arrangement is still described
// by the header reader, so the scan keeps its single open.
#include "catalogue/metadata/AudioHeaderReader.h"
#include "platform/audio/AudioDescription.h"

#include "fixtures/ByteWriter.h"
#include "fixtures/ChunkShapes.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace lumeret {
namespace {

using namespace fixtures;
namespace fs = std::filesystem;

std::string text(const AudioTechnicalDescription& d) {
    std::ostringstream out;
    out << "duration " << d.duration.value_or(-1) << ", rate " << d.sampleRate.value_or(-1) << ", bits "
        << d.bitDepth.value_or(-1) << ", channels " << d.channels.value_or(-1) << ", names ["
        << d.layoutNames.join(QLatin1Char(' ')).toStdString() << "]";
    return out.str();
}

void expectAgreement(const std::vector<ChunkShape>& shapes, const char* kind) {
    TempDir dir("header-differential");
    std::vector<std::string> faults;
    size_t described = 0;
    size_t refused = 0;
    for (size_t i = 0; i < shapes.size(); ++i) {
        const ChunkShape& shape = shapes[i];
        // A new name each time: a file truncated and rewritten in place is flushed on every close.
        const fs::path path = dir / ("shape-" + std::to_string(i) + shape.extension);
        writeFileBytes(path, shape.bytes);
        const AudioHeader header = AudioHeaderReader::read(path);
        std::string refusal;
        const AudioTechnicalDescription layer =
            AudioDescription::audioMetadata(path, [&](const std::exception& error) { refusal = error.what(); });
        refused += refusal.empty() ? 0 : 1;
        if (header.technical) {
            ++described;
            if (!refusal.empty()) {
                faults.push_back(shape.description + ": described by the header reader (" + text(*header.technical) +
                                 "), refused by the audio layer: " + refusal);
            } else if (*header.technical != layer) {
                faults.push_back(shape.description + ": the header reader describes " + text(*header.technical) +
                                 ", the audio layer " + text(layer));
            }
        } else if (shape.wellFormed) {
            faults.push_back(shape.description + ": well-formed, yet left to the audio layer");
        }
        fs::remove(path);
    }
    std::cout << "[ shapes   ] " << shapes.size() << " " << kind << " files: " << described
              << " described by the header reader, " << refused << " refused by the audio layer\n";
    for (size_t i = 0; i < std::min<size_t>(faults.size(), 25); ++i) {
        ADD_FAILURE() << faults[i];
    }
    EXPECT_EQ(faults.size(), 0u) << "shapes on which the header reader and the audio layer disagree";
}

TEST(AudioHeaderDifferential, AiffChunkOrdersAndMutations) { expectAgreement(aiffChunkShapes(66, 4000), "AIFF"); }

TEST(AudioHeaderDifferential, WavChunkOrdersAndMutations) { expectAgreement(wavChunkShapes(66, 3000), "WAV"); }

}  // namespace
}  // namespace lumeret
