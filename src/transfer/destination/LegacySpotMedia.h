#pragma once

#include <filesystem>

namespace lumeret {

// The question the transfer preparation asks of a WAV before an edit; shared with spot planning.
namespace LegacySpotMedia {

// Walks the top-level chunks of a RIFF/WAVE file: true at the first chunk other than "fmt ", "data",
// "fact", "JUNK", "PAD " and "FLLR", false at the end of the file. Throws PTSLError.execution for a
// short header, a file that is not RIFF/WAVE and a chunk running past the end; the file system's
// error when the file cannot be read.
bool hasMetadataChunks(const std::filesystem::path& url);

}  // namespace LegacySpotMedia
}  // namespace lumeret
