/*
 * Checks two operations on media files: stamp rewrites the identifier in a WAV's bext chunk in
 * place and returns whether it did, and cloneOrCopy gives a destination the content of a source.
 * The tests build files in a temporary folder and compare their bytes afterwards.
 */
#include "../WavTestSupport.h"

#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "transfer/destination/SpotDeliveryMedia.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumeret {
namespace {

using namespace testsupport;
using fixtures::SampleFormat;
using fixtures::WavBuilder;

TEST(SpotDeliveryMediaTest, StampGivesOnlyBroadcastWAVsAFreshIdentifier) {
    fixtures::TempDir dir;
    const auto withBext = dir / "b.wav";
    WavBuilder().format(SampleFormat::int16, 1, 48000).samples({fixtures::sine(100, 48000, 440)})
        .chunk("bext", fixtures::bextChunk("d", "o", "r", "2024-01-01", "00:00:00", 0, 1, Bytes(64, 0x22)))
        .write(withBext);
    const auto plain = dir / "p.wav";
    WavBuilder().format(SampleFormat::int16, 1, 48000).samples({fixtures::sine(100, 48000, 440)}).write(plain);
    // The same broadcast WAV bytes under another extension. The refusal below therefore depends on
    // the file name and not on the content.
    std::filesystem::copy_file(withBext, dir / "b.aif");

    const auto plainBytes = fixtures::readFileBytes(plain);
    EXPECT_FALSE(SpotDeliveryMedia::stamp(plain));
    // A false result also promises an untouched file, so the bytes are compared as well.
    EXPECT_EQ(fixtures::readFileBytes(plain), plainBytes);
    const auto aifBytes = fixtures::readFileBytes(dir / "b.aif");
    EXPECT_FALSE(SpotDeliveryMedia::stamp(dir / "b.aif"));
    EXPECT_EQ(fixtures::readFileBytes(dir / "b.aif"), aifBytes);
    EXPECT_FALSE(SpotDeliveryMedia::stamp(dir / "missing.wav"));

    // Makes the file read-only first. Stamping has to succeed anyway and leaves the owner's write
    // permission set.
    ASSERT_EQ(::chmod(withBext.c_str(), 0444), 0);
    const auto before = payloadOf(riffChunks(fixtures::readFileBytes(withBext)), "bext");
    EXPECT_TRUE(SpotDeliveryMedia::stamp(withBext));
    const auto after = payloadOf(riffChunks(fixtures::readFileBytes(withBext)), "bext");
    // The 64-byte UMID follows the description, originator, reference, date, time, time reference
    // and version: 256 + 32 + 32 + 10 + 8 + 8 + 2 = 348.
    EXPECT_NE(Bytes(after.begin() + 348, after.begin() + 412), Bytes(before.begin() + 348, before.begin() + 412));
    struct stat info {};
    ASSERT_EQ(::stat(withBext.c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IWUSR);
}

TEST(SpotDeliveryMediaTest, CloneOrCopyReplacesTheDestination) {
    fixtures::TempDir dir;
    fixtures::writeFileBytes(dir / "source", text("new content"));
    fixtures::writeFileBytes(dir / "destination", text("old"));
    SpotDeliveryMedia::cloneOrCopy(dir / "source", dir / "destination");
    EXPECT_EQ(fixtures::readFileBytes(dir / "destination"), text("new content"));
    // A missing source is an error, reported as NativeError, and not a false result as with stamp.
    EXPECT_THROW(SpotDeliveryMedia::cloneOrCopy(dir / "missing", dir / "other"), NativeError);
}

}  // namespace
}  // namespace lumeret
