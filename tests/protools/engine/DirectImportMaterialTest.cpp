// Direct-import material: what Pro Tools is handed, and the rules around one import command.
#include "SpotEngineTestSupport.h"
#include "protools/ProToolsTestSupport.h"

#include "fixtures/EncodedFixtures.h"
#include "platform/audio/AudioFile.h"
#include "protools/engine/DirectImportMaterial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace lumeret {
namespace {

using namespace enginetest;
namespace fs = std::filesystem;
using PTSLDirectImport::expectedDurationSamples;
using PTSLDirectImport::importOperation;
using PTSLDirectImport::importTimeout;

// Comparisons such as less-than are false for NaN, so a plain range test can let it slip through.
// The tables below pin what each function does with it.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The expected values follow 5 s plus 0.03 s per second of audio, capped at 120: 600 s gives 5 +
// 18 = 23, 3833 s gives 119.99, and 3834 s would give 120.02 and so meets the cap. ConvertAudio
// gets 120 even for 60 s, and so does a duration that is missing, zero, negative or not finite.
TEST(ImportTimeout, FollowsDurationUpToTheCeiling) {
    struct Case {
        std::optional<double> duration;
        std::optional<QString> operation;
        double expected;
    };
    const Case cases[] = {
        {1, QStringLiteral("AddAudio"), 5.03},
        {60, std::nullopt, 6.8},
        {600, QStringLiteral("CopyAudio"), 23},
        {10, std::nullopt, 5.3},
        {3833, std::nullopt, 119.99},
        {3834, std::nullopt, 120},
        {100000, std::nullopt, 120},
        {60, QStringLiteral("ConvertAudio"), 120},
        {60, QStringLiteral("convertaudio"), 6.8},  // exact comparison only
        {std::nullopt, QStringLiteral("AddAudio"), 120},
        {0, std::nullopt, 120},
        {-3, std::nullopt, 120},
        {nan, std::nullopt, 120},
        {inf, std::nullopt, 120},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(importTimeout(c.duration, c.operation), c.expected, 1e-9)
            << "duration " << c.duration.value_or(-1) << " op " << c.operation.value_or(QString()).toStdString();
    }
}

// The duration times the rate is rounded to whole samples, and a result of zero counts as no
// value: 0.00001 s at 48000 Hz is 0.48, which rounds to 0. Missing, negative and non-finite inputs
// also give no value, as does a product that int64 cannot hold; 4.0e18 still fits.
TEST(ExpectedDurationSamples, RoundsHalvesAwayAndRejectsWhatIsNotASample) {
    struct Case {
        std::optional<double> seconds;
        std::optional<double> rate;
        std::optional<int64_t> expected;
    };
    const Case cases[] = {
        {1.5, 44100, 66150},
        {0.00001, 48000, std::nullopt},   // 0.48 samples
        {0.5 / 48000, 48000, 1},          // exactly half a sample rounds away from zero
        {2, 48000, 96000},
        {std::nullopt, 48000, std::nullopt},
        {1, std::nullopt, std::nullopt},
        {0, 48000, std::nullopt},
        {-1, 48000, std::nullopt},
        {1, nan, std::nullopt},
        {inf, 48000, std::nullopt},
        {9.3e18, 1, std::nullopt},         // above 2^63
        {4.0e18, 1, int64_t(4000000000000000000)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expectedDurationSamples(c.seconds, c.rate), c.expected)
            << c.seconds.value_or(-1) << " s at " << c.rate.value_or(-1);
    }
}

TEST(ImportOperation, LinksOnlyBroadcastWavesAlreadyInTheSessionFolder) {
    fixtures::TempDir folder("import-op");
    const fs::path audioFiles = folder / "Audio Files";
    fs::create_directories(audioFiles / "Sub");
    const fs::path inFolder = audioFiles / "In.wav";
    const fs::path plainInFolder = audioFiles / "Plain.wav";
    const fs::path inSub = audioFiles / "Sub" / "Deep.wav";
    const fs::path outside = folder / "Out.wav";
    // The last argument decides whether the WAV carries broadcast metadata. Plain.wav goes without
    // it, and that is what sets it apart from In.wav in the table.
    writeWav(inFolder, 48000, true);
    writeWav(plainInFolder, 48000, false);
    writeWav(inSub, 48000, true);
    writeWav(outside, 48000, true);
    // These two paths are not written to disk, so the rows that use them pass only if the
    // extension and the rates settle the answer.
    const fs::path aiff = folder / "Tone.aif";
    const fs::path mp3 = folder / "Tone.mp3";

    struct Case {
        fs::path file;
        std::optional<double> source;
        std::optional<double> session;
        std::optional<fs::path> folder;
        const char* expected;
    };
    // AddAudio needs three things at once: matching rates, broadcast metadata and a place directly
    // in the session folder, so the file in Sub is copied. 48000 and 48000.9 still match. A
    // missing rate is treated as a mismatch and leads to ConvertAudio, but a NaN source rate is
    // not. An MP3 is converted even at equal rates.
    const Case cases[] = {
        {outside, 48000, 48000, std::nullopt, "CopyAudio"},
        {inFolder, 48000, 48000, audioFiles, "AddAudio"},
        {inFolder, 48000, 48000.9, audioFiles, "AddAudio"},
        {plainInFolder, 48000, 48000, audioFiles, "CopyAudio"},
        {inSub, 48000, 48000, audioFiles, "CopyAudio"},
        {outside, 48000, 48000, audioFiles, "CopyAudio"},
        {inFolder, 44100, 48000, audioFiles, "ConvertAudio"},
        {inFolder, std::nullopt, 48000, audioFiles, "ConvertAudio"},
        {inFolder, 48000, std::nullopt, audioFiles, "ConvertAudio"},
        {aiff, 44100, 48000, std::nullopt, "ConvertAudio"},
        {aiff, 48000, 48000, std::nullopt, "CopyAudio"},
        {mp3, 48000, 48000, std::nullopt, "ConvertAudio"},
        {inFolder, nan, 48000, audioFiles, "AddAudio"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(importOperation(c.file, c.source, c.session, c.folder).toStdString(), c.expected)
            << c.file << " " << c.source.value_or(-1) << "/" << c.session.value_or(-1);
    }
}

TEST(ProToolsAudioSets, LinkableAndBroadcastWaveTest) {
    fixtures::TempDir folder("bwave");
    EXPECT_EQ(ProToolsAudio::linkable().size(), 5);
    for (const auto& extension : ProToolsAudio::linkable()) EXPECT_TRUE(ProToolsAudio::importable().contains(extension));
    writeWav(folder / "B.WAV", 48000, true);
    writeWav(folder / "P.wav", 48000, false);
    writeWav(folder / "B.caf", 48000, true);  // a WAV under a name Pro Tools does not link
    // The extension test ignores case, and it applies on top of the content test: B.caf is written
    // like B.WAV and is refused for its name. A missing file answers false instead of throwing.
    EXPECT_TRUE(ProToolsAudio::isBWAVECompatible(folder / "B.WAV"));
    EXPECT_FALSE(ProToolsAudio::isBWAVECompatible(folder / "P.wav"));
    EXPECT_FALSE(ProToolsAudio::isBWAVECompatible(folder / "B.caf"));
    EXPECT_FALSE(ProToolsAudio::isBWAVECompatible(folder / "Missing.wav"));
}

// Gives each test its own profile and file folder. A result that made a new file names the folder
// holding it in container, and the test removes that folder itself; an empty container means the
// source is used in place.
class DirectImportMaterialTest : public ::testing::Test {
protected:
    ProfileRoot profile;
    fixtures::TempDir folder{"direct-import"};
    fs::path conformRoot() const { return profile.caches() / "SpotImportPlan"; }
};

TEST_F(DirectImportMaterialTest, WavWithinOneHertzIsUsedAsItIs) {
    const fs::path wav = folder / "Near.wav";
    writeWav(wav, 48000, true);
    // 48000.5 against 48000 is a difference of 0.5 Hz, inside the margin, so no conformed copy is
    // made.
    const auto result = PTSLDirectImport::prepareDirectImportMaterial(
        wav, context(PTSLSpotDestination::currentTrack, 2025, 6, 48000.5), 44100.0, nullptr);
    EXPECT_EQ(result.url, wav);
    EXPECT_EQ(result.rate, 48000);  // the file's own rate wins over the caller's
    EXPECT_TRUE(result.metadataPreserved);
    EXPECT_FALSE(result.fallback);
    EXPECT_FALSE(result.container);
}

TEST_F(DirectImportMaterialTest, WithoutSessionRateOrForAiffNothingIsCopied) {
    const fs::path wav = folder / "Any.wav";
    writeWav(wav, 44100, true);
    // With no session rate there is no target to conform to, so the 44100 Hz file goes through
    // unchanged.
    auto result = PTSLDirectImport::prepareDirectImportMaterial(
        wav, context(PTSLSpotDestination::currentTrack, 2025, 6, std::nullopt), std::nullopt, nullptr);
    EXPECT_EQ(result.url, wav);
    EXPECT_FALSE(result.container);

    const fs::path aiff = folder / "Tone.aiff";
    fixtures::AiffBuilder().format(fixtures::SampleFormat::int16, 1, 44100)
        .samples({fixtures::sine(4410, 44100, 440, 0.5)})
        .write(aiff);
    result = PTSLDirectImport::prepareDirectImportMaterial(aiff, context(PTSLSpotDestination::currentTrack, 2025, 6),
                                                           std::nullopt, nullptr);
    EXPECT_EQ(result.url, aiff);
    EXPECT_TRUE(result.metadataPreserved);
    EXPECT_FALSE(result.fallback);
    // An AIFF is not conformed beforehand. The mismatch between its own rate and 48000 selects
    // ConvertAudio, which leaves the conversion to Pro Tools.
    EXPECT_EQ(importOperation(aiff, result.rate, 48000, std::nullopt), QStringLiteral("ConvertAudio"));
    // Covers both calls above: neither of them even created the work folder.
    EXPECT_FALSE(fs::exists(conformRoot()));
}

TEST_F(DirectImportMaterialTest, BroadcastWaveAtAnotherRateIsConformedWithItsMetadata) {
    const fs::path wav = folder / "Take 1?.wav";
    writeWav(wav, 44100, true, 1, 44100);
    const auto result = PTSLDirectImport::prepareDirectImportMaterial(
        wav, context(PTSLSpotDestination::currentTrack, 2025, 6, 48000), std::nullopt, nullptr);
    ASSERT_TRUE(result.container);
    EXPECT_EQ(result.container->parent_path(), conformRoot());
    EXPECT_EQ(result.url.parent_path(), *result.container);
    EXPECT_EQ(result.url.extension(), ".wav");
    EXPECT_EQ(result.rate, 48000);
    EXPECT_TRUE(result.metadataPreserved);
    EXPECT_FALSE(result.fallback);
    const AudioFile copy(result.url);
    EXPECT_EQ(copy.sampleRate(), 48000);
    // The source lasts one second, 44100 frames at 44100 Hz, so the copy should hold about 48000;
    // 2 frames of slack allow for resampling.
    EXPECT_NEAR(double(copy.frameLength()), 48000, 2);
    EXPECT_FALSE(umid(result.url).isEmpty());
    fs::remove_all(*result.container);
}

TEST_F(DirectImportMaterialTest, ConformWithoutAWorkFolderFallsBackToPlainImport) {
    const fs::path wav = folder / "Take.wav";
    writeWav(wav, 44100, true);
    // Neither the caches folder nor the temporary folder can hold a work folder.
    std::ofstream(profile.caches()) << "in the way";
    // The temporary folder is pointed at a plain file, so creating a folder inside it fails, as it
    // does for the caches path above.
    const fs::path blockedTemp = folder / "not-a-folder";
    std::ofstream(blockedTemp) << "x";
    // The lambda limits the override to this one call, so it has ended before the checks run.
    const auto result = [&] {
        const ptsltest::TemporaryFolderOverride blocked(blockedTemp);
        return PTSLDirectImport::prepareDirectImportMaterial(
            wav, context(PTSLSpotDestination::currentTrack, 2025, 6, 48000), std::nullopt, nullptr);
    }();
    EXPECT_EQ(result.url, wav);
    EXPECT_EQ(result.rate, 44100);
    EXPECT_FALSE(result.metadataPreserved);  // it carries bext, which Pro Tools' conversion drops
    EXPECT_TRUE(result.fallback);
    EXPECT_FALSE(result.container);
}

TEST_F(DirectImportMaterialTest, Mp3InCapitalsIsDecodedIntoItsOwnFolder) {
    const fs::path mp3 = folder / "Song.MP3";
    fixtures::makeMp3(mp3, 2, 44100, 0.5);
    const auto result = PTSLDirectImport::prepareDirectImportMaterial(
        mp3, context(PTSLSpotDestination::currentTrack, 2025, 6, std::nullopt), std::nullopt, nullptr);
    ASSERT_TRUE(result.container);
    EXPECT_TRUE(QString::fromStdString(result.container->filename().string()).startsWith(QStringLiteral("lumeret-mp3-")));
    // A relative path that starts with ".." lies outside the container, and an empty one means no
    // relation was found. A file deeper inside the container passes as well.
    const auto relative = result.url.lexically_relative(*result.container);
    EXPECT_FALSE(relative.empty() || relative.begin()->string() == "..") << "the decoded file lies in the container";
    EXPECT_EQ(result.rate, 44100);  // no session rate: the decoded file's own
    EXPECT_FALSE(result.metadataPreserved);
    EXPECT_FALSE(result.fallback);
    const AudioFile decoded(result.url);
    EXPECT_EQ(decoded.fileType(), AudioFileType::wave);
    EXPECT_EQ(decoded.bitsPerChannel(), 24);
    fs::remove_all(*result.container);
}

TEST_F(DirectImportMaterialTest, Mp3IsDecodedAtTheSessionRate) {
    const fs::path mp3 = folder / "Song.mp3";
    fixtures::makeMp3(mp3, 1, 44100, 0.5);
    const auto result = PTSLDirectImport::prepareDirectImportMaterial(
        mp3, context(PTSLSpotDestination::currentTrack, 2025, 6, 48000), std::nullopt, nullptr);
    ASSERT_TRUE(result.container);
    // Here the session's rate replaces the MP3's own 44100 Hz.
    EXPECT_EQ(result.rate, 48000);
    EXPECT_EQ(AudioFile(result.url).sampleRate(), 48000);
    fs::remove_all(*result.container);
}

TEST_F(DirectImportMaterialTest, BrokenMp3FailsAndRemovesItsFolder) {
    const fs::path mp3 = folder / "Broken.mp3";
    std::ofstream(mp3) << "not an mp3 at all";
    // Must come before temp_directory_path() is read below, so that the folders are counted in the
    // private location.
    const ptsltest::PrivateTemporaryFolder privateTemporary;
    const fs::path temporary = fs::temp_directory_path();
    auto mp3Folders = [&] {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(temporary))
            if (entry.path().filename().string().rfind("lumeret-mp3-", 0) == 0) ++count;
        return count;
    };
    const int before = mp3Folders();
    EXPECT_ANY_THROW(PTSLDirectImport::prepareDirectImportMaterial(
        mp3, context(PTSLSpotDestination::currentTrack, 2025, 6), std::nullopt, nullptr));
    // Equal counts after the throw show that the decode folder was removed on the failure path,
    // where no result exists to hand it to the caller.
    EXPECT_EQ(mp3Folders(), before);
}

// In std::filesystem terms a file called "mp3" has a name but no extension, so this pins that
// decoding is chosen by extension and not by how the name ends.
TEST_F(DirectImportMaterialTest, FileNamedMp3WithoutExtensionIsNotDecoded) {
    const fs::path file = folder / "mp3";
    writeWav(file, 48000, false);
    const auto result = PTSLDirectImport::prepareDirectImportMaterial(
        file, context(PTSLSpotDestination::currentTrack, 2025, 6), std::nullopt, nullptr);
    EXPECT_EQ(result.url, file);
    EXPECT_FALSE(result.container);
}

}  // namespace
}  // namespace lumeret
