#include "platform/audio/QtAudioOutput.h"

#include "platform/NativeError.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>

namespace lumeret {

namespace {

QAudioFormat qtFormat(const AudioOutput::Format& format) {
    QAudioFormat f;
    f.setSampleRate(static_cast<int>(std::lround(format.sampleRate)));
    f.setChannelCount(format.channels);
    f.setSampleFormat(QAudioFormat::Float);
    return f;
}

// The device's side of the pull: each read asks the output for whole frames.
class RenderDevice final : public QIODevice {
public:
    RenderDevice(QtAudioOutput::Worker* worker, int channels) : worker_(worker), frameBytes_(4 * channels) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return qint64{1} << 30; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QtAudioOutput::Worker* worker_;
    qint64 frameBytes_;
};

}  // namespace

class QtAudioOutput::Worker : public QObject {
public:
    explicit Worker(QtAudioOutput* owner) : owner_(owner) {}

    // On the worker thread. Empty text on success.
    QString start(const Format& device) {
        stop();
        const QAudioDevice output = QMediaDevices::defaultAudioOutput();
        if (output.isNull()) {
            return QStringLiteral("No audio output device is available.");
        }
        rate_ = device.sampleRate;
        sink_ = new QAudioSink(output, qtFormat(device), this);
        // About 100 ms of buffering: short enough for a responsive playhead.
        sink_->setBufferSize(static_cast<qsizetype>(device.sampleRate / 10) * 4 * device.channels);
        source_ = new RenderDevice(this, device.channels);
        source_->open(QIODevice::ReadOnly);
        sink_->start(source_);
        if (sink_->error() != QAudio::NoError) {
            stop();
            return QStringLiteral("The audio output device could not be started.");
        }
        clock_ = new QTimer(this);
        QObject::connect(clock_, &QTimer::timeout, this, [this] { sampleClock(); });
        clock_->start(10);
        return {};
    }

    void stop() {
        if (clock_ != nullptr) {
            delete clock_;
            clock_ = nullptr;
        }
        if (sink_ != nullptr) {
            sink_->stop();
            delete sink_;
            sink_ = nullptr;
        }
        delete source_;
        source_ = nullptr;
        frames_.store(0);
        paused_.store(false);
    }

    void setPaused(bool paused) {
        if (sink_ == nullptr) {
            return;
        }
        paused ? sink_->suspend() : sink_->resume();
        paused_.store(paused);
    }

    bool pull(float* out, int64_t frames) { return owner_->pullDevice(out, frames); }

    std::atomic<int64_t> frames_{0};
    std::atomic<bool> paused_{false};
    std::atomic<bool> running_{false};

private:
    void sampleClock() {
        if (sink_ != nullptr) {
            frames_.store(static_cast<int64_t>(static_cast<double>(sink_->processedUSecs()) * rate_ / 1e6));
        }
    }

    QtAudioOutput* owner_;
    QAudioSink* sink_ = nullptr;
    QIODevice* source_ = nullptr;
    QTimer* clock_ = nullptr;
    double rate_ = 0;
};

namespace {

qint64 RenderDevice::readData(char* data, qint64 maxSize) {
    const qint64 frames = maxSize / frameBytes_;
    if (frames > 0) {
        worker_->pull(reinterpret_cast<float*>(data), frames);
    }
    return frames * frameBytes_;
}

}  // namespace

QtAudioOutput::QtAudioOutput() : thread_(std::make_unique<QThread>()) {
    thread_->setObjectName(QStringLiteral("lumeret.audio-output"));
    worker_ = new Worker(this);
    worker_->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start(QThread::TimeCriticalPriority);
}

QtAudioOutput::~QtAudioOutput() {
    stopDevice();
    thread_->quit();
    thread_->wait();
}

bool QtAudioOutput::deviceAvailable() { return !QMediaDevices::defaultAudioOutput().isNull(); }

AudioOutput::Format QtAudioOutput::deviceFormatFor(const Format& source) {
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    if (output.isNull() || output.isFormatSupported(qtFormat(source))) {
        return source;
    }
    const QAudioFormat preferred = output.preferredFormat();
    const Format sameRate{source.sampleRate, preferred.channelCount()};
    if (output.isFormatSupported(qtFormat(sameRate))) {
        return sameRate;
    }
    return Format{static_cast<double>(preferred.sampleRate()), preferred.channelCount()};
}

void QtAudioOutput::startDevice(const Format& device) {
    QString failure;
    QMetaObject::invokeMethod(worker_, [&] { failure = worker_->start(device); }, Qt::BlockingQueuedConnection);
    if (!failure.isEmpty()) {
        throw NativeError(NativeError::audioDomain, NativeError::audioUnsupportedFormat, failure);
    }
    worker_->running_.store(true);
}

void QtAudioOutput::stopDevice() {
    if (worker_ == nullptr || !thread_->isRunning()) {
        return;
    }
    QMetaObject::invokeMethod(worker_, [this] { worker_->stop(); }, Qt::BlockingQueuedConnection);
    worker_->running_.store(false);
}

void QtAudioOutput::pause() {
    QMetaObject::invokeMethod(worker_, [this] { worker_->setPaused(true); }, Qt::BlockingQueuedConnection);
}

void QtAudioOutput::resume() {
    QMetaObject::invokeMethod(worker_, [this] { worker_->setPaused(false); }, Qt::BlockingQueuedConnection);
}

bool QtAudioOutput::isRunning() const { return worker_->running_.load(); }
bool QtAudioOutput::isPaused() const { return worker_->paused_.load(); }
int64_t QtAudioOutput::deviceFramesPlayed() const { return worker_->frames_.load(); }

}  // namespace lumeret
