#include "platform/audio/PulseAudioOutput.h"

#include "platform/NativeError.h"

#include <pulse/pulseaudio.h>

#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>

namespace lumeret {

namespace {

constexpr pa_usec_t retryDelay = 250 * PA_USEC_PER_MSEC;
constexpr pa_usec_t clockInterval = 10 * PA_USEC_PER_MSEC;
// How long a first start waits (on libpulse's thread) for the connection made at creation to answer.
constexpr pa_usec_t firstAnswerWait = 500 * PA_USEC_PER_MSEC;
// About 60 ms queued in the server: a play or a pause is heard within it, and the stream rides out a
// busy moment of the machine.
constexpr pa_usec_t streamLatency = 60 * PA_USEC_PER_MSEC;

const QString unavailableText = QStringLiteral("No sound output is available.");

// Unlocks on every way out, so a throw never leaves libpulse's thread locked out.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

void dropOperation(pa_operation* operation) {
    if (operation != nullptr) {
        pa_operation_unref(operation);
    }
}

}  // namespace

// Everything below runs with libpulse's loop locked: on its thread inside a callback, or on a caller's
// thread between LoopLock and its end.
struct PulseAudioOutput::Connection {
    explicit Connection(PulseAudioOutput* owner) : owner(owner) {
        loop = pa_threaded_mainloop_new();
        api = pa_threaded_mainloop_get_api(loop);
        pa_threaded_mainloop_start(loop);
        LoopLock lock(loop);
        connect();
    }

    ~Connection() {
        {
            LoopLock lock(loop);
            closing = true;
            dropStream();
            freeEvent(retry);
            freeEvent(waitLimit);
            dropContext(context);
            dropContext(deadContext);
        }
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    void connect() {
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Lumeret");
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "app.lumeret.Lumeret");
        context = pa_context_new_with_proplist(api, "Lumeret", properties);
        pa_proplist_free(properties);
        if (context == nullptr) {
            scheduleRetry();
            return;
        }
        pa_context_set_state_callback(context, &Connection::contextState, this);
        // Never spawns a server: a missing one is waited for, not started behind the user's back.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            contextGone();
        }
    }

    static void contextState(pa_context* c, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        if (c != self->context) {
            return;
        }
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            pa_context_set_subscribe_callback(c, &Connection::serverEvent, self);
            dropOperation(pa_context_subscribe(
                c, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK), nullptr,
                nullptr));
            self->askServer();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->contextGone();
            break;
        default:
            break;
        }
    }

    // The server went away or never answered: the stream is dead with it; try again shortly.
    void contextGone() {
        const bool wasRunning = running.exchange(false);
        if (stream != nullptr) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_set_moved_callback(stream, nullptr, nullptr);
        }
        // Freed from the retry, outside libpulse's own call into us.
        dropContext(deadContext);
        deadContext = context;
        context = nullptr;
        if (deadContext != nullptr) {
            pa_context_set_state_callback(deadContext, nullptr, nullptr);
            pa_context_set_subscribe_callback(deadContext, nullptr, nullptr);
        }
        scheduleRetry();
        const bool told = tell(Device{false, {}, {}, currentBackend(), version});
        if (wasRunning && !told) {
            owner->changed();
        }
    }

    static void serverEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        if (c == self->context && (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SINK)) {
            self->askServer();
        }
    }

    void askServer() { dropOperation(pa_context_get_server_info(context, &Connection::serverInfo, this)); }

    static void serverInfo(pa_context* c, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        if (c != self->context || info == nullptr) {
            return;
        }
        // PipeWire names itself "PulseAudio (on PipeWire 0.3.65)".
        const QString server = QString::fromUtf8(info->server_name ? info->server_name : "");
        static const QRegularExpression pipewire(QStringLiteral("PipeWire\\s+([0-9][0-9.]*)"));
        const QRegularExpressionMatch match = pipewire.match(server);
        if (match.hasMatch()) {
            self->backend = QStringLiteral("pipewire");
            self->version = match.captured(1);
        } else {
            self->backend = QStringLiteral("pulseaudio");
            self->version = QString::fromUtf8(info->server_version ? info->server_version : "");
        }
        self->defaultSink = info->default_sink_name ? info->default_sink_name : "";
        self->describe();
    }

    // Asks for the device the stream plays on, or without one the server's default device.
    void describe() {
        std::string target = defaultSink;
        if (stream != nullptr && pa_stream_get_state(stream) == PA_STREAM_READY) {
            if (const char* playing = pa_stream_get_device_name(stream)) {
                target = playing;
            }
        }
        if (target.empty()) {
            tell(Device{false, {}, {}, backend, version});
            return;
        }
        dropOperation(pa_context_get_sink_info_by_name(context, target.c_str(), &Connection::sinkInfo, this));
    }

    static void streamMoved(pa_stream* s, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        if (s == self->stream && self->context != nullptr) {
            self->describe();
        }
    }

    static void sinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        if (c != self->context) {
            return;
        }
        if (info != nullptr) {
            self->found = Device{true, QString::fromUtf8(info->name),
                                 QString::fromUtf8(info->description ? info->description : info->name), self->backend,
                                 self->version};
            return;
        }
        self->tell(eol > 0 && self->found.available ? self->found : Device{false, {}, {}, self->backend, self->version});
        self->found = Device{};
    }

    // Records the device the server offers now; tells the owner when it differs. Returns whether it told.
    bool tell(const Device& device) {
        const bool first = !answered;
        answered = true;
        bool differs = false;
        {
            std::lock_guard guard(deviceMutex);
            differs = current != device;
            current = device;
        }
        if (first) {
            startPending();
        }
        if (differs) {
            owner->changed();
        }
        return differs;
    }

    Device currentDevice() const {
        std::lock_guard guard(deviceMutex);
        return current;
    }
    QString currentBackend() const { return backend.isEmpty() ? QStringLiteral("pulseaudio") : backend; }

    void scheduleRetry() {
        if (closing || retry != nullptr) {
            return;
        }
        timeval when{};
        pa_timeval_add(pa_gettimeofday(&when), retryDelay);
        retry = api->time_new(api, &when, &Connection::retryNow, this);
    }

    static void retryNow(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        self->freeEvent(self->retry);
        self->dropContext(self->deadContext);
        if (!self->closing && self->context == nullptr) {
            self->connect();
        }
    }

    void freeEvent(pa_time_event*& event) {
        if (event != nullptr) {
            api->time_free(event);
            event = nullptr;
        }
    }

    static void dropContext(pa_context*& c) {
        if (c != nullptr) {
            pa_context_set_state_callback(c, nullptr, nullptr);
            pa_context_set_subscribe_callback(c, nullptr, nullptr);
            pa_context_disconnect(c);
            pa_context_unref(c);
            c = nullptr;
        }
    }

    // A caller's start makes a stream on the server's default device. Until the connection made at
    // creation has had its first answer, the start waits for it on libpulse's thread, not the
    // caller's: a server that does not answer (stopped, or busy) never holds up the window.
    void startStream(const Format& format) {
        if (!answered) {
            pending = format;
            running.store(true);
            if (waitLimit == nullptr) {
                timeval when{};
                pa_timeval_add(pa_gettimeofday(&when), firstAnswerWait);
                waitLimit = api->time_new(api, &when, &Connection::waitOver, this);
            }
            return;
        }
        makeStream(format);
    }

    // The first answer came, or none in time: the start that waited goes on, or fails as a start then
    // would, and the owner hears of it as of a stream the server dropped.
    void startPending() {
        freeEvent(waitLimit);
        if (!pending) {
            return;
        }
        const Format format = *pending;
        pending.reset();
        try {
            makeStream(format);
        } catch (...) {
            running.store(false);
            owner->changed();
        }
    }

    void makeStream(const Format& format) {
        if (context == nullptr || pa_context_get_state(context) != PA_CONTEXT_READY || !currentDevice().available) {
            throw NativeError(NativeError::audioDomain, NativeError::audioOutputUnavailable, unavailableText);
        }
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = static_cast<uint32_t>(std::lround(format.sampleRate));
        spec.channels = static_cast<uint8_t>(format.channels);
        pa_channel_map map{};
        if (!pa_sample_spec_valid(&spec) || pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT) == nullptr) {
            throw NativeError(NativeError::audioDomain, NativeError::audioUnsupportedFormat,
                              QStringLiteral("The sound output cannot play this format."));
        }
        stream = pa_stream_new(context, "Audition", &spec, &map);
        if (stream == nullptr) {
            throw streamError();
        }
        rate = format.sampleRate;
        frameBytes = static_cast<int64_t>(pa_frame_size(&spec));
        frames.store(0);
        paused.store(false);
        pa_stream_set_state_callback(stream, &Connection::streamState, this);
        pa_stream_set_write_callback(stream, &Connection::streamWrite, this);
        pa_stream_set_moved_callback(stream, &Connection::streamMoved, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(streamLatency, &spec));
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = static_cast<uint32_t>(-1);
        attributes.fragsize = static_cast<uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_INTERPOLATE_TIMING);
        running.store(true);
        if (pa_stream_connect_playback(stream, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
            const NativeError error = streamError();
            dropStream();
            throw error;
        }
        scheduleClock();
    }

    NativeError streamError() const {
        const int code = context != nullptr ? pa_context_errno(context) : PA_ERR_CONNECTIONTERMINATED;
        return NativeError(NativeError::audioDomain, NativeError::audioOutputUnavailable,
                           QStringLiteral("The sound output could not be started: %1.").arg(QString::fromUtf8(pa_strerror(code))));
    }

    static void waitOver(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        self->freeEvent(self->waitLimit);
        self->answered = true;
        self->startPending();
    }

    void scheduleClock() {
        timeval when{};
        pa_timeval_add(pa_gettimeofday(&when), clockInterval);
        if (clock == nullptr) {
            clock = api->time_new(api, &when, &Connection::clockTick, this);
        } else {
            api->time_restart(clock, &when);
        }
    }

    static void clockTick(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        if (self->stream == nullptr) {
            return;
        }
        pa_usec_t played = 0;
        if (self->running.load() && pa_stream_get_time(self->stream, &played) == 0) {
            self->frames.store(static_cast<int64_t>(static_cast<double>(played) * self->rate / 1e6));
        }
        self->scheduleClock();
    }

    static void streamState(pa_stream* s, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        if (s != self->stream) {
            return;
        }
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY && self->context != nullptr) {
            self->describe();
        }
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            // The server dropped the stream (its device went, or the server itself): tell the owner,
            // who builds the output again on what is there.
            if (self->running.exchange(false)) {
                self->owner->changed();
            }
        }
    }

    static void streamWrite(pa_stream* s, size_t bytes, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        if (s == self->stream) {
            self->feed(bytes);
        }
    }

    // Writes what the player has for the room the server gives. While the player is silent nothing is
    // written, so no silence waits in the stream in front of the next sound: the stream runs dry and
    // rests until wake() feeds it again. In the loop's thread or under its lock.
    void feed(size_t bytes) {
        if (stream == nullptr || !running.load() || frameBytes <= 0 || bytes == 0) {
            return;
        }
        void* data = nullptr;
        size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) {
            return;
        }
        const int64_t count = static_cast<int64_t>(size) / frameBytes;
        const int64_t filled = count < 1 ? 0 : owner->pullDeviceUnlessIdle(static_cast<float*>(data), count);
        if (filled < 1) {
            pa_stream_cancel_write(stream);
            return;
        }
        pa_stream_write(stream, data, static_cast<size_t>(filled * frameBytes), nullptr, 0, PA_SEEK_RELATIVE);
    }

    void wake() {
        if (stream != nullptr && running.load() && pa_stream_get_state(stream) == PA_STREAM_READY) {
            const size_t room = pa_stream_writable_size(stream);
            if (room != static_cast<size_t>(-1)) feed(room);
        }
    }

    void dropStream() {
        pending.reset();
        running.store(false);
        paused.store(false);
        freeEvent(clock);
        if (stream != nullptr) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_set_moved_callback(stream, nullptr, nullptr);
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) {
                pa_stream_disconnect(stream);
            }
            pa_stream_unref(stream);
            stream = nullptr;
        }
    }

    void cork(bool on) {
        if (stream != nullptr && running.load()) {
            dropOperation(pa_stream_cork(stream, on ? 1 : 0, nullptr, nullptr));
        }
        paused.store(on);
    }

    PulseAudioOutput* owner;
    pa_threaded_mainloop* loop = nullptr;
    pa_mainloop_api* api = nullptr;
    pa_context* context = nullptr;
    pa_context* deadContext = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* retry = nullptr;
    pa_time_event* waitLimit = nullptr;
    pa_time_event* clock = nullptr;
    bool closing = false;
    bool answered = false;  // the first connection attempt came to an end, or the wait for it did
    std::optional<Format> pending;  // a start waiting for that
    QString backend;
    QString version;
    std::string defaultSink;
    Device found;
    double rate = 0;
    int64_t frameBytes = 0;
    mutable std::mutex deviceMutex;  // guards current for device() on any thread
    Device current;
    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    std::atomic<int64_t> frames{0};
};

PulseAudioOutput::PulseAudioOutput() : connection_(std::make_unique<Connection>(this)) {}

PulseAudioOutput::~PulseAudioOutput() {
    stopDevice();
    connection_.reset();
}

AudioOutput::Format PulseAudioOutput::deviceFormatFor(const Format& source) {
    // The server converts rate and channels itself, to the device's own.
    return Format{source.sampleRate, std::clamp(source.channels, 1, static_cast<int>(PA_CHANNELS_MAX))};
}

void PulseAudioOutput::startDevice(const Format& device) {
    LoopLock lock(connection_->loop);
    connection_->dropStream();
    connection_->startStream(device);
}

void PulseAudioOutput::stopDevice() {
    if (!connection_) {
        return;
    }
    LoopLock lock(connection_->loop);
    connection_->dropStream();
}

void PulseAudioOutput::pause() {
    LoopLock lock(connection_->loop);
    connection_->cork(true);
}

void PulseAudioOutput::resume() {
    LoopLock lock(connection_->loop);
    connection_->cork(false);
}

void PulseAudioOutput::wake() {
    LoopLock lock(connection_->loop);
    connection_->wake();
}

bool PulseAudioOutput::isRunning() const { return connection_->running.load(); }
bool PulseAudioOutput::isPaused() const { return connection_->paused.load(); }
int64_t PulseAudioOutput::deviceFramesPlayed() const { return connection_->frames.load(); }
AudioOutput::Device PulseAudioOutput::device() const { return connection_->currentDevice(); }

}  // namespace lumeret
