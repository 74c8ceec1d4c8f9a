/*
 * Turns glib's prepare and check callbacks into one atomic time stamp that another thread can
 * read. Prepare stores -1 as a wait nears, check stores the current uptime and counts a wakeup,
 * and busyFor() measures from that stamp.
 */
#include "platform/mainloop/GlibMainLoopWatch.h"

#include "platform/foundation/Clock.h"

#include <glib.h>

#include <algorithm>

namespace {

struct WatchSource {
    // Must stay the first member: glib allocates the whole struct but hands out a GSource pointer,
    // which the callbacks cast back.
    GSource source;
    GlibMainLoopWatch* watch;
};

gboolean watchPrepare(GSource* s, gint* timeout) {
    *timeout = -1;  // no say in how long the loop waits
    reinterpret_cast<WatchSource*>(s)->watch->waitBegins();
    return FALSE;
}

gboolean watchCheck(GSource* s) {
    reinterpret_cast<WatchSource*>(s)->watch->waitEnds();
    return FALSE;
}

gboolean watchDispatch(GSource*, GSourceFunc, gpointer) { return G_SOURCE_CONTINUE; }

GSourceFuncs watchFuncs = {watchPrepare, watchCheck, watchDispatch, nullptr, nullptr, nullptr};

}  // namespace

GlibMainLoopWatch::GlibMainLoopWatch() : busySince_(Clock::uptime()) {
    source_ = g_source_new(&watchFuncs, sizeof(WatchSource));
    reinterpret_cast<WatchSource*>(source_)->watch = this;
    // Before every other source, so glib asks it at every turn of the loop.
    g_source_set_priority(source_, G_MININT);
    g_source_set_name(source_, "main loop watch");
    g_source_attach(source_, nullptr);
}

GlibMainLoopWatch::~GlibMainLoopWatch() {
    // Destroying detaches the source, so no later callback uses this object; the unref then drops
    // the constructor's own reference.
    g_source_destroy(source_);
    g_source_unref(source_);
}

void GlibMainLoopWatch::waitBegins() { busySince_.store(-1.0, std::memory_order_relaxed); }

void GlibMainLoopWatch::waitEnds() {
    busySince_.store(Clock::uptime(), std::memory_order_relaxed);
    wakeups_.fetch_add(1, std::memory_order_relaxed);
}

double GlibMainLoopWatch::busyFor(double now) const {
    const double since = busySince_.load(std::memory_order_relaxed);
    // A stamp of 10.0 and now of 12.5 give 2.5. If the loop stamps 12.6 after the caller took now,
    // the clamp gives 0.
    return since < 0 ? 0.0 : std::max(0.0, now - since);
}
