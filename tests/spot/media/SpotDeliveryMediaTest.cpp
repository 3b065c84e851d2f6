#include "spot/media/SpotDeliveryMedia.h"

#include "../SpotTestSupport.h"
#include "diagnostics/DiagnosticFailure.h"
#include "platform/NativeError.h"
#include "spot/media/SpotNameAllocator.h"
#include "spot/media/SpotOperationCleanup.h"
#include "spot/media/SpotPlacementCheck.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/destination/ProToolsName.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <set>
#include <vector>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using fixtures::SampleFormat;

void touch(const fs::path& path) { spottest::writeBytes(path, "x"); }

const QRegularExpression uuidName(QStringLiteral(
    "^Tone_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}(\\.wav)?$"));

TEST(SpotDeliveryMediaTest, UnusedURLTakesTheFirstFreeName) {
    fixtures::TempDir dir("spot-names");
    touch(dir / "Tone.wav");
    touch(dir / "Tone_1.wav");
    EXPECT_EQ(SpotDeliveryMedia::unusedURL(dir.path(), QStringLiteral("Tone.wav")), dir / "Tone_2.wav");
    EXPECT_EQ(SpotDeliveryMedia::unusedURL(dir.path(), QStringLiteral("Tone")), dir / "Tone");
    // Names Pro Tools refuses are made safe first, and never leave the folder.
    EXPECT_EQ(SpotDeliveryMedia::unusedURL(dir.path(), QStringLiteral("a:b?.wav")),
              dir / (ProToolsName::sanitized(QStringLiteral("a:b?")).toStdString() + ".wav"));
    EXPECT_EQ(SpotDeliveryMedia::unusedURL(dir.path(), QStringLiteral("../../escape.wav")), dir / "escape.wav");
    for (int n = 2; n <= 9999; ++n) touch(dir / ("Tone_" + std::to_string(n) + ".wav"));
    const auto last = SpotDeliveryMedia::unusedURL(dir.path(), QStringLiteral("Tone.wav"));
    EXPECT_EQ(last.parent_path(), dir.path());
    EXPECT_TRUE(uuidName.match(QString::fromStdString(last.filename().string())).hasMatch()) << last;
}

TEST(SpotDeliveryMediaTest, ArchivedMediaStemsFollowTheLimit) {
    const fs::path folder("/session/Audio Files");
    const std::set<fs::path> taken{folder / "Tone.wav", folder / "Tone_1.wav"};
    const auto exists = [&](const fs::path& path) { return taken.count(path) > 0; };
    struct Case {
        std::optional<fs::path> folder;
        int limit;
        QString expected;  // "UUID" for the UUID form
    };
    const std::vector<Case> cases = {
        {std::nullopt, 10000, QStringLiteral("Tone")},
        {folder, 10000, QStringLiteral("Tone_2")},
        {folder, 3, QStringLiteral("Tone_2")},
        {folder, 2, QStringLiteral("UUID")},
        {folder, 1, QStringLiteral("UUID")},
        {folder, 0, QStringLiteral("UUID")},
    };
    for (const Case& c : cases) {
        const QString stem = SpotNameAllocator::archivedMediaStem(QStringLiteral("Tone"), c.folder, QStringLiteral("wav"),
                                                                  c.limit, exists);
        if (c.expected == QLatin1String("UUID")) {
            EXPECT_TRUE(uuidName.match(stem).hasMatch()) << c.limit << " " << stem.toStdString();
        } else {
            EXPECT_EQ(stem, c.expected) << c.limit;
        }
    }
    EXPECT_EQ(SpotNameAllocator::archivedMediaStem(QStringLiteral("Take"), folder, QStringLiteral("wav"), 10000, exists),
              "Take");
    EXPECT_THROW(SpotNameAllocator::archivedMediaStem(QStringLiteral("Tone"), folder, QStringLiteral("wav"), -1, exists),
                 std::invalid_argument);
}

TEST(SpotDeliveryMediaTest, HasBextNeedsAWaveNameAndTheChunk) {
    fixtures::TempDir dir("spot-bext");
    auto withBext = spottest::tone(SampleFormat::int24, 2, 48000, 10).chunk("bext", spottest::bext(1));
    withBext.write(dir / "tone.wav");
    withBext.write(dir / "tone.aif");
    spottest::tone(SampleFormat::int24, 2, 48000, 10).write(dir / "plain.bwf");
    spottest::writeBytes(dir / "broken.wav", "RIFF");
    EXPECT_TRUE(SpotDeliveryMedia::hasBext(dir / "tone.wav"));
    EXPECT_FALSE(SpotDeliveryMedia::hasBext(dir / "tone.aif"));
    EXPECT_FALSE(SpotDeliveryMedia::hasBext(dir / "plain.bwf"));
    EXPECT_FALSE(SpotDeliveryMedia::hasBext(dir / "broken.wav"));
    EXPECT_FALSE(SpotDeliveryMedia::hasBext(dir / "missing.wav"));
}

TEST(SpotOperationCleanupTest, RejectedMediaIsRemovedOnceUnlessTheHostMayUseIt) {
    const auto plain = std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::importFailed, DiagnosticArea::proTools,
                                                                 DiagnosticStage::importAudio));
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool removes;
    };
    const std::vector<Case> cases = {
        {"import failure", plain, true},
        {"cancellation", std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::cancelled, DiagnosticArea::proTools,
                                                                   DiagnosticStage::importAudio)),
         false},
        {"time-out", std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::processTimeout, DiagnosticArea::proTools,
                                                               DiagnosticStage::execute)),
         false},
        {"unconfirmed outcome",
         std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::commandFailed, DiagnosticArea::proTools,
                                                   DiagnosticStage::importAudio, {{QStringLiteral("host_outcome"), QStringLiteral("unknown")}})),
         false},
        {"permission", std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::permissionDenied,
                                                                 DiagnosticArea::proTools, DiagnosticStage::importAudio)),
         false},
        {"permission in the text", std::make_exception_ptr(std::runtime_error("open: Permission denied")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spottest::EventLog log;
        fixtures::TempDir dir("spot-cleanup");
        touch(dir / "a.wav");
        SpotOperationCleanup::removeRejectedMedia({dir / "a.wav", dir / "." / "a.wav", dir / "gone.wav"}, c.error);
        EXPECT_EQ(fs::exists(dir / "a.wav"), !c.removes);
        EXPECT_EQ(log.events(QStringLiteral("ptsl_rejected_media_removed")).size(), c.removes ? 1u : 0u);
    }
}

TEST(SpotPlacementCheckTest, MismatchesAreRecordedWhenTheCountsDiffer) {
    struct Case {
        std::optional<int> expected;
        std::optional<int> actual;
        bool recorded;
        const char* expectedText;
    };
    const std::vector<Case> cases = {
        {2, 2, false, ""},
        {1, 0, false, ""},
        {2, std::nullopt, false, ""},
        {std::nullopt, 2, true, "(unknown)"},
        {2, 6, true, "2"},
    };
    for (const Case& c : cases) {
        spottest::EventLog log;
        std::vector<QString> heard;
        SpotBenchmarkLog::OperationLog benchmark(SpotBenchmarkLog::Operation::currentTrack, std::nullopt,
                                                 [&](const QString& event, auto) { heard.push_back(event); });
        SpotPlacementCheck::recordTrackMismatch(c.expected, c.actual, std::nullopt, QStringLiteral("spot_engine"), &benchmark);
        const auto events = log.events(QStringLiteral("spot_track_mismatch"));
        ASSERT_EQ(events.size(), c.recorded ? 1u : 0u);
        EXPECT_EQ(std::count(heard.begin(), heard.end(), QStringLiteral("track_mismatch")), c.recorded ? 1 : 0);
        if (!c.recorded) continue;
        const auto kept = [](const char* key, const QString& value) {
            return spottest::EventLog::kept(QStringLiteral("spot_track_mismatch"), QString::fromLatin1(key), value);
        };
        EXPECT_EQ(events[0].value(QStringLiteral("expected_channels")), kept("expected_channels", QString::fromLatin1(c.expectedText)));
        EXPECT_EQ(events[0].value(QStringLiteral("actual_channels")), kept("actual_channels", QString::number(*c.actual)));
        EXPECT_EQ(events[0].value(QStringLiteral("track_id")), kept("track_id", QStringLiteral("(unknown)")));
    }
}

TEST(SpotPlacementCheckTest, CreatedTracksAreDeletedOnlyOnNewHostsBeforeMediaWasSent) {
    struct Case {
        int major;
        int minor;
        std::optional<QString> trackID;
        bool sent;
        bool deletable;
    };
    const std::vector<Case> cases = {
        {2025, 8, QStringLiteral("T1"), false, false}, {2025, 9, QStringLiteral("T1"), false, true},
        {2026, 0, QStringLiteral("T1"), false, true},  {2024, 12, QStringLiteral("T1"), false, false},
        {2025, 9, QString(), false, false},            {2025, 9, std::nullopt, false, false},
        {2025, 9, QStringLiteral("T1"), true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpotPlacementCheck::canDeleteCreatedTrack(c.major, c.minor, c.trackID, c.sent), c.deletable)
            << c.major << "." << c.minor;
}

}  // namespace
}  // namespace lumeret
