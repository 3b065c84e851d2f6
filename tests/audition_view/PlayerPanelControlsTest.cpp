#include "audition/view/ChannelTabsView.h"
#include "audition/view/PitchSlider.h"
#include "audition/view/TransferButton.h"
#include "platform/ui/BrandButton.h"
#include "PlayerPanelFixture.h"
#include "platform/ui/Theme.h"

#include <QCheckBox>
#include <QLabel>
#include <QScrollBar>
#include <QSlider>
#include <QTextLayout>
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
        EXPECT_EQ(panel->pitchValueLabel()->text().toStdString(), c.label) << c.start << " key " << c.key;
        EXPECT_FLOAT_EQ(playback->pitchSemitones(), static_cast<float>(c.after)) << c.start << " key " << c.key;
    }
    EXPECT_TRUE(slider->toolTip().contains(QStringLiteral("Double-click or press 0 to reset"))) << slider->toolTip().toStdString();
}

// The leftmost column with ink of a widget drawn on its own over the player area's colour.
int firstInkColumn(QWidget* widget) {
    const QColor background = Theme::resolvedColor(Theme::sidebar(), widget);
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (testing::colorDistance(image.pixelColor(x, y), background) > 80) {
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

// At the widths a 1024, 1920 and 3840 pixel window and the smallest window give the panel, with a 5.1
// sound loaded, every control is whole, visible and apart from the others, with no scroll bar over it,
// and the waveform keeps its least height.
TEST_F(PlayerPanelControlsTest, EveryControlIsWholeAtEveryWidth) {
    loadAndSettle(surround());
    const QList<QWidget*> controls{panel->playButton(), panel->timeLabel(), panel->gainSlider(), panel->loopButton(),
                                   panel->autoplayButton(), panel->channelTabs(), panel->spotButton(),
                                   panel->spotNewButton(), panel->dragButton(), panel->pitchSlider(),
                                   panel->pitchValueLabel(), panel->preservePitchDurationButton(),
                                   panel->waveformZoomSlider(), panel->waveform(), panel->titleLabel()};
    panel->show();
    for (int width : {803, 1699, 3619, 570, 400}) {
        // The player area is 200 high (the status strip takes 29) unless the panel needs more.
        panel->resize(width, std::max(171, panel->heightForWidth(width)));
        pumpFor(10ms);
        SCOPED_TRACE("width " + std::to_string(width));
        for (QWidget* control : controls) {
            const QRect inPanel(control->mapTo(panel.get(), QPoint()), control->size());
            EXPECT_TRUE(panel->rect().contains(inPanel)) << control->metaObject()->className();
            EXPECT_EQ(control->visibleRegion(), QRegion(control->rect())) << control->metaObject()->className();
            for (QWidget* other : controls) {
                if (other != control && !control->isAncestorOf(other) && !other->isAncestorOf(control)) {
                    const QRect otherInPanel(other->mapTo(panel.get(), QPoint()), other->size());
                    EXPECT_FALSE(inPanel.intersects(otherInPanel))
                        << control->metaObject()->className() << " and " << other->metaObject()->className();
                }
            }
        }
        for (const QScrollBar* bar : panel->findChildren<QScrollBar*>()) {
            EXPECT_FALSE(bar->isVisible());
        }
        EXPECT_GE(panel->waveform()->height(), PlayerPanelController::minimumWaveformHeight);
        // Where the transfer buttons share the play button's line, they stand on its middle.
        const auto middle = [&](QWidget* w) { return w->mapTo(panel.get(), w->rect().center()).y(); };
        if (width >= 803) {
            EXPECT_EQ(middle(panel->spotButton()), middle(panel->playButton()));
        }
    }
    // A wide panel keeps the transport on one line, as tall as it always was.
    EXPECT_EQ(panel->heightForWidth(1699), panel->minimumSizeHint().height());
    panel->hide();
}

// Where the label lays out a range of its text, as the label's own direction rule gives it.
QRectF laidOut(const QLabel* label, qsizetype from, qsizetype length) {
    QTextLayout layout(label->text(), label->font());
    QTextOption option;
    option.setTextDirection(label->text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QRectF bounds;
    for (const QGlyphRun& run : layout.glyphRuns(static_cast<int>(from), static_cast<int>(length))) {
        bounds |= run.boundingRect();
    }
    return bounds;
}

// A title starts at the left whatever its script, reads with its extension last, and keeps its
// ellipsis when cut.
TEST_F(PlayerPanelControlsTest, TitlesOfEveryScriptStartAtTheLeftWithTheExtensionLast) {
    const char* names[] = {"Rain on tin roof_01.wav", "\u05D2\u05E9\u05DD \u05E2\u05DC \u05D2\u05D2 \u05E4\u05D7_01.wav",
                           "\u0645\u0637\u0631 \u0639\u0644\u0649 \u0627\u0644\u0633\u0637\u062D_01.wav",
                           "\u96E8\u306E\u97F3\u3068\u9060\u96F7_01.wav", "Rain \u05D2\u05E9\u05DD mix \u0645\u0637\u0631 \u96E8_02.wav"};
    panel->show();
    int cuts = 0;
    for (int width : {900, 460}) {  // whole, then cut in the middle
        panel->resize(width, 200);
        for (const char* name : names) {
            AudioRecord r = writeSound(name, 1, 48000, 480);
            panel->load(r);
            pumpFor(5ms);
            QLabel* title = panel->titleLabel();
            const QString text = title->text();
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(width));
            const int ink = firstInkColumn(title);
            EXPECT_GE(ink, 0);
            EXPECT_LE(ink, 2);
            const qsizetype extension = text.lastIndexOf(QStringLiteral(".wav"));
            ASSERT_GT(extension, 0);
            const QRectF stem = laidOut(title, 0, extension);
            const QRectF ending = laidOut(title, extension, 4);
            EXPECT_GE(ending.left(), stem.right() - 0.5);
            EXPECT_LE(ending.right(), title->width());
            const bool cut = title->fontMetrics().horizontalAdvance(QString::fromUtf8(name)) > title->width();
            EXPECT_EQ(text.contains(QChar(0x2026)), cut);
            cuts += cut;
        }
    }
    EXPECT_GE(cuts, 4);
    panel->hide();
}

}  // namespace
}  // namespace lumeret
