// libFuzzer target: opening, describing and reading arbitrary bytes as an audio file must end in a
// result or in the layer's errors, never in a crash, a hang or an unbounded allocation.
#include "FuzzInput.h"

#include "platform/NativeError.h"
#include "platform/audio/AudioDescription.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/PCMLayout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void readSome(lumeret::AudioFile& file) {
    std::vector<float> block(1024 * static_cast<size_t>(file.channelCount()));
    for (int i = 0; i < 64 && file.readInterleaved(block.data(), 1024) == 1024; ++i) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzzInputFile(data, size, "input");

    try {
        lumeret::AudioFile file(path);
        (void)file.channelLayoutTag();
        readSome(file);
        if (file.frameLength() > 0) {
            file.seek(file.frameLength() / 2);
            readSome(file);
        }
    } catch (const lumeret::NativeError&) {
    }
    (void)lumeret::AudioDescription::describe(path);

    const int readFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (readFd >= 0) {
        (void)lumeret::PCMLayout::parse(readFd);
        (void)lumeret::PCMLayout::has64BitWAVHeader(readFd);
        ::close(readFd);
    }
    return 0;
}
