/*
 * Sets up a PulseAudio context on its loop thread and turns the library's asynchronous requests
 * into blocking calls that give a Result. connect() starts the loop and waits for the context to
 * settle. Each query then takes the lock, starts an operation whose callback fills a struct on the
 * caller's stack and signals the loop, and hands the operation to finish(). That sleeps in
 * waitUntil(), which gives up the lock while it waits so that callbacks can run. The queries
 * therefore must not be called on the loop thread, which has to stay free for those callbacks.
 */
#include "platform/audio/PulseConnection.h"

#include "platform/audio/AudioEngine.h"

#include <QCoreApplication>

namespace {

// Wakes connect(), whose wait condition then reads the new state itself.
void contextStateCallback(pa_context*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

// A wake-up alone does not tell a time-out from other signals on the loop, so fired records it.
struct Timer {
    bool fired = false;
    pa_threaded_mainloop* loop = nullptr;
};

void timerCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* t = static_cast<Timer*>(userdata);
    t->fired = true;
    pa_threaded_mainloop_signal(t->loop, 0);
}

// A null list and an absent key both give a null QString.
QString prop(pa_proplist* p, const char* key) {
    const char* v = p ? pa_proplist_gets(p, key) : nullptr;
    return v ? QString::fromUtf8(v) : QString();
}

}  // namespace

Result<std::unique_ptr<PulseConnection>> PulseConnection::connect(const QString& clientName, const QString& loopName,
                                                                  double timeoutSec) {
    // An early return destroys c; the destructor copes with a loop or context that is still null.
    std::unique_ptr<PulseConnection> c(new PulseConnection);
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return AudioError::make(AudioError::ServerUnavailable, QStringLiteral("no main loop"));
    pa_threaded_mainloop_set_name(c->loop_, loopName.toUtf8().constData());
    pa_proplist* props = pa_proplist_new();
    const QString app = QCoreApplication::applicationName();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, (app.isEmpty() ? QStringLiteral("shuojian") : app).toUtf8().constData());
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
    c->ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop_), clientName.toUtf8().constData(), props);
    pa_proplist_free(props);
    if (!c->ctx_) return AudioError::make(AudioError::ServerUnavailable, QStringLiteral("no context"));
    // The loop thread does not run yet, so no lock is needed up to the start. The callback goes in
    // before connecting so that no state change is missed.
    pa_context_set_state_callback(c->ctx_, contextStateCallback, c->loop_);
    if (pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return AudioError::make(AudioError::ServerUnavailable, QString::fromUtf8(pa_strerror(pa_context_errno(c->ctx_))));
    if (pa_threaded_mainloop_start(c->loop_) < 0)
        return AudioError::make(AudioError::ServerUnavailable, QStringLiteral("main loop did not start"));
    // Declared after c, so a failing return releases the lock before c's destructor stops the
    // loop.
    Lock lock(*c);
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    // Settled means ready or failed for good; states in between, such as authorizing, keep the
    // wait going.
    const bool settled = c->waitUntil([&] {
        state = pa_context_get_state(c->ctx_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    }, timeoutSec);
    if (!settled) return AudioError::make(AudioError::TimedOut, QStringLiteral("sound server did not answer"));
    if (state != PA_CONTEXT_READY)
        return AudioError::make(AudioError::ServerUnavailable, QString::fromUtf8(pa_strerror(pa_context_errno(c->ctx_))));
    return c;
}

// The callbacks are cleared under the lock first, as disconnecting changes the state and would
// call them. The lock is released before the stop, which joins the loop thread and would deadlock
// otherwise. The context goes before the loop whose API it uses.
PulseConnection::~PulseConnection() {
    if (loop_ && ctx_) {
        pa_threaded_mainloop_lock(loop_);
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
        pa_context_disconnect(ctx_);
        pa_threaded_mainloop_unlock(loop_);
    }
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (ctx_) pa_context_unref(ctx_);
    if (loop_) pa_threaded_mainloop_free(loop_);
}

bool PulseConnection::isReady() const {
    if (!ctx_) return false;
    // Callbacks on the loop thread already run with the lock held, and it must not be taken again
    // there.
    if (inLoopThread()) return pa_context_get_state(ctx_) == PA_CONTEXT_READY;
    pa_threaded_mainloop_lock(loop_);
    const bool ready = pa_context_get_state(ctx_) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(loop_);
    return ready;
}

// Each signal on the loop ends one sleep and has done() evaluated again, so unrelated signals do
// no harm. A timer event supplies the last wake-up: 3.0 s becomes 3,000,000 µs from now, and a
// negative time counts as zero.
bool PulseConnection::waitUntil(const std::function<bool()>& done, double timeoutSec) {
    if (done()) return true;
    Timer timer;
    timer.loop = loop_;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    struct timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, pa_usec_t(std::max(0.0, timeoutSec) * 1e6));
    pa_time_event* ev = api->time_new(api, &tv, timerCallback, &timer);
    bool ok = false;
    for (;;) {
        // Checked before the timer, so a condition met just as time runs out still counts as
        // success.
        if (done()) { ok = true; break; }
        if (timer.fired) break;
        pa_threaded_mainloop_wait(loop_);
    }
    // The event points at timer in this stack frame, so it has to go before the return.
    api->time_free(ev);
    return ok;
}

// Takes over the caller's reference to op and drops it; a null op, meaning the request could not
// be sent, is a failure. Losing the connection also ends the wait, since no reply can come then.
bool PulseConnection::finish(pa_operation* op, double timeoutSec) {
    if (!op) return false;
    const bool done = waitUntil([&] {
        const pa_operation_state_t s = pa_operation_get_state(op);
        return s != PA_OPERATION_RUNNING || pa_context_get_state(ctx_) != PA_CONTEXT_READY;
    }, timeoutSec);
    const bool ok = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
    // Without the cancel, a late reply would run the callback on a result struct that has left the
    // stack.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok;
}

// Copies the strings out, because PulseAudio keeps info valid only during the callback.
PulseSourceFacts PulseConnection::factsOf(const pa_source_info* info) {
    PulseSourceFacts f;
    f.name = QString::fromUtf8(info->name ? info->name : "");
    f.description = QString::fromUtf8(info->description ? info->description : "");
    f.bus = prop(info->proplist, PA_PROP_DEVICE_BUS);
    f.formFactor = prop(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    f.index = info->index;
    f.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX || prop(info->proplist, PA_PROP_DEVICE_CLASS) == QLatin1String("monitor");
    f.rate = info->sample_spec.rate;
    f.channels = info->sample_spec.channels;
    return f;
}

// A server without a default source gives a success with an empty name; got tells that from a
// reply without information.
Result<QString> PulseConnection::defaultSourceName(double timeoutSec) {
    struct Out { QString name; bool got = false; PulseConnection* c; } out{{}, false, this};
    Lock lock(*this);
    if (pa_context_get_state(ctx_) != PA_CONTEXT_READY)
        return AudioError::make(AudioError::ServerUnavailable, QStringLiteral("not connected"));
    pa_operation* op = pa_context_get_server_info(ctx_, [](pa_context*, const pa_server_info* i, void* u) {
        auto* o = static_cast<Out*>(u);
        if (i) {
            o->name = QString::fromUtf8(i->default_source_name ? i->default_source_name : "");
            o->got = true;
        }
        o->c->signal();
    }, &out);
    if (!finish(op, timeoutSec) || !out.got) return AudioError::make(AudioError::QueryFailed, QStringLiteral("server information"));
    return out.name;
}

Result<std::optional<PulseSourceFacts>> PulseConnection::source(const QString& name, double timeoutSec) {
    struct Out { std::optional<PulseSourceFacts> facts; bool eol = false; bool missing = false; PulseConnection* c; } out{{}, false, false, this};
    Lock lock(*this);
    if (pa_context_get_state(ctx_) != PA_CONTEXT_READY)
        return AudioError::make(AudioError::ServerUnavailable, QStringLiteral("not connected"));
    const QByteArray n = name.toUtf8();
    pa_operation* op = pa_context_get_source_info_by_name(ctx_, n.constData(), [](pa_context* c, const pa_source_info* i, int eol, void* u) {
        auto* o = static_cast<Out*>(u);
        // An unknown name ends with a negative eol and no info. It is not an error for the caller,
        // who gets a success holding no facts.
        if (eol < 0) o->missing = pa_context_errno(c) == PA_ERR_NOENTITY;
        if (i) o->facts = factsOf(i);
        if (eol) o->eol = true;
        o->c->signal();
    }, &out);
    const bool ok = finish(op, timeoutSec);
    if (out.missing) return std::optional<PulseSourceFacts>();
    if (!ok || !out.eol) return AudioError::make(AudioError::QueryFailed, QStringLiteral("source information"));
    return out.facts;
}

Result<std::vector<PulseSourceFacts>> PulseConnection::sources(double timeoutSec) {
    struct Out { std::vector<PulseSourceFacts> list; bool eol = false; bool failed = false; PulseConnection* c; } out{{}, false, false, this};
    Lock lock(*this);
    if (pa_context_get_state(ctx_) != PA_CONTEXT_READY)
        return AudioError::make(AudioError::ServerUnavailable, QStringLiteral("not connected"));
    // Runs once per source and once more for the end: two sources give two calls with info and eol
    // 0, then one with null info and a positive eol.
    pa_operation* op = pa_context_get_source_info_list(ctx_, [](pa_context*, const pa_source_info* i, int eol, void* u) {
        auto* o = static_cast<Out*>(u);
        // eol is set for a negative end too, so failed is what keeps a list cut short from being
        // returned as complete.
        if (eol < 0) o->failed = true;
        if (i) o->list.push_back(factsOf(i));
        if (eol) o->eol = true;
        o->c->signal();
    }, &out);
    if (!finish(op, timeoutSec) || !out.eol || out.failed)
        return AudioError::make(AudioError::QueryFailed, QStringLiteral("source list"));
    return out.list;
}
