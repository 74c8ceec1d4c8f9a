#pragma once
// Whether the main thread is free to take events, as another thread sees it without waking the
// main thread: it is free while its event loop waits, and busy from the moment the loop wakes
// until it waits again. A busy time that keeps growing is a stalled main thread.
class MainLoopWatch {
public:
    virtual ~MainLoopWatch() = default;
    // Seconds (Clock::uptime) since the main thread last left its event loop's wait, or 0 while it
    // waits. Any thread; `now` is Clock::uptime.
    virtual double busyFor(double now) const = 0;
};

// Main thread: the watch of this process's main event loop, made at the first call. With Qt's
// glib event loop it follows the loop's own waits and costs no wake-up; with another loop it falls
// back to a 0.25 s beat of a main-thread timer.
MainLoopWatch& mainLoopWatch();
