#pragma once

#include <QSlider>

#include <optional>

namespace lumeret {

// The pitch slider: Alt-click or a double click returns it to 0; a Ctrl-drag moves it finely (a tenth
// of the pointer's travel while Ctrl is held). Its value is in semitones; the underlying integer
// slider counts hundredths so that values between the ticks are possible.
class PitchSlider : public QSlider {
    Q_OBJECT
public:
    static constexpr int stepsPerUnit = 100;

    explicit PitchSlider(QWidget* parent = nullptr);

    double semitones() const { return value() / static_cast<double>(stepsPerUnit); }
    void setSemitones(double semitones);
    // The semitone change of a fine drag of dx pixels across a slider `width` wide.
    static double fineDelta(double dx, double width, double minimum, double maximum, bool fine);

signals:
    // Sent after every change the user makes, while dragging too.
    void pitchChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<double> fineX_;
};

}  // namespace lumeret
