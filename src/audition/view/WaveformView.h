#pragma once

#include "audition/waveform/PeakData.h"
#include "audition/view/WaveformMath.h"
#include "audition/view/WaveformRaster.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Theme.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <utility>

class QLabel;
class QPushButton;
class QTimer;

namespace lumeret {

class Preferences;

// The player's waveform: one lane per shown channel, the played part left of the playhead in a second
// colour, the selection with its edges and length pill, a status text, an error with Retry, and the
// empty field with its message. Two pre-rendered images split at the playhead; playback only moves the
// split. Everything runs on the main thread.
class WaveformView : public QWidget {
    Q_OBJECT
public:
    using Selection = std::pair<double, double>;  // closed range of seconds
    using SegmentCompletion = std::function<void(const std::optional<WaveformSegment>&)>;

    // `preferences`: the waveform preferences to read (default: the standard store); must outlive the view.
    explicit WaveformView(QWidget* parent = nullptr, Preferences* preferences = nullptr);
    ~WaveformView() override;

    // Flat peaks; a new value (or nothing) resets zoom and position and clears any error.
    void setData(std::optional<WaveformData> data);
    const std::optional<WaveformData>& data() const { return data_; }
    void showProvisional(const WaveformData& data);
    void showPyramid(SharedPeakPyramid pyramid);
    const SharedPeakPyramid& pyramid() const { return pyramid_; }

    void setPlayhead(double seconds);
    double playhead() const { return playhead_; }
    void setSelection(std::optional<Selection> selection);
    const std::optional<Selection>& selection() const { return selection_; }
    void setActiveChannels(std::set<int> channels);
    const std::set<int>& activeChannels() const { return activeChannels_; }
    void setVerticalZoom(double zoom);
    double verticalZoom() const { return verticalZoom_; }
    void setEmptyMessage(std::optional<QString> message);
    const std::optional<QString>& emptyMessage() const { return emptyMessage_; }
    void setErrorMessage(std::optional<QString> message);
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    void setStatusText(std::optional<QString> text);
    const std::optional<QString>& statusText() const { return statusText_; }

    // Starts or stops the display timer that follows livePlayhead while playing.
    void setPlaybackActive(bool active);
    // True while the display timer runs; the owner moves the playhead itself only while it does not.
    bool displayLinkActive() const;

    std::function<void(double)> onSeek;
    std::function<void(std::optional<Selection>)> onSelection;
    std::function<void()> onRetry;
    std::function<void(int64_t startFrame, int64_t frameCount, SegmentCompletion)> onSegmentRequest;
    std::function<std::optional<double>()> livePlayhead;

    void setViewport(double start, double span);
    double horizontalZoom() const { return viewport_.zoom; }
    double viewportStart() const { return viewport_.start; }
    double visibleDuration() const;
    std::optional<double> duration() const;
    bool hasContent() const;

    // Rebuilds at most once per pass of the main thread's events.
    void scheduleRaster();
    void rebuildRaster();
    // The view as drawn, at the backing scale.
    QImage snapshotImage();

    // Tests and the benchmark.
    const QImage& remainingImage() const { return remainingImage_; }
    const QImage& playedImage() const { return playedImage_; }
    bool isRasterScheduled() const { return rasterScheduled_; }
    std::optional<WaveformMath::FrameRange> pendingSegmentForTesting() const { return pendingSegment_; }
    std::optional<WaveformMath::FrameRange> failedSegmentForTesting() const { return failedSegment_; }
    bool hasSegmentForTesting() const { return segment_.has_value(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void dataChanged();
    void afterContentChange();
    void clampViewport();
    double maximumZoom() const;
    double backingScale() const;
    QRectF containerRect() const;
    void updateErrorOverlay();
    void preferencesChanged();
    void displayTick();
    void resetSegments();
    double secondsAt(double x) const;
    std::optional<WaveformSegment> currentSegment();

    Preferences& preferences_;
    bool preserveViewportOnDataChange_ = false;
    std::optional<WaveformData> data_;
    SharedPeakPyramid pyramid_;
    std::optional<WaveformSegment> segment_;
    std::optional<WaveformMath::FrameRange> pendingSegment_;
    std::optional<WaveformMath::FrameRange> failedSegment_;
    uint64_t segmentToken_ = 0;
    std::optional<QString> emptyMessage_;
    double playhead_ = 0;
    std::optional<Selection> selection_;
    std::set<int> activeChannels_;
    double verticalZoom_ = 1;
    std::optional<QString> errorMessage_;
    std::optional<QString> statusText_;
    std::optional<double> dragStart_;
    WaveformMath::Viewport viewport_;
    QLabel* errorLabel_;
    QPushButton* retryButton_;
    QImage remainingImage_;
    QImage playedImage_;
    bool rasterScheduled_ = false;
    std::optional<Appearance> rasterAppearance_;  // the appearance baked into the images
    QTimer* displayTimer_;
    NotificationCenter::Token observer_;
};

}  // namespace lumeret
