/*
 * Builds small ID3v2.2, v2.3 and v2.4 tags in memory and checks what removingArtwork makes of
 * them. The helpers nest: a frame function wraps data in the header its version needs, tag() puts
 * the ten-byte tag header in front, and the result goes to the filter. Accepted input is compared
 * byte for byte with a tag built the same way without the pictures, so a stale size field shows up
 * as well as a lost frame. Refused input goes through failureOf, which turns the exception into
 * its reason text.
 */
#include "transfer/wav/ID3ArtworkFilter.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using ID3ArtworkFilter::FilterError;
using ID3ArtworkFilter::removingArtwork;

// Each cast to char keeps the low eight bits. The explicit length of 4 matters because size fields
// are full of zero bytes, at which a plain C string would end.
QByteArray bytes4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    const char raw[4] = {char(a), char(b), char(c), char(d)};
    return QByteArray(raw, 4);
}
// Spreads the value over four bytes of seven bits each, leaving the top bit of each clear: 300
// becomes 00 00 02 2C, as 2 * 128 + 44.
QByteArray synchsafe(uint32_t v) { return bytes4((v >> 21) & 0x7F, (v >> 14) & 0x7F, (v >> 7) & 0x7F, v & 0x7F); }
QByteArray be32(uint32_t v) { return bytes4(v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); }

// The size field counts the body only, without these ten header bytes.
QByteArray tag(int version, uint8_t flags, const QByteArray& body) {
    return QByteArray("ID3") + char(version) + char(0) + char(flags) + synchsafe(uint32_t(body.size())) + body;
}
// Version 2.2 frames have a six-byte header: three letters, a three-byte plain big-endian size and
// no flags.
QByteArray frame2(const char* id, const QByteArray& data) {
    const auto n = uint32_t(data.size());
    return QByteArray(id, 3) + char(n >> 16) + char(n >> 8) + char(n) + data;
}
QByteArray frame3(const char* id, const QByteArray& data) {
    return QByteArray(id, 4) + be32(uint32_t(data.size())) + QByteArray(2, '\0') + data;
}
// Differs from frame3 only in the size coding, which shows from 128 bytes up: 200 is 00 00 01 48
// here and 00 00 00 C8 there.
QByteArray frame4(const char* id, const QByteArray& data) {
    return QByteArray(id, 4) + synchsafe(uint32_t(data.size())) + QByteArray(2, '\0') + data;
}

// The marker text equals none of the expected reasons, so an input wrongly accepted fails the
// comparison. Other exception types pass through to the test runner.
QString failureOf(const QByteArray& input) {
    try {
        removingArtwork(input);
    } catch (const FilterError& e) {
        return e.reason();
    }
    return QStringLiteral("<accepted>");
}

TEST(ID3ArtworkFilter, RemovesPictureFramesAndKeepsPaddingAndTrailingBytes) {
    const QByteArray title = frame3("TIT2", QByteArray("\x03Take 4", 7));
    const QByteArray picture = frame3("APIC", QByteArray(300, '\x55'));
    const QByteArray padding(100, '\0');
    const QByteArray input = tag(3, 0, title + picture + padding) + QByteArray("after-tag");

    const QByteArray output = removingArtwork(input);
    EXPECT_EQ(output, tag(3, 0, title + padding) + QByteArray("after-tag"));
    // The title takes 10 + 7 bytes and the padding 100, so the size drops from 427 to 117. The
    // trailing "after-tag" is not counted.
    const QByteArray size = output.mid(6, 4);
    EXPECT_EQ(size, synchsafe(uint32_t(title.size() + padding.size())));
    EXPECT_EQ(input.size() - output.size(), 10 + 300);
}

TEST(ID3ArtworkFilter, ReturnsTheInputUnchangedWithoutPictures) {
    const QByteArray input = tag(4, 0, frame4("TIT2", "\x03x") + frame4("TPE1", "\x03y")) + QByteArray("tail");
    EXPECT_EQ(removingArtwork(input), input);
    const QByteArray empty = QByteArray("ID3\x03\x00\x00\x00\x00\x00\x00", 10);
    EXPECT_EQ(removingArtwork(empty), empty);
}

TEST(ID3ArtworkFilter, Version2DropsPICFramesOnly) {
    const QByteArray kept = frame2("TT2", "\x00name") + frame2("COM", "\x00eng\x00hi");
    const QByteArray input = tag(2, 0, frame2("PIC", QByteArray(40, 'p')) + kept + frame2("PIC", "x"));
    EXPECT_EQ(removingArtwork(input), tag(2, 0, kept));
}

TEST(ID3ArtworkFilter, Version4RemovesApicAndKeepsExtendedHeader) {
    // In version 2.4 the extended size includes its own four bytes, so 6 covers the whole header.
    // Version 2.3 below leaves them out, and its 6 means ten bytes in all.
    const QByteArray extended = synchsafe(6) + QByteArray("\x01\x00", 2);
    const QByteArray title = frame4("TIT2", "\x03hello");
    const QByteArray input = tag(4, 0x40, extended + frame4("APIC", QByteArray(200, 'a')) + title);
    EXPECT_EQ(removingArtwork(input), tag(4, 0x40, extended + title));

    const QByteArray extended3 = be32(6) + QByteArray(6, '\0');
    const QByteArray input3 = tag(3, 0x40 | 0x20, extended3 + frame3("APIC", "zz") + title.left(4) + be32(6) +
                                                      QByteArray(2, '\0') + "\x03hello");
    EXPECT_EQ(removingArtwork(input3), tag(3, 0x60, extended3 + title.left(4) + be32(6) + QByteArray(2, '\0') + "\x03hello"));
}

TEST(ID3ArtworkFilter, RefusesEveryUnsafeLayoutWithItsReason) {
    const QByteArray ok = frame3("TIT2", "\x03x");
    QByteArray badSynchsafe = tag(4, 0, frame4("TIT2", "\x03x"));
    // Offset 14 is the first size byte of the first frame, after the tag header and the
    // four-letter identifier.
    badSynchsafe[10 + 4] = char(0x80);
    QByteArray truncatedTag = tag(3, 0, ok);
    truncatedTag.chop(1);
    QByteArray bigSize = tag(3, 0, ok);
    // Declares 127 body bytes where only 12 follow.
    bigSize[9] = char(0x7F);

    // Most rows break one rule in an otherwise well-formed tag, so the reason also shows which
    // check stopped it.
    const struct {
        const char* name;
        QByteArray input;
        const char* reason;
    } cases[] = {
        {"short", QByteArray("ID3\x03\x00\x00", 6), "Missing or truncated ID3 header"},
        {"magic", QByteArray("TAG\x03\x00\x00\x00\x00\x00\x00", 10), "Missing or truncated ID3 header"},
        {"version 5", QByteArray("ID3\x05\x00\x00\x00\x00\x00\x00", 10), "Unsupported ID3 version"},
        {"revision", QByteArray("ID3\x03\x01\x00\x00\x00\x00\x00", 10), "Unsupported ID3 version"},
        {"v3 reserved 0x10", tag(3, 0x10, ok), "Reserved ID3 header flags are set"},
        {"v2 reserved 0x20", tag(2, 0x20, ok), "Reserved ID3 header flags are set"},
        {"v4 reserved 0x01", tag(4, 0x01, ok), "Reserved ID3 header flags are set"},
        {"unsynchronisation", tag(3, 0x80, ok), "Global ID3 unsynchronization is not safely parseable"},
        {"footer", tag(4, 0x10, ok), "ID3 footer requires separate parsing"},
        {"tag size high bit", QByteArray("ID3\x03\x00\x00\x80\x00\x00\x00", 10), "Invalid synchsafe integer"},
        {"tag truncated", truncatedTag, "ID3 tag is truncated"},
        {"tag size past end", bigSize, "ID3 tag is truncated"},
        {"v2 compression", tag(2, 0x40, frame2("TT2", "x")), "Compressed ID3v2.2 tags are unsupported"},
        {"extended header in tiny tag", tag(3, 0x40, QByteArray(3, '\0')), "Invalid extended header"},
        {"v3 extended size 5", tag(3, 0x40, be32(5) + QByteArray(10, '\0')), "Invalid ID3v2.3 extended header size"},
        {"v3 extended size too big", tag(3, 0x40, be32(20) + QByteArray(10, '\0')), "Invalid ID3v2.3 extended header size"},
        {"v4 extended size 4", tag(4, 0x40, synchsafe(4) + QByteArray(4, '\0')), "Invalid ID3v2.4 extended header size"},
        {"v4 extended size too big", tag(4, 0x40, synchsafe(64) + QByteArray(4, '\0')), "Invalid ID3v2.4 extended header size"},
        {"padding then data", tag(3, 0, ok + QByteArray(5, '\0') + "x" + QByteArray(4, '\0')), "Nonzero data after ID3 padding"},
        {"frame header crosses end", tag(3, 0, ok + "TPE"), "Truncated ID3 frame header"},
        {"lower-case identifier", tag(3, 0, frame3("Tit2", "\x03x")), "Invalid ID3 frame identifier"},
        {"frame too long", tag(3, 0, QByteArray("TIT2") + be32(50) + QByteArray(2, '\0') + "abc"), "ID3 frame exceeds tag bounds"},
        {"v4 frame size high bit", badSynchsafe, "Invalid synchsafe integer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(c.input), QString::fromLatin1(c.reason)) << c.name;
    }
}

TEST(ID3ArtworkFilter, AcceptsExperimentalFlagInVersion3) {
    // The same 0x20 bit is refused in a version 2 tag in the table above.
    const QByteArray input = tag(3, 0x20, frame3("TIT2", "\x03x") + frame3("APIC", "p"));
    EXPECT_EQ(removingArtwork(input), tag(3, 0x20, frame3("TIT2", "\x03x")));
}

}  // namespace
}  // namespace lumeret
