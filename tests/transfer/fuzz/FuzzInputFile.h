/*
 * Puts a fuzzer's input bytes into a temporary WAV file and returns its path, aborting when the
 * file cannot be created, opened or fully written.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// One private file per fuzzing process, rewritten with every input (the readers take paths).
inline const std::filesystem::path& fuzzInputFile(const uint8_t* data, size_t size) {
    // Runs once per process; later calls reuse the path.
    static const std::filesystem::path path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumeret-fuzz-XXXXXX.wav").string();
        // The 4 is the length of ".wav", which mkstemps keeps while it replaces the X characters.
        const int fd = ::mkstemps(pattern.data(), 4);
        if (fd < 0) std::abort();
        ::close(fd);
        // Static because atexit takes a plain function, so the lambda cannot capture. It is
        // constructed before the handler is registered and is therefore still alive when the
        // handler runs.
        static std::string removeAtExit = pattern;
        std::atexit([] { std::remove(removeAtExit.c_str()); });
        return std::filesystem::path(pattern);
    }();
    // Mode "wb" empties the file first, so a short input leaves no bytes of a longer one.
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    return path;
}
