#pragma once
// The WAV metadata reader's walk over a file already opened, shared with the header reader so that
// both give the same metadata from one open.
#include "catalogue/metadata/EmbeddedWAVMetadata.h"

#include <filesystem>

namespace lumeret {

class HeadedFile;

namespace WAVMetadataReader {

// True for the extensions whose files the reader looks into (".wav", ".wave", ".bwf", any case).
bool readsExtension(const std::filesystem::path& url);
// What read(url) gives, from a file the caller opened (whatever its extension).
EmbeddedWAVMetadata readOpened(const HeadedFile& file);

}  // namespace WAVMetadataReader
}  // namespace lumeret
