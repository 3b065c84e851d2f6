/*
 * Checks the on-disk form of a cached waveform, the name it is stored under and how reading an
 * entry marks it as used. encode() and decode() are exercised on byte vectors alone: a 40-byte
 * little-endian header, then the base level's minima, maxima and RMS as 16-bit values, from which
 * decoding rebuilds the upper levels. The naming tests recompute the expected hash independently
 * and vary one part of a file's identity at a time. The fixture runs two caches with different
 * format versions in separate folders.
 */
#include "audition/waveform/WaveformCache.h"

#include "../AudioFixtures.h"
#include "fixtures/TempDir.h"
#include "platform/NativeError.h"
#include "platform/Preferences.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace lumeret {
namespace {

using fixtures::TempDir;

PeakLevel level(int64_t samplesPerBin, int channels, int64_t count, int seed = 0) {
    PeakLevel base;
    base.samplesPerBin = samplesPerBin;
    base.count = count;
    for (int c = 0; c < channels; ++c) {
        std::vector<int16_t> minima, maxima, rms;
        for (int64_t i = 0; i < count; ++i) {
            // The remainder keeps v at 19,999 or less, so v and -v both fit in 16 bits. Bins and
            // channels get different values, which exposes swapped data: channel 1, bin 2 has v =
            // 2 × 37 + 101 = 175, stored as -175, 175 and 87.
            const auto v = static_cast<int16_t>((i * 37 + c * 101 + seed) % 20000);
            minima.push_back(static_cast<int16_t>(-v));
            maxima.push_back(v);
            rms.push_back(static_cast<int16_t>(v / 2));
        }
        base.minima.push_back(minima);
        base.maxima.push_back(maxima);
        base.rms.push_back(rms);
    }
    return base;
}

void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        // Shifting writes the lowest byte first whatever the host's byte order, as the file format
        // demands.
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void put64(std::vector<uint8_t>& bytes, size_t offset, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint64_t fnv1a(const std::string& text) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    // The bytes must be unsigned: a signed char above 0x7F would be sign-extended and flip the
    // upper bits of the hash. The multiplication is meant to wrap at 64 bits.
    for (const unsigned char byte : text) {
        hash = (hash ^ byte) * 0x100000001b3ULL;
    }
    return hash;
}

void setModified(const std::filesystem::path& path, time_t seconds, long nanoseconds) {
    // The first entry is the access time, the second the modification time. The nanoseconds matter
    // because the fraction becomes part of the cache file name.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

int64_t modifiedSeconds(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mtim.tv_sec;
}

TEST(WaveformCacheFileTest, EncodesTheFileByteForByte) {
    PeakLevel base;
    base.samplesPerBin = 256;
    base.count = 2;
    base.minima = {{-1, -300}};
    base.maxima = {{2, 0x1234}};
    base.rms = {{3, 32767}};
    // 300 frames at 256 per bin need two bins. Together with the 40-byte header the file is 40 + 2
    // bins × 3 arrays × 2 bytes = 52 bytes.
    const PeakPyramid pyramid(base, 1, 48000, 300, 300);
    const std::vector<uint8_t> expected{
        'T',  'W',  'F',  '1',                            // magic
        0x02, 0x00, 0x00, 0x00,                           // format version
        0x01, 0x00, 0x00, 0x00,                           // channels
        0x00, 0x01, 0x00, 0x00,                           // samples per bin
        0x2C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   // total frames 300
        0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0xE7, 0x40,   // 48000.0
        0x02, 0x00, 0x00, 0x00,                           // bin count
        0x00, 0x00, 0x00, 0x00,                           // reserved
        0xFF, 0xFF, 0xD4, 0xFE,                           // minima -1, -300
        0x02, 0x00, 0x34, 0x12,                           // maxima 2, 0x1234
        0x03, 0x00, 0xFF, 0x7F,                           // rms 3, 32767
    };
    // The second argument is the format version, which appears in bytes 4 to 7.
    EXPECT_EQ(WaveformCache::encode(pyramid, 2), expected);

    const SharedPeakPyramid decoded = WaveformCache::decode(expected, 2);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->levels()[0], base);
    EXPECT_EQ(decoded->sampleRate(), 48000);
    EXPECT_EQ(decoded->validFrames(), 300);
}

TEST(WaveformCacheFileTest, RoundTripRebuildsTheUpperLevels) {
    // 100 bins with a short last one: 25,400 frames at 256 per bin.
    const PeakPyramid original(level(256, 3, 100), 3, 44100, 25'400, 25'400);
    // The file holds just the base level, so the equality below also proves that decoding derives
    // the same upper levels. The short last bin matters here: it has 25,400 - 99 × 256 = 56
    // frames, and its weight must come from the total frame count.
    const SharedPeakPyramid decoded = WaveformCache::decode(WaveformCache::encode(original, 2), 2);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->channels(), 3);
    EXPECT_EQ(decoded->totalFrames(), 25'400);
    EXPECT_EQ(decoded->sampleRate(), 44100);
    ASSERT_EQ(decoded->levels().size(), 3u);  // 100, 25, 7
    EXPECT_EQ(decoded->levels(), original.levels());

    // 64 channels is the largest count accepted; 65 is refused in the next test. 300 frames at 128
    // per bin round up to 3 bins.
    const PeakPyramid wide(level(128, 64, 3), 64, 96000, 300, 300);
    EXPECT_TRUE(WaveformCache::decode(WaveformCache::encode(wide, 2), 2));
}

TEST(WaveformCacheFileTest, InvalidFilesAreRejected) {
    // The starting point has 1,000 frames, hence 4 bins, and is 40 + 2 channels × 4 bins × 6 bytes
    // = 88 bytes long. The helpers below patch one header field in a fresh copy, so a rejection
    // can be traced to that field.
    const std::vector<uint8_t> valid = WaveformCache::encode(PeakPyramid(level(256, 2, 4), 2, 48000, 1000, 1000), 2);
    ASSERT_TRUE(WaveformCache::decode(valid, 2));
    const auto withDouble = [&](size_t offset, double value) {
        auto bytes = valid;
        uint64_t bits;
        // memcpy takes the double's bit pattern without breaking aliasing rules; put64 then writes
        // it in little-endian order.
        std::memcpy(&bits, &value, 8);
        put64(bytes, offset, bits);
        return bytes;
    };
    const auto with32 = [&](size_t offset, uint32_t value) {
        auto bytes = valid;
        put32(bytes, offset, value);
        return bytes;
    };
    const auto with64 = [&](size_t offset, uint64_t value) {
        auto bytes = valid;
        put64(bytes, offset, value);
        return bytes;
    };
    std::vector<uint8_t> plist(valid);
    std::memcpy(plist.data(), "bplist00", 8);
    std::vector<uint8_t> oneShort(valid.begin(), valid.end() - 1);
    std::vector<uint8_t> trailing(valid);
    trailing.push_back(0);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The header must agree with itself and with the length of the data: 1,000 frames allow
    // neither 3 nor 5 bins. The total near the 64-bit limit would overflow if it were rounded up
    // by adding 255, so it has to be refused before that sum is made.
    for (const Case& c : std::vector<Case>{
             {"property list", plist},
             {"one byte short", oneShort},
             {"one trailing byte", trailing},
             {"header only", std::vector<uint8_t>(valid.begin(), valid.begin() + 40)},
             {"shorter than a header", std::vector<uint8_t>(valid.begin(), valid.begin() + 39)},
             {"other version", with32(4, 3)},
             {"no channels", with32(8, 0)},
             {"65 channels", with32(8, 65)},
             {"1024 per bin", with32(12, 1024)},
             {"negative total", with64(16, static_cast<uint64_t>(-1000))},
             {"total near the 64-bit limit", with64(16, 0x7FFFFFFFFFFFFF80ULL)},
             {"zero total", with64(16, 0)},
             {"zero rate", withDouble(24, 0.0)},
             {"NaN rate", withDouble(24, std::nan(""))},
             {"no bins", with32(32, 0)},
             {"one bin too many", with32(32, 5)},
             {"one bin too few", with32(32, 3)},
         }) {
        EXPECT_FALSE(WaveformCache::decode(c.bytes, 2)) << c.name;
    }
    // A well-formed file is still refused when the reader expects another version.
    EXPECT_FALSE(WaveformCache::decode(valid, 3));
}

class WaveformCacheNamingTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so both caches are gone before the preferences they
    // use and the folder they write to.
    TempDir dir;
    Preferences preferences{QString()};
    WaveformCache cache{dir / "Waveforms", 2, preferences};
    WaveformCache otherVersion{dir / "Waveforms3", 3, preferences};
};

TEST_F(WaveformCacheNamingTest, NameHashesPathSizeDateVersionAndBase) {
    // Tests the local hash first, so that a mistake in it is not taken for a wrong cache name.
    ASSERT_EQ(fnv1a(""), 0xcbf29ce484222325ULL);  // the reference vectors of FNV-1a 64
    ASSERT_EQ(fnv1a("a"), 0xaf63dc4c8601ec8cULL);

    const auto audio = dir / "take.wav";
    testing::writeWav(audio, fixtures::SampleFormat::int16, 1, 48000, {{0.0, 0.1, 0.2}});
    const auto size = std::filesystem::file_size(audio);
    setModified(audio, 1'700'000'000, 500'000'000);
    // The date is written in decimal seconds with at least one digit after the point: 500,000,000
    // ns gives .5 and a whole second gives .0. Version and samples per bin complete the identity.
    const std::string identity = audio.string() + "|" + std::to_string(size) + "|1700000000.5|v2|256";
    EXPECT_EQ(cache.cacheFileName(audio, 256), QString::number(fnv1a(identity), 16) + ".twf");

    setModified(audio, 12, 0);
    const std::string whole = audio.string() + "|" + std::to_string(size) + "|12.0|v2|512";
    EXPECT_EQ(cache.cacheFileName(audio, 512), QString::number(fnv1a(whole), 16) + ".twf");
    // The hash is plain hexadecimal without padding, so the name does not start with a zero and
    // its length can vary.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9a-f][0-9a-f]*\\.twf$")).match(cache.cacheFileName(audio, 128)).hasMatch());
}

TEST_F(WaveformCacheNamingTest, EveryPartOfTheIdentityChangesTheName) {
    const auto audio = dir / "take.wav";
    testing::writeWav(audio, fixtures::SampleFormat::int16, 1, 48000, {{0.0, 0.1, 0.2}});
    setModified(audio, 1'700'000'000, 0);
    const QString name = cache.cacheFileName(audio, 256);
    // A set drops duplicates, so four names remain only if each variation gives a different one.
    const std::set<QString> names{name, cache.cacheFileName(audio, 128), cache.cacheFileName(audio, 512),
                                  otherVersion.cacheFileName(audio, 256)};
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(cache.cacheFileName(audio, 256), name);

    setModified(audio, 1'700'000'001, 0);
    EXPECT_NE(cache.cacheFileName(audio, 256), name);
    testing::writeWav(audio, fixtures::SampleFormat::int16, 1, 48000, {{0.0, 0.1, 0.2, 0.3}});
    // Restores the earlier date so that the size, one sample larger, is the one part that differs.
    setModified(audio, 1'700'000'000, 0);
    EXPECT_NE(cache.cacheFileName(audio, 256), name);

    // Size and date come from the file itself, so a file that does not exist has no name and
    // raises an error.
    EXPECT_THROW(cache.cacheFileName(dir / "missing.wav", 256), NativeError);
}

TEST_F(WaveformCacheNamingTest, ReadingAValidEntryMarksItRecentlyUsed) {
    const auto folder = cache.directory();
    const PeakPyramid pyramid(level(256, 1, 20), 1, 48000, 5000, 5000);
    testing::writeBytes(folder / "abc.twf", WaveformCache::encode(pyramid, 2));
    testing::writeBytes(folder / "bad.twf", {'T', 'W', 'F', '1'});
    // Both entries start with the same old date; whichever is touched later can be told apart by
    // it.
    setModified(folder / "abc.twf", 1'000'000'000, 0);
    setModified(folder / "bad.twf", 1'000'000'000, 0);

    const SharedPeakPyramid entry = cache.readEntry(QStringLiteral("abc.twf"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->levels(), pyramid.levels());
    EXPECT_FALSE(cache.readEntry(QStringLiteral("bad.twf")));
    EXPECT_FALSE(cache.readEntry(QStringLiteral("none.twf")));
    // Looks in the other cache's own folder, where no such entry exists.
    EXPECT_FALSE(otherVersion.readEntry(QStringLiteral("abc.twf")));
    // The new date is written by queued work, so the check has to wait for it.
    cache.waitForQueuedWorkForTesting();
    EXPECT_GT(modifiedSeconds(folder / "abc.twf"), 1'600'000'000);
    EXPECT_EQ(modifiedSeconds(folder / "bad.twf"), 1'000'000'000);
    EXPECT_TRUE(std::filesystem::exists(folder / "bad.twf"));  // an invalid file stays until rebuilt or trimmed
}

}  // namespace
}  // namespace lumeret
