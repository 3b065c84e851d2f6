#pragma once

#include <QSlider>

#include <optional>

namespace lumeret {

// The pitch slider: Alt-click, a double click or the 0 key returns it to 0; a Ctrl-drag moves it finely
// (a tenth of the pointer's travel while Ctrl is held). Its value is in semitones; the underlying
// integer slider counts hundredths so that values between the ticks are possible. The arrow keys step
// a tenth and Page Up/Down a semitone, from the tenth the label shows, so every step shows.
class PitchSlider : public QSlider {
    Q_OBJECT
public:
    static constexpr int stepsPerUnit = 100;
    static constexpr int keyStep = stepsPerUnit / 10;
    static constexpr int pageStep = stepsPerUnit;
    static constexpr Qt::Key resetKey = Qt::Key_0;

    explicit PitchSlider(QWidget* parent = nullptr);

    double semitones() const { return value() / static_cast<double>(stepsPerUnit); }
    void setSemitones(double semitones);
    // The semitone change of a fine drag of dx pixels across a slider `width` wide.
    static double fineDelta(double dx, double width, double minimum, double maximum, bool fine);

signals:
    // Sent after every change the user makes, while dragging too.
    void pitchChanged();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void returnToZero();
    static bool isResetKey(const QKeyEvent* event);

    std::optional<double> fineX_;
};

}  // namespace lumeret
