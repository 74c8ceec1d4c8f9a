#pragma once
#include <QDateTime>

// Clocks. "Absolute" time is seconds since 2001-01-01 00:00:00 UTC as a double, the reference the
// dictation session and stored records use; uptime is a monotonic clock that does not jump.
namespace Clock {
inline constexpr double kUnixToReference = 978307200.0;
double now();                               // absolute seconds
double uptime();                            // seconds since boot (monotonic)
double fromDateTime(const QDateTime& dt);   // absolute seconds of a date
QDateTime toDateTime(double absolute);      // local date of absolute seconds
}
