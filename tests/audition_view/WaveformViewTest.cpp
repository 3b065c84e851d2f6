/*
 * Drives a WaveformView through its public calls and checks the result by reading pixels, view
 * state and callbacks. Most tests build a view on the fixture's preferences, give it a synthetic
 * pyramid or flat data, set viewport, playhead or selection, then force a raster and compare
 * single pixels with theme colours. Mouse tests send events straight to the view, so their
 * callbacks have run before the checks. The segment tests have to pump the event loop, because
 * requests are debounced and time out there. The last test checks no pixels and only writes a
 * sheet of pictures.
 */
#include "audition/view/WaveformView.h"
#include "fixtures/Snapshots.h"
#include "platform/Preferences.h"
#include "platform/ui/Theme.h"
#include "ViewTestSupport.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using testing::colorDistance;
using testing::flatPyramid;
using testing::over;
using testing::pumpFor;
using testing::pumpUntil;
namespace WP = WaveformPreferences;

class WaveformViewTest : public ::testing::Test {
protected:
    // Views keep working with this object through a pointer. It outlives them because each test
    // holds its views in local variables, which go before the fixture does.
    Preferences preferences{QString()};

    // The size matters to nearly every pixel number below. Time maps across the full 502 points,
    // so 5 s of 10 s lands at view x 251, while drawing happens in a container inset by one point,
    // where the same spot is x 250.
    std::unique_ptr<WaveformView> makeView(Appearance appearance = Appearance::light) {
        auto view = std::make_unique<WaveformView>(nullptr, &preferences);
        Theme::setAppearance(view.get(), appearance);
        view->resize(502, 102);  // a container of 500 × 100
        return view;
    }

    // Rebuilding the raster directly makes the picture reflect the latest setters without running
    // the event loop.
    static QImage draw(WaveformView& view) {
        view.rebuildRaster();
        return view.snapshotImage();
    }
};

// 10 s mono at ±0.8: the band spans container rows 13.2 to 86.8 around the centre line at 50.
TEST_F(WaveformViewTest, PlayheadSplitsPlayedFromRemainingAtSeveralZoomsInBothThemes) {
    struct Case {
        Appearance appearance;
        std::optional<std::pair<double, double>> viewport;  // start, span
        double playhead;
        std::optional<int> headX;                           // view x of the playhead's middle, or hidden
    };
    // A viewport of 4 s to 6 s puts 4.5 s at 0.25 × 502 = 125.5, so the two-point line spans 124.5
    // to 126.5 and pixel 125 is wholly covered. With no viewport the full 10 s are visible.
    const Case cases[] = {
        {Appearance::light, std::nullopt, 5, 251},
        {Appearance::dark, std::nullopt, 5, 251},
        {Appearance::light, std::pair{4.0, 2.0}, 5, 251},   // zoom 5
        {Appearance::dark, std::pair{4.0, 2.0}, 4.5, 125},
        {Appearance::light, std::pair{6.0, 2.0}, 5, std::nullopt},  // before the visible range
    };
    // Printed on failure to tell which case broke.
    int index = 0;
    for (const Case& c : cases) {
        auto view = makeView(c.appearance);
        view->showPyramid(flatPyramid(1, 48000, 480'000, 0.8f));
        if (c.viewport) {
            view->setViewport(c.viewport->first, c.viewport->second);
        }
        view->setPlayhead(c.playhead);
        const QImage image = draw(*view);
        const QColor field = Theme::field().resolved(c.appearance);
        const QColor played = Theme::wavePlayed().resolved(c.appearance);
        // The remaining colour is translucent, so the expected pixel is its blend over the field.
        // The played colour is compared as it is.
        const QColor remaining = over(Theme::waveRemaining().resolved(c.appearance), field);
        const QColor accent = Theme::accent().resolved(c.appearance);
        const int y = 31;  // inside the band, clear of the centre line and the head
        // The head reaches 4 points to each side of the middle, so 6 to the right is already clear
        // of it, and 20 to either side is well inside the played or remaining part.
        if (c.headX) {
            EXPECT_LE(colorDistance(image.pixelColor(*c.headX, y), accent), 2) << index;
            EXPECT_LE(colorDistance(image.pixelColor(*c.headX, 4), accent), 2) << index;  // the 8 × 8 head
            EXPECT_GT(colorDistance(image.pixelColor(*c.headX + 6, 4), accent), 20) << index;
            EXPECT_LE(colorDistance(image.pixelColor(*c.headX - 20, y), played), 2) << index;
            EXPECT_LE(colorDistance(image.pixelColor(*c.headX + 20, y), remaining), 3) << index;
        } else {
            // With the playhead before the visible range nothing shown counts as played, so every
            // column inside the border must have the remaining colour and none the accent.
            for (int x = 2; x < 500; ++x) {
                EXPECT_GT(colorDistance(image.pixelColor(x, y), accent), 20) << x;
                EXPECT_LE(colorDistance(image.pixelColor(x, y), remaining), 3) << x;
            }
        }
        // Above the band: the field.
        EXPECT_LE(colorDistance(image.pixelColor(60, 8), field), 2) << index;
        ++index;
    }
}

// Reads the fill where no waveform covers it, then searches for the edge line and the pill
// outline, whose exact pixels depend on fractional positions.
TEST_F(WaveformViewTest, SelectionFillEdgesAndPill) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        auto view = makeView(appearance);
        view->showPyramid(flatPyramid(2, 48000, 480'000, 0.8f));
        view->setSelection(std::pair{6.0, 8.0});
        // Lands at about x 25, far from the columns examined below, so the accent line cannot
        // disturb them.
        view->setPlayhead(0.5);
        const QImage image = draw(*view);
        const QColor field = Theme::field().resolved(appearance);
        QColor fillColor = Theme::blueText().resolved(appearance);
        fillColor.setAlphaF(0.16f);
        const QColor blue = Theme::blueText().resolved(appearance);
        // x1 = 301.2 in view coordinates; lane gaps (rows 2–4) show the fill alone.
        EXPECT_LE(colorDistance(image.pixelColor(306, 3), over(fillColor, field)), 3);
        EXPECT_LE(colorDistance(image.pixelColor(296, 3), field), 2);
        // The edge line is 1.5 points wide and starts at a fraction of a pixel, so a match in any
        // of the six columns around 301.2 is enough.
        bool edge = false;
        for (int x = 299; x <= 304; ++x) {
            edge = edge || colorDistance(image.pixelColor(x, 97), blue) <= 3;
        }
        EXPECT_TRUE(edge);
        // The pill, centred on the selection, is outlined in blue from row 6 of the view.
        const int pillTop = 6;
        // The middle of the selection is 7 s, or x 351.4, and the searched columns lie evenly
        // around it. The tolerance is wider than for the edge, as the outline need not cover a
        // whole pixel.
        bool pillBorder = false;
        for (int x = 330; x <= 372; ++x) {
            pillBorder = pillBorder || colorDistance(image.pixelColor(x, pillTop), blue) <= 40;
        }
        EXPECT_TRUE(pillBorder);
    }
}

// Walks one view through its states in order: no data, flat data, a pyramid without a usable rate,
// an error over valid content, and recovery through new data.
TEST_F(WaveformViewTest, EmptyAndErrorStatesHideTheWaveform) {
    auto view = makeView();
    QImage image = draw(*view);
    EXPECT_FALSE(view->hasContent());
    EXPECT_LE(colorDistance(image.pixelColor(10, 50), Theme::field().light()), 2);
    view->setPlayhead(3);
    view->setSelection(std::pair{1.0, 2.0});
    image = draw(*view);
    for (int x = 2; x < 500; x += 7) {
        EXPECT_GT(colorDistance(image.pixelColor(x, 50), Theme::accent().light()), 20);
    }
    // A pyramid with sample rate 0 is no content even with flat data.
    WaveformData flat;
    // Flat data carries a duration but no sample rate, and still counts as content.
    flat.duration = 2;
    flat.channels = 1;
    flat.bins = 4;
    flat.minima = {{-0.5f, -0.5f, -0.5f, -0.5f}};
    flat.maxima = {{0.5f, 0.5f, 0.5f, 0.5f}};
    view->setData(flat);
    EXPECT_TRUE(view->hasContent());
    view->showPyramid(flatPyramid(1, 0, 1000, 0.5f));
    EXPECT_FALSE(view->hasContent());

    // Valid content goes in first, so that the null raster afterwards is due to the error. Pixel
    // (40, 30) would lie inside the ±0.8 band if the waveform were still drawn.
    view->showPyramid(flatPyramid(1, 48000, 48000, 0.8f));
    view->setErrorMessage(QStringLiteral("Could not draw waveform. Retry."));
    image = draw(*view);
    EXPECT_TRUE(view->remainingImage().isNull());
    EXPECT_LE(colorDistance(image.pixelColor(40, 30), Theme::field().light()), 2);
    int retries = 0;
    view->onRetry = [&] { ++retries; };
    view->findChild<QPushButton*>()->click();
    EXPECT_EQ(retries, 1);
    view->setData(flat);  // data clears the error
    EXPECT_FALSE(view->errorMessage());
}

// Order is the point here: provisional data may accompany a partial pyramid but not replace a
// complete one, and only setData resets zoom and start.
TEST_F(WaveformViewTest, ProvisionalAndExactPeaksKeepTheViewport) {
    auto view = makeView();
    WaveformData flat;
    flat.duration = 10;
    flat.channels = 1;
    flat.bins = 10;
    flat.minima = {std::vector<float>(10, -0.5f)};
    flat.maxima = {std::vector<float>(10, 0.5f)};
    flat.isApproximate = true;
    view->setData(flat);
    view->showPyramid(flatPyramid(1, 48000, 480'000, 0.8f, 240'000));
    // Showing 5 s of 10 s gives zoom 2, the value that must survive the next two updates.
    view->setViewport(2, 5);
    view->showProvisional(flat);  // a partial pyramid: kept viewport
    EXPECT_DOUBLE_EQ(view->horizontalZoom(), 2);
    EXPECT_DOUBLE_EQ(view->viewportStart(), 2);
    view->showPyramid(flatPyramid(1, 48000, 480'000, 0.8f));  // complete: drops the preview
    EXPECT_FALSE(view->data());
    EXPECT_DOUBLE_EQ(view->horizontalZoom(), 2);
    view->showProvisional(flat);  // ignored after a complete pyramid
    EXPECT_FALSE(view->data());
    view->setData(flat);  // direct assignment resets
    EXPECT_DOUBLE_EQ(view->horizontalZoom(), 1);
    EXPECT_DOUBLE_EQ(view->viewportStart(), 0);
}

// The second half of a half-built pyramid is drawn at half opacity from the provisional data.
TEST_F(WaveformViewTest, PartialPyramidDrawsTheRestProvisionally) {
    auto view = makeView();
    WaveformData flat;
    flat.duration = 10;
    flat.channels = 1;
    flat.bins = 10;
    flat.minima = {std::vector<float>(10, -0.8f)};
    flat.maxima = {std::vector<float>(10, 0.8f)};
    // Only 240,000 of 480,000 frames are valid, so the pyramid covers the first 5 s and the
    // provisional bins have to supply the rest.
    view->showPyramid(flatPyramid(1, 48000, 480'000, 0.8f, 240'000));
    view->showProvisional(flat);
    view->setPlayhead(10);  // all played
    draw(*view);
    const QImage& played = view->playedImage();
    ASSERT_FALSE(played.isNull());
    // Column 100 is about 2 s, within the valid half, and column 400 about 8 s, beyond it. Half
    // opacity is 0.5 × 255, roughly 128.
    EXPECT_EQ(played.pixelColor(100, 30).alpha(), 255);
    EXPECT_NEAR(played.pixelColor(400, 30).alpha(), 128, 2);
}

TEST_F(WaveformViewTest, ClicksSeekAndDragsSelect) {
    auto view = makeView();
    view->showPyramid(flatPyramid(1, 48000, 480'000, 0.8f));
    std::vector<std::optional<WaveformView::Selection>> selections;
    std::vector<double> seeks;
    view->onSelection = [&](auto s) { selections.push_back(s); };
    view->onSeek = [&](double s) { seeks.push_back(s); };
    const auto send = [&](QEvent::Type type, double x, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(x, 50), view->mapToGlobal(QPointF(x, 50)), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &event);
    };
    // A drag from 2 s to 4 s (x 100.4 → 200.8) selects live.
    send(QEvent::MouseButtonPress, 200.8, Qt::LeftButton);
    // The drag runs backwards, from 4 s to 2 s, yet the selection must be reported with the lower
    // time first. The whole gesture yields a single callback.
    send(QEvent::MouseMove, 100.4, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 100.4, Qt::NoButton);
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_NEAR(selections[0]->first, 2, 1e-9);
    EXPECT_NEAR(selections[0]->second, 4, 1e-9);
    EXPECT_TRUE(seeks.empty());
    // A drag shorter than the tolerance (0.02 s here) is a click: clear and seek.
    send(QEvent::MouseButtonPress, 251, Qt::LeftButton);
    // 0.3 points are 0.3 / 502 × 10, about 0.006 s, which is below the tolerance. This gesture
    // adds two selection callbacks, the last one empty, and the seek uses the release position
    // rather than the press.
    send(QEvent::MouseMove, 251.3, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 251.3, Qt::NoButton);
    ASSERT_EQ(selections.size(), 3u);
    EXPECT_FALSE(selections[2]);
    EXPECT_FALSE(view->selection());
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_NEAR(seeks[0], 251.3 / 502 * 10, 1e-9);
}

TEST_F(WaveformViewTest, DeepZoomFetchesOneSegmentAndDrawsSamples) {
    // The viewport below needs a zoom of 10 / (500 / 48,000) = 960. At standard resolution a file
    // of this length stops at 64, too coarse to call for samples.
    WP::setResolution(WP::Resolution::maximum, preferences);
    auto view = makeView();
    view->showPyramid(flatPyramid(1, 48000, 480'000, 0.8f));
    std::vector<std::pair<int64_t, int64_t>> requests;
    // Answers at once from inside the callback, with one channel of exactly the requested frames.
    // The sine is computed from the absolute frame number.
    view->onSegmentRequest = [&](int64_t start, int64_t count, WaveformView::SegmentCompletion done) {
        requests.emplace_back(start, count);
        WaveformSegment segment;
        segment.startFrame = start;
        segment.samples.emplace_back();
        for (int64_t f = 0; f < count; ++f) {
            segment.samples[0].push_back(0.5f * static_cast<float>(std::sin(static_cast<double>(start + f) * 0.05)));
        }
        done(segment);
    };
    view->setViewport(5, 500.0 / 48000);  // about one frame per point
    view->rebuildRaster();
    view->rebuildRaster();  // a pending request is not repeated
    EXPECT_TRUE(view->pendingSegmentForTesting());
    EXPECT_TRUE(requests.empty());  // debounced
    ASSERT_TRUE(pumpUntil([&] { return view->hasSegmentForTesting(); }, std::chrono::seconds(5)));
    ASSERT_EQ(requests.size(), 1u);
    // Worked out from the view's own start and duration instead of the values passed to
    // setViewport, so the expectation follows whatever clamping was applied.
    const auto need = WaveformMath::segmentNeed(48000, view->viewportStart(), view->visibleDuration(), 480'000);
    const auto expected = WaveformMath::segmentRequest(need, 1, 480'000);
    EXPECT_EQ(requests[0].first, expected.lower);
    EXPECT_EQ(requests[0].second, expected.upper - expected.lower);
    // Lets the event loop run any redraw that the arriving segment has queued before the raster is
    // read.
    pumpFor(std::chrono::milliseconds(50));
    // A sine trace, not the flat ±0.8 band: near the top of the band the row is mostly empty.
    const QImage& image = view->remainingImage();
    // Row 16 tells the two sources apart: the pyramid's band starts near row 13 and would fill it,
    // whereas a sine of 0.5 rises only to about 50 − 0.5 × 46 = 27.
    int filled = 0;
    for (int x = 0; x < image.width(); ++x) {
        filled += image.pixelColor(x, 16).alpha() > 0 ? 1 : 0;
    }
    EXPECT_LT(filled, image.width() / 2);
}

TEST_F(WaveformViewTest, AnUnansweredSegmentRequestTimesOutAndIsNotRepeated) {
    WP::setResolution(WP::Resolution::maximum, preferences);
    auto view = makeView();
    view->showPyramid(flatPyramid(1, 48000, 480'000, 0.8f));
    int requests = 0;
    // Drops the completion without calling it, so the request can end only by its timeout.
    view->onSegmentRequest = [&](int64_t, int64_t, WaveformView::SegmentCompletion) { ++requests; };
    view->setViewport(5, 500.0 / 48000);
    view->rebuildRaster();
    ASSERT_TRUE(pumpUntil([&] { return view->failedSegmentForTesting().has_value(); }, std::chrono::seconds(5)));
    // Waits on after the failure, since a retry would appear as a second request during this time.
    pumpFor(std::chrono::milliseconds(150));
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(view->pendingSegmentForTesting());
    EXPECT_FALSE(view->remainingImage().isNull());  // still drawn from the pyramid
}

// PNGs of the view at three zooms in both appearances.
TEST_F(WaveformViewTest, WritesSnapshots) {
    // Six views, each 102 high with a gap of 8, make rows of 110, with a margin of 8 around them.
    QImage sheet(502 + 16, 6 * 110 + 8, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int y = 8;
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        for (double span : {10.0, 2.0, 0.25}) {
            auto view = makeView(appearance);
            WP::setDisplay(WP::Display::peakAndRMS, preferences);
            PeakLevel base;
            base.samplesPerBin = 256;
            // 480,000 frames / 256 per bin.
            base.count = 1875;
            base.minima.resize(2);
            base.maxima.resize(2);
            base.rms.resize(2);
            for (int64_t c = 0; c < 2; ++c) {
                for (int64_t i = 0; i < base.count; ++i) {
                    // The second factor silences 20 of every 300 bins, about 0.1 s in each 1.6 s,
                    // so gaps show up in the picture. Adding the channel number shifts the two
                    // lanes against each other.
                    const double env = std::fabs(std::sin(static_cast<double>(i) / 90.0 + static_cast<double>(c))) *
                                       (i % 300 < 20 ? 0.0 : 1.0);
                    base.maxima[c].push_back(PeakQuantization::peak(static_cast<float>(0.9 * env)));
                    base.minima[c].push_back(PeakQuantization::peak(static_cast<float>(-0.8 * env)));
                    base.rms[c].push_back(PeakQuantization::rms(static_cast<float>(0.35 * env)));
                }
            }
            view->showPyramid(std::make_shared<PeakPyramid>(std::move(base), 2, 48000, 480'000, 480'000));
            // Centred on 4 s. The 10 s span would start at −1 s and relies on clamping to 0. The
            // 0.25 s span lies wholly inside the selection, so it shows the fill without edges.
            view->setViewport(4 - span / 2, span);
            view->setSelection(std::pair{3.7, 4.2});
            view->setPlayhead(3.9);
            view->setStatusText(QStringLiteral("Refining\u2026"));
            painter.drawImage(8, y, draw(*view));
            y += 110;
        }
    }
    painter.end();
    // Fails only if the file cannot be written; the look of the picture is left to the eye.
    EXPECT_TRUE(sheet.save(fixtures::snapshotPath(QStringLiteral("waveform-view.png"))));
}

}  // namespace
}  // namespace lumeret
