#pragma once

#include <filesystem>

namespace lumeret {

// Pitch rendering of a whole file, keeping its duration or like a tape.
namespace PitchRender {

// Writes the pitched source to output at the bit depth; throws NativeError (the pitch domain for a
// pitch that cannot be processed).
void render(const std::filesystem::path& source, const std::filesystem::path& output, float semitones,
            bool preservesDuration, int bitDepth);

}  // namespace PitchRender
}  // namespace lumeret
