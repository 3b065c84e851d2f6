#pragma once

// Small helpers shared by the renderer's collaborators.

#include "platform/audio/AudioFileWriter.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <filesystem>

namespace lumeret {

// What identifies the source's content while a render runs: a render whose source changed under it is
// not kept.
struct SourceStamp {
    bool readable = false;
    double modified = 0;  // seconds since 1970; 0 when unreadable
    int64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modifiedNanoseconds = 0;

    static SourceStamp read(const std::filesystem::path& file);
    bool operator==(const SourceStamp&) const = default;
};

namespace RenderSupport {

QString fileExtension(const std::filesystem::path& file);  // without the dot, as written
bool isWaveExtension(const QString& lowerExtension);
std::filesystem::path standardized(const std::filesystem::path& file);
QString upperUUID();
QString pathText(const std::filesystem::path& file);
std::filesystem::path pathFrom(const QString& text);
QString doubleText(double value);
QString floatText(float value);
// Creates a folder with its missing parents; throws the file system's error.
void createFolder(const std::filesystem::path& folder);
bool fileExists(const std::filesystem::path& file);
QString errorDescription(const std::exception_ptr& error);
// The integer sample format of a requested bit depth (16, 24 or 32); NativeError fileWriteUnknown else.
AudioFileWriter::SampleFormat sampleFormatFor(int bitDepth);

}  // namespace RenderSupport
}  // namespace lumeret
