#pragma once

#include "platform/audio/AudioOutput.h"

#include <memory>

class QThread;

namespace lumeret {

// The system's default audio device through Qt Multimedia's QAudioSink, pulled from the render
// callback. The sink lives on a thread of its own with an event loop, so the callback never runs on
// the main thread. Needs a QCoreApplication.
class QtAudioOutput final : public AudioOutput {
public:
    QtAudioOutput();
    ~QtAudioOutput() override;

    // True when Qt reports a default output device.
    static bool deviceAvailable();

    void wake() override;
    void pause() override;
    void resume() override;
    bool isRunning() const override;
    bool isPaused() const override;

    class Worker;

protected:
    Format deviceFormatFor(const Format& source) override;
    void startDevice(const Format& device) override;
    void stopDevice() override;
    int64_t deviceFramesPlayed() const override;

private:
    friend class Worker;
    std::unique_ptr<QThread> thread_;
    Worker* worker_ = nullptr;
};

}  // namespace lumeret
