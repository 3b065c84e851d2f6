#include "audition/view/PitchSlider.h"

#include <QMouseEvent>

#include <algorithm>

namespace lumeret {

PitchSlider::PitchSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(-12 * stepsPerUnit, 12 * stepsPerUnit);
    setValue(0);
    setTickInterval(stepsPerUnit);  // 25 tick marks, one per semitone
    setTickPosition(QSlider::TicksBelow);
    setTracking(true);
    connect(this, &QSlider::actionTriggered, this, [this] {
        // The value is applied after actionTriggered; report once it has landed.
        QMetaObject::invokeMethod(this, [this] { emit pitchChanged(); }, Qt::QueuedConnection);
    });
}

void PitchSlider::setSemitones(double semitones) {
    setValue(static_cast<int>(std::lround(std::clamp(semitones, -12.0, 12.0) * stepsPerUnit)));
}

double PitchSlider::fineDelta(double dx, double width, double minimum, double maximum, bool fine) {
    return dx / std::max(width, 1.0) * (maximum - minimum) * (fine ? 0.1 : 1.0);
}

void PitchSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::AltModifier)) {
        setValue(0);
        emit pitchChanged();
        return;
    }
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        fineX_ = event->position().x();
        return;
    }
    QSlider::mousePressEvent(event);
}

void PitchSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setValue(0);
        emit pitchChanged();
        return;
    }
    QSlider::mouseDoubleClickEvent(event);
}

void PitchSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!fineX_) {
        QSlider::mouseMoveEvent(event);
        return;
    }
    const double x = event->position().x();
    const double delta = fineDelta(x - *fineX_, width(), -12, 12, (event->modifiers() & Qt::ControlModifier) != 0);
    setSemitones(semitones() + delta);
    fineX_ = x;
    emit pitchChanged();
}

void PitchSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (fineX_) {
        fineX_.reset();
        return;
    }
    QSlider::mouseReleaseEvent(event);
}

}  // namespace lumeret
