/*
 * Checks how a finished render reaches its final name, either beside the cached file or in a
 * destination folder. Requests that differ only in their name code share one render, and each
 * published WAV gets its own identifier in the bext chunk while the audio stays the same. The
 * tests compare three things to prove this: inode numbers, identifier bytes and data payloads. The
 * step names in the event log show which route was taken.
 */
#include "../RenderTestSupport.h"

#include "diagnostics/DiagnosticScope.h"
#include "fixtures/EncodedFixtures.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/TempDir.h"
#include "platform/CancellationError.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumeret {
namespace {

using namespace testsupport;
using namespace rendertest;
using fixtures::SampleFormat;
using fixtures::WavBuilder;
using Range = TransferRequest::Range;

// Cuts the 64-byte UMID out of the bext payload. The fixed fields before it add up to 256 + 32 +
// 32 + 10 + 8 + 8 + 2 = 348 bytes, so it ends at 412. The payload must be at least that long,
// since no length is checked here.
Bytes umidOf(const std::filesystem::path& wav) {
    const auto chunks = riffChunks(fixtures::readFileBytes(wav));
    const Bytes& bext = payloadOf(chunks, "bext");
    return Bytes(bext.begin() + 348, bext.begin() + 412);
}

// Compares audio alone, so two files whose bext identifiers differ can still be found equal.
Bytes dataOf(const std::filesystem::path& wav) {
    const auto chunks = riffChunks(fixtures::readFileBytes(wav));
    return payloadOf(chunks, "data");
}

// Equal numbers on one file system mean two names for the same file, that is a hard link;
// different numbers mean separate files. If stat fails, the expectation reports it and the zeroed
// struct yields 0.
ino_t inodeOf(const std::filesystem::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_ino;
}

TransferRequest coded(const TransferRequest& request, const QString& code) {
    TransferRequest copy = request;
    copy.spotNameCode = code;
    return copy;
}

// Members are initialised in the order written, so dir must come before the paths built from it
// and cacheFolder before the renderer. SetUp writes the source only after base has been
// constructed. The source lasts 9600 frames, 0.2 s, and the range in base covers 4800 of them.
class TransferPublishTest : public ::testing::Test {
protected:
    void SetUp() override {
        WavBuilder()
            .format(SampleFormat::int24, 2, 48000)
            .samples(fixtures::multichannel(2, 9600, [](size_t c, size_t n) {
                return fixtures::sine(n, 48000, 220.0 * double(c + 1), 0.7);
            }))
            .chunk("bext", fixtures::bextChunk("Scene", "Rec", "R", "2024-01-01", "01:02:03", 0, 1,
                                               Bytes(32, 0x11)))
            .write(source);
    }

    fixtures::TempDir dir;
    std::filesystem::path source = dir / "Scene.wav";
    std::filesystem::path cacheFolder = dir / "cache";
    TransferRenderer renderer{cacheFolder};
    EventLog log;
    // One channel of a poly WAV with recording metadata, labelled "R" by its channel count.
    TransferRequest base{source, Range{0.05, 0.15}, {1}, 24, 0, true, std::nullopt, {}, 2};
};

TEST_F(TransferPublishTest, NameCodesShareOneRenderInTheCache) {
    const auto first = renderer.renderSynchronously(coded(base, QStringLiteral("A1")));
    const auto second = renderer.renderSynchronously(coded(base, QStringLiteral("B/2")));
    const auto cached = renderer.renderSynchronously(base);
    // Three requests were served, two with codes and one without, and the WAV was prepared once.
    EXPECT_EQ(log.count(QStringLiteral("dialogue_wav_prepared")), 1);

    // A code becomes a folder "n-" plus the code next to the cached file, and also goes into the
    // file name before the channel label. The slash in "B/2" turns into a dash, as it would
    // otherwise split the path.
    EXPECT_EQ(first, cached.parent_path() / "n-A1" / "Scene_mvFragment_A1.R.wav");
    EXPECT_EQ(second, cached.parent_path() / "n-B-2" / "Scene_mvFragment_B-2.R.wav");
    EXPECT_EQ(dataOf(first), dataOf(cached));
    // A hard link would share its bytes with the cached file and could not hold a different
    // identifier, so this has to be a file of its own.
    EXPECT_NE(inodeOf(first), inodeOf(cached));
    EXPECT_NE(umidOf(first), umidOf(cached));
    EXPECT_NE(umidOf(second), umidOf(first));
    EXPECT_EQ(log.stepCaches(), (std::vector<QString>{QStringLiteral("alias-uid"), QStringLiteral("alias-uid")}));
    // Asking again returns the published copy untouched.
    const auto umid = umidOf(first);
    EXPECT_EQ(renderer.renderSynchronously(coded(base, QStringLiteral("A1"))), first);
    EXPECT_EQ(umidOf(first), umid);
    EXPECT_TRUE(leftovers(cacheFolder).empty());
}

TEST_F(TransferPublishTest, PublishAliasLinksOtherFilesAndKeepsExistingTargets) {
    const auto aiff = dir / "Tone.aif";
    fixtures::AiffBuilder().format(SampleFormat::int16, 1, 48000).samples({fixtures::sine(100, 48000, 440)}).write(aiff);
    // The step goes to the calling thread's operation.
    const auto target = DiagnosticScope::perform(DiagnosticArea::transfer, QStringLiteral("render"),
                                                 DiagnosticStage::render, {}, [&] {
        return renderer.publishAlias(aiff, cacheFolder / "x" / "n-C" / "Tone_C.aif");
    });
    // The AIFF is published as a hard link, logged as "alias" where the stamped WAV copies log
    // "alias-uid".
    EXPECT_EQ(inodeOf(target), inodeOf(aiff));
    EXPECT_EQ(log.stepCaches(), std::vector<QString>{QStringLiteral("alias")});

    const auto taken = dir / "taken.wav";
    fixtures::writeFileBytes(taken, text("keep me"));
    // An occupied target is returned as it is, and the bytes already there win over the source.
    EXPECT_EQ(renderer.publishAlias(source, taken), taken);
    EXPECT_EQ(fixtures::readFileBytes(taken), text("keep me"));
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST_F(TransferPublishTest, DeliveryIntoADestinationFolder) {
    const auto destination = dir / "Audio Files";
    const auto code = QStringLiteral("S1");

    // Not cached yet: rendered straight into the folder under the plan's stem.
    const auto direct = renderer.renderSynchronously(coded(base, code), destination);
    EXPECT_EQ(direct, destination / "Scene_mvFragment_S1.R.wav");
    EXPECT_TRUE(log.stepCaches().empty());

    // Cached: the folder receives a clone with an identifier of its own, numbered before the label.
    const auto cached = renderer.renderSynchronously(base);
    const auto clone = renderer.renderSynchronously(coded(base, code), destination);
    EXPECT_EQ(clone, destination / "Scene_mvFragment_S1_1.R.wav");
    EXPECT_EQ(dataOf(clone), dataOf(cached));
    EXPECT_NE(umidOf(clone), umidOf(cached));
    EXPECT_NE(umidOf(clone), umidOf(direct));
    EXPECT_EQ(log.stepCaches(), std::vector<QString>{QStringLiteral("published")});
    // Both the plain stem and _1 are taken by now, so counting goes on to _2.
    EXPECT_EQ(renderer.renderSynchronously(coded(base, code), destination), destination / "Scene_mvFragment_S1_2.R.wav");
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST_F(TransferPublishTest, UnrenderedRequestsIgnoreTheNameCode) {
    // With no edits there is nothing to render, so the source path itself comes back and the code
    // shows up in no name.
    EXPECT_EQ(renderer.renderSynchronously(coded(TransferRequest(source), QStringLiteral("Z9"))), source);
    const auto destination = dir / "dest";
    const auto copy = renderer.renderSynchronously(coded(TransferRequest(source), QStringLiteral("Z9")), destination);
    EXPECT_EQ(copy, destination / "Scene.wav");
    EXPECT_EQ(dataOf(copy), dataOf(source));
    EXPECT_NE(umidOf(copy), umidOf(source));  // a delivered copy is stamped
}

TEST_F(TransferPublishTest, CancelledSpotStopsAnMp3PreparationBeforeAnyFile) {
    if (!fixtures::ffmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    const auto mp3 = dir / "Song.mp3";
    fixtures::makeMp3(mp3, 1, 44100, 0.2);
    // The hook throws the first time it is consulted, so the preparation must ask before it
    // creates any file or even the destination folder.
    CancellationHook hook([](DiagnosticArea) { throw CancellationError(); });
    const TransferRequest request(mp3, std::nullopt, {}, 24, 0, true, std::nullopt, {}, std::nullopt,
                                  QStringLiteral("S1"), 48000.0, true);
    EXPECT_THROW(renderer.renderSynchronously(request), CancellationError);
    EXPECT_THROW(renderer.renderSynchronously(request, dir / "dest"), CancellationError);
    EXPECT_TRUE(filesBelow(cacheFolder).empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "dest"));
}

}  // namespace
}  // namespace lumeret
