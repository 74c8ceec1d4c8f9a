#pragma once
#include <QDateTime>

// Clocks. "Absolute" time is seconds since 2001-01-01 00:00:00 UTC as a double, the reference the
// dictation session and stored records use; uptime is a monotonic clock that does not jump.
namespace Clock {
inline constexpr double kUnixToReference = 978307200.0;
double now();                               // absolute seconds, microsecond resolution
double uptime();                            // seconds since boot (monotonic)
double fromDateTime(const QDateTime& dt);   // absolute seconds of a date
QDateTime toDateTime(double absolute);      // local date of absolute seconds

// Whole milliseconds from `from` to `to` (seconds of one clock), truncated toward zero; 0 when
// either is not finite. The difference is rounded to the microsecond first: two absolute times
// near 8e8 s carry a rounding error far below that, which would otherwise turn an exact 600 ms
// into 599.
qint64 millisBetween(double from, double to);
// millisBetween(from, now()).
qint64 millisSince(double from);
}
