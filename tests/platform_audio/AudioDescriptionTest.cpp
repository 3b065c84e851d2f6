/*
 * Checks how a file on disk becomes a description: path, name, extension, size and modification
 * time from the file system, and rate, depth, channels, duration and speaker names from the audio
 * in it. Each test builds its bytes in memory, writes them to a temporary directory and describes
 * the result. A file whose audio can't be read still gets a description, without technical fields
 * and with the reason passed to an observer, whereas an item that is no plain, non-empty file gets
 * none.
 */
#include "AudioTestSupport.h"

#include "fixtures/EncodedFixtures.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/TempDir.h"
#include "platform/NativeError.h"
#include "platform/audio/AudioDescription.h"
#include "platform/audio/ChannelLayout.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace fixtures;
using namespace testing_audio;

// GoogleTest creates a new fixture object for each test, so each starts with its own directory and
// an empty list of rejections.
class AudioDescriptionTest : public testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto path = dir_ / name;
        writeFileBytes(path, bytes);
        return path;
    }

    // Describes and collects the rejections reported.
    std::optional<AudioFileDescription> describe(const std::filesystem::path& path) {
        // The message is copied inside the callback because the exception is passed by reference
        // and need not outlive the call.
        return AudioDescription::describe(path, [this](const std::exception& e) { rejections_.push_back(e.what()); });
    }

    TempDir dir_{"audio-description"};
    std::vector<std::string> rejections_;
};

TEST_F(AudioDescriptionTest, SixChannelWavWithItsLayoutGetsItsNames) {
    const auto signal = multichannel(6, 4800, [](size_t, size_t n) { return silence(n); });
    // 0x3F sets six mask bits, one for each channel.
    const auto path = write("Scene 4 Take 2.WAV", WavBuilder().format(SampleFormat::int24, 6, 48000).extensible(0x3F).samples(signal).build());
    // utimes() takes the access time first and the modification time second, in seconds and
    // microseconds. 250000 microseconds are 0.25 s, which a double holds exactly at this size.
    struct timeval times[2] = {{1700000000, 250000}, {1700000000, 250000}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);

    const auto d = describe(path);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->path, QString::fromStdString(path.string()));
    EXPECT_EQ(d->filename, QStringLiteral("Scene 4 Take 2.WAV"));
    EXPECT_EQ(d->fileExtension, QStringLiteral("wav"));
    EXPECT_EQ(d->fileSize, static_cast<int64_t>(std::filesystem::file_size(path)));
    EXPECT_DOUBLE_EQ(d->modifiedAt, 1700000000.25);
    // 4800 frames at 48000 Hz last 0.1 s.
    const AudioTechnicalDescription expected{0.1, 48000.0, 24, 6, {"L", "R", "C", "LFE", "Ls", "Rs"}};
    EXPECT_EQ(d->technical, expected);
    EXPECT_TRUE(rejections_.empty());
}

TEST_F(AudioDescriptionTest, LayoutNamesOnlyWhenTheyFitTheChannels) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        QStringList names;
    };
    ByteWriter chanOther;  // a layout tag outside the table
    // The tag states two channels, as the file has, so the names stay empty because the tag is
    // unknown and not because the counts differ.
    chanOther.u32be(ChannelLayout::makeTag(150, 2)).u32be(0).u32be(0);
    const auto two = multichannel(2, 10, [](size_t, size_t n) { return silence(n); });
    // Mask 0x7 names three speakers for two channels and is dropped whole; 0x5 sets bits 0 and 2,
    // which gives L and C.
    const std::vector<Case> cases = {
        {"stereo", WavBuilder().samples(two).build(), {"L", "R"}},
        {"mono", WavBuilder().format(SampleFormat::int16, 1, 44100).samples({silence(10)}).build(), {"C"}},
        {"unknown tag", AiffBuilder().chunk("CHAN", chanOther.data()).samples(two).build(), {}},
        {"mask of another count", WavBuilder().extensible(0x7).samples(two).build(), {}},
        // Masks are named bit by bit, as the catalogue's WAV reader names them, layout or not.
        {"mask without a named layout", WavBuilder().extensible(0x5).samples(two).build(), {"L", "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name has no extension, so the format has to be recognised from the content.
        const auto t = AudioDescription::audioMetadata(write("f", c.bytes));
        EXPECT_EQ(t.layoutNames, c.names);
        // The channel count is known even where no names are.
        EXPECT_TRUE(t.channels.has_value());
    }
}

TEST_F(AudioDescriptionTest, Mp3HasNoBitDepth) {
    if (!ffmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    const auto path = dir_ / "a.mp3";
    makeMp3(path, 2, 44100, 1.0);
    const auto t = AudioDescription::audioMetadata(path);
    EXPECT_EQ(t.bitDepth, std::nullopt);
    EXPECT_EQ(t.sampleRate, 44100.0);
    EXPECT_EQ(t.channels, 2);
    ASSERT_TRUE(t.duration);
    // Exactly one second shows that the encoder's delay and padding are not counted.
    EXPECT_DOUBLE_EQ(*t.duration, 1.0);
    EXPECT_EQ(t.layoutNames, (QStringList{"L", "R"}));
}

TEST_F(AudioDescriptionTest, UnreadableAudioIsDescribedWithoutTechnicalFields) {
    const auto path = write("notes.wav", bytesOf("Scene 12, take 3. Door slam, no audio here."));
    const auto d = describe(path);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->technical, AudioTechnicalDescription{});
    EXPECT_EQ(d->fileExtension, QStringLiteral("wav"));
    ASSERT_EQ(rejections_.size(), 1u);
    // The rejection is recognised by the error number within its message.
    EXPECT_NE(rejections_[0].find(std::to_string(NativeError::audioUnsupportedFormat)), std::string::npos);

    // Without an observer nothing is reported, and an observer that throws changes nothing.
    EXPECT_EQ(AudioDescription::audioMetadata(path), AudioTechnicalDescription{});
    EXPECT_EQ(AudioDescription::audioMetadata(path, [](const std::exception&) { throw std::runtime_error("observer"); }),
              AudioTechnicalDescription{});
}

TEST_F(AudioDescriptionTest, ItemsThatAreNotDescribed) {
    const auto empty = write("empty.wav", {});
    std::filesystem::create_directory(dir_ / "folder.wav");
    const auto target = write("target.wav", WavBuilder().samples({silence(4), silence(4)}).build());
    // The link points to a file that is described under its own name, so a refusal here shows that
    // links are not followed.
    std::filesystem::create_symlink(target, dir_ / "link.wav");
    for (const auto& path : {empty, dir_ / "folder.wav", dir_ / "missing.wav", dir_ / "link.wav"}) {
        SCOPED_TRACE(path.filename().string());
        EXPECT_FALSE(describe(path));
    }
    // These items are turned down without a report; only unreadable audio reaches the observer.
    EXPECT_TRUE(rejections_.empty());
    EXPECT_TRUE(describe(target));
}

TEST_F(AudioDescriptionTest, ExtensionsAndNames) {
    const auto bytes = WavBuilder().samples({silence(4), silence(4)}).build();
    // The text after the last dot counts, in lower case, and a leading dot alone starts no
    // extension. The bytes are the same WAV each time, so the audio is read whatever the name
    // says.
    for (const auto& [name, extension] : std::vector<std::pair<std::string, QString>>{
             {"Take.Bwf", "bwf"}, {"no extension", ""}, {".hidden", ""}, {"dotted.name.AIFF", "aiff"}, {"Ünïcode Åmbience.wav", "wav"}}) {
        SCOPED_TRACE(name);
        const auto d = describe(write(name, bytes));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->fileExtension, extension);
        EXPECT_EQ(d->filename, QString::fromStdString(name));
        EXPECT_EQ(d->technical.channels, 2);
    }
}

TEST(AudioDescriptionNames, ForwardTheTable) {
    EXPECT_EQ(AudioDescription::channelNames(ChannelLayout::mpeg71C),
              (QStringList{"L", "R", "C", "LFE", "Ls", "Rs", "Rls", "Rrs"}));
    // A discrete layout numbers its channels without assigning speakers, so there is nothing to
    // name.
    EXPECT_TRUE(AudioDescription::channelNames(ChannelLayout::discreteInOrder(2)).isEmpty());
}

}  // namespace
}  // namespace lumeret
