#pragma once

#include "platform/audio/AudioOutput.h"

#include <memory>

namespace lumeret {

// The sound server's default device through libpulse (PulseAudio, or PipeWire's PulseAudio service).
// libpulse's own thread keeps one connection to the server for the whole run and, while there is none,
// tries again every quarter second without ever starting a server itself, so a server that starts
// after the program, or comes back after a crash, is used without a restart. Each start makes a new
// stream on the server's default device; the render callback runs on libpulse's thread. device()
// names the device the stream plays on (the server may move it), without a stream the default one.
class PulseAudioOutput final : public AudioOutput {
public:
    PulseAudioOutput();
    ~PulseAudioOutput() override;

    void wake() override;
    void pause() override;
    void resume() override;
    bool isRunning() const override;
    bool isPaused() const override;
    Device device() const override;

    struct Connection;

protected:
    Format deviceFormatFor(const Format& source) override;
    // Never waits for the server. Throws NativeError (audio domain, audioOutputUnavailable) when there
    // is no server or device; a start before the server's first answer waits for it on libpulse's
    // thread and, with none in time, ends as a stream the server dropped does (isRunning() turns false
    // and the owner is told).
    void startDevice(const Format& device) override;
    void stopDevice() override;
    int64_t deviceFramesPlayed() const override;

private:
    std::unique_ptr<Connection> connection_;
};

}  // namespace lumeret
