#pragma once

#include "catalogue/metadata/EmbeddedWAVMetadata.h"
#include "platform/audio/AudioDescription.h"

#include <filesystem>
#include <optional>

namespace lumeret {

// What a scan needs of a new or changed file, from one open and, for nearly every file, one read.
struct AudioHeader {
    // Exactly what WAVMetadataReader::read gives for the file.
    EmbeddedWAVMetadata embedded;
    // The audio layer's description of a plain PCM or float WAV, RF64, BW64 or AIFF file, taken from its
    // chunks. Absent for every other file and for anything unusual in the chunks: the audio layer
    // describes those (AudioDescription::audioMetadata), so both routes always agree.
    std::optional<AudioTechnicalDescription> technical;
};

namespace AudioHeaderReader {

// An open, stat or read that the file system refuses throws its NativeError::fileRead
// (isFileReadFailure); a file whose bytes are not as expected gives no metadata or no description.
AudioHeader read(const std::filesystem::path& url);

}  // namespace AudioHeaderReader
}  // namespace lumeret
