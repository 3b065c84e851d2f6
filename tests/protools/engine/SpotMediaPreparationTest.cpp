// Spot media preparation: when a session-ready copy is written, where, and under what name.
#include "SpotEngineTestSupport.h"

#include "../ProToolsTestSupport.h"
#include "fixtures/UnprivilegedFileAccess.h"
#include "platform/audio/AudioFile.h"
#include "protools/engine/SpotMediaPreparation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace lumeret {
namespace {

using namespace enginetest;
namespace fs = std::filesystem;

// Runs SpotMediaPreparation::prepare on small generated files and checks whether a copy is made,
// where it lands, its name and what is reported about it. Each test writes a source, builds a
// context from destination, host version, session rate and audio folder, and calls the fixture's
// prepare, which fills a SpotMediaInput and hands over a folder resolver that counts its calls and
// throws. Folders made for private copies are recorded in the shared temporaries member, so two
// calls in one test add to the same object.
class SpotMediaPreparationTest : public ::testing::Test {
protected:
    // Declared first, so it is built before the other members and destroyed after them; the caches
    // path stays redirected for their whole life.
    ProfileRoot profile;
    fixtures::TempDir folder{"spot-media"};
    fs::path audioFiles() const { return folder / "Session" / "Audio Files"; }
    fs::path conformRoot() const { return profile.caches() / "SessionConform"; }
    int resolverCalls = 0;

    // Tests write sources straight into this folder, so it must exist first. The conform root is
    // not created here.
    void SetUp() override { fs::create_directories(audioFiles()); }

    SpotPreparedMedia prepare(const fs::path& media, const PTSLSpotContext& context, bool owned = false,
                              bool appFound = false, std::optional<fs::path> legacyFolder = std::nullopt) {
        SpotMediaInput input;
        input.media = media;
        input.context = context;
        input.legacyMediaDirectory = std::move(legacyFolder);
        input.deliveryOwned = owned;
        input.appleEventAppFound = appFound;
        return SpotMediaPreparation::prepare(input, temporaries,
                                             [this](const PTSLSpotContext&, const fs::path&, SpotSessionMediaDirectory*,
                                                    SpotBenchmarkLog::OperationLog*, bool) -> fs::path {
                                                 // Counted before the throw, so a call still shows if
                                                 // prepare handles the exception itself.
                                                 ++resolverCalls;
                                                 throw std::runtime_error("no folder");
                                             });
    }

    // Destroyed before folder and profile, while the directories it refers to still exist.
    SpotTemporaries temporaries;
};

TEST_F(SpotMediaPreparationTest, NewTrackCopyIsPrivateButNamedFreeInTheSession) {
    const fs::path source = folder / "Take.wav";
    writeWav(source, 48000, true);
    writeWav(audioFiles() / "Take.wav", 48000, false);  // the name is taken in the session
    const QByteArray sourceUMID = umid(source);

    const auto prepared =
        prepare(source, context(PTSLSpotDestination::newTrack, 2024, 6, 48000, audioFiles()));

    ASSERT_TRUE(prepared.copyMade);
    ASSERT_TRUE(temporaries.conformFolder);
    EXPECT_EQ(temporaries.conformFolder->parent_path(), conformRoot());
    EXPECT_EQ(prepared.media.parent_path(), *temporaries.conformFolder);
    // Take.wav would be free in the private folder; the suffix comes from the file of that name in
    // the session folder.
    EXPECT_EQ(prepared.media.filename(), "Take_1.wav");
    EXPECT_FALSE(prepared.ownedMedia) << "a private copy is not session media";
    EXPECT_NE(umid(prepared.media), sourceUMID);
    const auto chunks = SpotImportPlan::metadataChunks(prepared.media);
    EXPECT_TRUE(chunks.count(QStringLiteral("mvBX"))) << "the original bext is archived";
    EXPECT_EQ(prepared.knownChannelCount, 1);
    EXPECT_EQ(prepared.sourceRate, 48000);
    ASSERT_TRUE(prepared.duration);
    // 4800 frames at 48000 per second last 0.1 s.
    EXPECT_NEAR(*prepared.duration, 0.1, 1e-9);
}

TEST_F(SpotMediaPreparationTest, ModernCurrentTrackCopiesABroadcastWaveOnlyWhenOwned) {
    const fs::path source = audioFiles() / "Linked.wav";
    writeWav(source, 48000, true);
    // Both calls below share this source and context, so deliveryOwned alone decides between
    // borrowing and copying.
    const auto ctx = context(PTSLSpotDestination::currentTrack, 2025, 6, 48000, audioFiles());

    const auto borrowed = prepare(source, ctx, false);
    EXPECT_FALSE(borrowed.copyMade);
    EXPECT_EQ(borrowed.media, source);
    EXPECT_EQ(borrowed.knownChannelCount, 1);

    const auto owned = prepare(source, ctx, true);
    ASSERT_TRUE(owned.copyMade);
    // The source itself holds the name Linked.wav in this folder, so the copy takes the next free
    // one.
    EXPECT_EQ(owned.media, audioFiles() / "Linked_1.wav");
    EXPECT_EQ(owned.ownedMedia, owned.media) << "written into the session folder: owned media";
    EXPECT_FALSE(temporaries.conformFolder);
}

TEST_F(SpotMediaPreparationTest, AppleEventsOrNonWaveMediaIsNotCopied) {
    const fs::path source = folder / "Take.wav";
    writeWav(source, 48000, true);
    // The last argument sets appleEventAppFound. The WAV has a bext chunk, so missing metadata is
    // not why the copy is skipped.
    const auto aeSpot =
        prepare(source, context(PTSLSpotDestination::currentTrack, 2024, 6, 48000, audioFiles()), false, true);
    EXPECT_FALSE(aeSpot.copyMade);
    EXPECT_EQ(aeSpot.media, source);

    const fs::path aiff = folder / "Tone.aiff";
    fixtures::AiffBuilder().format(fixtures::SampleFormat::int16, 2, 44100)
        .samples({fixtures::sine(441, 44100, 440, 0.5), fixtures::sine(441, 44100, 550, 0.5)})
        .write(aiff);
    // The session runs at 48000 and the file at 44100, yet no conformed copy is made and the
    // file's own rate is reported.
    const auto aiffSpot = prepare(aiff, context(PTSLSpotDestination::newTrack, 2024, 6, 48000, audioFiles()));
    EXPECT_FALSE(aiffSpot.copyMade);
    EXPECT_EQ(aiffSpot.media, aiff);
    EXPECT_EQ(aiffSpot.knownChannelCount, 2);
    EXPECT_EQ(aiffSpot.sourceRate, 44100);
    EXPECT_FALSE(temporaries.conformFolder);
}

TEST_F(SpotMediaPreparationTest, OtherRateIsConformedAndReported) {
    ptsltest::EventLog events;
    const fs::path source = folder / "Field.wav";
    // Two channels of 44100 frames at 44100 per second, so exactly one second.
    writeWav(source, 44100, true, 2, 44100);
    const auto prepared = prepare(source, context(PTSLSpotDestination::newTrack, 2024, 6, 48000, audioFiles()));
    ASSERT_TRUE(prepared.copyMade);
    // With a conformed copy this is the rate of the prepared file, not the 44100 of the original.
    EXPECT_EQ(prepared.sourceRate, 48000);
    EXPECT_EQ(AudioFile(prepared.media).sampleRate(), 48000);
    ASSERT_TRUE(prepared.duration);
    // The tolerance of 1 ms is 48 frames at 48000, which leaves room for rounding in the
    // resampler.
    EXPECT_NEAR(*prepared.duration, 1.0, 1e-3);
    EXPECT_FALSE(umid(prepared.media).isEmpty());
    const auto reported = events.events(QStringLiteral("metadata_wav_prepared"));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].value(QStringLiteral("resampled")), QStringLiteral("true"));
    EXPECT_EQ(reported[0].value(QStringLiteral("session_rate")), QStringLiteral("48000.0"));
}

TEST_F(SpotMediaPreparationTest, PlainWavWithoutBextGetsNoCopyAtTheSessionRate) {
    const fs::path source = folder / "Plain.wav";
    writeWav(source, 48000, false);
    const auto prepared = prepare(source, context(PTSLSpotDestination::newTrack, 2025, 6, 48000, audioFiles()));
    EXPECT_FALSE(prepared.copyMade);
    EXPECT_EQ(prepared.media, source);
    // With no copy to place, the session's media folder is never asked for.
    EXPECT_EQ(resolverCalls, 0);
}

TEST_F(SpotMediaPreparationTest, CopyThatCannotBeWrittenLeavesNothingInTheSession) {
    const fs::path source = audioFiles() / "Owned.wav";
    writeWav(source, 48000, true);
    const auto ctx = context(PTSLSpotDestination::currentTrack, 2025, 6, 48000, audioFiles());
    fs::create_directories(conformRoot());
    // Root ignores permission bits, so in a run as root the read-only folder below would not stop
    // the write. This has to stay alive across the prepare call.
    fixtures::UnprivilegedFileAccess asUser({folder.path(), conformRoot()});
    // Read and execute without write: the source can still be opened, but no new entry can be
    // created beside it, so the failure comes from writing the copy.
    fs::permissions(audioFiles(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    EXPECT_ANY_THROW(prepare(source, ctx, true));
    // Write permission is needed again to delete the entries when the temporary folder is cleaned
    // up.
    fs::permissions(audioFiles(), fs::perms::owner_all, fs::perm_options::replace);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(audioFiles())) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Owned.wav"}));
}

}  // namespace
}  // namespace lumeret
