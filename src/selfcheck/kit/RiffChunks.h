#pragma once

#include <QByteArray>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace lumeret {

// Chunks of a RIFF/WAVE file as the file states them, read without the audio layer.

// The payload of the first chunk with that id after the 12-byte header; nothing for a file shorter than
// 20 bytes, or when a chunk before it runs past the end.
std::optional<QByteArray> riffChunk(const char (&id)[5], const std::filesystem::path& url);
// The speaker mask of a WAVE_FORMAT_EXTENSIBLE "fmt " chunk; nothing for any other format.
std::optional<uint32_t> fmtChannelMask(const std::filesystem::path& url);

}  // namespace lumeret
