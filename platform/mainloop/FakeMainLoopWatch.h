#pragma once
// A main loop whose busy time the test sets.
#include "platform/mainloop/MainLoopWatch.h"

#include <atomic>

class FakeMainLoopWatch : public MainLoopWatch {
public:
    void setBusyFor(double seconds) { busyFor_.store(seconds); }
    double busyFor(double) const override { return busyFor_.load(); }

private:
    std::atomic<double> busyFor_{0.0};
};
