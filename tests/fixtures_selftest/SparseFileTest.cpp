/*
 * Writes a WAV file of more than 5 GiB whose audio is a hole, then reads back only its two ends to
 * check the headers and the trailing chunk. The second test covers sizes and extents that must be
 * refused.
 */
#include "fixtures/SparseFile.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace lumeret::fixtures;

namespace {

TEST(SparseFile, Rf64PastFourGiBHasRealHeadersAndAHole) {
    TempDir dir("lumeret-fixtures-sparse");
    const auto path = dir / "big.wav";
    const uint64_t frames = (5ull << 30) / 4;  // 5 GiB of 16-bit stereo
    WavBuilder b;
    b.container(Container::rf64).format(SampleFormat::int16, 2, 48000).dataHere().chunk("LIST", listInfoChunk({{"INAM", "x"}}));
    makeSparseWav(path, b, frames);

    const uint64_t dataBytes = frames * 4;
    // RIFF header 12, ds64 chunk 8 + 28, fmt chunk 8 + 16, data chunk header 8: 80 bytes before
    // the audio.
    const uint64_t headSize = 12 + 36 + 24 + 8;
    const uint64_t listSize = 8 + 4 + 8 + 2;
    EXPECT_EQ(std::filesystem::file_size(path), headSize + dataBytes + listSize);
    EXPECT_LT(allocatedBytes(path), 1u << 20);

    const auto head = readFileBytes(path, headSize);
    ASSERT_EQ(head.size(), headSize);
    EXPECT_EQ(readFourcc(head, 0), "RF64");
    // The RIFF size leaves out its own id and size field, hence the 8.
    EXPECT_EQ(readU64le(head, 20), headSize + dataBytes + listSize - 8);
    EXPECT_EQ(readU64le(head, 28), dataBytes);
    EXPECT_EQ(readU64le(head, 36), frames);
    EXPECT_EQ(readFourcc(head, 72), "data");
    // In RF64 the 32-bit data size is pinned to all ones and the real one stands in ds64.
    EXPECT_EQ(readU32le(head, 76), 0xFFFFFFFFu);

    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(headSize + dataBytes));
    std::string tail(listSize, '\0');
    in.read(tail.data(), static_cast<std::streamsize>(listSize));
    // The explicit length keeps the zero bytes inside the literal.
    EXPECT_EQ(tail, std::string("LIST\x0e\0\0\0INFOINAM\x02\0\0\0x\0", listSize));
}

TEST(SparseFile, PlainRiffRefusesMoreThanFourGiB) {
    TempDir dir("lumeret-fixtures-sparse");
    WavBuilder b;
    b.format(SampleFormat::int16, 2, 48000);
    // 2^30 frames of 4 bytes are exactly 4 GiB, one more than a 32-bit size can hold.
    EXPECT_THROW(makeSparseWav(dir / "too-big.wav", b, 1ull << 30), std::invalid_argument);
    EXPECT_THROW(writeSparseFile(dir / "x", 4, {{2, {1, 2, 3}}}), std::invalid_argument);
}

}  // namespace
