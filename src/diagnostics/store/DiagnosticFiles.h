#pragma once

#include <QByteArray>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace lumeret {

// The bounded readers every reader of the diagnostics folder goes through.
class DiagnosticFiles {
public:
    struct Listed {
        std::filesystem::path url;
        int64_t size = 0;
        double modified = 0.0;
    };

    // The whole file, failing (NativeError) when it cannot be read or is larger than maximum.
    static QByteArray readData(const std::filesystem::path& file, int64_t maximum);
    // Each line of a regular file in order, without its line feed; empty lines give no call, a line
    // over 16,384 bytes is delivered as an empty byte string. Symbolic links and anything but a regular
    // file are refused. An exception from consume stops the reading and reaches the caller.
    static void readLines(const std::filesystem::path& file, const std::function<void(const QByteArray&)>& consume);
    // The ".jsonl" and ".json" entries of a folder with their sizes, oldest modification first; empty on
    // any failure.
    static std::vector<Listed> list(const std::filesystem::path& directory);
    // The same, paths only.
    static std::vector<std::filesystem::path> files(const std::filesystem::path& directory);
};

}  // namespace lumeret
