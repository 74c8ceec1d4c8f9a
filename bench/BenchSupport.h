#pragma once
// Shared by the benchmarks that wait on the event loop: a tight wait (no sleep between rounds, so
// the measured time is not rounded up by the wait itself).
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

inline bool spinUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}
