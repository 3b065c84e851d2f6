#pragma once

#include "fixtures/ByteWriter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumeret::fixtures::selftest {

struct FoundChunk {
    std::size_t offset = 0;  // of the payload
    uint32_t size = 0;
};

// Independent chunk walk over a RIFF-style file (12-byte header, 8-byte chunk headers, even padding).
inline std::optional<FoundChunk> findChunk(const std::vector<uint8_t>& b, const std::string& id, bool bigEndian) {
    std::size_t pos = 12;
    while (pos + 8 <= b.size()) {
        const uint32_t size = bigEndian ? readU32be(b, pos + 4) : readU32le(b, pos + 4);
        if (readFourcc(b, pos) == id) return FoundChunk{pos + 8, size};
        pos += 8 + uint64_t{size} + (size % 2);
    }
    return std::nullopt;
}

inline std::vector<uint8_t> slice(const std::vector<uint8_t>& b, std::size_t offset, std::size_t count) {
    return {b.begin() + static_cast<std::ptrdiff_t>(offset), b.begin() + static_cast<std::ptrdiff_t>(offset + count)};
}

}  // namespace lumeret::fixtures::selftest
