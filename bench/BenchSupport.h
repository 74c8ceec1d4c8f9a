#pragma once
// Shared by the benchmarks that wait on the event loop: a tight wait (no sleep between rounds, so
// the measured time is not rounded up by the wait itself).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <vector>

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

// The median of the values (the upper one of the middle two); 0 for none.
inline double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The counters median_ms and p95_ms of times in milliseconds; none for no times.
inline void reportTimes(benchmark::State& state, std::vector<double> ms) {
    if (ms.empty())
        return;
    state.counters["median_ms"] = median(ms);
    std::sort(ms.begin(), ms.end());
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
}
