#pragma once
// The main loop's waits seen from a glib source of the highest priority on the default main
// context: glib asks every source to prepare before it waits and to check once the wait is over,
// so the two calls mark the edges of each wait. The source is never ready and never dispatches.
#include "platform/mainloop/MainLoopWatch.h"

#include <atomic>

struct _GSource;

class GlibMainLoopWatch : public MainLoopWatch {
public:
    // Attaches to the default main context; call on the thread that runs it.
    GlibMainLoopWatch();
    ~GlibMainLoopWatch() override;
    GlibMainLoopWatch(const GlibMainLoopWatch&) = delete;
    GlibMainLoopWatch& operator=(const GlibMainLoopWatch&) = delete;

    double busyFor(double now) const override;
    // Times the loop left a wait (tests).
    long wakeups() const { return wakeups_.load(std::memory_order_relaxed); }

    // Called by the source.
    void waitBegins();
    void waitEnds();

private:
    _GSource* source_ = nullptr;
    std::atomic<double> busySince_;  // negative while the loop waits
    std::atomic<long> wakeups_{0};
};
