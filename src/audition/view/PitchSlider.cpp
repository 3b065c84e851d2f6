/*
 * Adds exact stepping, a reset and a fine drag to a horizontal QSlider. Ordinary slider input is
 * reported by the actionTriggered handler, while Ctrl-drags and resets bypass it and emit
 * pitchChanged themselves. setSemitones() emits no pitchChanged, so an owner that calls it must
 * update its own state. fineX_ marks a fine drag: the press sets it, moves advance it and the
 * release clears it.
 */
#include "audition/view/PitchSlider.h"

#include "audition/view/PlayerPanelRules.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace lumeret {

PitchSlider::PitchSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(-12 * stepsPerUnit, 12 * stepsPerUnit);
    setValue(0);
    setTickInterval(stepsPerUnit);  // 25 tick marks, one per semitone
    setTickPosition(QSlider::TicksBelow);
    setTracking(true);
    setSingleStep(keyStep);
    setPageStep(pageStep);
    connect(this, &QSlider::actionTriggered, this, [this](int action) {
        const bool single = action == SliderSingleStepAdd || action == SliderSingleStepSub;
        const bool page = action == SliderPageStepAdd || action == SliderPageStepSub;
        if (single || page) {
            // The value has not landed yet: step from the tenth the label shows.
            const int sign = action == SliderSingleStepAdd || action == SliderPageStepAdd ? 1 : -1;
            // If pitchTenths() gives 3, a single step up makes 4 and position 40, which is 0.4
            // semitones.
            const long tenths = PlayerPanelRules::pitchTenths(semitones()) + sign * (single ? 1 : 10);
            setSliderPosition(std::clamp(static_cast<int>(tenths) * keyStep, minimum(), maximum()));
        }
        // The value is applied after actionTriggered; report once it has landed.
        QMetaObject::invokeMethod(this, [this] { emit pitchChanged(); }, Qt::QueuedConnection);
    });
}

void PitchSlider::setSemitones(double semitones) {
    setValue(static_cast<int>(std::lround(std::clamp(semitones, -12.0, 12.0) * stepsPerUnit)));
}

double PitchSlider::fineDelta(double dx, double width, double minimum, double maximum, bool fine) {
    // Without the fine factor, 10 pixels on a slider 240 wide move 1 semitone; with it, 0.1. The
    // lower bound of 1 prevents a division by zero.
    return dx / std::max(width, 1.0) * (maximum - minimum) * (fine ? 0.1 : 1.0);
}

void PitchSlider::returnToZero() {
    setValue(0);
    emit pitchChanged();
}

bool PitchSlider::isResetKey(const QKeyEvent* event) {
    return event->key() == resetKey && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool PitchSlider::event(QEvent* event) {
    // The reset key belongs to the slider while it has the focus, whatever a window binds to it.
    if (event->type() == QEvent::ShortcutOverride && isResetKey(static_cast<QKeyEvent*>(event))) {
        // Accepting the override makes Qt deliver the key as an ordinary press, which
        // keyPressEvent() handles.
        event->accept();
        return true;
    }
    return QSlider::event(event);
}

void PitchSlider::keyPressEvent(QKeyEvent* event) {
    if (isResetKey(event)) {
        returnToZero();
        return;
    }
    QSlider::keyPressEvent(event);
}

void PitchSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::AltModifier)) {
        returnToZero();
        return;
    }
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        // QSlider never sees this press, so the handle does not jump.
        fineX_ = event->position().x();
        return;
    }
    QSlider::mousePressEvent(event);
}

void PitchSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        returnToZero();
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
    // Measured from the last move, not from the press, so pressing or releasing Ctrl midway
    // changes the speed without a jump.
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
