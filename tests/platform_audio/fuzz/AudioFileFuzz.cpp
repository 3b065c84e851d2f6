// libFuzzer target: opening, describing and reading arbitrary bytes as an audio file must end in a
// result or in the layer's errors, never in a crash, a hang or an unbounded allocation.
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

std::filesystem::path folder;

void removeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// One private folder per fuzzing process, removed when the process exits.
const std::filesystem::path& inputPath() {
    static const std::filesystem::path path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumeret-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        folder = pattern;
        std::atexit(removeFolder);
        return folder / "input";
    }();
    return path;
}

void readSome(lumeret::AudioFile& file) {
    std::vector<float> block(1024 * static_cast<size_t>(file.channelCount()));
    for (int i = 0; i < 64 && file.readInterleaved(block.data(), 1024) == 1024; ++i) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& path = inputPath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    ::close(fd);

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
