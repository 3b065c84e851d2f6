// The panel on the real sound output with no sound server: what the status line and the transport say.
#include "PlayerPanelFixture.h"

#include "fixtures/PrivatePulse.h"
#include "fixtures/QtPrinters.h"
#include "platform/audio/PulseAudioOutput.h"
#include "platform/ui/BrandButton.h"

namespace lumeret {
namespace {

class PlayerPanelWithoutSoundServerTest : public PlayerPanelTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(pulse.available()) << pulse.why();
        pulse.useInThisProcess();
        pulse.kill();
        PlayerPanelTest::SetUp();
        panel.reset();
        AudioPlaybackController::Options options;
        options.makeOutput = [] { return std::make_unique<PulseAudioOutput>(); };
        playback = std::make_unique<AudioPlaybackController>(options);
        makePanel();
    }

    fixtures::PrivatePulse pulse;
};

TEST_F(PlayerPanelWithoutSoundServerTest, TheStatusLineSaysOnceThatNoSoundOutputIsAvailableAndNothingShowsPlaying) {
    const QString noOutput = QStringLiteral(
        "No sound output is available, so nothing can be heard. Sounds play as soon as a sound device appears.");
    ASSERT_TRUE(pumpUntil([&] { return statuses.contains(noOutput); }, 5s));
    // The output keeps looking for a server; that says nothing more.
    pumpFor(1500ms);
    EXPECT_EQ(statuses.count(noOutput), 1);

    // The sound itself is fine: it loads without an error about the file, and can still be played at.
    loadAndSettle(writeSound("rain.wav", 2, 48000, 48000 * 4));
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(statuses.contains(QStringLiteral("Could not play this sound (AU-201).")));
    EXPECT_TRUE(panel->playButton()->isEnabled());
    statuses.clear();
    panel->togglePlayback();
    pumpFor(200ms);
    EXPECT_FALSE(playback->isPlaying());
    EXPECT_EQ(panel->playButton()->symbolName(), QStringLiteral("play.fill"));
    EXPECT_EQ(statuses, QStringList{noOutput});
}

}  // namespace
}  // namespace lumeret
