#pragma once
// The one sound the spot and drag window tests select: a second of stereo tone at 48 kHz.
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumeret::spottest {

// An iXML document whose PROJECT element is never closed: its bytes are there, its meaning is not.
inline constexpr std::string_view malformedIXML = "<BWFXML><PROJECT>Film</BWFXML>";

// What the status line says once such a file has been spotted or prepared for a drag.
inline constexpr const char* malformedIXMLNotice =
    "The audio is ready, but its malformed iXML could not be interpreted. The iXML bytes were preserved. "
    "Re-export valid iXML from the recorder if you need track metadata.";

// With `ixml`, the file carries exactly that text as its iXML chunk.
inline void writeDoorCreak(const std::filesystem::path& file, std::optional<std::string_view> ixml = std::nullopt) {
    fixtures::WavBuilder builder;
    builder.format(fixtures::SampleFormat::int16, 2, 48000)
        .samples({fixtures::sine(48000, 48000, 220, 0.5), fixtures::sine(48000, 48000, 330, 0.5)});
    if (ixml) builder.chunk("iXML", fixtures::ixmlChunk(*ixml));
    builder.write(file);
}

}  // namespace lumeret::spottest
