/*
 * Drives the player panel through its public methods and its callbacks, and checks what it shows,
 * what it tells the engine and what it asks of the renderer. Loading and waveform work finish
 * later on the event loop, so tests pump events until a condition holds; an expectation placed
 * right after a call, with no pumping, states that the effect is immediate. Real files in a
 * temporary folder are written, damaged, unmounted or removed to reach the offline and error
 * states. The last test exercises the pitch slider alone, without a panel.
 */
#include "audition/AudioPlaybackController.h"
#include "fixtures/AssistiveToggle.h"
#include "fixtures/Snapshots.h"
#include "audition/waveform/WaveformCache.h"
#include "audition/view/ChannelTabsView.h"
#include "audition/view/PitchSlider.h"
#include "audition/view/PlayerPanelController.h"
#include "audition/view/TransferButton.h"
#include "audition/view/WaveformView.h"
#include "audition/AudioFixtures.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/TempDir.h"
#include "platform/Preferences.h"
#include "platform/audio/NullAudioOutput.h"
#include "platform/ui/BrandButton.h"
#include "platform/ui/Theme.h"
#include "PlayerPanelFixture.h"
#include "ViewTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace lumeret {
namespace {

// The first half sees a panel with nothing stored; the second stores values and builds another
// panel over the same preferences and the same engine.
TEST_F(PlayerPanelTest, FirstLaunchStatesAndStoredPreferences) {
    EXPECT_TRUE(panel->preservePitchDurationButton()->isChecked());
    EXPECT_FALSE(panel->autoplayButton()->isChecked());
    EXPECT_EQ(panel->pitchValueLabel()->text(), QStringLiteral("0 st"));
    EXPECT_DOUBLE_EQ(panel->waveform()->verticalZoom(), 1.0);
    EXPECT_FALSE(panel->playButton()->isEnabled());
    for (QWidget* button : {static_cast<QWidget*>(panel->spotButton()), static_cast<QWidget*>(panel->spotNewButton()),
                            static_cast<QWidget*>(panel->dragButton())}) {
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->toolTip(), QStringLiteral("Select an available sound to transfer"));
    }
    // The engine starts at the slider's gain, −12 dB, not at unity.
    EXPECT_NEAR(playback->gain(), 0.2512f, 0.0001f);

    // 9 lies above the zoom limit of 4, so the new panel must clamp it. The zoom slider counts in
    // hundredths, which makes 4 a value of 400.
    preferences.set(PlayerPanelController::verticalZoomKey, 9.0);
    preferences.set(PlayerPanelController::pitchPreservesDurationKey, false);
    preferences.set(PlayerPanelController::autoplayKey, true);
    preferences.set(PlayerPanelController::pitchSemitonesKey, 5.0);
    makePanel();
    EXPECT_EQ(panel->waveformZoomSlider()->value(), 400);
    EXPECT_DOUBLE_EQ(panel->waveform()->verticalZoom(), 4);
    EXPECT_FALSE(panel->preservePitchDurationButton()->isChecked());
    EXPECT_TRUE(panel->autoplayButton()->isChecked());
    // Pitch is not carried over to a new panel: building one removes the stored value.
    EXPECT_FALSE(preferences.object(PlayerPanelController::pitchSemitonesKey));
    // The engine is the one the first panel used, so this shows that the new panel passes the
    // stored choice on and not just to its check box.
    EXPECT_FALSE(playback->compensatesPitchDuration());
}

// An assistive tool's Toggle reaches the program as a click does: the engine and the preferences follow
// each box's state, not its clicks.
TEST_F(PlayerPanelTest, EachBoxIsFollowedHoweverItWasToggled) {
    // The starting state matters, as a toggle only flips: the loop and autoplay boxes start off
    // and end on, while the preserve-duration box starts on and ends off.
    ASSERT_FALSE(panel->loopButton()->isChecked());
    ASSERT_TRUE(fixtures::toggleAsAnAssistiveToolDoes(panel->loopButton()));
    EXPECT_TRUE(panel->loopButton()->isChecked());
    EXPECT_TRUE(playback->loopsSelection());
    ASSERT_TRUE(fixtures::toggleAsAnAssistiveToolDoes(panel->autoplayButton()));
    EXPECT_TRUE(preferences.boolValue(PlayerPanelController::autoplayKey));
    ASSERT_TRUE(fixtures::toggleAsAnAssistiveToolDoes(panel->preservePitchDurationButton()));
    EXPECT_FALSE(playback->compensatesPitchDuration());
    EXPECT_FALSE(preferences.boolValue(PlayerPanelController::pitchPreservesDurationKey));
    // And back, by the keyboard's Space.
    panel->loopButton()->setFocus();
    QTest::keyClick(panel->loopButton(), Qt::Key_Space);
    EXPECT_FALSE(playback->loopsSelection());
}

TEST_F(PlayerPanelTest, LayoutFollowsTheRowsAndTheWaveformMinimum) {
    panel->resize(900, 200);
    panel->show();
    pumpFor(20ms);
    // QRect's right() and bottom() name the last pixel inside, one less than the edge, which is
    // where the + 1 and - 1 terms below come from.
    const QRect wave = panel->waveform()->geometry();
    EXPECT_EQ(wave.left(), 12);
    EXPECT_EQ(panel->waveformZoomSlider()->geometry().right(), 900 - 10 - 1);
    EXPECT_EQ(panel->waveformZoomSlider()->width(), 18);
    // In numbers: the zoom slider's last column is 889, so with 18 columns it starts at 872; a gap
    // of 7 before it puts the waveform's last column at 864.
    EXPECT_EQ(wave.right() + 1 + 7, panel->waveformZoomSlider()->x());
    EXPECT_NEAR(panel->waveformZoomSlider()->height(), 0.72 * wave.height(), 1);
    // Counted from the bottom of 200: a margin of 5, a row of 38 and a gap of 5 leave the
    // waveform's last row at 151.
    EXPECT_EQ(wave.bottom() + 1 + 5, 200 - 5 - 38);
    // Takes the gaps, the 38 high row and the pitch row's own hint off the minimum height; what
    // remains for the waveform must be at least 70.
    EXPECT_GE(panel->minimumSizeHint().height() - 5 - 5 - 5 - 38 - 5 - panel->pitchSlider()->parentWidget()->sizeHint().height(),
              70);
    panel->hide();
}

TEST_F(PlayerPanelTest, LoadsASoundPlaysItAndWritesSnapshots) {
    AudioRecord r = writeSound("Rain on tin roof.wav", 2, 48000, 48000 * 3);
    loadAndSettle(r);
    EXPECT_TRUE(panel->playButton()->isEnabled());
    EXPECT_TRUE(panel->spotButton()->isEnabled());
    EXPECT_EQ(panel->channelTabs()->labels(), (QStringList{"L", "R"}));
    EXPECT_EQ(panel->selectedChannels(), (std::set<int>{0, 1}));
    EXPECT_TRUE(statuses.contains(r.path));
    EXPECT_EQ(panel->waveform()->pyramid()->channels(), 2);
    // Loading a sound leaves the gain where the slider had put it.
    EXPECT_NEAR(playback->gain(), 0.2512f, 0.0001f);

    // Re-selecting the available sound does nothing.
    const QUuid generation = panel->selectionGeneration();
    // A fresh generation would mean the load had started over.
    panel->load(r);
    EXPECT_EQ(panel->selectionGeneration(), generation);

    // 1000 is the slider's full travel, the +6 dB end of the gain law, which is a factor of 1.995.
    panel->gainSlider()->setValue(1000);
    EXPECT_NEAR(playback->gain(), 1.995f, 0.001f);
    panel->pitchSlider()->setSemitones(3);
    panel->changePitch();
    EXPECT_EQ(panel->pitchValueLabel()->text(), QStringLiteral("+3.0 st"));
    EXPECT_FLOAT_EQ(playback->pitchSemitones(), 3.0f);
    panel->togglePlayback();
    // Asking for a position past 0.2 as well shows that playback really advances and is not merely
    // flagged as playing.
    ASSERT_TRUE(pumpUntil([&] { return playback->isPlaying() && playback->position() > 0.2; }, 5s));
    panel->togglePlayback();
    ASSERT_TRUE(pumpUntil([&] { return !playback->isPlaying(); }, 5s));

    // Set by hand while playback is stopped, so both pictures show a selection and a playhead at
    // fixed places.
    panel->waveform()->setSelection(std::pair{0.8, 1.9});
    panel->waveform()->setPlayhead(1.2);
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        Theme::setAppearance(panel.get(), appearance);
        panel->show();
        pumpFor(30ms);
        // The raster is rebuilt after the appearance changes, so the picture is drawn from a
        // raster made under the new one.
        panel->waveform()->rebuildRaster();
        QImage image(panel->size(), QImage::Format_ARGB32_Premultiplied);
        // Rendering with DrawChildren alone leaves out the panel's own background, so the image is
        // filled with the panel colour first.
        image.fill(Theme::panel().resolved(appearance));
        panel->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QString name = appearance == Appearance::light ? QStringLiteral("player-light.png") : QStringLiteral("player-dark.png");
        EXPECT_TRUE(image.save(fixtures::snapshotPath(name)));
        panel->hide();
    }
}

// Qt moves the focus away from a widget that gets disabled, so during a load the focused button
// has to be treated differently from its neighbour, which is disabled as usual.
TEST_F(PlayerPanelTest, AFocusedTransferButtonKeepsTheFocusWhileTheNextSoundLoads) {
    const AudioRecord first = writeSound("First.wav", 1, 48000, 4800);
    const AudioRecord second = writeSound("Second.wav", 1, 48000, 4800);
    loadAndSettle(first);
    int spots = 0;
    panel->onSpot = [&spots](const TransferRequest&) { ++spots; };
    panel->show();
    panel->spotButton()->setFocus();
    ASSERT_EQ(panel->focusWidget(), panel->spotButton());

    // Nothing is pumped until the wait below, so these checks see the panel while the second sound
    // is still loading.
    panel->load(second);
    ASSERT_FALSE(panel->transferAvailable());
    EXPECT_EQ(panel->focusWidget(), panel->spotButton());
    EXPECT_FALSE(panel->spotNewButton()->isEnabled());
    // Pressed before the sound is there, it spots nothing.
    panel->spotButton()->click();
    EXPECT_EQ(spots, 0);

    ASSERT_TRUE(pumpUntil([&] { return panel->transferAvailable(); }));
    EXPECT_EQ(panel->focusWidget(), panel->spotButton());
    EXPECT_TRUE(panel->spotNewButton()->isEnabled());
}

TEST_F(PlayerPanelTest, AnEmptyFileStopsWhatWasPlayingAndSaysSo) {
    AudioRecord r = writeSound("a.wav", 1, 48000, 48000 * 4);
    loadAndSettle(r);
    playback->play();
    ASSERT_TRUE(pumpUntil([&] { return playback->isPlaying(); }, 5s));
    // The record is made before the file exists and so carries the stand-by size of 1000; the size
    // is set to 0 by hand below to match the file.
    AudioRecord empty = recordFor(dir.path() / "empty.wav", 1, 48000);
    std::ofstream(dir.path() / "empty.wav").close();
    empty.fileSize = 0;
    // The checks follow without pumping: an empty file is refused inside load itself, and the
    // earlier sound is stopped there too.
    panel->load(empty);
    EXPECT_FALSE(playback->isPlaying());
    EXPECT_EQ(panel->waveform()->errorMessage(), QStringLiteral("The file is empty (0 bytes)."));
    EXPECT_EQ(statuses.last(), QStringLiteral("Cannot audition: the audio file is empty (0 bytes)."));
    EXPECT_FALSE(panel->playButton()->isEnabled());
    EXPECT_FALSE(panel->dragButton()->isEnabled());
    EXPECT_FALSE(panel->transferAvailable());
}

// The drive is named when the library is listed and its folder is absent or empty. A folder
// holding other sounds counts as present, so the file must have moved; a library that is not
// listed has no name to report.
TEST_F(PlayerPanelTest, OfflineFilesNameTheirReason) {
    enum class Folder { absent, empty, holdingOtherSounds };
    struct Case {
        Folder folder;
        bool libraryListed;
        QString message;
    };
    const QString disconnected =
        QStringLiteral("This file is offline: the drive or server for library \u201CField Recordings\u201D is disconnected.");
    const QString moved = QStringLiteral("This file is offline: the file is no longer at its indexed path.");
    const Case cases[] = {
        {Folder::absent, true, disconnected},
        // A mount point with nothing mounted on it.
        {Folder::empty, true, disconnected},
        {Folder::holdingOtherSounds, true, moved},
        {Folder::absent, false, moved},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A numbered folder for each case keeps one that an earlier case created from turning an
        // absent library into a present one.
        const auto root = dir.path() / ("library " + std::to_string(++index));
        if (c.folder != Folder::absent) {
            std::filesystem::create_directories(root);
        }
        if (c.folder == Folder::holdingOtherSounds) {
            // The content does not matter here; the file is there to make the folder not empty.
            std::ofstream(root / "other.wav") << "RIFF";
        }
        libraries.clear();
        if (c.libraryListed) {
            LibraryRoot library;
            // Has to equal the libraryID that recordFor writes, or the panel cannot match the
            // sound to this library.
            library.id = 7;
            library.name = QStringLiteral("Field Recordings");
            library.path = QString::fromStdString(root.string());
            libraries << library;
        }
        AudioRecord r = recordFor(root / "gone.wav", 2, 48000);
        panel->load(r);
        // The reason arrives after load has returned, so it is waited for; the expectations after
        // it rely on that wait.
        ASSERT_TRUE(pumpUntil([&] { return panel->waveform()->emptyMessage() == c.message; }, 5s))
            << index << ": " << panel->waveform()->emptyMessage().value_or(QString()).toStdString();
        EXPECT_EQ(statuses.last(), QStringLiteral("Offline \u00B7 gone.wav"));
        EXPECT_FALSE(panel->transferAvailable());
        EXPECT_FALSE(panel->spotButton()->isEnabled());
    }
}

// A share fstab names, unmounted while its mount point holds a file of its own: only the mount table
// tells the folder is not the library.
TEST_F(PlayerPanelTest, ASoundOfAnUnmountedShareNamesItsDrive) {
    LUMERET_IN_OWN_MOUNTS();
    const auto share = dir.path() / "share";
    const auto point = dir.path() / "Sound Effects";
    std::filesystem::create_directories(share);
    std::filesystem::create_directories(point);
    // The bind mount below hides this file, and it comes back into view after the unmount. The
    // folder is then not empty, so the rule for an empty mount point cannot give the answer.
    std::ofstream(point / "notes.txt") << "written before the share was mounted";
    // Fields in fstab are separated by white space and the folder name contains a space, so the
    // path has to be escaped.
    ASSERT_EQ(fixtures::OwnMounts::replaceFstab(dir.path(), "//nas.local/sfx " + fixtures::OwnMounts::escaped(point) +
                                                              " cifs noauto,user 0 0\n"),
              "");
    ASSERT_EQ(fixtures::OwnMounts::bind(share, point), "");
    // Written to the share but loaded through the mount point, so the sound is reachable there
    // just as long as the mount lasts.
    testing::writeWav(share / "rain.wav", SampleFormat::int24, 2, 48000, tone(2, 4800, 48000));
    LibraryRoot library;
    library.id = 7;
    library.name = QStringLiteral("Field Recordings");
    library.path = QString::fromStdString(point.string());
    libraries << library;
    // Loading it once while mounted shows that the later failure comes from the unmount and not
    // from the set-up.
    loadAndSettle(recordFor(point / "rain.wav", 2, 48000));

    // The player may still read the file: the share goes as umount -l takes it.
    ASSERT_EQ(fixtures::OwnMounts::unmount(point, true), "");
    // A second call to recordFor gives a new id, so this is not the record that was loaded before.
    panel->load(recordFor(point / "rain.wav", 2, 48000));
    const QString disconnected =
        QStringLiteral("This file is offline: the drive or server for library \u201CField Recordings\u201D is disconnected.");
    ASSERT_TRUE(pumpUntil([&] { return panel->waveform()->emptyMessage() == disconnected; }, 5s))
        << panel->waveform()->emptyMessage().value_or(QString()).toStdString();
    EXPECT_FALSE(panel->transferAvailable());
}

// Transfer depends on the file being there, not on its being readable: playback and waveform both
// fail here, yet the Spot button is enabled.
TEST_F(PlayerPanelTest, AnUnreadableFileThatExistsCanStillBeTransferredAndItsWaveformRetried) {
    const auto path = dir.path() / "garbage.wav";
    // 4096 equal bytes have no RIFF header, so they cannot be read as a WAV file.
    testing::writeBytes(path, std::vector<uint8_t>(4096, 0x5A));
    AudioRecord r = recordFor(path, 2, 48000);
    panel->load(r);
    ASSERT_TRUE(pumpUntil([&] { return panel->transferAvailable() && panel->waveform()->errorMessage(); }, 10s));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Could not play this sound (AU-201).")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Could not draw waveform (AU-202).")));
    // Both failures reach the status line, but just the playback one goes through onError, hence a
    // single entry.
    EXPECT_EQ(errors, std::vector<QString>{QStringLiteral("Audition")});
    EXPECT_EQ(panel->waveform()->errorMessage(), QStringLiteral("Could not draw waveform. Retry."));
    EXPECT_TRUE(panel->spotButton()->isEnabled());
    // Retry: now the file is a real sound.
    testing::writeWav(path, SampleFormat::int16, 2, 48000, tone(2, 24000, 48000));
    // Asserted first, because calling an empty std::function would throw.
    ASSERT_TRUE(panel->waveform()->onRetry);
    panel->waveform()->onRetry();
    // The error gives way to the building message inside the retry call, before any event is
    // handled.
    EXPECT_EQ(panel->waveform()->emptyMessage(), QStringLiteral("Building waveform\u2026"));
    EXPECT_FALSE(panel->waveform()->errorMessage());
    ASSERT_TRUE(pumpUntil([&] { return waveformSettled(); }, 10s));
    EXPECT_FALSE(panel->waveform()->errorMessage());
}

TEST_F(PlayerPanelTest, SpeculativeRendersWaitForThreeTenthsOfASecondOfCalm) {
    AudioRecord r = writeSound("four.wav", 4, 48000, 48000);
    loadAndSettle(r);
    // Cleared after loading, so the counts below cover what this test triggers.
    skips = 0;
    prerenders.clear();
    // Nothing to render (all channels, no range, no pitch): the queued prerender is skipped.
    panel->scheduleSpeculativeRender();
    ASSERT_TRUE(pumpUntil([&] { return !panel->speculativeRenderPending(); }, 2s));
    EXPECT_TRUE(prerenders.empty());
    // The skip comes at the end of the wait: the request is examined when the timer fires, not
    // when it is scheduled.
    EXPECT_EQ(skips, 1);
    // Pitch moves restart the wait; one prerender follows the last.
    for (double st : {1.0, 2.0, 3.0}) {
        panel->pitchSlider()->setSemitones(st);
        panel->changePitch();
        pumpFor(100ms);
        EXPECT_TRUE(prerenders.empty());
    }
    ASSERT_TRUE(pumpUntil([&] { return !prerenders.empty(); }, 2s));
    // Longer than one whole wait, so a second prerender still queued from an earlier move would
    // show up in the count.
    pumpFor(350ms);
    ASSERT_EQ(prerenders.size(), 1u);
    EXPECT_FLOAT_EQ(prerenders[0].pitchSemitones, 3.0f);
    EXPECT_TRUE(prerenders[0].channels.empty());
}

// The test holds the completions in renders and answers them by index, which lets it finish a
// render after the selection has moved on.
TEST_F(PlayerPanelTest, ChannelSubsetsArePreviewedFromARenderAndStaleRendersAreDropped) {
    AudioRecord r = writeSound("quad.wav", 4, 48000, 48000);
    loadAndSettle(r);
    panel->channelSelectionChanged({3, 1});
    ASSERT_EQ(renders.size(), 1u);
    // Channel numbers start at 0 and are sorted for the request, so {3, 1} goes out as 1, 3. A
    // preview covers the whole length, hence no range.
    EXPECT_EQ(renders[0].first.channels, (std::vector<int>{1, 3}));
    EXPECT_FALSE(renders[0].first.range);
    EXPECT_EQ(statuses.last(), QStringLiteral("Preparing channel preview\u2026"));
    EXPECT_EQ(panel->waveform()->activeChannels(), (std::set<int>{1, 3}));
    // Back to all channels before the render finished: its answer is dropped.
    panel->channelSelectionChanged({0, 1, 2, 3});
    // Selecting the four channels again adds no request, since the file itself can be played.
    EXPECT_EQ(renders.size(), 1u);
    const auto subset = dir.path() / "subset.wav";
    testing::writeWav(subset, SampleFormat::int24, 2, 48000, tone(2, 4800, 48000));
    // Answers the first request successfully but too late. The file is valid, so it is the changed
    // selection that makes the panel ignore it.
    renders[0].second(subset, nullptr);
    pumpFor(50ms);
    EXPECT_NE(statuses.last(), QStringLiteral("Auditioning selected channels"));
    // A current render switches playback to it.
    panel->channelSelectionChanged({0});
    ASSERT_EQ(renders.size(), 2u);
    // The same file as before, now accepted because channel 0 is still the selection when the
    // answer arrives.
    renders[1].second(subset, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return playback->url() == subset; }, 5s));
    EXPECT_EQ(statuses.last(), QStringLiteral("Auditioning selected channels"));
    // A failed render reports itself.
    panel->channelSelectionChanged({1});
    // Index 2 is the third request: going back to the full set added none. A failure passes no
    // path and an exception, and is reported without pumping.
    renders[2].second(std::nullopt, std::make_exception_ptr(std::runtime_error("no")));
    EXPECT_EQ(statuses.last(), QStringLiteral("Could not prepare channel preview (AU-201)."));
    EXPECT_EQ(errors.back(), QStringLiteral("Prepare channel preview"));
}

// Walks the Spot button from idle through Cancel and Cancelling back to idle. The state changes
// when spotAction is called and when the handler's completion is called, and the test decides when
// the latter happens.
TEST_F(PlayerPanelTest, SpotButtonsRunCancelAndRestoreOnce) {
    AudioRecord r = writeSound("spot.wav", 2, 48000, 48000);
    loadAndSettle(r);
    std::vector<TransferRequest> spots;
    PlayerPanelController::SpotCompletion completion;
    int cancels = 0;
    // The completion is kept rather than called, which leaves the spot running for the steps that
    // follow.
    panel->onSpotWithCompletion = [&](const TransferRequest& request, PlayerPanelController::SpotCompletion done) {
        spots.push_back(request);
        completion = std::move(done);
    };
    panel->onCancelSpot = [&] { ++cancels; };
    panel->spotAction(true);
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_EQ(panel->spotButton()->title(), QStringLiteral("Cancel"));
    EXPECT_EQ(panel->spotButton()->toolTip(), QStringLiteral("Cancel Spot (Esc)"));
    // While one spot runs, the other spot button is blocked but dragging stays available.
    EXPECT_FALSE(panel->spotNewButton()->isEnabled());
    EXPECT_TRUE(panel->dragButton()->isEnabled());
    panel->spotAction(true);  // the second click of a double click
    EXPECT_EQ(cancels, 0);
    EXPECT_EQ(panel->spotButton()->title(), QStringLiteral("Cancel"));
    // With false the call cancels at once, although it comes just as soon after the start as the
    // ignored click did.
    panel->spotAction(false);  // Escape
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(panel->spotButton()->title(), QStringLiteral("Cancelling\u2026"));
    EXPECT_FALSE(panel->spotButton()->isEnabled());
    // Waits past the time in which a second click is ignored, so the next call shows that the
    // cancelling state by itself prevents a second cancel.
    pumpFor(350ms);
    panel->spotAction(true);
    EXPECT_EQ(cancels, 1);
    // Completed twice with different results; after the second call the button must still be idle.
    completion(false);
    completion(true);
    pumpFor(20ms);
    EXPECT_EQ(panel->spotButton()->title(), QStringLiteral("Spot"));
    EXPECT_TRUE(panel->spotButton()->isEnabled());
    EXPECT_TRUE(panel->spotNewButton()->isEnabled());
    EXPECT_TRUE(panel->spotButton()->toolTip().isEmpty());

    // Without a completion handler the fallback runs and the button stays idle.
    panel->onSpotWithCompletion = nullptr;
    // Here onSpot gets no completion to call, so the panel could not learn when the spot ends and
    // has no Cancel state to show.
    std::vector<TransferRequest> fallbacks;
    panel->onSpot = [&](const TransferRequest& request) { fallbacks.push_back(request); };
    panel->spotAction(true);
    EXPECT_EQ(fallbacks.size(), 1u);
    EXPECT_EQ(panel->spotButton()->title(), QStringLiteral("Spot"));
}

// Sounds at the edges of what files hold: every one settles with a message or a waveform, plays
// and stops without trouble.
TEST_F(PlayerPanelTest, UnusualFilesSettleAndStopCleanly) {
    struct Case {
        const char* name;
        int channels;
        uint32_t rate;
        size_t frames;
    };
    // Covers no frames, a single frame, 64 channels, and rates of 8000 and 384000. The last two
    // hold 1 second and 0.1 second of sound.
    const Case cases[] = {
        {"zero-frames.wav", 2, 48000, 0}, {"one-frame.wav", 1, 48000, 1}, {"sixty-four.wav", 64, 48000, 4800},
        {"eight-k.wav", 1, 8000, 8000},   {"high-rate.wav", 2, 384000, 38400},
    };
    for (const Case& c : cases) {
        AudioRecord r = writeSound(c.name, c.channels, c.rate, c.frames);
        // Emptied for each case, so that first() below is this sound's status and not one left by
        // the case before.
        statuses.clear();
        panel->load(r);
        ASSERT_TRUE(pumpUntil([&] { return !statuses.isEmpty() && waveformSettled(); }, 20s)) << c.name;
        // A sound without frames may end either as an error or as a waveform with no content; both
        // are accepted.
        if (c.frames == 0) {
            EXPECT_TRUE(panel->waveform()->errorMessage() || !panel->waveform()->hasContent()) << c.name;
        } else {
            EXPECT_FALSE(panel->waveform()->errorMessage()) << c.name;
            EXPECT_EQ(panel->waveform()->pyramid()->channels(), c.channels) << c.name;
            EXPECT_EQ(statuses.first(), r.path) << c.name;
        }
        // Not asserted, because a sound without frames need not become available.
        if (panel->transferAvailable()) {
            playback->play();
            // 120 ms is longer than the 100 ms of the high-rate sound and shorter than the second
            // of the 8000 Hz one, so stop is called both after an end and in the middle of a
            // sound.
            pumpFor(120ms);
            playback->stop();
            EXPECT_FALSE(playback->isPlaying()) << c.name;
        }
    }
}

// Changes files under the engine and under the waveform computation. Apart from playback being
// stopped after the first part, no particular result is required.
TEST_F(PlayerPanelTest, AFileThatShrinksOrVanishesWhilePlayingOrBeingDrawn) {
    AudioRecord r = writeSound("long.wav", 2, 48000, 48000 * 20);
    loadAndSettle(r);
    playback->play();
    ASSERT_TRUE(pumpUntil([&] { return playback->isPlaying(); }, 5s));
    // Twenty seconds of 24-bit stereo at 48000 are 5,760,000 bytes of samples; cutting the file to
    // 200 takes nearly all of them away during playback.
    std::filesystem::resize_file(r.path.toStdString(), 200);
    pumpFor(400ms);
    std::filesystem::remove(r.path.toStdString());
    pumpFor(200ms);
    playback->stop();
    EXPECT_FALSE(playback->isPlaying());

    // Replaced while its waveform is computed.
    AudioRecord big = writeSound("big.wav", 2, 48000, 48000 * 60);
    panel->load(big);
    // A short pump lets the load begin; a minute of stereo is long enough that the computation is
    // likely still under way when the file changes.
    pumpFor(5ms);
    // The replacement differs in sample format, channel count, rate and length, so what was read
    // from the old header no longer fits the file.
    testing::writeWav(big.path.toStdString(), SampleFormat::int16, 1, 8000, tone(1, 100, 8000));
    ASSERT_TRUE(pumpUntil([&] { return waveformSettled() || panel->waveform()->emptyMessage().has_value(); }, 20s));
    pumpFor(200ms);
    std::filesystem::remove(big.path.toStdString());
    pumpFor(200ms);
    // Reaching this line is the result: the panel got through the changes without a crash or a
    // hang.
    SUCCEED();
}

}  // namespace
}  // namespace lumeret

namespace lumeret {
namespace {

// An accuracy change restarts a waveform that is on display but must leave an offline message
// alone.
TEST_F(PlayerPanelTest, WaveformSettingsReloadOnlyAShownWaveform) {
    AudioRecord r = writeSound("settings.wav", 1, 48000, 48000);
    loadAndSettle(r);
    WaveformPreferences::setAccuracy(WaveformPreferences::Accuracy::fastPreview, waveformPreferences);
    EXPECT_EQ(panel->waveform()->emptyMessage(), QStringLiteral("Building waveform\u2026"));
    // waveformSettled would not do here, since it asks for no status text and the fast preview
    // keeps one.
    ASSERT_TRUE(pumpUntil([&] { return panel->waveform()->statusText() == QStringLiteral("Approximate preview"); }, 10s));

    AudioRecord gone = recordFor(dir.path() / "missing.wav", 1, 48000);
    panel->load(gone);
    const QString offline = QStringLiteral("This file is offline: the file is no longer at its indexed path.");
    ASSERT_TRUE(pumpUntil([&] { return panel->waveform()->emptyMessage() == offline; }, 5s));
    // For a waveform on display the same kind of change replaced the message at once, so checking
    // straight after the call is enough to show that nothing restarted.
    WaveformPreferences::setAccuracy(WaveformPreferences::Accuracy::exact, waveformPreferences);
    EXPECT_EQ(panel->waveform()->emptyMessage(), offline);
}

TEST(PitchSliderTest, FineDragsAndResets) {
    // A Ctrl-drag across the whole slider moves a tenth of the range: 2.4 semitones.
    EXPECT_DOUBLE_EQ(PitchSlider::fineDelta(112, 112, -12, 12, true), 2.4);
    // Half the width is half of the 24 semitone range, 12, when the fine flag is off; the flag
    // divides the result by ten.
    EXPECT_DOUBLE_EQ(PitchSlider::fineDelta(56, 112, -12, 12, false), 12);
    // Worked out as 5 / 1 * 24 = 120. The width is raised to one to avoid a division by zero, and
    // the delta itself is not limited to the range.
    EXPECT_DOUBLE_EQ(PitchSlider::fineDelta(5, 0, -12, 12, false), 120);  // a zero width counts as one
    PitchSlider slider;
    slider.resize(112, 22);
    slider.setSemitones(5);
    int changes = 0;
    // Counts the signals. setSemitones(-3) further down adds none, so the total of two comes from
    // the two resets.
    QObject::connect(&slider, &PitchSlider::pitchChanged, [&] { ++changes; });
    // The press lands at x = 10 of 112, far left of the middle, so a result of 0 comes from the
    // Alt reset and not from the handle jumping to the pointer.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), slider.mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                      Qt::LeftButton, Qt::AltModifier);
    QApplication::sendEvent(&slider, &press);
    EXPECT_DOUBLE_EQ(slider.semitones(), 0);
    EXPECT_EQ(changes, 1);
    slider.setSemitones(-3);
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(10, 10), slider.mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so the slider can be checked straight away. No press
    // precedes this event, so the double click alone does the reset.
    QApplication::sendEvent(&slider, &twice);
    EXPECT_DOUBLE_EQ(slider.semitones(), 0);
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace lumeret
