#pragma once

#include <filesystem>

namespace lumeret {

// The file operations behind every delivered copy: copy-on-write cloning and a fresh broadcast-wave
// identifier. They live with the transfer renderer, which needs them, so that spot planning (above
// it) shares the same ones.
namespace SpotDeliveryMedia {

// Removes a file at the destination (a failed removal throws), then clones the source there, or
// copies it where the file system cannot clone. Throws the file system's error (NativeError).
void cloneOrCopy(const std::filesystem::path& source, const std::filesystem::path& destination);

// Adds the owner-write permission when it is missing; errors are ignored.
void makeWritable(const std::filesystem::path& url);

// For a file with a WAV extension that has a bext chunk: makes it writable and writes a fresh unique
// UMID into that chunk in place, answering true. Answers false, changing nothing, for other files,
// for WAVs without bext and when the bext test itself fails. Throws the chunk reader's and the UMID
// writer's errors.
bool stamp(const std::filesystem::path& url);

}  // namespace SpotDeliveryMedia
}  // namespace lumeret
