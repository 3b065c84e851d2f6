// libFuzzer target: the scan's header reader describes a file only where the audio layer opens it and
// describes it the same way. Any other answer aborts, with both descriptions on stderr.
#include "FuzzInput.h"

#include "catalogue/metadata/AudioHeaderReader.h"
#include "platform/audio/AudioDescription.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

void print(const char* who, const lumeret::AudioTechnicalDescription& d) {
    std::fprintf(stderr, "%s: duration %g, rate %g, bits %d, channels %d, names [%s]\n", who, d.duration.value_or(-1),
                 d.sampleRate.value_or(-1), d.bitDepth.value_or(-1), d.channels.value_or(-1),
                 d.layoutNames.join(QLatin1Char(' ')).toUtf8().constData());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The name lets the reader in; the walk it takes is chosen by the content, AIFF or WAV.
    const auto path = fuzzInputFile(data, size, "input.aif");
    const lumeret::AudioHeader header = lumeret::AudioHeaderReader::read(path);
    if (!header.technical) {
        return 0;
    }
    std::string refusal;
    const lumeret::AudioTechnicalDescription layer =
        lumeret::AudioDescription::audioMetadata(path, [&](const std::exception& error) { refusal = error.what(); });
    if (!refusal.empty() || *header.technical != layer) {
        print("header reader", *header.technical);
        if (refusal.empty()) {
            print("audio layer", layer);
        } else {
            std::fprintf(stderr, "audio layer: refused: %s\n", refusal.c_str());
        }
        std::abort();
    }
    return 0;
}
