/*
 * Plays rendered audio by pushing it into a QAudioSink that lives, with its timers, on a separate
 * thread. The public methods hop to that thread through queued calls: start, stop, pause and
 * resume block until the worker has finished, while a wake returns at once. There a short timer
 * pulls frames from the owner into a block and writes them to the sink, until the owner has
 * nothing to give and feeding rests until a wake. Results come back to other threads only through
 * atomics: the played frame count and the running and paused flags.
 */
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

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace lumeret {

namespace {

// A short stream buffer, kept topped up every few milliseconds while the player sounds: a key is
// heard within it.
constexpr double bufferSeconds = 0.06;
constexpr int feedIntervalMs = 4;

QAudioFormat qtFormat(const AudioOutput::Format& format) {
    QAudioFormat f;
    f.setSampleRate(static_cast<int>(std::lround(format.sampleRate)));
    f.setChannelCount(format.channels);
    f.setSampleFormat(QAudioFormat::Float);
    return f;
}

}  // namespace

// Apart from the atomics, the members belong to the worker thread once the object has been moved
// there, so they need no lock. New code that touches the sink or the timers from outside must go
// through invokeMethod as well.
class QtAudioOutput::Worker : public QObject {
public:
    explicit Worker(QtAudioOutput* owner) : owner_(owner) {}

    // On the worker thread. Empty text on success.
    QString start(const Format& device) {
        // A start over a running stream first drops the old sink, timers and unwritten bytes, so
        // nothing from it leaks into the new one.
        stop();
        const QAudioDevice output = QMediaDevices::defaultAudioOutput();
        if (output.isNull()) {
            return QStringLiteral("No audio output device is available.");
        }
        rate_ = device.sampleRate;
        sink_ = new QAudioSink(output, qtFormat(device), this);
        frameBytes_ = 4 * device.channels;
        // The cast cuts to whole frames before the size becomes bytes: 48000 Hz stereo gives 2880
        // frames of 8 bytes, 23040 bytes.
        sink_->setBufferSize(static_cast<qsizetype>(device.sampleRate * bufferSeconds) * frameBytes_);
        // Pushed rather than pulled: no buffer of Qt's own sits ahead of the stream, nothing is written
        // while the player is silent (so no silence waits there), and what it renders goes in at once
        // when it is woken.
        stream_ = sink_->start();
        if (stream_ == nullptr || sink_->error() != QAudio::NoError) {
            // Removes the sink just made, so a failed start leaves the worker as it was when
            // stopped.
            stop();
            return QStringLiteral("The audio output device could not be started.");
        }
        // Room for twice the requested stream buffer, counted in samples: 5760 frames, or 11520
        // floats, for 48000 Hz stereo.
        block_.assign(static_cast<size_t>(device.sampleRate * bufferSeconds * 2) * static_cast<size_t>(device.channels), 0.0f);
        // The timers are created here and not in the constructor, because a QTimer must be started
        // on the thread it belongs to.
        feed_ = new QTimer(this);
        feed_->setTimerType(Qt::PreciseTimer);
        QObject::connect(feed_, &QTimer::timeout, this, [this] { feed(); });
        feed_->start(feedIntervalMs);
        clock_ = new QTimer(this);
        QObject::connect(clock_, &QTimer::timeout, this, [this] { sampleClock(); });
        clock_->start(10);
        return {};
    }

    // The timers go first, so no tick can reach a deleted sink. Also used before each start and
    // after a failed one, so it copes with members that are already null.
    void stop() {
        delete clock_;
        clock_ = nullptr;
        delete feed_;
        feed_ = nullptr;
        if (sink_ != nullptr) {
            sink_->stop();
            delete sink_;
            sink_ = nullptr;
        }
        stream_ = nullptr;  // the sink's own
        frames_.store(0);
        pendingBytes_ = 0;
        starved_ = false;
        paused_.store(false);
    }

    // Without a sink the flag stays as it was: a pause before the start has no effect, and stop()
    // clears it.
    void setPaused(bool paused) {
        if (sink_ == nullptr) {
            return;
        }
        paused ? sink_->suspend() : sink_->resume();
        paused_.store(paused);
    }

    // Tops the stream up with what the player renders; nothing once it is silent, until a wake.
    void feed() {
        if (sink_ == nullptr || stream_ == nullptr || starved_ || paused_.load()) {
            return;
        }
        // In frames, as is the room below; the pending counters are in bytes.
        const int64_t capacity = static_cast<int64_t>(block_.size()) * 4 / frameBytes_;
        for (;;) {
            // What the stream did not take last time goes first, so that nothing rendered is lost.
            while (pendingBytes_ > 0) {
                const qint64 written = stream_->write(reinterpret_cast<const char*>(block_.data()) + pendingOffset_, pendingBytes_);
                // The stream is full or refuses data. The offset and count stay, and the next tick
                // goes on from the same byte.
                if (written <= 0) {
                    return;
                }
                pendingOffset_ += written;
                pendingBytes_ -= written;
            }
            // Rounded down to whole frames, so the owner is never asked for part of one.
            const int64_t room = sink_->bytesFree() / frameBytes_;
            if (room <= 0) {
                return;
            }
            const int64_t filled = owner_->pullDeviceUnlessIdle(block_.data(), std::min(room, capacity));
            if (filled == 0) {
                // Later ticks return at the top of feed() and stop asking the owner, until wake()
                // clears this.
                starved_ = true;
                return;
            }
            pendingOffset_ = 0;
            pendingBytes_ = filled * frameBytes_;
        }
    }

    // Feeds right away instead of waiting up to 4 ms for the next tick. While paused only the flag
    // is cleared, and the ticks after a resume do the feeding.
    void wake() {
        starved_ = false;
        feed();
    }

    std::atomic<int64_t> frames_{0};
    std::atomic<bool> paused_{false};
    std::atomic<bool> running_{false};

private:
    void sampleClock() {
        if (sink_ != nullptr) {
            // Time the sink has processed, turned into frames: 500000 µs at 48000 Hz is 24000.
            // Readers on other threads see the value of the last tick, about 10 ms old at most
            // when the thread keeps up.
            frames_.store(static_cast<int64_t>(static_cast<double>(sink_->processedUSecs()) * rate_ / 1e6));
        }
    }

    QtAudioOutput* owner_;
    QAudioSink* sink_ = nullptr;
    QIODevice* stream_ = nullptr;
    QTimer* feed_ = nullptr;
    QTimer* clock_ = nullptr;
    std::vector<float> block_;
    int64_t frameBytes_ = 8;
    bool starved_ = false;  // the player fell silent: nothing is fed until a wake
    qint64 pendingOffset_ = 0;
    qint64 pendingBytes_ = 0;
    double rate_ = 0;
};

QtAudioOutput::QtAudioOutput() : thread_(std::make_unique<QThread>()) {
    thread_->setObjectName(QStringLiteral("lumeret.audio-output"));
    worker_ = new Worker(this);
    // The worker has no parent, since Qt refuses to move an object that has one. It is deleted
    // through the thread's finished signal instead.
    worker_->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start(QThread::TimeCriticalPriority);
}

// The order matters: stopping needs the event loop still running, and waiting for the thread keeps
// this object alive until the worker can no longer call it.
QtAudioOutput::~QtAudioOutput() {
    stopDevice();
    thread_->quit();
    thread_->wait();
}

bool QtAudioOutput::deviceAvailable() { return !QMediaDevices::defaultAudioOutput().isNull(); }

// Tries the source format, then the source rate with the device's channel count, then the device's
// preferred format. A 96000 Hz mono source on a device preferring 48000 Hz stereo tries 96000 Hz
// stereo before settling for 48000. With no device the source comes back unchanged and
// startDevice() reports the failure.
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
    // Blocking keeps the captured references valid and fills in the text before it is read. The
    // error is thrown here, on the caller's thread, not through the worker's event loop. Calling
    // this from the worker thread would deadlock.
    QMetaObject::invokeMethod(worker_, [&] { failure = worker_->start(device); }, Qt::BlockingQueuedConnection);
    if (!failure.isEmpty()) {
        throw NativeError(NativeError::audioDomain, NativeError::audioUnsupportedFormat, failure);
    }
    worker_->running_.store(true);
}

void QtAudioOutput::stopDevice() {
    // With no event loop to run the call, the blocking invoke below would never return.
    if (worker_ == nullptr || !thread_->isRunning()) {
        return;
    }
    QMetaObject::invokeMethod(worker_, [this] { worker_->stop(); }, Qt::BlockingQueuedConnection);
    worker_->running_.store(false);
}

void QtAudioOutput::wake() {
    // Queued, so the caller never waits for the audio thread; extra wakes do no harm.
    QMetaObject::invokeMethod(worker_, [this] { worker_->wake(); }, Qt::QueuedConnection);
}

void QtAudioOutput::pause() {
    // Blocking, so isPaused() is up to date on return; it must not be called from the render
    // callback, which runs on the worker thread.
    QMetaObject::invokeMethod(worker_, [this] { worker_->setPaused(true); }, Qt::BlockingQueuedConnection);
}

void QtAudioOutput::resume() {
    QMetaObject::invokeMethod(worker_, [this] { worker_->setPaused(false); }, Qt::BlockingQueuedConnection);
}

bool QtAudioOutput::isRunning() const { return worker_->running_.load(); }
bool QtAudioOutput::isPaused() const { return worker_->paused_.load(); }
int64_t QtAudioOutput::deviceFramesPlayed() const { return worker_->frames_.load(); }

}  // namespace lumeret
