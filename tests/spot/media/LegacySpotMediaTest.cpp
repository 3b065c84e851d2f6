#include "spot/media/LegacySpotMedia.h"

#include "../SpotTestSupport.h"
#include "platform/audio/AudioFile.h"
#include "spot/media/SpotDeliveryMedia.h"
#include "spot/media/SpotImportPlan.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/PTSLError.h"
#include "transfer/destination/ProToolsName.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using fixtures::SampleFormat;
using spottest::tone;

std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Files in the folder, hidden temporaries included.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

QString messageOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const PTSLError& error) {
        return error.text();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    }
    return QStringLiteral("(no error)");
}

class LegacySpotMediaTest : public ::testing::Test {
protected:
    LegacySpotMediaTest() {
        fs::create_directories(session_);
        fs::create_directories(library_);
    }
    void expectSessionWAV(const fs::path& url, int channels, int64_t frames) {
        const AudioFile file(url);
        EXPECT_TRUE(LegacySpotMedia::isPCM24Wave(file, url)) << url;
        EXPECT_EQ(file.sampleRate(), 48000);
        EXPECT_EQ(file.channelCount(), channels);
        EXPECT_NEAR(double(file.frameLength()), double(frames), 2.0);
        EXPECT_EQ(LegacySpotMedia::frameCount(url), file.frameLength());
    }
    fixtures::TempDir dir_{"spot-legacy"};
    fs::path session_ = dir_ / "Audio Files";
    fs::path library_ = dir_ / "Library";
};

TEST_F(LegacySpotMediaTest, ASessionWAVAtTheSessionRateIsClonedUnchanged) {
    tone(SampleFormat::int24, 2, 48000).write(library_ / "Door.wav");
    const std::string before = contents(library_ / "Door.wav");
    const auto result = LegacySpotMedia::prepare(library_ / "Door.wav", session_, 48000, true);
    EXPECT_EQ(result, session_ / "Door.wav");
    expectSessionWAV(result, 2, 4800);
    EXPECT_EQ(contents(library_ / "Door.wav"), before);
    // The delivery copy carries an identity of its own.
    EXPECT_TRUE(SpotDeliveryMedia::hasBext(result));
    EXPECT_EQ(names(session_), std::vector<std::string>{"Door.wav"});
}

TEST_F(LegacySpotMediaTest, AnOwnedSourceInTheFolderIsUsedInPlace) {
    tone(SampleFormat::int24, 1, 48000).write(session_ / "Render.wav");
    const auto result = LegacySpotMedia::prepareLegacyCurrentTrack(session_ / "Render.wav", session_, 48000, true);
    EXPECT_EQ(result, session_ / "Render.wav");
    EXPECT_TRUE(SpotDeliveryMedia::hasBext(result));
    EXPECT_EQ(names(session_), std::vector<std::string>{"Render.wav"});
    // Not owned: a copy under the next free name.
    spottest::EventLog log;
    const auto copy = LegacySpotMedia::prepareLegacyCurrentTrack(session_ / "Render.wav", session_, 48000, false);
    EXPECT_EQ(copy, session_ / "Render_1.wav");
    const auto ready = log.events(QStringLiteral("apple_event_prehost_media_ready"));
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].value(QStringLiteral("reused_source")), "false");
    EXPECT_EQ(ready[0].value(QStringLiteral("source_owned")), "false");
    EXPECT_EQ(ready[0].value(QStringLiteral("source_in_destination")), "true");
    EXPECT_EQ(ready[0].value(QStringLiteral("sample_rate")), "48000.0");
}

TEST_F(LegacySpotMediaTest, OtherFormatsAndRatesAreConverted) {
    struct Case {
        const char* name;
        SampleFormat format;
        uint32_t rate;
        bool withMetadata;
    };
    const std::vector<Case> cases = {
        {"Sixteen", SampleFormat::int16, 48000, false},
        {"Float", SampleFormat::float32, 48000, false},
        {"Slow", SampleFormat::int24, 44100, false},
        {"Field", SampleFormat::int24, 44100, true},
        {"FieldSixteen", SampleFormat::int16, 48000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto builder = tone(c.format, 2, c.rate, c.rate / 10);
        if (c.withMetadata) builder.chunk("bext", spottest::bext(c.rate * 10));
        const fs::path source = library_ / (std::string(c.name) + ".wav");
        builder.write(source);
        std::vector<bool> preserved;
        SpotBenchmarkLog::OperationLog benchmark(SpotBenchmarkLog::Operation::currentTrack);
        const auto result = LegacySpotMedia::prepare(source, session_, 48000, false, {}, {}, &benchmark);
        EXPECT_EQ(result, session_ / (std::string(c.name) + ".wav"));
        expectSessionWAV(result, 2, 4800);
        EXPECT_TRUE(SpotDeliveryMedia::hasBext(result));
        if (c.withMetadata) {
            const auto chunks = SpotImportPlan::metadataChunks(result);
            ASSERT_TRUE(chunks.count(QStringLiteral("mvBX")));
            EXPECT_TRUE(SpotImportPlan::verifyResampledMetadata(source, result, c.rate, 48000, true));
        }
    }
    for (const auto& name : names(session_)) EXPECT_NE(name.rfind(".lumeret-", 0), 0u) << name;
}

TEST_F(LegacySpotMediaTest, AFailedConformFallsBackToAPlainConversion) {
    tone(SampleFormat::int24, 2, 44100, 4410).chunk("bext", spottest::bext(441000)).write(library_ / "Take.wav");
    spottest::EventLog log;
    std::vector<QString> heard;
    SpotBenchmarkLog::OperationLog benchmark(SpotBenchmarkLog::Operation::currentTrack, std::nullopt,
                                             [&](const QString& event, auto) { heard.push_back(event); });
    const auto refuse = [](const fs::path&, const fs::path&, double, double) { return false; };
    const auto result = LegacySpotMedia::prepare(library_ / "Take.wav", session_, 48000, false, {}, refuse, &benchmark);
    expectSessionWAV(result, 2, 4800);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), QStringLiteral("metadata")), 1);
    const auto fell = log.events(QStringLiteral("apple_event_metadata_conform_fell_back"));
    ASSERT_EQ(fell.size(), 1u);
    EXPECT_EQ(fell[0].value(QStringLiteral("error")),
              spottest::EventLog::kept(QStringLiteral("apple_event_metadata_conform_fell_back"), QStringLiteral("error"),
                                       QStringLiteral("The resampled WAV did not preserve its field-recorder metadata.")));
    // A plain conversion carries no metadata, and the fallback adds none.
    EXPECT_FALSE(SpotDeliveryMedia::hasBext(result));

    const auto throwing = [](const fs::path&, const fs::path&, double) -> fs::path { throw std::runtime_error("boom"); };
    const auto second = LegacySpotMedia::prepare(library_ / "Take.wav", session_, 48000, false, throwing);
    EXPECT_EQ(second, session_ / "Take_1.wav");
    EXPECT_EQ(names(session_), (std::vector<std::string>{"Take.wav", "Take_1.wav"}));
}

TEST_F(LegacySpotMediaTest, AnRF64SourceWithAPlaceholderSizeIsConverted) {
    tone(SampleFormat::int24, 2, 48000).container(fixtures::Container::rf64).chunk("iXML",
        std::vector<uint8_t>{'<', 'B', 'W', 'F', 'X', 'M', 'L', '/', '>'}).write(library_ / "Long.wav");
    const auto result = LegacySpotMedia::prepare(library_ / "Long.wav", session_, 48000, false);
    expectSessionWAV(result, 2, 4800);
}

TEST_F(LegacySpotMediaTest, RefusalsComeWithTheirMessages) {
    tone(SampleFormat::int24, 2, 48000).write(library_ / "Ok.wav");
    tone(SampleFormat::int24, 2, 48000, 0).write(library_ / "Empty.wav");
    const QString folder = QStringLiteral("The chosen Spot media folder is not accessible. Nothing was spotted.");
    EXPECT_EQ(messageOf([&] { LegacySpotMedia::prepare(library_ / "Ok.wav", session_, 0, false); }), folder);
    EXPECT_EQ(messageOf([&] { LegacySpotMedia::prepare(library_ / "Ok.wav", session_, std::nan(""), false); }), folder);
    EXPECT_EQ(messageOf([&] { LegacySpotMedia::prepare(library_ / "Ok.wav", library_ / "Ok.wav", 48000, false); }), folder);
    EXPECT_EQ(messageOf([&] { LegacySpotMedia::prepare(library_ / "Empty.wav", session_, 48000, false); }),
              "The rendered audio has no readable samples.");
    EXPECT_TRUE(names(session_).empty());
}

TEST_F(LegacySpotMediaTest, FinalNamesAreSafeShortAndFree) {
    tone(SampleFormat::int24, 1, 48000, 100).write(library_ / "Bad:Name?.wav");
    const std::string safe = ProToolsName::sanitized(QStringLiteral("Bad:Name?")).toStdString();
    EXPECT_EQ(safe.find_first_of(":?"), std::string::npos);
    EXPECT_EQ(LegacySpotMedia::prepare(library_ / "Bad:Name?.wav", session_, 48000, false), session_ / (safe + ".wav"));
    const std::string longName(200, 'x');
    tone(SampleFormat::int24, 1, 48000, 100).write(library_ / (longName + ".wav"));
    EXPECT_EQ(LegacySpotMedia::prepare(library_ / (longName + ".wav"), session_, 48000, false),
              session_ / (std::string(180, 'x') + ".wav"));
    tone(SampleFormat::int24, 1, 48000, 100).write(library_ / "Name.wav");
    spottest::writeBytes(session_ / "Name.wav", "taken");
    spottest::writeBytes(session_ / "Name_1.wav", "taken");
    EXPECT_EQ(LegacySpotMedia::prepare(library_ / "Name.wav", session_, 48000, false), session_ / "Name_2.wav");
    EXPECT_EQ(contents(session_ / "Name.wav"), "taken");
}

TEST_F(LegacySpotMediaTest, FolderAndFileQuestions) {
    fs::create_directories(session_ / "Sub");
    tone(SampleFormat::int24, 1, 48000, 10).write(session_ / "a.wav");
    tone(SampleFormat::int24, 1, 48000, 10).write(session_ / "Sub" / "b.wav");
    fs::create_directory_symlink(session_, dir_ / "Link");
    EXPECT_TRUE(LegacySpotMedia::isInDirectory(session_ / "a.wav", session_));
    EXPECT_TRUE(LegacySpotMedia::isInDirectory(session_ / "a.wav", dir_ / "Link"));
    EXPECT_TRUE(LegacySpotMedia::isInDirectory(dir_ / "Link" / "a.wav", session_));
    EXPECT_FALSE(LegacySpotMedia::isInDirectory(session_ / "Sub" / "b.wav", session_));
    EXPECT_FALSE(LegacySpotMedia::isInDirectory(session_ / "missing.wav", session_));
    EXPECT_FALSE(LegacySpotMedia::isInDirectory(session_ / "Sub", session_));
    EXPECT_TRUE(LegacySpotMedia::refersToSameFile(dir_ / "Link" / "a.wav", session_ / "Sub" / ".." / "a.wav"));
    EXPECT_FALSE(LegacySpotMedia::refersToSameFile(session_ / "a.wav", session_ / "Sub" / "b.wav"));
    // A symbolic-link loop in the session folder answers false, never hangs.
    fs::create_directory_symlink(session_ / "LoopB", session_ / "LoopA");
    fs::create_directory_symlink(session_ / "LoopA", session_ / "LoopB");
    EXPECT_FALSE(LegacySpotMedia::isInDirectory(session_ / "LoopA" / "a.wav", session_));
    EXPECT_FALSE(LegacySpotMedia::isInDirectory(session_ / "a.wav", session_ / "LoopA"));
    EXPECT_FALSE(LegacySpotMedia::refersToSameFile(session_ / "LoopA" / "a.wav", session_ / "a.wav"));

    tone(SampleFormat::int16, 1, 48000, 10).write(dir_ / "sixteen.wav");
    tone(SampleFormat::int24, 1, 48000, 0).write(dir_ / "empty.wav");
    const QString limit = QStringLiteral("The session WAV must be interleaved 24-bit PCM and fit the Apple Event frame limit.");
    EXPECT_EQ(LegacySpotMedia::frameCount(session_ / "a.wav"), 10);
    EXPECT_EQ(messageOf([&] { LegacySpotMedia::frameCount(dir_ / "sixteen.wav"); }), limit);
    EXPECT_EQ(messageOf([&] { LegacySpotMedia::frameCount(dir_ / "empty.wav"); }), limit);
}

}  // namespace
}  // namespace lumeret
