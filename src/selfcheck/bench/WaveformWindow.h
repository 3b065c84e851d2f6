#pragma once

#include <memory>

class QWidget;

namespace lumeret {

class Preferences;
class WaveformView;

// An ordinary on-screen window at (100, 100), 900 points wide, on the theme's ground, whose content is
// one waveform view reading the given preferences; brought to the front when made.
class WaveformWindow {
public:
    WaveformWindow(int height, Preferences& preferences);
    ~WaveformWindow();
    WaveformWindow(const WaveformWindow&) = delete;
    WaveformWindow& operator=(const WaveformWindow&) = delete;

    WaveformView& view() { return *view_; }
    void takeOffScreen();

private:
    std::unique_ptr<QWidget> window_;
    WaveformView* view_;
};

}  // namespace lumeret
