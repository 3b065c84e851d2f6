/*
 * Exercises the parts of MetadataWAVConformer that archive a WAV's bext chunk as mvBX and that
 * stamp a new UMID into bext. Each test builds a WAV in memory, writes it to a temporary folder,
 * runs one operation and parses the resulting file again to compare chunk order and payloads.
 * archiveOriginalBext writes to a destination path, while assignUniqueBextUMID and
 * addUniqueBextUMIDIfMissing change the file in place. assignUniqueBextUMID also takes a chunk
 * list from parse, which has to describe the file as it is at that moment. Refusals are checked
 * for their message and for leaving the files as they were.
 */
#include "../WavTestSupport.h"

#include "fixtures/SparseFile.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace testsupport;
using fixtures::WavBuilder;
namespace MWC = MetadataWAVConformer;

// The prefix tells the conformer's own errors from those reported as "id3" or "native". The text
// is decoded as UTF-8 because some messages contain accented letters.
QString conformer(const char* message) { return QStringLiteral("conformer: ") + QString::fromUtf8(message); }

// Lays out a bext by fixed offsets: description at 0, little-endian version at 346, UMID from 348.
// A UMID that runs past the body is cut off rather than written outside it. The size must be at
// least 10, the length of the description, which is copied without a check.
Bytes bextBody(size_t size, uint16_t version, const Bytes& umid = {}) {
    Bytes b(size, 0);
    const std::string description = "Archive me";
    std::copy(description.begin(), description.end(), b.begin());
    if (size >= 348) {
        b[346] = uint8_t(version);
        b[347] = uint8_t(version >> 8);
    }
    for (size_t i = 0; i < umid.size() && 348 + i < size; ++i) b[348 + i] = umid[i];
    return b;
}

// Takes the 64 bytes from 348 up to 412, so the file needs a bext of at least 412 bytes.
Bytes umidOf(const Bytes& file) {
    const auto chunks = riffChunks(file);
    const Bytes& bext = payloadOf(chunks, "bext");
    return Bytes(bext.begin() + 348, bext.begin() + 412);
}

class BextArchive : public ::testing::Test {
protected:
    fixtures::TempDir dir{"bext-archive"};
    std::filesystem::path write(const Bytes& b, const std::string& name) { return writeFile(dir, name, b); }
    // Searches subfolders too, since some destinations lie in folders below the temporary one.
    bool noPartialFiles() {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            if (entry.path().extension() == ".partial") return false;
        }
        return true;
    }
};

TEST_F(BextArchive, PlainRiffGetsTheArchiveAppendedAfterData) {
    const Bytes bext = bextBody(603, 1);
    const Bytes source = WavBuilder().rawData(Bytes(40, 3)).chunk("bext", bext).build();
    const auto sourcePath = write(source, "plain.wav");
    // Neither folder exists yet, so the call has to create both.
    const auto destination = dir / "made" / "here" / "archived.wav";
    EXPECT_EQ(MWC::archiveOriginalBext(sourcePath, destination), destination);

    const Bytes out = fixtures::readFileBytes(destination);
    const auto chunks = riffChunks(out);
    EXPECT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "bext", "data", "mvBX"}));
    EXPECT_EQ(payloadOf(chunks, "mvBX"), bext);
    // Everything after the RIFF size field is carried over byte for byte, which shows that
    // appending moves no existing chunk.
    EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + long(source.size())), Bytes(source.begin() + 8, source.end()));
    // The RIFF size grows by 612: eight bytes of chunk header, 603 of payload and one pad byte,
    // because 603 is odd.
    EXPECT_EQ(fixtures::readU32le(out, 4), fixtures::readU32le(source, 4) + 8 + 603 + 1);
    EXPECT_EQ(fixtures::readFileBytes(sourcePath), source);
    EXPECT_TRUE(noPartialFiles());
}

TEST_F(BextArchive, FillersAndForeignContainersAreRewrittenChunkByChunk) {
    const Bytes bext = bextBody(602, 1);
    // The tag size 0x15 is 21: eleven bytes for TIT2 with one data byte and ten for an empty APIC.
    // The strings get explicit lengths because they contain zero bytes.
    const Bytes id3 = text(std::string("ID3\x03\x00\x00\x00\x00\x00\x15", 10) + "TIT2" + std::string("\x00\x00\x00\x01\x00\x00", 6) +
                           "x" + "APIC" + std::string("\x00\x00\x00\x00\x00\x00", 6));
    const Bytes source = WavBuilder().rawData(Bytes(40, 3)).chunk("JUNK", Bytes(5, 0)).chunk("covr", Bytes(4, 1))
                             .chunk("bext", bext).chunk("ID3 ", id3).dataHere().chunk("LIST", text("INFO"))
                             .build();
    MWC::archiveOriginalBext(write(source, "junk.wav"), dir / "rewritten.wav");
    const auto chunks = riffChunks(fixtures::readFileBytes(dir / "rewritten.wav"));
    // JUNK and covr are gone, and the archive now sits directly before bext instead of at the end.
    EXPECT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "mvBX", "bext", "ID3 ", "data", "LIST"}));
    EXPECT_EQ(payloadOf(chunks, "mvBX"), bext);
    EXPECT_EQ(payloadOf(chunks, "bext"), bext);
    // With the APIC frame removed, the tag size falls from 21 to 11, or 0x0B.
    EXPECT_EQ(payloadOf(chunks, "ID3 "),
              text(std::string("ID3\x03\x00\x00\x00\x00\x00\x0B", 10) + "TIT2" + std::string("\x00\x00\x00\x01\x00\x00", 6) + "x"));
    EXPECT_EQ(payloadOf(chunks, "data"), Bytes(40, 3));

    const Bytes rf64 = WavBuilder().container(fixtures::Container::rf64).rawData(Bytes(40, 4)).chunk("bext", bext).build();
    MWC::archiveOriginalBext(write(rf64, "rf64.wav"), dir / "classic.wav");
    const auto classic = riffChunks(fixtures::readFileBytes(dir / "classic.wav"));
    // The RF64 source comes out with no ds64 in its chunk list.
    EXPECT_EQ(idsOf(classic), (std::vector<std::string>{"fmt ", "mvBX", "bext", "data"}));
    EXPECT_EQ(payloadOf(classic, "data"), Bytes(40, 4));
    EXPECT_TRUE(noPartialFiles());
}

TEST_F(BextArchive, AnExistingArchiveIsKeptAndNeverDoubled) {
    // The 9, 9 makes the stored archive differ from the current bext, so overwriting it or adding
    // a second one would be noticed.
    const Bytes first = bextBody(602, 1, {9, 9});
    const Bytes source = WavBuilder().rawData(Bytes(8, 0)).chunk("bext", bextBody(602, 1)).chunk("mvBX", first).build();
    const auto path = write(source, "archived.wav");
    // The extra "." names the same file by another spelling. With an archive already present this
    // is accepted, the file stays as it is and the path comes back as it was given.
    EXPECT_EQ(MWC::archiveOriginalBext(path, dir / "." / "archived.wav"), dir / "." / "archived.wav");
    EXPECT_EQ(fixtures::readFileBytes(path), source);
    MWC::archiveOriginalBext(path, dir / "copy.wav");
    EXPECT_EQ(fixtures::readFileBytes(dir / "copy.wav"), source);

    // Without an archive, onto itself or onto any existing file, the final move fails and nothing changes.
    const Bytes plain = WavBuilder().rawData(Bytes(8, 0)).chunk("bext", bextBody(602, 1)).build();
    const auto plainPath = write(plain, "plain.wav");
    // Only the first six letters are compared, which leaves the rest of the system's message open.
    EXPECT_EQ(failureOf([&] { MWC::archiveOriginalBext(plainPath, plainPath); }).left(6), QStringLiteral("native"));
    EXPECT_EQ(failureOf([&] { MWC::archiveOriginalBext(plainPath, path); }).left(6), QStringLiteral("native"));
    EXPECT_EQ(fixtures::readFileBytes(plainPath), plain);
    EXPECT_EQ(fixtures::readFileBytes(path), source);
    EXPECT_TRUE(noPartialFiles());
}

TEST_F(BextArchive, RefusalsLeaveNothingAtTheDestination) {
    const auto noBext = write(WavBuilder().rawData(Bytes(8, 0)).build(), "nobext.wav");
    const auto badID3 = write(WavBuilder().rawData(Bytes(8, 0)).chunk("bext", bextBody(602, 1)).chunk("id3 ", text("ID3\x09")).build(), "id3.wav");
    // One byte over the limit and without an ID3 signature. The expected message is the one about
    // size, so the length is checked before the content is parsed.
    Bytes hugeTag(16 * 1024 * 1024 + 1, 0);
    const auto bigID3 = write(WavBuilder().rawData(Bytes(8, 0)).chunk("bext", bextBody(602, 1)).chunk("ID3 ", hugeTag).build(), "big.wav");
    const auto plain = write(WavBuilder().rawData(Bytes(8, 0)).chunk("bext", bextBody(602, 1)).chunk("JUNK", Bytes(2, 0)).build(), "p.wav");
    // The last destination has a name of 224 characters. The failure expected there concerns the
    // temporary file, not the destination itself.
    const struct {
        const char* name;
        std::filesystem::path source;
        std::filesystem::path destination;
        QString failure;
    } cases[] = {
        {"no bext", noBext, dir / "a.wav", conformer("El WAV fuente no contiene BEXT.")},
        {"ID3 refused", badID3, dir / "b.wav", QStringLiteral("id3: Missing or truncated ID3 header")},
        {"ID3 over 16 MiB", bigID3, dir / "c.wav",
         conformer("El bloque ID3 supera 16 MiB; no se puede excluir la carátula de forma segura.")},
        {"temporary name too long", plain, dir / (std::string(220, 'x') + ".wav"), conformer("No se pudo crear el WAV temporal.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { MWC::archiveOriginalBext(c.source, c.destination); }), c.failure) << c.name;
        EXPECT_FALSE(std::filesystem::exists(c.destination)) << c.name;
    }
    EXPECT_TRUE(noPartialFiles());
}

TEST_F(BextArchive, HugeRF64DataCannotBeArchivedAsClassicRiff) {
    const auto source = dir / "huge.wav";
    // The length is divided by four, so it counts four-byte units: 2^30 + 16 of them make 4 GiB
    // plus 64 bytes. The file is sparse, so little of that takes up disk space.
    fixtures::makeSparseWav(source, WavBuilder().container(fixtures::Container::rf64).chunk("bext", bextBody(602, 1)),
                            (uint64_t(4) << 30) / 4 + 16);
    EXPECT_EQ(failureOf([&] { MWC::archiveOriginalBext(source, dir / "out.wav"); }),
              conformer("El WAV supera 4 GiB; el archivado RF64 aún no está implementado."));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
    EXPECT_TRUE(noPartialFiles());
}

// Adds nothing to the fixture; it only groups the UMID tests under a suite name of their own.
class UniqueUMID : public BextArchive {};

TEST_F(UniqueUMID, StampsAFreshIdentityWhenTheBextCanHoldOne) {
    const Bytes label{0x06, 0x0A, 0x2B, 0x34, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Bytes smpte = label;
    // The filler 0x77 makes leftovers visible: the checks below expect zeros at the end of the new
    // UMID.
    smpte.resize(64, 0x77);
    // A UMID ends at byte 412, so 411 bytes are one too few. At version 0, 500 bytes are turned
    // down although a UMID would fit, while 602 bytes are accepted.
    const struct {
        const char* name;
        Bytes bext;
        bool stamped;
    } cases[] = {
        {"411 bytes", bextBody(411, 1), false},
        {"version 0 of 500 bytes", bextBody(500, 0), false},
        {"version 0 of 602 bytes", bextBody(602, 0), true},
        {"SMPTE label", bextBody(700, 2, smpte), true},
    };
    for (const auto& c : cases) {
        const Bytes file = WavBuilder().rawData(Bytes(8, 0)).chunk("bext", c.bext).build();
        const auto path = write(file, "u.wav");
        EXPECT_EQ(MWC::assignUniqueBextUMID(path, MWC::parse(path), false), c.stamped) << c.name;
        const Bytes after = fixtures::readFileBytes(path);
        // A result of false promises that the file was not touched.
        if (!c.stamped) {
            EXPECT_EQ(after, file) << c.name;
            continue;
        }
        const Bytes umid = umidOf(after);
        // A UMID that already starts with 0x06 keeps its 16-byte label; otherwise the default
        // label is written.
        const Bytes expectedLabel = c.bext[348] == 0x06 ? label
                                                        : Bytes{0x06, 0x0A, 0x2B, 0x34, 1, 1, 1, 5, 1, 1, 0x0F, 0x10, 0x13, 0, 0, 0};
        EXPECT_EQ(Bytes(umid.begin(), umid.begin() + 16), expectedLabel) << c.name;
        EXPECT_EQ(Bytes(umid.begin() + 48, umid.end()), Bytes(16, 0)) << c.name;
        const auto afterChunks = riffChunks(after);
        // Version 0 has to be raised, because the UMID field only exists from version 1 on.
        EXPECT_GE(fixtures::readU16le(payloadOf(afterChunks, "bext"), 346), 1) << c.name;
        // Nothing but Version and UMID changes.
        Bytes masked = after;
        // The bext body starts at 44: 12 bytes of RIFF header, 8 of fmt header, 16 of fmt body and
        // 8 of bext header. Masking therefore covers bytes 390 to 455, and it relies on bext
        // following a 16-byte fmt directly.
        std::fill(masked.begin() + 20 + 16 + 8 + 346, masked.begin() + 20 + 16 + 8 + 412, 0);
        Bytes original = file;
        std::fill(original.begin() + 20 + 16 + 8 + 346, original.begin() + 20 + 16 + 8 + 412, 0);
        EXPECT_EQ(masked, original) << c.name;
        // A second stamping gives another UMID.
        MWC::assignUniqueBextUMID(path, MWC::parse(path), false);
        EXPECT_NE(umidOf(fixtures::readFileBytes(path)), umid) << c.name;
    }
}

TEST_F(UniqueUMID, PreservingArchivesTheOriginalOnce) {
    const Bytes bext = bextBody(603, 1);
    const Bytes file = WavBuilder().rawData(Bytes(8, 0)).chunk("bext", bext).build();
    const auto path = write(file, "keep.wav");
    EXPECT_TRUE(MWC::assignUniqueBextUMID(path, MWC::parse(path), true));
    // The list is parsed again because the first call made the file longer. By now bext holds a
    // stamped UMID, so mvBX must still show the bext from before the first call.
    EXPECT_TRUE(MWC::assignUniqueBextUMID(path, MWC::parse(path), true));
    const Bytes after = fixtures::readFileBytes(path);
    const auto chunks = riffChunks(after);
    EXPECT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "bext", "data", "mvBX"}));
    EXPECT_EQ(payloadOf(chunks, "mvBX"), bext);

    // A last chunk of odd size without its pad byte gets the pad first.
    const Bytes unpadded = wavFile(concat({chunkBytes("fmt ", pcmFmt(1, 16)), chunkBytes("data", Bytes(2, 0)),
                                           chunkBytes("bext", bext, false)}));
    const auto unpaddedPath = write(unpadded, "unpadded.wav");
    MWC::assignUniqueBextUMID(unpaddedPath, MWC::parse(unpaddedPath), true);
    const Bytes fixedUp = fixtures::readFileBytes(unpaddedPath);
    // Chunks start at even offsets. Without the added pad byte, a reader would look for the mvBX
    // header one byte too late.
    EXPECT_EQ(idsOf(riffChunks(fixedUp)), (std::vector<std::string>{"fmt ", "data", "bext", "mvBX"}));
    EXPECT_EQ(payloadOf(riffChunks(fixedUp), "mvBX"), bext);
}

TEST_F(UniqueUMID, RF64KeepsItsSizeInDs64) {
    const Bytes bext = bextBody(602, 1);
    const Bytes file = WavBuilder().container(fixtures::Container::rf64).rawData(Bytes(8, 0)).chunk("bext", bext).build();
    const auto path = write(file, "rf64.wav");
    EXPECT_TRUE(MWC::assignUniqueBextUMID(path, MWC::parse(path), true));
    const Bytes after = fixtures::readFileBytes(path);
    EXPECT_EQ(fixtures::readU32le(after, 4), fixtures::readU32le(file, 4));
    // Offset 20 is the first field of ds64, after the 12-byte file header and the 8-byte chunk
    // header. It holds the 64-bit RIFF size, so it must grow with the archive while the 32-bit
    // field at offset 4 stays put.
    EXPECT_EQ(fixtures::readU64le(after, 20), after.size() - 8);
    const auto chunks = MWC::parse(path);
    EXPECT_EQ(chunks.back().id, QStringLiteral("mvBX"));
    EXPECT_EQ(chunks.back().size, 602u);
}

TEST_F(UniqueUMID, UnsafeArchivesAreRefusedBeforeAnyWrite) {
    const Bytes bext = bextBody(602, 1);
    const Bytes plain = WavBuilder().rawData(Bytes(8, 0)).chunk("bext", bext).build();

    const auto trailing = write(plain, "trailing.wav");
    // Parsed before the three extra bytes are added, so the list ends short of the end of the
    // file.
    const auto chunks = MWC::parse(trailing);
    fixtures::writeFileBytes(trailing, concat({plain, Bytes(3, 0)}));

    // With no ds64 to look in, the data header has to carry the real length of 8 itself.
    const auto noDs64 = write(WavBuilder().container(fixtures::Container::rf64).omitDs64().dataSizeOverride(8)
                                  .rawData(Bytes(8, 0)).chunk("bext", bext).build(), "nods64.wav");
    const auto bigBext = write(WavBuilder().rawData(Bytes(8, 0)).chunk("bext", bextBody(16 * 1024 * 1024 + 2, 1)).build(), "big.wav");
    const auto nearLimit = dir / "near.wav";
    // The data of 4,294,966,340 bytes, with the headers and the 602-byte bext, still fits a 32-bit
    // RIFF size. The further 610 bytes for the archive and its header do not.
    fixtures::makeSparseWav(nearLimit, WavBuilder().chunk("bext", bext), (uint64_t(0xFFFFFF00) - 700) / 4);

    const struct {
        const char* name;
        std::filesystem::path path;
        std::vector<MWC::Chunk> chunks;
        const char* failure;
    } cases[] = {
        {"trailing bytes", trailing, chunks, "The WAV has trailing bytes that cannot be archived safely."},
        {"RF64 without ds64", noDs64, MWC::parse(noDs64), "RF64 requires a complete ds64 chunk before archiving BEXT."},
        {"bext over 16 MiB", bigBext, MWC::parse(bigBext), "The original BEXT is too large to archive safely."},
        {"RIFF limit", nearLimit, MWC::parse(nearLimit), "The BEXT archive would exceed the RIFF size limit."},
    };
    for (const auto& c : cases) {
        const auto sizeBefore = std::filesystem::file_size(c.path);
        // The size and the first 4096 bytes stand in for a full comparison, since near.wav is
        // almost 4 GiB long.
        const Bytes head = fixtures::readFileBytes(c.path, 4096);
        EXPECT_EQ(failureOf([&] { MWC::assignUniqueBextUMID(c.path, c.chunks, true); }), conformer(c.failure)) << c.name;
        EXPECT_EQ(std::filesystem::file_size(c.path), sizeBefore) << c.name;
        EXPECT_EQ(fixtures::readFileBytes(c.path, 4096), head) << c.name;
    }

    // A chunk list that no longer matches the file reads short.
    auto stale = chunks;
    // Index 1 is bext, which follows fmt in this file. The new offset lies far beyond the end, so
    // reading the body fails.
    stale[1].offset = 1'000'000;
    EXPECT_EQ(failureOf([&] { MWC::assignUniqueBextUMID(trailing, stale, false); }), conformer("Lectura WAV truncada."));
}

TEST_F(UniqueUMID, CopiesWithoutBextGetAMinimalOne) {
    // Three data bytes without a pad byte, so the pad has to be written before bext can follow.
    const Bytes odd = wavFile(concat({chunkBytes("fmt ", pcmFmt(1, 8)), chunkBytes("data", Bytes(3, 0x80), false)}));
    const auto path = write(odd, "odd.wav");
    EXPECT_TRUE(MWC::addUniqueBextUMIDIfMissing(path, true));
    const Bytes after = fixtures::readFileBytes(path);
    const auto chunks = riffChunks(after);
    EXPECT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "data", "bext"}));  // no archive of a minimal bext
    const Bytes& bext = payloadOf(chunks, "bext");
    // Stops the test on a wrong size, because the checks below index up to byte 412 without
    // looking.
    ASSERT_EQ(bext.size(), 602u);
    EXPECT_EQ(fixtures::readU16le(bext, 346), 1);
    EXPECT_EQ(Bytes(bext.begin(), bext.begin() + 346), Bytes(346, 0));
    EXPECT_EQ(Bytes(bext.begin() + 348, bext.begin() + 351), (Bytes{0x06, 0x0A, 0x2B}));
    EXPECT_EQ(Bytes(bext.begin() + 412, bext.end()), Bytes(190, 0));

    // With a bext already there, only the UMID changes.
    const Bytes before = umidOf(after);
    EXPECT_TRUE(MWC::addUniqueBextUMIDIfMissing(path, false));
    EXPECT_NE(umidOf(fixtures::readFileBytes(path)), before);

    const auto rf64 = write(WavBuilder().container(fixtures::Container::rf64).rawData(Bytes(8, 0)).build(), "rf64.wav");
    EXPECT_EQ(failureOf([&] { MWC::addUniqueBextUMIDIfMissing(rf64, false); }),
              conformer("Only a RIFF WAV copy can receive a BEXT identity chunk."));
    const auto big = dir / "big.wav";
    // The file comes to 4,294,966,700 bytes, 44 of them headers, which makes the RIFF size
    // 4,294,966,692. A minimal bext with its header adds 610 and gives 4,294,967,302, seven more
    // than 32 bits can hold.
    fixtures::makeSparseWav(big, WavBuilder(), (uint64_t(4'294'966'700) - 44) / 4);
    EXPECT_EQ(failureOf([&] { MWC::addUniqueBextUMIDIfMissing(big, false); }),
              conformer("The Spot WAV cannot safely receive the required BEXT identity chunk."));
}

}  // namespace
}  // namespace lumeret
