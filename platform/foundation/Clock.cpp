#include "platform/foundation/Clock.h"

#include <cmath>
#include <time.h>

namespace Clock {

double now() {
    // Microseconds, not QDateTime's milliseconds: durations measured with it are logged in whole
    // milliseconds, and millisecond steps made them read one short.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const qint64 micros = (qint64(ts.tv_sec) - qint64(kUnixToReference)) * 1000000 + ts.tv_nsec / 1000;
    return double(micros) / 1e6;
}

double uptime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double fromDateTime(const QDateTime& dt) { return double(dt.toMSecsSinceEpoch()) / 1000.0 - kUnixToReference; }

QDateTime toDateTime(double absolute) {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((absolute + kUnixToReference) * 1000.0)));
}

qint64 millisBetween(double from, double to) {
    const double micros = std::round((to - from) * 1e6);
    if (!std::isfinite(micros)) return 0;
    return qint64(micros) / 1000;
}

qint64 millisSince(double from) { return millisBetween(from, now()); }

}  // namespace Clock
