/*
 * Turns peak data into two cached images and paints them with the playhead, selection and labels
 * on top. Content arrives as flat peaks, as a peak pyramid or as both, and the pyramid wins where
 * both exist. Changes to content, viewport, size or preferences schedule a deferred rebuild, which
 * picks pyramid bins, raw samples or flat peaks per lane. Raw samples are fetched through a
 * callback, and a token discards answers that a newer request or a reset has overtaken. Playhead
 * and selection changes only repaint, so playback never rebuilds the images by itself.
 */
#include "audition/view/WaveformView.h"

#include "audition/waveform/WaveformPreferences.h"
#include "platform/Preferences.h"
#include "platform/ui/Theme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace lumeret {

namespace {

QFont viewFont(int size) {
    return Theme::brandFont(Theme::brandFamily, size, QFont::Normal).value_or(Theme::systemFont(size, QFont::Normal));
}

// Replaces the colour's own alpha and does not multiply it.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

}  // namespace

// Without a given store the standard one is used. The label, button and timer are children of the
// view, so Qt deletes them with it.
WaveformView::WaveformView(QWidget* parent, Preferences* preferences)
    : QWidget(parent),
      preferences_(preferences ? *preferences : WaveformPreferences::standardStore()),
      errorLabel_(new QLabel(this)),
      retryButton_(new QPushButton(QStringLiteral("Retry"), this)),
      displayTimer_(new QTimer(this)) {
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(false);
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLabel_->setWordWrap(true);
    errorLabel_->setFont(viewFont(12));
    retryButton_->setFont(Theme::headerFont());
    connect(retryButton_, &QPushButton::clicked, this, [this] {
        if (onRetry) {
            onRetry();
        }
    });
    // 16 ms gives roughly 60 playhead updates a second.
    displayTimer_->setInterval(16);
    connect(displayTimer_, &QTimer::timeout, this, &WaveformView::displayTick);
    updateErrorOverlay();
    // The notification centre is outside Qt's ownership, so the callback holds a guarded pointer
    // and the token is kept for the destructor to unregister.
    observer_ = NotificationCenter::defaultCenter().addObserver(
        WaveformPreferences::didChange, [self = QPointer<WaveformView>(this)](const NotificationCenter::Notification&) {
            if (self) {
                self->preferencesChanged();
            }
        });
}

WaveformView::~WaveformView() {
    NotificationCenter::defaultCenter().removeObserver(observer_);
    displayTimer_->stop();
}

// The pyramid decides alone when there is one: 96000 frames at 48000 Hz give 2 s, and a rate of
// zero gives nothing even if flat data has a duration. Flat data counts only without a pyramid.
std::optional<double> WaveformView::duration() const {
    if (pyramid_) {
        if (pyramid_->sampleRate() > 0) {
            return static_cast<double>(pyramid_->totalFrames()) / pyramid_->sampleRate();
        }
        return std::nullopt;
    }
    if (data_) {
        return data_->duration;
    }
    return std::nullopt;
}

// Rejects a missing, zero, negative, NaN or infinite duration. Callers rely on this check before
// they dereference duration().
bool WaveformView::hasContent() const {
    const auto d = duration();
    return d && *d > 0 && std::isfinite(*d);
}

double WaveformView::visibleDuration() const {
    return hasContent() ? WaveformMath::visibleDuration(*duration(), viewport_.zoom) : 0;
}

// The frame count is known only from the pyramid; with flat data the limit is worked out without
// it. The limit also depends on the width and the resolution preference, so a change in either
// must be followed by clampViewport().
double WaveformView::maximumZoom() const {
    std::optional<int64_t> frames;
    if (pyramid_) {
        frames = pyramid_->totalFrames();
    }
    return WaveformMath::maximumZoom(frames, width(), WaveformPreferences::resolution(preferences_));
}

void WaveformView::clampViewport() {
    viewport_ = WaveformMath::clamped(viewport_, hasContent() ? *duration() : 0, maximumZoom());
}

double WaveformView::secondsAt(double x) const {
    return WaveformMath::secondsAt(x, width(), hasContent() ? *duration() : 0, viewport_);
}

// The window handle is null until the native window exists, hence the fallback to the primary
// screen and then to 2.
double WaveformView::backingScale() const {
    if (const QWindow* w = window() ? window()->windowHandle() : nullptr) {
        return w->devicePixelRatio();
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        return screen->devicePixelRatio();
    }
    return 2;
}

// The area inside the one-pixel outline. Raster size and painting both derive from it, so they
// must keep using the same rectangle or the images would be stretched.
QRectF WaveformView::containerRect() const { return QRectF(rect()).adjusted(1, 1, -1, -1); }

// The failed range is forgotten too, so a range that could not be loaded may be requested again.
void WaveformView::resetSegments() {
    segment_.reset();
    pendingSegment_.reset();
    failedSegment_.reset();
    ++segmentToken_;  // abandons the delayed request and its time-out
}

void WaveformView::setData(std::optional<WaveformData> data) {
    data_ = std::move(data);
    dataChanged();
}

// Unless the flag is set, new data returns the viewport to its default. Clearing the data also
// drops the pyramid and segments, whereas replacing it with other flat data leaves a pyramid in
// place, and duration() still prefers that one.
void WaveformView::dataChanged() {
    if (!preserveViewportOnDataChange_) {
        viewport_ = {};
        if (!data_) {
            pyramid_.reset();
            resetSegments();
        }
    }
    if (data_) {
        setErrorMessage(std::nullopt);
    }
    afterContentChange();
}

// Clamping comes first because the scheduled rebuild reads the viewport, and a shorter duration
// may have left it out of range.
void WaveformView::afterContentChange() {
    clampViewport();
    update();
    scheduleRaster();
}

// Ignored once the pyramid is complete, as there are no provisional columns left to fill. The flag
// keeps the user's zoom and position while successive estimates arrive.
void WaveformView::showProvisional(const WaveformData& data) {
    if (pyramid_ && pyramid_->validFrames() >= pyramid_->totalFrames()) {
        return;
    }
    preserveViewportOnDataChange_ = true;
    setData(data);
    preserveViewportOnDataChange_ = false;
}

void WaveformView::showPyramid(SharedPeakPyramid pyramid) {
    pyramid_ = std::move(pyramid);
    setErrorMessage(std::nullopt);
    // A complete pyramid makes the flat peaks redundant. The flag is essential here: without it,
    // clearing the data would make dataChanged() reset the viewport and the pyramid stored just
    // above.
    if (pyramid_ && pyramid_->validFrames() >= pyramid_->totalFrames() && data_) {
        preserveViewportOnDataChange_ = true;
        setData(std::nullopt);
        preserveViewportOnDataChange_ = false;
    }
    afterContentChange();
}

// Only repaints: the playhead is not part of the images, it just decides where they are clipped.
void WaveformView::setPlayhead(double seconds) {
    playhead_ = seconds;
    if (hasContent()) {
        update();
    }
}

// Does not call onSelection; the mouse handlers do that themselves, so an owner can set the
// selection without being called back.
void WaveformView::setSelection(std::optional<Selection> selection) {
    selection_ = selection;
    update();
}

// Lanes are laid out inside the images, so this needs a rebuild, not just a repaint. The rebuild
// ends with update().
void WaveformView::setActiveChannels(std::set<int> channels) {
    activeChannels_ = std::move(channels);
    scheduleRaster();
}

void WaveformView::setVerticalZoom(double zoom) {
    verticalZoom_ = zoom;
    scheduleRaster();
}

void WaveformView::setEmptyMessage(std::optional<QString> message) {
    emptyMessage_ = std::move(message);
    update();
}

void WaveformView::setErrorMessage(std::optional<QString> message) {
    errorMessage_ = std::move(message);
    updateErrorOverlay();
    update();
}

void WaveformView::setStatusText(std::optional<QString> text) {
    statusText_ = std::move(text);
    update();
}

void WaveformView::updateErrorOverlay() {
    errorLabel_->setText(errorMessage_.value_or(QString()));
    errorLabel_->setVisible(errorMessage_.has_value());
    retryButton_->setVisible(errorMessage_.has_value());
    // Label centred 16 above the middle, 14 from either side; the button 8 below it.
    const int labelWidth = std::max(width() - 28, 1);
    // heightForWidth() returns a negative value when the label has no width-dependent height, so
    // the size hint stands in. The height is capped at two lines of text.
    const int labelHeight = std::min(errorLabel_->heightForWidth(labelWidth) > 0 ? errorLabel_->heightForWidth(labelWidth)
                                                                              : errorLabel_->sizeHint().height(),
                                     2 * errorLabel_->fontMetrics().lineSpacing());
    // For a view 200 high and a label 30 high, the label starts at 100 - 16 - 15 = 69 and the
    // button at 69 + 30 + 8 = 107.
    const int labelTop = height() / 2 - 16 - labelHeight / 2;
    errorLabel_->setGeometry(14, labelTop, labelWidth, labelHeight);
    const QSize button = retryButton_->sizeHint();
    retryButton_->setGeometry((width() - button.width()) / 2, labelTop + labelHeight + 8, button.width(), button.height());
}

// A hidden view refuses to start the timer, and hideEvent() stops a running one. After the view is
// shown again, it takes another call with true to resume.
void WaveformView::setPlaybackActive(bool active) {
    if (!active) {
        displayTimer_->stop();
        return;
    }
    if (!isVisible() || displayTimer_->isActive()) {
        return;
    }
    displayTimer_->start();
}

bool WaveformView::displayLinkActive() const { return displayTimer_->isActive(); }

void WaveformView::displayTick() {
    if (livePlayhead) {
        // No value leaves the playhead where it was.
        if (const auto seconds = livePlayhead()) {
            setPlayhead(*seconds);
        }
    }
}

// Without content, or when no viewport can be derived from the arguments, the current one stays.
void WaveformView::setViewport(double start, double span) {
    if (!hasContent()) {
        return;
    }
    if (const auto next = WaveformMath::viewportFor(start, span, *duration(), maximumZoom())) {
        viewport_ = *next;
        scheduleRaster();
        update();
    }
}

// The resolution preference affects the zoom limit as well as the column count, so the viewport is
// clamped before the rebuild.
void WaveformView::preferencesChanged() {
    resetSegments();
    clampViewport();
    scheduleRaster();
}

void WaveformView::scheduleRaster() {
    if (rasterScheduled_) {
        return;
    }
    rasterScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so that a request made while it runs schedules another pass
        // and is not swallowed.
        rasterScheduled_ = false;
        rebuildRaster();
    });
}

// Returns the loaded samples if they cover the visible frames; otherwise returns nothing and, if
// needed, starts a request whose answer schedules another rebuild. Safe to call repeatedly within
// one rebuild, since a pending request that covers the need is not issued twice.
std::optional<WaveformSegment> WaveformView::currentSegment() {
    if (!pyramid_) {
        return std::nullopt;
    }
    const WaveformMath::FrameRange need =
        WaveformMath::segmentNeed(pyramid_->sampleRate(), viewport_.start, visibleDuration(), pyramid_->totalFrames());
    if (segment_) {
        // The first channel's length stands for all channels. A segment starting at frame 1000
        // with 500 samples covers a need of 1100 to 1500.
        const int64_t count = segment_->samples.empty() ? 0 : static_cast<int64_t>(segment_->samples.front().size());
        if (segment_->startFrame <= need.lower && segment_->startFrame + count >= need.upper) {
            return segment_;
        }
    }
    // A failure schedules a rebuild, which ends up here again. Remembering the failed range stops
    // that from becoming an endless cycle of requests; the memory is dropped once the view needs
    // frames outside it.
    if (failedSegment_ && failedSegment_->covers(need)) {
        return std::nullopt;
    }
    failedSegment_.reset();
    if (pendingSegment_ && pendingSegment_->covers(need)) {
        return std::nullopt;
    }
    if (!onSegmentRequest) {
        return std::nullopt;
    }
    const WaveformMath::FrameRange request =
        WaveformMath::segmentRequest(need, pyramid_->channels(), pyramid_->totalFrames());
    pendingSegment_ = request;
    // Raising the token makes earlier requests stale, whether they are still waiting for their
    // delay or already with the owner.
    const uint64_t token = ++segmentToken_;
    QPointer<WaveformView> self(this);
    // The 60 ms delay lets a quick zoom or scroll settle: if a newer request replaces this one in
    // the meantime, the owner is never asked for it.
    QTimer::singleShot(60, this, [self, token, request] {
        if (!self || self->segmentToken_ != token || !self->onSegmentRequest) {
            return;
        }
        self->onSegmentRequest(request.lower, request.upper - request.lower,
                               [self, token, request](const std::optional<WaveformSegment>& segment) {
                                   // The owner may keep the completion beyond the life of the
                                   // view, so the pointer is checked before the token.
                                   if (!self || self->segmentToken_ != token) {
                                       return;
                                   }
                                   self->pendingSegment_.reset();
                                   if (segment) {
                                       self->segment_ = segment;
                                   } else {
                                       self->failedSegment_ = request;
                                   }
                                   self->scheduleRaster();
                               });
    });
    // The two seconds run from scheduling and so include the 60 ms delay. The token is not raised
    // here, so a late answer is still accepted, and its segment is used because the loaded segment
    // is checked before the failed range.
    QTimer::singleShot(2000, this, [self, token, request] {
        if (!self || self->segmentToken_ != token || !self->pendingSegment_) {
            return;
        }
        self->pendingSegment_.reset();
        self->failedSegment_ = request;
        self->scheduleRaster();
    });
    return std::nullopt;
}

// Fetches columns for each lane once and renders them twice, for the remaining and the played
// part. It can run directly as well as through scheduleRaster().
void WaveformView::rebuildRaster() {
    // Clearing the images keeps old content from being painted once there is nothing valid to
    // show.
    if (!hasContent() || errorMessage_ || width() <= 2 || height() <= 2) {
        remainingImage_ = QImage();
        playedImage_ = QImage();
        update();
        return;
    }
    const double scale = backingScale();
    const QRectF container = containerRect();
    const double pw = WaveformMath::roundHalfAway(container.width() * scale);
    const double ph = WaveformMath::roundHalfAway(container.height() * scale);
    // Checked while still floating point, before the casts to int. The previous images stay as
    // they are.
    if (pw < 1 || ph < 1 || pw > 1e6 || ph > 1e6) {
        return;
    }
    WaveformRaster::Layout layout;
    layout.pixelWidth = static_cast<int>(pw);
    layout.pixelHeight = static_cast<int>(ph);
    layout.scale = scale;
    const WaveformPreferences::Resolution resolution = WaveformPreferences::resolution(preferences_);
    const int64_t columns = WaveformMath::columnCount(WaveformPreferences::columnsPerPixel(resolution), layout.pixelWidth);
    const double visible = visibleDuration();
    // The images start one logical pixel inside the widget, so the first column begins one pixel's
    // worth of time after the viewport start: 0.01 s when 10 s are spread over 1000 pixels.
    const double startTime = viewport_.start + visible / std::max<double>(width(), 1);
    const double secondsPerColumn = visible / static_cast<double>(columns);
    layout.columnWidth = pw / static_cast<double>(columns);
    const int64_t channelCount = pyramid_ ? pyramid_->channels() : (data_ ? data_->channels : 0);
    const std::vector<int64_t> laneChannels = WaveformMath::lanes(channelCount, activeChannels_);

    double framesPerColumn = 0;
    double startFrame = 0;
    std::optional<WaveformSegment> trace;
    if (pyramid_) {
        framesPerColumn = pyramid_->sampleRate() * secondsPerColumn;
        startFrame = pyramid_->sampleRate() * startTime;
        // At two frames per column or fewer, the lanes also get a line through the samples. With
        // 48000 Hz, 0.02 s visible and 1000 columns, a column holds 0.96 frames, so the samples
        // are fetched.
        if (framesPerColumn > 0 && framesPerColumn <= 2) {
            trace = currentSegment();
        }
    }
    std::vector<WaveformRaster::Lane> lanes;
    std::vector<std::optional<WaveformRaster::SampleTrace>> traces;
    for (int64_t ch : laneChannels) {
        WaveformRaster::Lane lane;
        if (pyramid_) {
            lane.exact = WaveformMath::exactColumns(pyramid_->validFrames(), pyramid_->totalFrames(), startFrame,
                                                    framesPerColumn, columns);
            const int64_t base = pyramid_->levels().empty() ? 1 : pyramid_->levels().front().samplesPerBin;
            std::optional<WaveformSegment> segment;
            // A column narrower than a bin of the pyramid's first level asks for more detail than
            // that level holds, so raw samples are preferred. Until they arrive, the pyramid's
            // columns are drawn in their place.
            if (framesPerColumn < static_cast<double>(base)) {
                segment = trace ? trace : currentSegment();
            }
            if (segment && ch < static_cast<int64_t>(segment->samples.size())) {
                lane.columns = segment->columns(ch, startFrame, framesPerColumn, columns);
            } else {
                lane.columns = pyramid_->columns(ch, startFrame, framesPerColumn, columns);
            }
            // While the pyramid is still filling, flat peaks replace the columns after the exact
            // ones: with 1000 columns and 600 exact, columns 600 to 999 come from the flat data.
            // Both lists must have full length, or the copy would run out of bounds.
            if (lane.exact < columns && data_) {
                const auto flat = data_->columns(ch, startTime, secondsPerColumn, columns);
                if (static_cast<int64_t>(flat.size()) == columns && static_cast<int64_t>(lane.columns.size()) == columns) {
                    std::copy(flat.begin() + lane.exact, flat.end(), lane.columns.begin() + lane.exact);
                }
            }
        } else if (data_) {
            lane.columns = data_->columns(ch, startTime, secondsPerColumn, columns);
            // Approximate data has no exact columns, so the whole lane counts as provisional.
            lane.exact = data_->isApproximate ? 0 : columns;
        }
        lanes.push_back(std::move(lane));
        if (pyramid_ && trace && ch < static_cast<int64_t>(trace->samples.size())) {
            WaveformRaster::SampleTrace t;
            t.startFrame = trace->startFrame;
            t.values = trace->samples[static_cast<size_t>(ch)];
            t.firstColumnFrame = startFrame;
            t.framesPerColumn = framesPerColumn;
            t.columnWidth = layout.columnWidth;
            traces.emplace_back(std::move(t));
        } else {
            // An empty entry keeps the traces at the same index as their lanes.
            traces.emplace_back(std::nullopt);
        }
    }
    const WaveformPreferences::Display display = WaveformPreferences::display(preferences_);
    const bool logarithmic = WaveformPreferences::scale(preferences_) == WaveformPreferences::Scale::logarithmic;
    const QColor centre = Theme::resolvedColor(Theme::lineControl(), this);
    remainingImage_ = WaveformRaster::makeImage(lanes, traces, layout,
                                                {Theme::resolvedColor(Theme::waveRemaining(), this), centre}, false,
                                                display, logarithmic, verticalZoom_);
    playedImage_ = WaveformRaster::makeImage(lanes, traces, layout, {Theme::resolvedColor(Theme::wavePlayed(), this), centre},
                                             true, display, logarithmic, verticalZoom_);
    // Remembered so that paintEvent() can tell when the images carry the colours of another
    // appearance.
    rasterAppearance_ = Theme::effectiveAppearance(this);
    remainingImage_.setDevicePixelRatio(scale);
    playedImage_.setDevicePixelRatio(scale);
    update();
}

void WaveformView::paintEvent(QPaintEvent*) {
    // This pass still paints the old images; the rebuild then triggers another paint.
    if (rasterAppearance_ && *rasterAppearance_ != Theme::effectiveAppearance(this)) {
        scheduleRaster();  // the waveform colours are baked into the images
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The half-pixel inset centres the one-pixel pen on whole pixels, which keeps the outline
    // sharp and inside the widget.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Theme::resolvedColor(Theme::line(), this), 1));
    painter.setBrush(Theme::resolvedColor(Theme::field(), this));
    painter.drawRoundedRect(outline, 8, 8);

    if (!errorMessage_ && !hasContent()) {
        painter.save();
        QPainterPath clip;
        clip.addRoundedRect(containerRect(), 7, 7);
        painter.setClipPath(clip);
        const QFont font = viewFont(12);
        painter.setFont(font);
        painter.setPen(Theme::resolvedColor(Theme::secondary(), this));
        const QString text = emptyMessage_.value_or(QStringLiteral("Select a sound to display its waveform"));
        const QFontMetricsF metrics(font);
        // Centred, but never closer than 10 to the left edge, so a text wider than the view loses
        // its end and not its start. The top margin is at least 8 in the same way.
        const double x = std::max((width() - metrics.horizontalAdvance(text)) / 2, 10.0);
        const double y = std::max((height() - metrics.height()) / 2, 8.0);
        painter.drawText(QPointF(x, y + metrics.ascent()), text);
        painter.restore();
        return;
    }
    // Only the field is painted here; the message and the Retry button are child widgets that draw
    // themselves.
    if (errorMessage_) {
        return;
    }
    const QRectF container = containerRect();
    const double cw = container.width();
    const double ch = container.height();
    const double W = width();
    const double visible = visibleDuration();
    // From here on, coordinates are relative to the container, one pixel in from the widget's
    // edge.
    painter.translate(container.topLeft());
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, cw, ch), 7, 7);
    painter.setClipPath(clip);
    painter.setRenderHint(QPainter::Antialiasing, false);

    const QColor blue = Theme::resolvedColor(Theme::blueText(), this);
    std::optional<WaveformMath::SelectionGeometry> sel;
    if (selection_) {
        sel = WaveformMath::selection(selection_->first, selection_->second, viewport_.start, visible, W, ch);
        if (!sel->hidden) {
            // The translucent fill goes under the waveform, while the edges are drawn after it so
            // that they stay visible over the peaks.
            painter.fillRect(sel->fill, withAlpha(blue, 0.16));
        }
    }
    const WaveformMath::PlayheadGeometry head = WaveformMath::playhead(playhead_, viewport_.start, visible, W, cw, ch);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (!remainingImage_.isNull()) {
        painter.save();
        // Intersecting keeps the rounded clip in force within the mask, and restore() removes the
        // mask before the next image. Both images cover the full width, so a moving playhead only
        // shifts the two masks.
        painter.setClipRect(head.remainingMask, Qt::IntersectClip);
        painter.drawImage(QRectF(0, 0, cw, ch), remainingImage_);
        painter.restore();
    }
    if (!playedImage_.isNull()) {
        painter.save();
        painter.setClipRect(head.playedMask, Qt::IntersectClip);
        painter.drawImage(QRectF(0, 0, cw, ch), playedImage_);
        painter.restore();
    }
    if (sel && !sel->hidden) {
        if (sel->leftEdge) {
            painter.fillRect(*sel->leftEdge, blue);
        }
        if (sel->rightEdge) {
            painter.fillRect(*sel->rightEdge, blue);
        }
    }
    if (head.visible) {
        const QColor accent = Theme::resolvedColor(Theme::accent(), this);
        painter.fillRect(head.line, accent);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawRoundedRect(head.head, 2, 2);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    // Drawn after the playhead so that the length stays readable when the two overlap.
    if (sel && !sel->hidden) {
        const QFont font = Theme::mono(11, QFont::Medium);
        const QFontMetricsF metrics(font);
        const QString text = SelectionLengthLabel::lengthText(selection_->first, selection_->second);
        const double textHeight = std::ceil(metrics.height());
        const double pillWidth = std::ceil(Theme::figuresWidth(font, text)) + 14;
        const double pillHeight = textHeight + 2;
        // The pill's position is worked out against the full widget width, so one pixel is taken
        // off to match the translated painter.
        const QRectF pill(WaveformMath::pillX(W, pillWidth, sel->x1, sel->x2) - 1, 5, pillWidth, pillHeight);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(blue, 1));
        painter.setBrush(Theme::resolvedColor(Theme::field(), this));
        painter.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), pillHeight / 2, pillHeight / 2);
        painter.setFont(font);
        Theme::drawFigures(painter, QRectF(pill.x(), pill.y() + 1, pillWidth, textHeight), Qt::AlignCenter, text);
    }
    if (statusText_) {
        QFont font = viewFont(10);
        painter.setFont(font);
        painter.setPen(Theme::resolvedColor(Theme::secondary(), this));
        painter.drawText(QRectF(0, ch - 16, cw - 8, 14), Qt::AlignRight | Qt::AlignVCenter, *statusText_);
    }
}

// Shows the images as last built: a rebuild that is only scheduled does not run first, so call
// rebuildRaster() beforehand if the state has just changed. An image that cannot be created, for
// instance at zero size, is returned as null.
QImage WaveformView::snapshotImage() {
    const double scale = backingScale();
    QImage image(static_cast<int>(width() * scale), static_cast<int>(height() * scale), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return image;
    }
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    // The window background is left out of the flags, so the corners outside the rounded field
    // stay transparent. Children are included, which brings in the error label and button.
    render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The error widgets are not in a layout and must be placed by hand. The zoom limit depends on the
// width, so the viewport is clamped before the rebuild.
void WaveformView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateErrorOverlay();
    clampViewport();
    scheduleRaster();
}

void WaveformView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours and the device pixel ratio are both fixed in the images, so a new palette, style or
    // screen calls for new ones.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::ScreenChangeInternal) {
        scheduleRaster();
        update();
    }
}

void WaveformView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    displayTimer_->stop();
}

void WaveformView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // The anchor is kept in seconds, not pixels, so it stays on the same moment if the viewport
    // changes during the drag.
    dragStart_ = secondsAt(event->position().x());
}

void WaveformView::mouseMoveEvent(QMouseEvent* event) {
    // Set only by a left press, so moves with another button held do nothing.
    if (!dragStart_) {
        return;
    }
    const double t = secondsAt(event->position().x());
    // Ordering the ends allows dragging either way: a press at 3.0 s dragged to 1.5 s selects 1.5
    // to 3.0. Even tiny movements select here; the release decides whether it was really a click.
    setSelection(Selection{std::min(*dragStart_, t), std::max(*dragStart_, t)});
    if (onSelection) {
        onSelection(selection_);
    }
}

// A movement shorter than the tolerance is a click: it clears the selection, reports that, and
// then seeks. A longer drag keeps the selection from the last move and does not seek.
void WaveformView::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragStart_ || event->button() != Qt::LeftButton) {
        return;
    }
    const double end = secondsAt(event->position().x());
    const double start = *dragStart_;
    dragStart_.reset();
    const double tolerance = WaveformMath::clickTolerance(visibleDuration(), width(), hasContent() ? duration() : std::nullopt);
    if (std::fabs(end - start) < tolerance) {
        setSelection(std::nullopt);
        if (onSelection) {
            onSelection(std::nullopt);
        }
        if (onSeek) {
            onSeek(end);
        }
    }
}

void WaveformView::wheelEvent(QWheelEvent* event) {
    const QPointF p = event->position();
    // Without content the event goes to the base class, so a surrounding scroll area can still use
    // it. With content it is accepted even if the zoom cannot change.
    if (!hasContent() || !rect().contains(p.toPoint())) {
        QWidget::wheelEvent(event);
        return;
    }
    event->accept();
    // Devices that report pixel distances, such as trackpads, are treated as precise; others are
    // measured in notches.
    const bool precise = !event->pixelDelta().isNull();
    // Qt gives eighths of a degree per notch (120); a notch is one line of the platform's delta.
    const double deltaY = precise ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
    if (const auto next = WaveformMath::wheelZoom(viewport_, *duration(), maximumZoom(), p.x(), width(), deltaY, precise)) {
        viewport_ = *next;
        scheduleRaster();
        update();
    }
}

}  // namespace lumeret
