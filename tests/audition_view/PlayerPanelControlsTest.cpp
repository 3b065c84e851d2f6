#include "audition/view/ChannelTabsView.h"
#include "audition/view/PitchSlider.h"
#include "PlayerPanelFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QTest>

namespace lumeret {
namespace {

const QStringList surroundNames{QStringLiteral("L"), QStringLiteral("R"), QStringLiteral("C"),
                                QStringLiteral("LFE"), QStringLiteral("Ls"), QStringLiteral("Rs")};

class PlayerPanelControlsTest : public PlayerPanelTest {
protected:
    AudioRecord surround(const std::string& name = "Surround 5.1.wav") {
        AudioRecord r = writeSound(name, 6, 48000, 4800);
        r.channelNames = surroundNames;
        return r;
    }
};

// A key on the channel tabs changes what the panel plays and transfers, as a click does.
TEST_F(PlayerPanelControlsTest, ArrowsOnTheChannelTabsChooseChannelsForThePlayerAndTheTransfer) {
    loadAndSettle(surround());
    ChannelTabsView* tabs = panel->channelTabs();
    ASSERT_EQ(tabs->labels(), surroundNames);
    QTest::keyClick(tabs, Qt::Key_Right);
    QTest::keyClick(tabs, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(panel->selectedChannels(), (std::set<int>{1, 2}));
    EXPECT_EQ(panel->waveform()->activeChannels(), (std::set<int>{1, 2}));
    ASSERT_FALSE(renders.empty());
    EXPECT_EQ(renders.back().first.channels, (std::vector<int>{1, 2}));
    EXPECT_EQ(panel->transferRequest(true, true)->channels, (std::vector<int>{1, 2}));
    QTest::keyClick(tabs, Qt::Key_Left, Qt::AltModifier);  // every channel: the file itself plays again
    EXPECT_EQ(panel->selectedChannels(), (std::set<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(panel->transferRequest(true, true)->channels.empty());
}

// Each key step lands on the tenth the label shows next, so no step is lost under "0 st"; the reset
// key returns to 0 as a double click does and the tooltip names it.
TEST_F(PlayerPanelControlsTest, PitchKeysStepWhatTheLabelShowsAndTheResetKeyReturnsToZero) {
    struct Case {
        double start;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double after;
        const char* label;
    };
    const Case cases[] = {
        {0, Qt::Key_Right, Qt::NoModifier, 0.1, "+0.1 st"},
        {0, Qt::Key_Left, Qt::NoModifier, -0.1, "-0.1 st"},
        {0.04, Qt::Key_Left, Qt::NoModifier, -0.1, "-0.1 st"},   // "0 st" shown: one step below it
        {0.27, Qt::Key_Right, Qt::NoModifier, 0.4, "+0.4 st"},   // "+0.3 st" shown: the next tenth
        {0.27, Qt::Key_Left, Qt::NoModifier, 0.2, "+0.2 st"},
        {0, Qt::Key_PageUp, Qt::NoModifier, 1.0, "+1.0 st"},
        {-3.33, Qt::Key_PageDown, Qt::NoModifier, -4.3, "-4.3 st"},
        {11.95, Qt::Key_Right, Qt::NoModifier, 12.0, "+12.0 st"},  // the end holds
        {5.5, Qt::Key_0, Qt::NoModifier, 0, "0 st"},
        {-7.25, Qt::Key_0, Qt::KeypadModifier, 0, "0 st"},
    };
    PitchSlider* slider = panel->pitchSlider();
    for (const Case& c : cases) {
        slider->setSemitones(c.start);
        panel->changePitch();
        QTest::keyClick(slider, c.key, c.modifiers);
        pumpFor(10ms);
        EXPECT_DOUBLE_EQ(slider->semitones(), c.after) << c.start << " key " << c.key;
        EXPECT_EQ(panel->pitchValueLabel()->text(), QString::fromUtf8(c.label)) << c.start << " key " << c.key;
        EXPECT_FLOAT_EQ(playback->pitchSemitones(), static_cast<float>(c.after)) << c.start << " key " << c.key;
    }
    EXPECT_TRUE(slider->toolTip().contains(QStringLiteral("Double-click or press 0 to reset"))) << slider->toolTip().toStdString();
}

// The leftmost column with ink of a widget drawn on its own.
int firstInkColumn(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qGray(image.pixel(x, y)) < 160) {
                return x;
            }
        }
    }
    return -1;
}

// While the counter runs, nothing beside it moves, and the pitch value keeps its digits in place.
TEST_F(PlayerPanelControlsTest, RunningNumbersKeepTheirNeighboursStill) {
    loadAndSettle(surround());
    panel->resize(1400, 200);
    panel->show();
    const QList<QWidget*> neighbours{panel->timeLabel(), panel->gainSlider(), panel->loopButton(),
                                     panel->autoplayButton(), panel->channelTabs()};
    const auto geometries = [&] {
        QList<QRect> rects;
        for (QWidget* w : neighbours) {
            rects << QRect(w->mapTo(panel.get(), QPoint()), w->size());
        }
        return rects;
    };
    ASSERT_TRUE(playback->onPositionChange);
    playback->onPositionChange(0);
    pumpFor(20ms);
    const QList<QRect> still = geometries();
    for (double seconds : {71.111, 538.888, 4.0, 599.999}) {
        playback->onPositionChange(seconds);
        pumpFor(20ms);
        EXPECT_EQ(geometries(), still) << panel->timeLabel()->text().toStdString();
    }
    // The pitch value is right-aligned in its place: with digits of one width its sign stays put.
    QLabel* pitch = panel->pitchValueLabel();
    std::optional<int> sign;
    for (double semitones : {1.1, 8.8, 4.7}) {
        panel->pitchSlider()->setSemitones(semitones);
        panel->changePitch();
        const int ink = firstInkColumn(pitch);
        ASSERT_GE(ink, 0) << pitch->text().toStdString();
        EXPECT_EQ(ink, sign.value_or(ink)) << pitch->text().toStdString();
        sign = ink;
    }
    panel->hide();
}

}  // namespace
}  // namespace lumeret
