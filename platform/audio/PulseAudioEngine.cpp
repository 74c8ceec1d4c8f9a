/*
 * Records from the PulseAudio default source and feeds the tap interleaved float samples.
 * readFormat() picks the source and subscribes to changes, start() opens a stream pinned to that
 * source, and from then on the loop thread runs onRead(), which hands the data to the tap. When
 * the default switches or the stream breaks, that thread drops the stream, marks the format
 * unknown and tells the observers; the next start() reads the format again. Stream, format and tap
 * are shared with callers under the main-loop lock.
 */
#include "platform/audio/PulseAudioEngine.h"

#include "platform/audio/PulseConnection.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

std::unique_ptr<AudioEngine> makeSystemAudioEngine() { return std::make_unique<PulseAudioEngine>(); }

struct PulseAudioEngine::Impl {
    // No lock covers this pointer itself: ensureConnected() replaces it, so calls that may
    // reconnect must not overlap.
    std::unique_ptr<PulseConnection> conn;
    // Everything below except the observers is guarded by the main-loop lock.
    QString sourceName;
    // While running, the format of the open stream; onRead() derives its frame size from it.
    AudioFormat format;
    // False until a format was read, and again once the source switched or was lost. That makes
    // start() read anew and keeps checkDefaultSource() from announcing the same switch twice.
    bool formatKnown = false;
    bool subscribed = false;
    pa_stream* stream = nullptr;
    AudioTapBlock tap;
    qint64 tapFrames = 1024;
    std::vector<float> scratch;
    std::atomic<bool> running{false};

    std::mutex observersLock;
    std::map<int, std::function<void()>> observers;
    int nextToken = 1;

    // Tap and observers survive a reconnect but the stream does not: an engine that was running is
    // stopped by it and must be started again. The stream goes before conn.reset() because it
    // belongs to the old context.
    Status ensureConnected() {
        if (conn && conn->isReady()) return {};
        if (conn) {
            // The server went away: what belonged to the old connection goes with it.
            PulseConnection::Lock lock(*conn);
            dropStream();
            formatKnown = false;
            pa_context_set_subscribe_callback(conn->context(), nullptr, nullptr);
        }
        conn.reset();
        subscribed = false;
        auto c = PulseConnection::connect(QStringLiteral("recording"), QStringLiteral("audio-tap"));
        if (!c) return c.error();
        conn = std::move(c).value();
        return {};
    }

    // On the loop thread (lock held): tells the observers; a stopped engine stays stopped until
    // someone starts it again.
    void announceChange() {
        // Copied so that observers run without observersLock and may add or remove observers. They
        // still run on the loop thread, so one that waited for a server answer would hold up the
        // thread that brings it.
        std::vector<std::function<void()>> fns;
        {
            std::lock_guard<std::mutex> g(observersLock);
            for (auto& [k, fn] : observers) fns.push_back(fn);
        }
        for (auto& fn : fns) fn();
    }

    // Needs the loop lock. The callbacks are cleared first, so the stream's end is not reported
    // back to an engine that has let go of it. Without a stream it does nothing, so repeated calls
    // do no harm.
    void dropStream() {
        if (!stream) return;
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        running = false;
    }

    // The default source switched: like a device switch under a running engine, the engine
    // stops and announces the change; the owner reads the new format and starts again.
    void checkDefaultSource() {
        pa_operation* op = pa_context_get_server_info(conn->context(), [](pa_context*, const pa_server_info* i, void* u) {
            auto* self = static_cast<Impl*>(u);
            // The answer comes after checkDefaultSource() has returned, so the state is checked
            // here. With source A recorded, an answer of A changes nothing; B drops the stream and
            // announces, and further answers are ignored until a format is read again.
            if (!i || !self->formatKnown) return;
            const QString now = QString::fromUtf8(i->default_source_name ? i->default_source_name : "");
            if (now == self->sourceName) return;
            self->formatKnown = false;
            self->dropStream();
            self->announceChange();
        }, this);
        if (op) pa_operation_unref(op);
    }

    void subscribe() {
        if (subscribed) return;
        subscribed = true;
        pa_context_set_subscribe_callback(conn->context(), [](pa_context*, pa_subscription_event_type_t t, uint32_t, void* u) {
            auto* self = static_cast<Impl*>(u);
            const unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SOURCE)
                self->checkDefaultSource();
        }, this);
        pa_operation* op = pa_context_subscribe(conn->context(), pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE), nullptr, nullptr);
        if (op) pa_operation_unref(op);
    }

    static void onRead(pa_stream* s, size_t, void* u) {
        auto* self = static_cast<Impl*>(u);
        // At least 1, so the frame size is never zero in the division below.
        const int channels = std::max(1, self->format.channels);
        const size_t frameBytes = sizeof(float) * size_t(channels);
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0) return;
            if (bytes == 0) return;  // nothing more right now
            if (data && self->tap) {
                // Copy out of the server's block (alignment) and hand over tap-sized buffers.
                const size_t frames = bytes / frameBytes;
                // Buffers hold up to four times the tap size, counted as at least 256: with 1024
                // asked for, a block of 10000 frames reaches the tap as 4096, 4096 and 1808.
                const size_t chunk = size_t(std::max<qint64>(self->tapFrames, 256)) * 4;
                self->scratch.resize(frames * size_t(channels));
                std::memcpy(self->scratch.data(), data, frames * frameBytes);
                for (size_t at = 0; at < frames && self->tap; at += chunk) {
                    AudioBuffer b;
                    // Points into scratch, which the next block overwrites, so the tap must copy
                    // what it wants to keep.
                    b.samples = self->scratch.data() + at * size_t(channels);
                    b.frames = qint64(std::min(chunk, frames - at));
                    b.format = self->format;
                    self->tap(b);
                }
            }
            pa_stream_drop(s);  // also skips a hole (data == nullptr)
        }
    }

    static void onState(pa_stream* s, void* u) {
        auto* self = static_cast<Impl*>(u);
        self->conn->signal();
        const pa_stream_state_t st = pa_stream_get_state(s);
        // A failure during start() is left to start(), which the signal above wakes; running turns
        // true only once the stream is ready.
        if ((st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && self->running) {
            // The source went away under us.
            self->formatKnown = false;
            self->dropStream();
            self->announceChange();
        }
    }

    static void onMovedOrSuspended(pa_stream* s, void* u) {
        auto* self = static_cast<Impl*>(u);
        if (!self->running) return;
        // Resuming on the same source also lands here and announces nothing. The stream is not
        // dropped, so observers may find the engine still running.
        if (pa_stream_is_suspended(s) == 1 || pa_stream_get_device_name(s) == nullptr
            || QString::fromUtf8(pa_stream_get_device_name(s)) != self->sourceName)
            self->announceChange();
    }

    Result<AudioFormat> readFormat() {
        if (auto s = ensureConnected(); !s) return s.error();
        auto name = conn->defaultSourceName();
        if (!name) return name.error();
        AudioFormat f;
        QString chosen;
        if (!name.value().isEmpty()) {
            auto src = conn->source(name.value());
            if (!src) return src.error();
            // A monitor of an output is what the server falls back to without a microphone: that
            // is no input device.
            if (src.value() && !src.value()->isMonitor && src.value()->rate > 0 && src.value()->channels > 0) {
                f.sampleRate = src.value()->rate;
                f.channels = src.value()->channels;
                chosen = name.value();
            }
        }
        PulseConnection::Lock lock(*conn);
        // A running stream keeps its own name and format. Were a 2-channel format replaced by a
        // 1-channel one, onRead() would take 800 bytes for 200 frames instead of 100.
        if (!running) {
            sourceName = chosen;
            format = f;
        }
        formatKnown = true;
        subscribe();
        return running ? format : f;
    }
};

PulseAudioEngine::PulseAudioEngine() : d(std::make_unique<Impl>()) {}

PulseAudioEngine::~PulseAudioEngine() {
    if (d->conn) {
        PulseConnection::Lock lock(*d->conn);
        d->tap = nullptr;
        d->dropStream();
        pa_context_set_subscribe_callback(d->conn->context(), nullptr, nullptr);
    }
    {
        std::lock_guard<std::mutex> g(d->observersLock);
        d->observers.clear();
    }
    // Done outside the scope of the loop lock, which must be released while its connection still
    // exists.
    d->conn.reset();
}

Result<AudioFormat> PulseAudioEngine::inputOutputFormat() { return d->readFormat(); }

Result<AudioFormat> PulseAudioEngine::inputHardwareFormat() {
    // A source's sample spec is both what the device delivers and what a record stream gets
    // unconverted.
    if (d->conn) {
        PulseConnection::Lock lock(*d->conn);
        if (d->formatKnown) return d->format;
    }
    return d->readFormat();
}

Status PulseAudioEngine::installTap(qint64 bufferFrames, AudioTapBlock block) {
    // Connects first because the tap is guarded by the loop lock, which is reached through the
    // connection.
    if (auto s = d->ensureConnected(); !s) return s;
    PulseConnection::Lock lock(*d->conn);
    if (d->tap) return AudioError::raised(QStringLiteral("TapAlreadyInstalled"), QStringLiteral("bus 0 already has a tap"));
    d->tap = std::move(block);
    d->tapFrames = bufferFrames > 0 ? bufferFrames : 1024;
    return {};
}

void PulseAudioEngine::removeTap() {
    if (!d->conn) return;
    PulseConnection::Lock lock(*d->conn);
    d->tap = nullptr;
}

Status PulseAudioEngine::start() {
    if (d->running) return {};
    if (auto s = d->ensureConnected(); !s) return s;
    bool known;
    {
        PulseConnection::Lock lock(*d->conn);
        // Asked after ensureConnected(), which clears the flag when it replaces a connection.
        known = d->formatKnown;
    }
    if (!known) {
        auto f = d->readFormat();
        if (!f) return f.error();
    }
    PulseConnection::Lock lock(*d->conn);
    if (d->format.sampleRate <= 0 || d->format.channels <= 0 || d->sourceName.isEmpty())
        return AudioError::make(AudioError::NoInputDevice, QStringLiteral("no input device"));
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = uint32_t(d->format.sampleRate);
    spec.channels = uint8_t(std::min(d->format.channels, int(PA_CHANNELS_MAX)));
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_stream* s = pa_stream_new(d->conn->context(), "recording", &spec, &map);
    if (!s) return AudioError::make(AudioError::StreamFailed, QString::fromUtf8(pa_strerror(pa_context_errno(d->conn->context()))));
    d->stream = s;
    pa_stream_set_state_callback(s, &Impl::onState, d.get());
    pa_stream_set_read_callback(s, &Impl::onRead, d.get());
    pa_stream_set_moved_callback(s, &Impl::onMovedOrSuspended, d.get());
    pa_stream_set_suspended_callback(s, &Impl::onMovedOrSuspended, d.get());
    pa_buffer_attr attr;
    // All bits set means the server's default for a field. Only the fragment size is chosen: 1024
    // frames × 4 bytes × 2 channels are 8192 bytes, about 21 ms at 48000 Hz.
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = uint32_t(d->tapFrames * qint64(sizeof(float)) * spec.channels);
    const QByteArray dev = d->sourceName.toUtf8();
    // Pinned to the source whose format was read: a switch of the default input is followed by
    // a configuration change and a fresh start, not by a silent move at another rate.
    if (pa_stream_connect_record(s, dev.constData(), &attr, pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
        const QString why = QString::fromUtf8(pa_strerror(pa_context_errno(d->conn->context())));
        d->dropStream();
        return AudioError::make(AudioError::StreamFailed, why);
    }
    pa_stream_state_t st = PA_STREAM_UNCONNECTED;
    const bool settled = d->conn->waitUntil([&] {
        st = pa_stream_get_state(s);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    }, 5.0);
    if (!settled || st != PA_STREAM_READY) {
        // Taken before dropStream(), whose calls could change the context's last error.
        const QString why = settled ? QString::fromUtf8(pa_strerror(pa_context_errno(d->conn->context()))) : QStringLiteral("record stream did not start in time");
        d->dropStream();
        return AudioError::make(settled ? AudioError::StreamFailed : AudioError::TimedOut, why);
    }
    d->running = true;
    return {};
}

void PulseAudioEngine::stop() {
    if (!d->conn) return;
    PulseConnection::Lock lock(*d->conn);
    // The tap stays installed, so start() can follow without another installTap().
    d->dropStream();
}

bool PulseAudioEngine::isRunning() const { return d->running; }

int PulseAudioEngine::observeConfigurationChange(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(d->observersLock);
    const int token = d->nextToken++;
    // Tokens rise and the map is sorted by them, so observers run in the order they were added.
    d->observers[token] = std::move(fn);
    return token;
}

void PulseAudioEngine::removeConfigurationObserver(int token) {
    std::lock_guard<std::mutex> g(d->observersLock);
    d->observers.erase(token);
}
