/*
 * Writes benchmark source files of several requested sizes and reads them back byte by byte, then
 * lets the delivery code stamp them in place. The offsets are fixed: a bext body starts at 44, the
 * data chunk at 646 and the audio at 654. The size checks must come before the stamp, because the
 * bytes read first are the baseline for what the stamp changed. The median used for the figures is
 * checked on its own.
 */
#include "selfcheck/bench/TransferBenchmark.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FixtureFiles.h"
#include "transfer/destination/SpotDeliveryMedia.h"

#include <QFile>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

// Reads a little-endian number; the caller must leave four bytes from the offset on. The bytes D2
// AB 0A 00 give 699346. Without the uint8_t casts a byte such as D2 would be negative where char
// is signed, and would fill the upper bits.
uint32_t u32At(const QByteArray& bytes, qsizetype at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
           uint32_t(uint8_t(bytes[at + 3])) << 24;
}

// The generated source must be a WAV the UMID stamp really rewrites: a header the chunk reader
// refuses would make every "+umid" figure a plain copy without anyone noticing.
TEST(TransferBenchmarkTest, TheGeneratedSourceHasTheFixedLengthAndTakesAFreshUMID) {
    struct Case {
        int64_t totalBytes;
        qsizetype fileBytes;
        uint32_t dataBytes;
    };
    // The header takes 654 bytes, so 700,000 leaves 699,346 for audio. An odd total loses its last
    // byte, 654 is a header with no audio, and 656 holds two bytes of it.
    const Case cases[] = {{700'000, 700'000, 699'346}, {700'001, 700'000, 699'346}, {654, 654, 0}, {656, 656, 2}};
    TemporaryFolder folder(QStringLiteral("lumeret-publish-test-"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.totalBytes);
        const QString path = folder.filePath(QStringLiteral("source-%1.wav").arg(c.totalBytes));
        const std::filesystem::path url(QFile::encodeName(path).toStdString());
        TransferBenchmark::makeWAV(url, c.totalBytes);
        const QByteArray before = readFixtureFile(path);
        ASSERT_EQ(before.size(), c.fileBytes);
        EXPECT_EQ(u32At(before, 4), uint32_t(c.fileBytes - 8));
        EXPECT_EQ(before.mid(646, 4), QByteArrayLiteral("data"));
        EXPECT_EQ(u32At(before, 650), c.dataBytes);
        EXPECT_EQ(before.mid(44 + 256, 8), QByteArray("Lumeret\0", 8));
        // The UMID field, 348 bytes into the bext body, must start out blank, or the comparison
        // after the stamp would prove nothing.
        EXPECT_EQ(before.mid(44 + 348, 64), QByteArray(64, '\0'));

        ASSERT_TRUE(SpotDeliveryMedia::stamp(url));
        const QByteArray after = readFixtureFile(path);
        EXPECT_NE(after.mid(44 + 348, 64), QByteArray(64, '\0'));
        EXPECT_EQ(after.size(), before.size());
    }
}

TEST(TransferBenchmarkTest, TheMedianIsTheUpperMiddleAndZeroForNone) {
    EXPECT_EQ(TransferBenchmark::median({}), 0.0);
    EXPECT_EQ(TransferBenchmark::median({4, 9}), 9.0);
    // Input need not be sorted: seven values in order have 4 at index 7 / 2 = 3, and {4, 9} takes
    // index 1.
    EXPECT_EQ(TransferBenchmark::median({7, 1, 6, 2, 5, 3, 4}), 4.0);
}

}  // namespace
}  // namespace lumeret
