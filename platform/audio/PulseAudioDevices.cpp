/*
 * Answers questions about input devices from the PulseAudio server and tells listeners when the
 * default input changes. Questions go through connection(), which reuses a ready connection or
 * makes and subscribes a new one. Notices arrive on the loop thread: a source notice bumps a
 * counter that makes the stored input count stale, and source or server notices ask for the
 * default's name, which is compared with the last one before listeners are posted to their own
 * queues.
 */
#include "platform/audio/PulseAudioDevices.h"

#include "platform/audio/AudioEngine.h"
#include "platform/audio/PulseConnection.h"

PulseAudioDevices::PulseAudioDevices() = default;

PulseAudioDevices::~PulseAudioDevices() {
    {
        // Listeners go first, so a change noticed during teardown posts nothing. Taking the loop
        // lock further down waits out a subscription callback still running with this object.
        std::lock_guard<std::mutex> g(listenersLock_);
        listeners_.clear();
    }
    std::shared_ptr<PulseConnection> c;
    {
        std::lock_guard<std::mutex> g(m_);
        c = std::move(conn_);
    }
    if (c) {
        PulseConnection::Lock lock(*c);
        pa_context_set_subscribe_callback(c->context(), nullptr, nullptr);
    }
}

Result<std::shared_ptr<PulseConnection>> PulseAudioDevices::connection() {
    std::lock_guard<std::mutex> g(m_);
    if (conn_ && conn_->isReady()) return conn_;
    conn_.reset();
    // The subscription ended with the old connection; with the flag left set, watch() would return
    // at once and no notices would come.
    subscribed_ = false;
    auto c = PulseConnection::connect(QStringLiteral("device facts"), QStringLiteral("audio-devices"));
    if (!c) return c.error();
    conn_ = std::shared_ptr<PulseConnection>(std::move(c).value());
    // Always subscribed: the watched input count relies on the notices even without listeners.
    PulseConnection::Lock lock(*conn_);
    watch();
    return conn_;
}

Result<std::optional<AudioInputDevice>> PulseAudioDevices::defaultInput() {
    auto c = connection();
    if (!c) return c.error();
    auto name = c.value()->defaultSourceName();
    if (!name) return name.error();
    // No device is an empty value, not an error: no default name, a source not found by the second
    // request, or a monitor.
    if (name.value().isEmpty()) return std::optional<AudioInputDevice>();
    auto src = c.value()->source(name.value());
    if (!src) return src.error();
    if (!src.value() || src.value()->isMonitor) return std::optional<AudioInputDevice>();
    const PulseSourceFacts& f = *src.value();
    AudioInputDevice dev;
    dev.id = f.name;
    dev.name = f.description.isEmpty() ? f.name : f.description;
    dev.kind = audioDeviceKindForBus(f.bus, f.formFactor);
    dev.nominalRate = f.rate;
    dev.inputChannels = f.channels;
    return std::optional<AudioInputDevice>(dev);
}

// The flag keeps failure apart from zero: {0, true} means no answer, {0, false} no inputs. A
// microphone with 2 channels, one with 0 and a monitor count as 1.
InputDeviceCount PulseAudioDevices::countInputDevices() {
    auto c = connection();
    if (!c) return {0, true};
    auto list = c.value()->sources();
    if (!list) return {0, true};
    int n = 0;
    for (const auto& s : list.value())
        if (!s.isMonitor && s.channels > 0) ++n;
    return {n, false};
}

InputDeviceCount PulseAudioDevices::watchedInputCount() {
    auto c = connection();  // a server that went away is found here, without a round trip
    if (!c) return {0, true};
    // Counted before asking: a notice that comes while the list is read makes the next call ask.
    const quint64 notices = sourceNotices_.load();
    {
        std::lock_guard<std::mutex> g(m_);
        if (watchedCount_ && watchedConn_.lock() == c.value() && watchedNotices_ == notices) return *watchedCount_;
    }
    // m_ is free here because countInputDevices() takes it through connection(). If the notices go
    // from 7 to 8 while the list is read, 7 is stored, and the next call sees 8 and asks again.
    const InputDeviceCount n = countInputDevices();
    std::lock_guard<std::mutex> g(m_);
    if (n.failed) {
        watchedCount_.reset();
    } else {
        watchedCount_ = n;
        watchedNotices_ = notices;
        // Held weakly, so the stored count does not keep a lost connection alive; after a
        // reconnect the pointers differ and the count is asked anew.
        watchedConn_ = c.value();
    }
    return n;
}

void PulseAudioDevices::watch() {
    if (subscribed_) return;
    subscribed_ = true;
    pa_context* ctx = conn_->context();
    auto check = [](pa_context* c, void* u) {
        pa_operation* op = pa_context_get_server_info(c, [](pa_context*, const pa_server_info* i, void* u) {
            auto* self = static_cast<PulseAudioDevices*>(u);
            if (!i) return;
            const QString now = QString::fromUtf8(i->default_source_name ? i->default_source_name : "");
            // Source notices that leave the default alone end here, so listeners hear only of a
            // changed name.
            if (now == self->lastDefault_) return;
            self->lastDefault_ = now;
            std::vector<Listener> ls;
            {
                std::lock_guard<std::mutex> g(self->listenersLock_);
                for (auto& [t, l] : self->listeners_) ls.push_back(l);
            }
            for (auto& l : ls) l.queue->async(l.fn);
        }, u);
        if (op) pa_operation_unref(op);
    };
    // The name the listener compares against starts as the current default.
    pa_operation* first = pa_context_get_server_info(ctx, [](pa_context*, const pa_server_info* i, void* u) {
        if (i) static_cast<PulseAudioDevices*>(u)->lastDefault_ = QString::fromUtf8(i->default_source_name ? i->default_source_name : "");
    }, this);
    if (first) pa_operation_unref(first);
    // A static needs no capture, so the subscription callback below can use it and still convert
    // to a plain C function pointer.
    static decltype(+check) checkFn = check;
    pa_context_set_subscribe_callback(ctx, [](pa_context* c, pa_subscription_event_type_t t, uint32_t, void* u) {
        const unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) ++static_cast<PulseAudioDevices*>(u)->sourceNotices_;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SOURCE) checkFn(c, u);
    }, this);
    pa_operation* op = pa_context_subscribe(ctx, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE), nullptr, nullptr);
    if (op) pa_operation_unref(op);
}

int PulseAudioDevices::addDefaultInputListener(std::shared_ptr<SerialQueue> queue, std::function<void()> fn) {
    if (!queue || !fn) return -1;
    int token;
    {
        // Registered before connecting, so a change right after the subscription finds the
        // listener; taken out again if connecting fails. Tokens start at 1, so -1 cannot be
        // mistaken for one.
        std::lock_guard<std::mutex> g(listenersLock_);
        token = nextToken_++;
        listeners_[token] = Listener{std::move(queue), std::move(fn)};
    }
    auto c = connection();
    if (!c) {
        std::lock_guard<std::mutex> g(listenersLock_);
        listeners_.erase(token);
        return -1;
    }
    std::lock_guard<std::mutex> g(m_);
    if (conn_) {
        PulseConnection::Lock lock(*conn_);
        watch();
    }
    return token;
}

void PulseAudioDevices::removeDefaultInputListener(int token) {
    // A call already copied out or queued still runs, so the function must bear one after its
    // removal.
    std::lock_guard<std::mutex> g(listenersLock_);
    listeners_.erase(token);
}

bool PulseAudioDevices::hasListeners() {
    std::lock_guard<std::mutex> g(listenersLock_);
    return !listeners_.empty();
}
