#include "platform/foundation/Clock.h"

#include <cmath>
#include <time.h>

namespace Clock {

double now() { return fromDateTime(QDateTime::currentDateTimeUtc()); }

double uptime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double fromDateTime(const QDateTime& dt) { return double(dt.toMSecsSinceEpoch()) / 1000.0 - kUnixToReference; }

QDateTime toDateTime(double absolute) {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((absolute + kUnixToReference) * 1000.0)));
}

}  // namespace Clock
