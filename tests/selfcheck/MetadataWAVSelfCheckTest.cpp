#include "selfcheck/media/MetadataWAVSelfCheck.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

// The fixture's sizes are what the check's texts promise: 230, 198 and 74 bytes for iXML of 176, 144
// and 20 bytes, and an odd text gains a pad byte.
TEST(MetadataWAVSelfCheckTest, TheFixtureWAVHasTheRIFFLayoutOfItsText) {
    const QByteArray wave = MetadataWAVSelfCheck::makeWave(QStringLiteral("<BWFXML><TRACK_LIST>"));
    EXPECT_EQ(wave.size(), 74);
    EXPECT_EQ(wave.left(4), "RIFF");
    EXPECT_EQ(quint8(wave[4]) | quint8(wave[5]) << 8, 66);
    EXPECT_EQ(wave.mid(36, 4), "iXML");
    EXPECT_EQ(wave.mid(64, 4), "data");
    EXPECT_EQ(MetadataWAVSelfCheck::makeWave(QString(176, QLatin1Char('x'))).size(), 230);
    EXPECT_EQ(MetadataWAVSelfCheck::makeWave(QString(21, QLatin1Char('x'))).size(), 74 + 2);
}

}  // namespace
}  // namespace lumeret
